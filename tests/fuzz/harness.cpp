/*
 * The fuzz targets' common part. The service routines and the simulated SCM
 * are linked in as the module has them; around them:
 *
 * - the host functions the service code needs (service_output,
 *   service_sleep, service_file_name and service_environment), in place of
 *   the PHP module;
 * - a fake clock under the simulator (nanosleep, sched_yield, the steady
 *   clock and the wall clock, through -Wl,--wrap): a machine on the real
 *   clock then sleeps in no time, and the same input always runs the same way;
 * - the counted SCM calls (counted_calls.h): every call past call_budget in
 *   one input fails, but for those that wait for nothing;
 * - a fresh machine for each input, and the interpreter of the operations.
 */
#include "harness.h"

#include "simulated_machine.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

/* ------------------------------------------------------------------ host */

namespace {

/* The harness's own messages go to the standard error that the process
 * started with: libFuzzer's -close_fd_mask=2 silences the simulator's
 * one-line reports, which a refused input writes each time. */
int message_fd = 2;

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	vdprintf(message_fd, format, arguments);
	va_end(arguments);
}

bool refuse_files = false;
/* While a run is recorded: what the routines print and every call's answer. */
std::string *transcript = nullptr;

void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...)
{
	if (transcript == nullptr) {
		return;
	}
	char line[512];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(line, sizeof line, format, arguments);
	va_end(arguments);
	transcript->append(line);
}

/* TALVO_FUZZ_SHOW set: the routines' output and each input's trace are
 * shown, to see what an input does. */
bool show = false;
}

void service_output(const char *text)
{
	/* Read to its end: the text must be whole and zero-terminated. */
	volatile size_t length = strlen(text);
	(void)length;
	if (show) {
		fputs(text, stdout);
	}
	if (transcript != nullptr) {
		transcript->append(text);
	}
}

/* The routines' sleep, through the counted call; nothing ends a wait early. */
bool service_sleep(DWORD milliseconds)
{
	counted_Sleep(milliseconds);
	return true;
}

/* The host's text of a UTF-16 text: UTF-8, as the module gives it away
 * from Windows. */
char *service_text_from_wide(const WCHAR *wide, bool)
{
	std::string text;
	if (!simulated::utf8_from_wide(wide, simulated::wide_length(wide), &text)) {
		SetLastError(ERROR_NO_UNICODE_TRANSLATION);
		return nullptr;
	}
	return strdup(text.c_str());
}

/* Asked by the simulator for the name of a file it opens (the PHP module
 * resolves against the engine's working folder and follows open_basedir
 * here). The fuzz runs name their files absolutely. */
bool service_file_name(const char *name, char resolved[SERVICE_FILE_NAME_SIZE], service_file_refusal *refusal)
{
	size_t length = strlen(name);
	if (refuse_files || length >= SERVICE_FILE_NAME_SIZE) {
		*refusal = refuse_files ? SERVICE_FILE_OUTSIDE_OPEN_BASEDIR : SERVICE_FILE_NAME_TOO_LONG;
		return false;
	}
	memcpy(resolved, name, length + 1);
	return true;
}

/* The environment, which no other thread of a fuzz run changes. */
bool service_environment(const char *name, char **value)
{
	const char *found = getenv(name);
	*value = found != nullptr ? strdup(found) : nullptr;
	return found == nullptr || *value != nullptr;
}

/* ------------------------------------------------------------ fake clock */

namespace {

/* Nanoseconds of fake time; set back at each input. */
int64_t fake_ns = 0;

/* Something another process does while the simulator sleeps next. */
struct other_process_action {
	bool armed;
	uint8_t how;
	uint16_t where;
	uint8_t value;
} meanwhile = {};
/* Within the simulator's sleep, while another process acts. */
bool sleeping = false;
/* A full disk (or a failing one): the next writes that fail, and how. */
unsigned failing_writes = 0;
int failing_error = ENOSPC;
/* The wall clock's reading at fake time 0: a day in November 2023. */
const int64_t fake_wall_start_ns = 1700000000LL * 1000000000LL;

} // namespace

extern "C" {

int __real_clock_gettime(clockid_t clock, struct timespec *time);
ssize_t __real_pwrite(int fd, const void *buffer, size_t size, off_t offset);

/* The simulator writes its state file with pwrite, and only it does. */
ssize_t __wrap_pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
	if (failing_writes != 0) {
		failing_writes--;
		errno = failing_error;
		return -1;
	}
	return __real_pwrite(fd, buffer, size, offset);
}

/* Only the simulator sleeps with nanosleep (std::this_thread::sleep_for);
 * libFuzzer and the sanitizers' runtimes do not call it. */
int __wrap_nanosleep(const struct timespec *request, struct timespec *remaining)
{
	if (request->tv_sec < 0 || request->tv_nsec < 0 || request->tv_nsec > 999999999) {
		errno = EINVAL;
		return -1;
	}
	fake_ns += (int64_t)request->tv_sec * 1000000000LL + request->tv_nsec;
	if (meanwhile.armed) {
		meanwhile.armed = false;
		sleeping = true;
		fuzz::other_process(meanwhile.how, meanwhile.where, meanwhile.value);
		sleeping = false;
	}
	if (remaining != nullptr) {
		remaining->tv_sec = 0;
		remaining->tv_nsec = 0;
	}
	return 0;
}

/* Only the simulator yields the processor (a waiter for the state's lock,
 * for a moment before it sleeps): a yield takes a microsecond of fake time,
 * so that the wait comes to its sleeps. */
int __wrap_sched_yield()
{
	fake_ns += 1000;
	return 0;
}

/* The simulator's wall clock (a shared machine's real clock). Other clocks,
 * which the sanitizers' runtime reads, are the true ones; libFuzzer's own
 * timing goes through the C++ library, which this wrap does not reach. */
int __wrap_clock_gettime(clockid_t clock, struct timespec *time)
{
	if (clock != CLOCK_REALTIME) {
		return __real_clock_gettime(clock, time);
	}
	int64_t now = fake_wall_start_ns + fake_ns;
	time->tv_sec = now / 1000000000LL;
	time->tv_nsec = now % 1000000000LL;
	return 0;
}

/* std::chrono::steady_clock::now(), the private machine's real clock. Only
 * the simulator calls it: libFuzzer reads the system clock. */
static_assert(sizeof(std::chrono::steady_clock::time_point) == sizeof(int64_t) &&
                  std::is_same<std::chrono::steady_clock::duration, std::chrono::nanoseconds>::value,
              "a steady time point is returned as its count of nanoseconds");
int64_t __wrap__ZNSt6chrono3_V212steady_clock3nowEv()
{
	return fake_ns;
}

} // extern "C"

/* ---------------------------------------------------------- counted calls */

namespace {

unsigned calls_made = 0;

/* Within a service routine: the handles it opened and has not closed. */
bool in_routine = false;
long routine_handles = 0;

const DWORD budget_spent_error = 1115; /* ERROR_SHUTDOWN_IN_PROGRESS */

/* Counts a call; true, with the call's error set, when it is refused. */
bool refused()
{
	if (calls_made >= fuzz::call_budget) {
		SetLastError(budget_spent_error);
		return true;
	}
	calls_made++;
	return false;
}

/* For the calls that are never refused. */
void count()
{
	if (calls_made < fuzz::call_budget) {
		calls_made++;
	}
}

SC_HANDLE opened(SC_HANDLE handle)
{
	if (handle != nullptr && in_routine) {
		routine_handles++;
	}
	return handle;
}

} // namespace

SC_HANDLE counted_OpenSCManagerA(LPCSTR machine_name, LPCSTR database_name, DWORD desired_access)
{
	return refused() ? nullptr : opened(OpenSCManagerA(machine_name, database_name, desired_access));
}

BOOL counted_GetServiceKeyNameA(SC_HANDLE manager, LPCSTR display_name, LPSTR key_name, LPDWORD size)
{
	return refused() ? FALSE : GetServiceKeyNameA(manager, display_name, key_name, size);
}

BOOL counted_GetServiceDisplayNameA(SC_HANDLE manager, LPCSTR key_name, LPSTR display_name, LPDWORD size)
{
	return refused() ? FALSE : GetServiceDisplayNameA(manager, key_name, display_name, size);
}

SC_HANDLE counted_OpenServiceA(SC_HANDLE manager, LPCSTR key_name, DWORD desired_access)
{
	return refused() ? nullptr : opened(OpenServiceA(manager, key_name, desired_access));
}

BOOL counted_StartServiceA(SC_HANDLE service, DWORD argument_count, LPCSTR *arguments)
{
	return refused() ? FALSE : StartServiceA(service, argument_count, arguments);
}

SC_HANDLE counted_OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access)
{
	return refused() ? nullptr : opened(OpenSCManagerW(machine_name, database_name, desired_access));
}

BOOL counted_GetServiceKeyNameW(SC_HANDLE manager, LPCWSTR display_name, LPWSTR key_name, LPDWORD size)
{
	return refused() ? FALSE : GetServiceKeyNameW(manager, display_name, key_name, size);
}

BOOL counted_GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR key_name, LPWSTR display_name, LPDWORD size)
{
	return refused() ? FALSE : GetServiceDisplayNameW(manager, key_name, display_name, size);
}

SC_HANDLE counted_OpenServiceW(SC_HANDLE manager, LPCWSTR key_name, DWORD desired_access)
{
	return refused() ? nullptr : opened(OpenServiceW(manager, key_name, desired_access));
}

BOOL counted_StartServiceW(SC_HANDLE service, DWORD argument_count, LPCWSTR *arguments)
{
	return refused() ? FALSE : StartServiceW(service, argument_count, arguments);
}

BOOL counted_QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
	return refused() ? FALSE : QueryServiceStatus(service, status);
}

BOOL counted_ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
	return refused() ? FALSE : ControlService(service, control, status);
}

/* Counted, but never refused: closing waits for nothing, and a routine
 * must be able to give its handles back. */
BOOL counted_CloseServiceHandle(SC_HANDLE handle)
{
	count();
	BOOL closed = CloseServiceHandle(handle);
	if (closed && in_routine) {
		routine_handles--;
	}
	return closed;
}

/* Counted, never refused: it waits for nothing, and the routines' messages
 * keep the system's text of the error that ended them. */
DWORD counted_FormatMessageA(DWORD flags, const void *source, DWORD message_id, DWORD language_id, LPSTR buffer,
                             DWORD size, va_list *arguments)
{
	count();
	return FormatMessageA(flags, source, message_id, language_id, buffer, size, arguments);
}

DWORD counted_FormatMessageW(DWORD flags, const void *source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                             DWORD size, va_list *arguments)
{
	count();
	return FormatMessageW(flags, source, message_id, language_id, buffer, size, arguments);
}

/* Counted, never refused: it cannot fail. */
DWORD counted_GetTickCount(void)
{
	count();
	return GetTickCount();
}

/* Once the calls are spent it returns at once; it has no error to set. */
void counted_Sleep(DWORD milliseconds)
{
	if (calls_made < fuzz::call_budget) {
		calls_made++;
		Sleep(milliseconds);
	}
}

/* --------------------------------------------------------------- process */

namespace fuzz {

namespace {

work_files work;

void remove_work_files()
{
	unlink(work.database.c_str());
	unlink(work.state.c_str());
	unlink(work.trace.c_str());
	rmdir(work.directory.c_str());
}

/* The machine as a new process finds it. Everything the old one held is
 * released, so no input leaves memory, a handle or an open file behind for
 * the next (libFuzzer's leak check counts each input's allocations). The
 * documented reset, deleting the state file, makes the machine afresh
 * but not the process: its handles, its trace and its choice of a private
 * or a shared machine, made at the first call, would pass from one input
 * to the next, and a private machine could not be made afresh at all.
 * The machine holds no const or reference members, so the object made in
 * its place is the one its name refers to. */
void restart_machine()
{
	using simulated::simulated_machine;
	unsetenv("TALVO_SCM_TRACE");
	simulated::machine.~simulated_machine();
	new (&simulated::machine) simulated_machine();
}

} // namespace

const work_files &files()
{
	return work;
}

void show_difference(const std::string &first, const std::string &second)
{
	size_t at = 0;
	while (at < first.size() && at < second.size() && first[at] == second[at]) {
		at++;
	}
	size_t line = first.rfind('\n', at == 0 ? 0 : at - 1);
	line = line == std::string::npos ? 0 : line + 1;
	say("==talvo-fuzz== the runs differ after %zu bytes; the first:\n%.600s\n==talvo-fuzz== the second:\n%.600s\n",
	    line, first.c_str() + line, second.c_str() + line);
}

[[noreturn]] void broken(const char *what)
{
	say("==talvo-fuzz== broken: %s\n", what);
	abort();
}

void initialize()
{
	int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
	if (saved >= 0) {
		message_fd = saved;
	}
	const char *tmp = getenv("TMPDIR");
	std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/talvo-fuzz.XXXXXX";
	if (mkdtemp(&pattern[0]) == nullptr) {
		say("talvo-fuzz: mkdtemp %s: %s\n", pattern.c_str(), strerror(errno));
		exit(1);
	}
	work.directory = pattern;
	work.database = pattern + "/database.json";
	work.state = pattern + "/state";
	work.trace = pattern + "/trace";
	atexit(remove_work_files);
	show = getenv("TALVO_FUZZ_SHOW") != nullptr;
	unsetenv("TALVO_SCM_DATABASE");
	unsetenv("TALVO_SCM_STATE");
	/* Made once here, so that setting them again at each input finds the
	 * same strings and allocates nothing. */
	setenv("TALVO_SCM_STATE", work.state.c_str(), 1);
	setenv("TALVO_SCM_TRACE", "/dev/stderr", 1);
	setenv("TALVO_SCM_TRACE", work.trace.c_str(), 1);
	unsetenv("TALVO_SCM_STATE");
	restart_machine();
}

void write_file(const std::string &path, const void *bytes, size_t size)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0) {
		say("talvo-fuzz: open %s: %s\n", path.c_str(), strerror(errno));
		abort();
	}
	const char *at = (const char *)bytes;
	while (size != 0) {
		ssize_t put = write(fd, at, size);
		if (put <= 0) {
			say("talvo-fuzz: write %s: %s\n", path.c_str(), strerror(errno));
			abort();
		}
		at += put;
		size -= (size_t)put;
	}
	close(fd);
}

/* ------------------------------------------------------------ operations */

namespace {

/* The input's operation bytes, read one at a time; 0 once they run out. */
class byte_reader {
public:
	byte_reader(const uint8_t *bytes, size_t size) : at_(bytes), end_(bytes + size) {}
	bool more() const { return at_ < end_; }
	uint8_t next() { return at_ < end_ ? *at_++ : 0; }
	uint16_t next16()
	{
		uint16_t low = next();
		return (uint16_t)(low | next() << 8);
	}

private:
	const uint8_t *at_;
	const uint8_t *end_;
};

/* Names no database needs to hold: empty, unknown, longer than the
 * routines' buffers, and one with bytes the trace escapes. */
const char *const extra_names[] = {"", "No Such Service", nullptr, "Tab\t\"Quote\"\\\x01\x7f\xff"};
const std::string long_name(300, 'N');

bool same_ignoring_ascii_case(const std::string &left, const char *right)
{
	size_t length = strlen(right);
	if (left.size() != length) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		unsigned char a = (unsigned char)left[i], b = (unsigned char)right[i];
		if ((a >= 'A' && a <= 'Z' ? a | 0x20 : a) != (b >= 'A' && b <= 'Z' ? b | 0x20 : b)) {
			return false;
		}
	}
	return true;
}

const SC_HANDLE never_made = (SC_HANDLE)(uintptr_t)0x7fff0001;

/* Whether the input's operations did something to the state file. */
bool touched_state = false;

struct machine_session {
	machine_session(const std::vector<std::string> &database_names, bool names_exact)
	    : names(database_names), exact(names_exact)
	{
	}

	/* Each service's key, then its display name. */
	const std::vector<std::string> &names;
	/* The names are exactly the machine's: what a lookup finds is known. */
	const bool exact;
	SC_HANDLE handles[8] = {};
	std::vector<SC_HANDLE> closed;
	std::string name;

	/* The service whose display name (`by_display`) or key is `name`
	 * (ASCII case ignored), as an index into `names` of its pair, or -1. */
	long service_named(const char *wanted, bool by_display) const
	{
		for (size_t i = 0; i + 1 < names.size(); i += 2) {
			if (same_ignoring_ascii_case(names[i + (by_display ? 1 : 0)], wanted)) {
				return (long)i;
			}
		}
		return -1;
	}

	/* A name of the database's, maybe in other letter case, or an extra one. */
	const char *pick_name(uint8_t choice)
	{
		size_t count = names.size() + sizeof extra_names / sizeof extra_names[0];
		size_t index = (choice & 0x7f) % count;
		if (index >= names.size()) {
			const char *extra = extra_names[index - names.size()];
			name = extra != nullptr ? extra : long_name;
		} else {
			name = names[index];
		}
		if (choice & 0x80) {
			for (char &c : name) {
				if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
					c ^= 0x20;
				}
			}
		}
		return name.c_str();
	}

	/* One of the handles kept, a null one, or one never made. */
	SC_HANDLE pick_handle(uint8_t choice)
	{
		unsigned slot = choice % 10;
		if (slot < 8) {
			return handles[slot];
		}
		return slot == 8 ? nullptr : never_made;
	}

	void keep(uint8_t slot, SC_HANDLE handle) { handles[slot % 8] = handle; }
};

DWORD pick_access(uint8_t choice)
{
	static const DWORD rights[] = {SERVICE_QUERY_STATUS, SERVICE_START, SERVICE_STOP, SERVICE_INTERROGATE,
	                               0x0001, 0x0008, 0x0040, 0x10000};
	DWORD access = 0;
	for (unsigned bit = 0; bit < 8; bit++) {
		if (choice & (1u << bit)) {
			access |= rights[bit];
		}
	}
	return access;
}

DWORD pick_milliseconds(uint8_t choice)
{
	static const DWORD table[] = {0, 1, 10, 100, 499, 500, 999, 1000, 1500, 2000, 2500, 3000, 10000, 12001, 60000,
	                              0xFFFFFFFFu};
	return choice < 16 ? table[choice] : (DWORD)choice * 97;
}

/* Codes FormatMessageA knows, and some it does not. */
DWORD pick_code(uint8_t choice)
{
	static const DWORD codes[] = {0, 2, 5, 6, 13, 87, 122, 317, 1051, 1052, 1053, 1055, 1056, 1058, 1060, 1061,
	                              1062, 1068, 1069, 1072, 1115, 1722, 0xFFFFFFFFu, 0x20000001};
	size_t count = sizeof codes / sizeof codes[0];
	return choice < count ? codes[choice] : (DWORD)choice << 4;
}

/* Each call starts with the last error at 0. One that succeeds leaves it
 * so; one that fails sets a code, never 0 (a scripted error is not 0). */
void before_call()
{
	SetLastError(0);
}

void after_call(BOOL succeeded, const char *operation)
{
	DWORD error = GetLastError();
	note("%s -> %d %u\n", operation, succeeded, (unsigned)error);
	if (succeeded ? error != 0 : error == 0) {
		say("==talvo-fuzz== %s %s with the last error %u\n", operation, succeeded ? "succeeded" : "failed",
		    (unsigned)error);
		broken(succeeded ? "a succeeding call changed the last error" : "a failing call set no error");
	}
}

/* GetServiceKeyNameA or GetServiceDisplayNameA, with a buffer of exactly the
 * size the call is told, so that a write past it is caught. */
void translate(machine_session &session, byte_reader &in, bool to_key)
{
	SC_HANDLE manager = session.pick_handle(in.next());
	const char *name = session.pick_name(in.next());
	uint8_t choice = in.next();
	static const DWORD large[] = {256, 257, 4095, 4096, 4097, 65536};
	DWORD size = choice < 0xF0 ? choice : large[(choice - 0xF0) % 6];
	bool no_size = choice == 0xFF;
	bool no_buffer = choice == 0xFE;
	char *buffer = no_buffer ? nullptr : (char *)malloc(size);
	DWORD given = size;
	before_call();
	BOOL result = to_key ? counted_GetServiceKeyNameA(manager, name, buffer, no_size ? nullptr : &size)
	                     : counted_GetServiceDisplayNameA(manager, name, buffer, no_size ? nullptr : &size);
	after_call(result, "a name translation");
	DWORD error = result ? 0 : GetLastError();
	note("  size %u %s\n", (unsigned)size, result ? buffer : "");
	if (result && (buffer == nullptr || size >= given || strlen(buffer) != size)) {
		broken("a translation's answer does not match the size it reports");
	}
	if (error == ERROR_INSUFFICIENT_BUFFER && size < given && buffer != nullptr) {
		broken("a translation refused for its size asks for no more room");
	}
	if (session.exact) {
		/* From a display name to the key, or back, of the same service. */
		long service = session.service_named(name, to_key);
		const std::string *answer = service >= 0 ? &session.names[(size_t)service + (to_key ? 0 : 1)] : nullptr;
		if (result && (answer == nullptr || *answer != buffer)) {
			broken("a name translated into a name of no service or of another");
		}
		if (error == ERROR_SERVICE_DOES_NOT_EXIST && answer != nullptr) {
			broken("a service's name not found");
		}
		if (error == ERROR_INSUFFICIENT_BUFFER && (answer == nullptr || size != answer->size())) {
			broken("a translation refused for its size asks for other room than its answer takes");
		}
	}
	free(buffer);
}

SERVICE_STATUS *maybe_status(SERVICE_STATUS *status, uint8_t choice)
{
	memset(status, 0xA5, sizeof *status);
	return (choice & 0x40) ? nullptr : status;
}

/* A name handed to the routines, in UTF-16 beside its bytes, as the module
 * hands it; bytes that are not UTF-8 are refused as the module refuses them. */
struct routine_name {
	explicit routine_name(const char *text) : name{text, nullptr}
	{
		converted_ok = simulated::wide_from_utf8(text, strlen(text), &wide);
		name.wide = wide.c_str();
	}
	bool converted() const
	{
		if (!converted_ok) {
			SetLastError(ERROR_NO_UNICODE_TRANSLATION);
			print_lookup_failure();
		}
		return converted_ok;
	}
	std::u16string wide;
	service_name name;
	bool converted_ok;
};

/* A service routine: it closes every handle it opens, on every path. */
template <typename routine>
void run_routine(routine body)
{
	in_routine = true;
	routine_handles = 0;
	body();
	in_routine = false;
	if (routine_handles != 0) {
		say("==talvo-fuzz== a service routine left %ld handles open\n", routine_handles);
		broken("a service routine left a handle open");
	}
}

void check_text(char *text)
{
	if (text != nullptr) {
		(void)strlen(text);
	}
	note("  => %s\n", text != nullptr ? text : "(none)");
	free(text);
}

void note_status(const SERVICE_STATUS *status)
{
	if (status != nullptr) {
		note("  state %u %u %u\n", (unsigned)status->dwCurrentState, (unsigned)status->dwCheckPoint,
		     (unsigned)status->dwWaitHint);
	}
}

/* Another process's state file: another open file description, whose lock
 * excludes this process's as another process's would. */
std::unique_ptr<simulated::state_file> other_state()
{
	std::unique_ptr<simulated::state_file> other(
	    new simulated::state_file(sizeof(simulated::service_status), simulated::state_size_limit));
	other->use_path(files().state);
	return other;
}

/* Takes the lock of the state as another process; throws state_error when
 * there is no state to lock. */
const simulated::state_view &lock_other(simulated::state_file &other)
{
	return other.lock([](simulated::state_seed *) { throw simulated::state_error{"no state"}; });
}

/* Another process holds the state's lock: taken during a sleep, until the
 * operation under way ends; taken between operations, through the next. */
std::unique_ptr<simulated::state_file> lock_holder;
int lock_held_for = 0;

/* At the end of each operation. */
void end_of_operation()
{
	if (lock_holder != nullptr && --lock_held_for <= 0) {
		lock_holder->unlock();
		lock_holder.reset();
	}
}

/* Another process commits a change, through the simulator's own journal:
 * one service's record (any state, maybe none that is valid) and the
 * virtual clock moved on. */
void commit_as_other(uint16_t where, uint8_t value)
{
	std::unique_ptr<simulated::state_file> other = other_state();
	try {
		const simulated::state_view &view = lock_other(*other);
		if (view.record_count != 0) {
			uint32_t index = where % view.record_count;
			simulated::service_status record;
			other->read_record(index, &record);
			record.state = value & 7;
			record.under_way = (simulated::transition_kind)((value >> 3) & 3);
			record.check_point = value >> 5;
			record.active_since = view.virtual_ms;
			other->stage_record(index, &record);
		}
		other->stage_virtual_ms(view.virtual_ms + (uint64_t)(where >> 8) * 100);
		other->commit();
		other->unlock();
	} catch (const simulated::state_error &) {
		/* No state, or one this process could not read either. */
	}
}

} // namespace

void other_process(uint8_t how, uint16_t where, uint8_t value)
{
	const std::string &path = files().state;
	switch (how % 6) {
	case 0:
		unlink(path.c_str());
		return;
	case 3:
		commit_as_other(where, value);
		return;
	case 5:
		failing_writes = 1 + value % 16;
		failing_error = (value & 0x10) ? EIO : ENOSPC;
		return;
	case 4:
		if (lock_holder == nullptr) {
			lock_holder = other_state();
			lock_held_for = sleeping ? 1 : 2;
			try {
				lock_other(*lock_holder);
			} catch (const simulated::state_error &) {
				lock_holder.reset();
			}
		}
		return;
	}
	struct stat info;
	if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
		return;
	}
	off_t offset = (off_t)(where % ((uint64_t)info.st_size + 1));
	if (how % 6 == 1) {
		if (truncate(path.c_str(), offset) != 0) {
			say("talvo-fuzz: truncate: %s\n", strerror(errno));
		}
		return;
	}
	int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
	if (fd >= 0) {
		if (pwrite(fd, &value, 1, offset) != 1) {
			say("talvo-fuzz: pwrite: %s\n", strerror(errno));
		}
		close(fd);
	}
}

namespace {

void run_one(machine_session &session, byte_reader &in)
{
	SERVICE_STATUS status;
	uint8_t operation = in.next();
	switch (operation % 19) {
	case 0: {
		uint8_t slot = in.next();
		uint8_t access = in.next();
		before_call();
		SC_HANDLE manager = counted_OpenSCManagerA(nullptr, nullptr, access & 1 ? SC_MANAGER_ALL_ACCESS : access);
		after_call(manager != nullptr, "OpenSCManagerA");
		session.keep(slot, manager);
		break;
	}
	case 1:
	case 2:
		translate(session, in, operation % 19 == 1);
		break;
	case 3: {
		SC_HANDLE manager = session.pick_handle(in.next());
		const char *name = session.pick_name(in.next());
		DWORD access = pick_access(in.next());
		uint8_t slot = in.next();
		before_call();
		SC_HANDLE service = counted_OpenServiceA(manager, name, access);
		after_call(service != nullptr, "OpenServiceA");
		if (session.exact && service != nullptr && session.service_named(name, false) < 0) {
			broken("a service opened that no key names");
		}
		session.keep(slot, service);
		break;
	}
	case 4: {
		SC_HANDLE service = session.pick_handle(in.next());
		uint8_t count = in.next() % 3;
		LPCSTR arguments[2] = {"one", "two"};
		before_call();
		after_call(counted_StartServiceA(service, count, count ? arguments : nullptr), "StartServiceA");
		break;
	}
	case 5: {
		SC_HANDLE service = session.pick_handle(in.next());
		SERVICE_STATUS *record = maybe_status(&status, in.next());
		before_call();
		after_call(counted_QueryServiceStatus(service, record), "QueryServiceStatus");
		note_status(record);
		break;
	}
	case 6: {
		SC_HANDLE service = session.pick_handle(in.next());
		uint8_t choice = in.next();
		static const DWORD controls[] = {SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE, 2, 3, 0, 0xFFFFFFFFu};
		SERVICE_STATUS *record = maybe_status(&status, choice);
		before_call();
		after_call(counted_ControlService(service, controls[(choice & 0x3f) % 6], record), "ControlService");
		note_status(record);
		break;
	}
	case 7: {
		SC_HANDLE handle = session.pick_handle(in.next());
		bool closed_before = std::find(session.closed.begin(), session.closed.end(), handle) != session.closed.end();
		before_call();
		BOOL closed = counted_CloseServiceHandle(handle);
		after_call(closed, "CloseServiceHandle");
		if (closed && (closed_before || handle == nullptr || handle == never_made)) {
			broken("a handle closed that was closed already or never made");
		}
		if (closed) {
			session.closed.push_back(handle);
		}
		break;
	}
	case 8:
		before_call();
		counted_Sleep(pick_milliseconds(in.next()));
		after_call(TRUE, "Sleep");
		break;
	case 9:
		before_call();
		note("  tick %u\n", (unsigned)counted_GetTickCount());
		after_call(TRUE, "GetTickCount");
		break;
	case 10: {
		uint8_t choice = in.next();
		DWORD flags = (choice & 0x80) ? FORMAT_MESSAGE_FROM_SYSTEM
		                              : FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
		char *text = nullptr;
		before_call();
		DWORD length = counted_FormatMessageA(flags, nullptr, pick_code(choice & 0x7f),
		                                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0, nullptr);
		after_call(length != 0, "FormatMessageA");
		if (length != 0) {
			if (text == nullptr || strlen(text) != length || length < 2 || strcmp(text + length - 2, "\r\n") != 0) {
				broken("a system text is not the length given, or does not end in a line break");
			}
		}
		LocalFree(text);
		break;
	}
	case 11: {
		routine_name name(session.pick_name(in.next()));
		run_routine([&] {
			if (!name.converted()) {
				return;
			}
			service_state_record *record = query_service_state(name.name);
			if (record == nullptr || record->code < 0 || record->code > 7 ||
			    strnlen(record->text, sizeof record->text) == sizeof record->text) {
				broken("a state query's record");
			}
			note("  => %d %s\n", record->code, record->text);
			free(record);
		});
		break;
	}
	case 12: {
		routine_name name(session.pick_name(in.next()));
		bool verbose = in.next() & 1;
		run_routine([&] {
			if (name.converted()) {
				check_text(start_service(name.name, verbose));
			}
		});
		break;
	}
	case 13: {
		routine_name name(session.pick_name(in.next()));
		uint8_t choice = in.next();
		/* The call's budget counts from now, or began a while ago. */
		DWORD start_tick = counted_GetTickCount() - (DWORD)(choice >> 1) * 100;
		run_routine([&] {
			if (name.converted()) {
				check_text(stop_service(name.name, choice & 1, start_tick));
			}
		});
		break;
	}
	case 14:
	case 15: {
		routine_name name(session.pick_name(in.next()));
		run_routine([&] {
			if (!name.converted()) {
				return;
			}
			char *translated = nullptr;
			name_translation_result result = operation % 19 == 14 ? service_key_name(name.name.wide, &translated)
			                                                      : service_display_name(name.name.wide, &translated);
			if ((result == NAME_TRANSLATED) != (translated != nullptr)) {
				broken("a translation's result and its text disagree");
			}
			note("  => %s\n", result == NAME_FAILED ? "(none)" : result == NAME_UNTRANSLATED ? "(as given)" : translated);
			free(translated);
		});
		break;
	}
	case 16:
		SetLastError(pick_code(in.next()));
		(void)GetLastError();
		break;
	case 17:
	case 18: {
		uint8_t how = in.next();
		uint16_t where = in.next16();
		uint8_t value = in.next();
		touched_state = true;
		if (operation % 19 == 17) {
			other_process(how, where, value);
		} else {
			/* While a call sleeps on the real clock with the machine let go. */
			meanwhile = {true, how, where, value};
		}
		break;
	}
	}
}

} // namespace

bool run_operations(uint8_t mode, const uint8_t *operations, size_t size, const std::vector<std::string> &names,
                    bool names_exact, std::string *record)
{
	transcript = record;
	touched_state = false;
	if (mode & MODE_SHARED) {
		setenv("TALVO_SCM_STATE", work.state.c_str(), 1);
	} else {
		unsetenv("TALVO_SCM_STATE");
	}
	if (mode & MODE_TRACE_TO_STDERR) {
		setenv("TALVO_SCM_TRACE", "/dev/stderr", 1);
	} else if (mode & MODE_TRACE) {
		unlink(work.trace.c_str());
		setenv("TALVO_SCM_TRACE", work.trace.c_str(), 1);
	}
	refuse_files = (mode & MODE_REFUSE) != 0;
	fake_ns = 0;
	meanwhile = {};
	failing_writes = 0;
	calls_made = 0;
	SetLastError(0);

	machine_session session(names, names_exact);
	byte_reader in(operations, size);
	while (in.more()) {
		run_one(session, in);
		end_of_operation();
	}
	lock_held_for = 0;
	end_of_operation();
	restart_machine();
	refuse_files = false;
	bool traced = (mode & (MODE_TRACE | MODE_TRACE_TO_STDERR)) == MODE_TRACE;
	if (record != nullptr && traced) {
		/* Whole now: the machine wrote its last line as it went. */
		record->append("-- trace\n");
		if (FILE *trace = fopen(work.trace.c_str(), "r")) {
			char block[4096];
			size_t got;
			while ((got = fread(block, 1, sizeof block, trace)) != 0) {
				record->append(block, got);
			}
			fclose(trace);
		}
	}
	if (show) {
		printf("\n-- calls made: %u%s\n", calls_made, calls_made >= call_budget ? " (all there may be)" : "");
		if (traced) {
			printf("-- trace\n");
			fflush(stdout);
			if (FILE *trace = fopen(work.trace.c_str(), "r")) {
				char line[8192];
				while (fgets(line, sizeof line, trace) != nullptr) {
					fputs(line, stdout);
				}
				fclose(trace);
			}
		}
		fflush(stdout);
	}
	transcript = nullptr;
	return touched_state;
}

} // namespace fuzz
