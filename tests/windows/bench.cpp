/*
 * talvo-bench.exe: the Wine suite's two measurements of the state query.
 *
 *   talvo-bench.exe DISPLAY_NAME KEY_NAME QUERIES SC_RUNS
 *
 * 1. QUERIES state queries through query_service_state in this process,
 *    against SC_RUNS runs of "sc query KEY_NAME", each its own process.
 * 2. The same QUERIES state queries against as many runs of the bare Win32
 *    sequence they make (connect, translate, open, interrogate, close),
 *    timed in alternating blocks; the overhead is the median of the blocks'
 *    ratios (the ratio of the totals is printed beside it).
 * Prints one "name value" line per figure; exits 1 when a call fails.
 */
#include "host_names.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The state query prints only when it fails, and then the run is void. */
void service_output(const char *text)
{
	fputs(text, stderr);
}

bool service_sleep(DWORD milliseconds)
{
	Sleep(milliseconds);
	return true;
}

namespace {

LARGE_INTEGER frequency;

double now_ms()
{
	LARGE_INTEGER counter;
	QueryPerformanceCounter(&counter);
	return counter.QuadPart * 1000.0 / frequency.QuadPart;
}

bool routine_query(const char *display_name)
{
	service_name name = {display_name, wide_name(display_name)};
	service_state_record *record = name.wide != NULL ? query_service_state(name) : NULL;
	free((void *)name.wide);
	bool ok = record && record->code != 0;
	free(record);
	return ok;
}

bool bare_query(const char *display_name)
{
	WCHAR display_wide[SERVICE_NAME_MAX_LENGTH + 1];
	WCHAR key_name[SERVICE_NAME_MAX_LENGTH + 1];
	DWORD size = SERVICE_NAME_MAX_LENGTH + 1;
	if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, display_name, -1, display_wide, SERVICE_NAME_MAX_LENGTH + 1) == 0)
		return false;
	SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
	if (!manager)
		return false;
	if (!GetServiceKeyNameW(manager, display_wide, key_name, &size)) {
		CloseServiceHandle(manager);
		return false;
	}
	SC_HANDLE service = OpenServiceW(manager, key_name, SERVICE_INTERROGATE);
	CloseServiceHandle(manager);
	if (!service)
		return false;
	SERVICE_STATUS status;
	memset(&status, 0, sizeof status);
	ControlService(service, SERVICE_CONTROL_INTERROGATE, &status);
	CloseServiceHandle(service);
	return status.dwCurrentState >= SERVICE_STOPPED && status.dwCurrentState <= SERVICE_PAUSED;
}

/* Milliseconds that `count` calls of `query` take; negative when one fails. */
double time_queries(bool (*query)(const char *), const char *display_name, int count)
{
	double begin = now_ms();
	for (int i = 0; i < count; i++) {
		if (!query(display_name))
			return -1;
	}
	return now_ms() - begin;
}

double time_sc_runs(const char *key_name, int runs)
{
	SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
	HANDLE null_device = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
	char command[512];
	double begin = now_ms();
	for (int i = 0; i < runs; i++) {
		snprintf(command, sizeof command, "sc query %s", key_name);
		STARTUPINFOA startup;
		memset(&startup, 0, sizeof startup);
		startup.cb = sizeof startup;
		startup.dwFlags = STARTF_USESTDHANDLES;
		startup.hStdOutput = null_device;
		startup.hStdError = null_device;
		startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
		PROCESS_INFORMATION process;
		if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
			return -1;
		WaitForSingleObject(process.hProcess, INFINITE);
		DWORD exit_code = 1;
		GetExitCodeProcess(process.hProcess, &exit_code);
		CloseHandle(process.hThread);
		CloseHandle(process.hProcess);
		if (exit_code != 0)
			return -1;
	}
	double gone = now_ms() - begin;
	CloseHandle(null_device);
	return gone;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 5) {
		fputs("usage: talvo-bench.exe DISPLAY_NAME KEY_NAME QUERIES SC_RUNS\n", stderr);
		return 2;
	}
	const char *display_name = argv[1];
	const char *key_name = argv[2];
	int queries = atoi(argv[3]);
	int sc_runs = atoi(argv[4]);
	const int blocks = 50;
	if (queries < blocks || queries % blocks || sc_runs < 1) {
		fputs("talvo-bench: QUERIES must be a multiple of 50, SC_RUNS at least 1\n", stderr);
		return 2;
	}
	QueryPerformanceFrequency(&frequency);

	/* Warm both paths up before any figure counts. */
	if (time_queries(routine_query, display_name, 20) < 0 || time_queries(bare_query, display_name, 20) < 0) {
		fprintf(stderr, "talvo-bench: the state query of %s failed\n", display_name);
		return 1;
	}

	/* Small blocks, every other pair in the other order, and the median of
	   the pairs' ratios: drift and bursts in the SCM's speed, and any cost
	   of going first, fall on both alike or drop out. */
	double routine_ms = 0, bare_ms = 0;
	double ratios[blocks];
	for (int block = 0; block < blocks; block++) {
		double routine, bare;
		if (block % 2) {
			bare = time_queries(bare_query, display_name, queries / blocks);
			routine = time_queries(routine_query, display_name, queries / blocks);
		} else {
			routine = time_queries(routine_query, display_name, queries / blocks);
			bare = time_queries(bare_query, display_name, queries / blocks);
		}
		if (routine < 0 || bare < 0) {
			fprintf(stderr, "talvo-bench: the state query of %s failed\n", display_name);
			return 1;
		}
		routine_ms += routine;
		bare_ms += bare;
		ratios[block] = routine / bare;
	}
	std::sort(ratios, ratios + blocks);
	double median_ratio = (ratios[blocks / 2 - 1] + ratios[blocks / 2]) / 2;
	double sc_ms = time_sc_runs(key_name, sc_runs);
	if (sc_ms < 0) {
		fprintf(stderr, "talvo-bench: sc query %s failed\n", key_name);
		return 1;
	}

	printf("routine_queries %d\n", queries);
	printf("routine_ms_each %.4f\n", routine_ms / queries);
	printf("bare_ms_each %.4f\n", bare_ms / queries);
	printf("overhead_percent %.2f\n", (median_ratio - 1) * 100.0);
	printf("overhead_of_totals_percent %.2f\n", (routine_ms - bare_ms) * 100.0 / bare_ms);
	printf("sc_runs %d\n", sc_runs);
	printf("sc_ms_each %.2f\n", sc_ms / sc_runs);
	printf("sc_to_routine_ratio %.1f\n", (sc_ms / sc_runs) / (routine_ms / queries));
	return 0;
}
