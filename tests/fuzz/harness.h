/*
 * What the two fuzz targets share (harness.cpp): the host functions, a fake
 * clock under the simulator, the counted SCM calls, a fresh simulated
 * machine per input, and the interpreter of an input's operation bytes.
 */
#ifndef TALVO_FUZZ_HARNESS_H
#define TALVO_FUZZ_HARNESS_H

#include "service_control.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* The service routines' calls of the simulated SCM (counted_calls.h). */
SC_HANDLE counted_OpenSCManagerA(LPCSTR machine_name, LPCSTR database_name, DWORD desired_access);
BOOL counted_GetServiceKeyNameA(SC_HANDLE manager, LPCSTR display_name, LPSTR key_name, LPDWORD size);
BOOL counted_GetServiceDisplayNameA(SC_HANDLE manager, LPCSTR key_name, LPSTR display_name, LPDWORD size);
SC_HANDLE counted_OpenServiceA(SC_HANDLE manager, LPCSTR key_name, DWORD desired_access);
BOOL counted_StartServiceA(SC_HANDLE service, DWORD argument_count, LPCSTR *arguments);
BOOL counted_QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL counted_ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL counted_CloseServiceHandle(SC_HANDLE handle);
DWORD counted_FormatMessageA(DWORD flags, const void *source, DWORD message_id, DWORD language_id, LPSTR buffer,
                             DWORD size, va_list *arguments);
SC_HANDLE counted_OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access);
BOOL counted_GetServiceKeyNameW(SC_HANDLE manager, LPCWSTR display_name, LPWSTR key_name, LPDWORD size);
BOOL counted_GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR key_name, LPWSTR display_name, LPDWORD size);
SC_HANDLE counted_OpenServiceW(SC_HANDLE manager, LPCWSTR key_name, DWORD desired_access);
BOOL counted_StartServiceW(SC_HANDLE service, DWORD argument_count, LPCWSTR *arguments);
DWORD counted_FormatMessageW(DWORD flags, const void *source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                             DWORD size, va_list *arguments);
DWORD counted_GetTickCount(void);
void counted_Sleep(DWORD milliseconds);

namespace fuzz {

/* Calls of the simulated SCM one input may make. Every later one fails
 * (ERROR_SHUTDOWN_IN_PROGRESS) or, for Sleep, returns at once; only
 * CloseServiceHandle, GetTickCount and FormatMessageA, which wait for
 * nothing, go on answering. */
constexpr unsigned call_budget = 10000;

/* The first byte of the operations: how the input's machine is set up. */
enum mode_bits : uint8_t {
	MODE_SHARED = 1, /* through a state file (TALVO_SCM_STATE) */
	MODE_TRACE = 2,  /* with a trace file (TALVO_SCM_TRACE) */
	MODE_REFUSE = 4, /* the host refuses every file the simulator asks to open */
	MODE_TRACE_TO_STDERR = 8, /* the trace to the process's standard error */
};

/* The files of this process's inputs, in a directory of its own. */
struct work_files {
	std::string directory;
	std::string database;
	std::string state;
	std::string trace;
};
const work_files &files();

/* Once per process: the work directory, and an environment without the
 * simulator's variables. */
void initialize();

/* Writes `size` bytes to `path`, replacing the file. */
void write_file(const std::string &path, const void *bytes, size_t size);

/*
 * Runs one input's operations on a machine that starts as a new process's
 * would, with the environment that `mode` asks for (TALVO_SCM_DATABASE is
 * set by the caller). `names` are the services' names the operations pick
 * from, each service's key and then its display name; `names_exact` when
 * they are the machine's own, so that what each lookup finds is known.
 * With `record`, what the routines print, every call's answer and the
 * trace file's lines are appended to it. Afterwards the machine is let go, so that no memory stays
 * allocated from one input to the next. Returns whether an operation did
 * something to the state file, as another process.
 */
bool run_operations(uint8_t mode, const uint8_t *operations, size_t size, const std::vector<std::string> &names,
                    bool names_exact, std::string *record = nullptr);

/* What another process, or a crash, may do to the state file between two
 * calls of this one, by `how` modulo 6: delete it (a test suite's reset:
 * the next call makes the machine afresh), cut it short at `where`, change
 * the byte at `where` to `value` (`where` modulo the size, plus 1), commit a
 * change of one service's record and of the clock, hold the state's lock
 * until the operation under way ends, or fill the disk: the next 1 to 16
 * writes (`value` modulo 16, plus 1) fail, with EIO when `value` & 0x10,
 * else with ENOSPC. */
void other_process(uint8_t how, uint16_t where, uint8_t value);

/* Writes where two records of runs first differ, some lines of each. */
void show_difference(const std::string &first, const std::string &second);

/* Stops the process with a message when a documented rule of the simulator is broken. */
[[noreturn]] void broken(const char *what);

} // namespace fuzz

#endif /* TALVO_FUZZ_HARNESS_H */
