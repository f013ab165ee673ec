/*
 * talvo-test-service.exe: a real Windows service whose behaviour its command
 * line sets, so that the Wine suite can drive talvo against a real SCM.
 *
 * As a service (the SCM starts it with the command line it was registered
 * with, by "sc create KEY binPath= "\"EXE\" service KEY OPTION ..."):
 *   talvo-test-service.exe service KEY [OPTION ...]
 * Options (times in milliseconds):
 *   --start-pending MS   stay start pending this long (default 0)
 *   --start-step MS      raise the check point every MS while start pending
 *                        (default 0: it stays 1)
 *   --start-hint MS      wait hint while start pending (default 2000)
 *   --then running|stopped
 *                        what the start ends in (default running); stopped
 *                        reports SERVICE_STOPPED and the process ends
 *   --stop-pending MS    stay stop pending this long after the stop control
 *                        (default 0: stopped at once)
 *   --stop-step MS       the same as --start-step, for the stop
 *   --stop-hint MS       wait hint while stop pending (default 2000)
 *   --refuse-stop unaccepted|not-implemented
 *                        unaccepted: SERVICE_ACCEPT_STOP is never reported;
 *                        not-implemented: the handler answers the stop with
 *                        ERROR_CALL_NOT_IMPLEMENTED
 *   --never-stop         accept the stop, then stay stop pending for good
 *
 * Helper modes for the suite itself:
 *   start KEY                          start KEY and wait until it runs
 *   end KEY                            end KEY's process if it has one (a
 *                                      service that never stops included), by
 *                                      setting the event the process waits on
 *   register KEY_HEX DISPLAY_HEX [OPTION ...]
 *                                      register a service of this program with
 *                                      CreateServiceW; both names are given as
 *                                      the hex of their UTF-8 bytes, since
 *                                      Wine re-encodes a program's arguments
 *                                      through the ANSI code page ("-" for an
 *                                      empty display name). Besides the
 *                                      service's options above:
 *                                      --start-type N (SERVICE_*_START, default
 *                                      3) and --depends NAME_HEX, once for each
 *                                      dependency ("+GROUP" for a group)
 *   unregister KEY_HEX                 delete that service again
 *   register-many PREFIX COUNT         register COUNT services of this program,
 *                                      PREFIX00001 ("PREFIX 00001") and on, in
 *                                      one process: a large machine
 *   unregister-many PREFIX COUNT       delete them again
 *   texts CODE ...                     FormatMessageA's text for each code, one
 *                                      line each: CODE, a tab, the text with \r
 *                                      and \n written as \r and \n
 */
#include <windows.h>
#include <sddl.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string>
#include <stdlib.h>
#include <string.h>

namespace {

struct behaviour {
	DWORD start_pending = 0;
	DWORD start_step = 0;
	DWORD start_hint = 2000;
	bool then_running = true;
	DWORD stop_pending = 0;
	DWORD stop_step = 0;
	DWORD stop_hint = 2000;
	bool stop_unaccepted = false;
	bool stop_not_implemented = false;
	bool never_stop = false;
};

behaviour config;
char service_key[256];
SERVICE_STATUS_HANDLE status_handle;
SERVICE_STATUS status;
CRITICAL_SECTION status_lock;
HANDLE stop_requested;

/* The process ends when the suite sets this event. Ending a LocalSystem
 * process from outside takes SeDebugPrivilege enabled, which an
 * administrator's token holds disabled, and the SCM sends no control to a
 * service that is stop pending; an event of its own reaches every state,
 * under Wine as on Windows. */
const size_t end_name_size = sizeof "Global\\talvo-test-service-end-" + sizeof service_key;

void end_event_name(const char *key, char name[end_name_size])
{
	snprintf(name, end_name_size, "Global\\talvo-test-service-end-%s", key);
}

DWORD WINAPI wait_for_end(void *event)
{
	WaitForSingleObject(event, INFINITE);
	ExitProcess(3);
}

bool parse_options(int argc, char **argv, int first, behaviour &b)
{
	for (int i = first; i < argc; i++) {
		const char *option = argv[i];
		if (!strcmp(option, "--never-stop")) {
			b.never_stop = true;
			continue;
		}
		if (i + 1 >= argc) {
			fprintf(stderr, "talvo-test-service: %s needs a value\n", option);
			return false;
		}
		const char *value = argv[++i];
		DWORD number = strtoul(value, NULL, 10);
		if (!strcmp(option, "--start-pending")) {
			b.start_pending = number;
		} else if (!strcmp(option, "--start-step")) {
			b.start_step = number;
		} else if (!strcmp(option, "--start-hint")) {
			b.start_hint = number;
		} else if (!strcmp(option, "--stop-pending")) {
			b.stop_pending = number;
		} else if (!strcmp(option, "--stop-step")) {
			b.stop_step = number;
		} else if (!strcmp(option, "--stop-hint")) {
			b.stop_hint = number;
		} else if (!strcmp(option, "--then") && !strcmp(value, "running")) {
			b.then_running = true;
		} else if (!strcmp(option, "--then") && !strcmp(value, "stopped")) {
			b.then_running = false;
		} else if (!strcmp(option, "--refuse-stop") && !strcmp(value, "unaccepted")) {
			b.stop_unaccepted = true;
		} else if (!strcmp(option, "--refuse-stop") && !strcmp(value, "not-implemented")) {
			b.stop_not_implemented = true;
		} else {
			fprintf(stderr, "talvo-test-service: bad option %s %s\n", option, value);
			return false;
		}
	}
	return true;
}

void report(DWORD state, DWORD check_point, DWORD wait_hint)
{
	EnterCriticalSection(&status_lock);
	status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
	status.dwCurrentState = state;
	status.dwControlsAccepted = 0;
	if (state == SERVICE_RUNNING && !config.stop_unaccepted)
		status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
	status.dwWin32ExitCode = NO_ERROR;
	status.dwServiceSpecificExitCode = 0;
	status.dwCheckPoint = check_point;
	status.dwWaitHint = wait_hint;
	SetServiceStatus(status_handle, &status);
	LeaveCriticalSection(&status_lock);
}

/* Stays in `state` for `pending` ms, the check point rising every `step` ms. */
void pend(DWORD state, DWORD pending, DWORD step, DWORD hint)
{
	DWORD begin = GetTickCount();
	DWORD check_point = 1;
	report(state, check_point, hint);
	DWORD gone;
	while ((gone = GetTickCount() - begin) < pending) {
		DWORD wake = pending;
		if (step && check_point * step < pending)
			wake = check_point * step;
		if (wake > gone)
			Sleep(wake - gone);
		gone = GetTickCount() - begin;
		if (step && gone < pending && gone >= check_point * step)
			report(state, ++check_point, hint);
	}
}

DWORD WINAPI control_handler(DWORD control, DWORD, void *, void *)
{
	switch (control) {
	case SERVICE_CONTROL_INTERROGATE:
		return NO_ERROR;
	case SERVICE_CONTROL_STOP:
		if (config.stop_not_implemented)
			return ERROR_CALL_NOT_IMPLEMENTED;
		/* The new state goes out before the SCM answers the control, so
		   its reply shows it; without a pending time that is stopped. */
		if (config.stop_pending || config.never_stop)
			report(SERVICE_STOP_PENDING, 1, config.stop_hint);
		else
			report(SERVICE_STOPPED, 0, 0);
		SetEvent(stop_requested);
		return NO_ERROR;
	default:
		return ERROR_CALL_NOT_IMPLEMENTED;
	}
}

void WINAPI service_main(DWORD, char **)
{
	status_handle = RegisterServiceCtrlHandlerExA(service_key, control_handler, NULL);
	if (!status_handle)
		return;
	pend(SERVICE_START_PENDING, config.start_pending, config.start_step, config.start_hint);
	if (!config.then_running) {
		report(SERVICE_STOPPED, 0, 0);
		return;
	}
	report(SERVICE_RUNNING, 0, 0);
	WaitForSingleObject(stop_requested, INFINITE);
	if (config.never_stop) {
		for (;;)
			Sleep(INFINITE);
	}
	if (config.stop_pending) {
		pend(SERVICE_STOP_PENDING, config.stop_pending, config.stop_step, config.stop_hint);
		report(SERVICE_STOPPED, 0, 0);
	}
}

int run_service(int argc, char **argv)
{
	if (argc < 3 || !parse_options(argc, argv, 3, config))
		return 2;
	snprintf(service_key, sizeof service_key, "%s", argv[2]);
	InitializeCriticalSection(&status_lock);
	stop_requested = CreateEventA(NULL, TRUE, FALSE, NULL);
	/* LocalSystem and the administrators may set it. */
	SECURITY_ATTRIBUTES security = {sizeof security, NULL, FALSE};
	char end_name[end_name_size];
	end_event_name(service_key, end_name);
	HANDLE end_requested = NULL;
	if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1,
	                                                         &security.lpSecurityDescriptor, NULL))
		end_requested = CreateEventA(&security, TRUE, FALSE, end_name);
	if (!end_requested || !CreateThread(NULL, 0, wait_for_end, end_requested, 0, NULL)) {
		fprintf(stderr, "talvo-test-service: no end event %s, error %lu\n", end_name, GetLastError());
		return 1;
	}
	SERVICE_TABLE_ENTRYA table[] = {{service_key, service_main}, {NULL, NULL}};
	if (!StartServiceCtrlDispatcherA(table)) {
		fprintf(stderr, "talvo-test-service: dispatcher failed, error %lu\n", GetLastError());
		return 1;
	}
	return 0;
}

int start(int argc, char **argv)
{
	if (argc != 3)
		return 2;
	SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
	SC_HANDLE service = manager ? OpenServiceA(manager, argv[2], SERVICE_START | SERVICE_QUERY_STATUS) : NULL;
	if (!service || !StartServiceA(service, 0, NULL)) {
		fprintf(stderr, "talvo-test-service: cannot start %s, error %lu\n", argv[2], GetLastError());
		return 1;
	}
	SERVICE_STATUS now;
	DWORD begin = GetTickCount();
	while (QueryServiceStatus(service, &now) && now.dwCurrentState == SERVICE_START_PENDING &&
	       GetTickCount() - begin < 20000)
		Sleep(50);
	CloseServiceHandle(service);
	CloseServiceHandle(manager);
	if (now.dwCurrentState != SERVICE_RUNNING) {
		fprintf(stderr, "talvo-test-service: %s is in state %lu, not running\n", argv[2], now.dwCurrentState);
		return 1;
	}
	return 0;
}

int end(int argc, char **argv)
{
	if (argc != 3)
		return 2;
	SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
	SC_HANDLE service = manager ? OpenServiceA(manager, argv[2], SERVICE_QUERY_STATUS) : NULL;
	if (!service) {
		fprintf(stderr, "talvo-test-service: cannot open %s, error %lu\n", argv[2], GetLastError());
		if (manager)
			CloseServiceHandle(manager);
		return 1;
	}
	SERVICE_STATUS_PROCESS now;
	DWORD size;
	bool ok = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&now, sizeof now, &size);
	/* Windows' SCM marks the service stopped once its process has ended;
	   Wine's keeps the last reported state, so no process is what counts. */
	bool gone = ok && (now.dwCurrentState == SERVICE_STOPPED || !now.dwProcessId);
	if (!gone && ok) {
		char end_name[end_name_size];
		end_event_name(argv[2], end_name);
		HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, end_name);
		HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, now.dwProcessId);
		if (!event) {
			fprintf(stderr, "talvo-test-service: cannot open %s, error %lu\n", end_name, GetLastError());
		} else if (SetEvent(event)) {
			DWORD begin = GetTickCount();
			if (process)
				gone = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
			/* Without a handle on the process, the SCM's word for it. */
			while (!gone && GetTickCount() - begin < 10000 &&
			       QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (BYTE *)&now, sizeof now, &size)) {
				gone = now.dwCurrentState == SERVICE_STOPPED || !now.dwProcessId;
				if (!gone)
					Sleep(100);
			}
		}
		if (event)
			CloseHandle(event);
		if (process)
			CloseHandle(process);
	}
	CloseServiceHandle(service);
	CloseServiceHandle(manager);
	if (!gone) {
		fprintf(stderr, "talvo-test-service: %s does not end\n", argv[2]);
		return 1;
	}
	return 0;
}

int texts(int argc, char **argv)
{
	_setmode(_fileno(stdout), _O_BINARY);
	for (int i = 2; i < argc; i++) {
		DWORD code = strtoul(argv[i], NULL, 10);
		char *text = NULL;
		printf("%lu\t", code);
		if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, NULL, code,
		                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0, NULL)) {
			for (const char *c = text; *c; c++) {
				if (*c == '\r')
					fputs("\\r", stdout);
				else if (*c == '\n')
					fputs("\\n", stdout);
				else if (*c == '\\')
					fputs("\\\\", stdout);
				else
					putchar(*c);
			}
			LocalFree(text);
		}
		putchar('\n');
	}
	return 0;
}

/* The UTF-16 text of the UTF-8 bytes written in `hex`; empty when malformed. */
std::wstring wide_from_hex(const char *hex)
{
	std::string bytes;
	size_t length = strlen(hex);
	for (size_t i = 0; i + 1 < length + 1 && length % 2 == 0; i += 2) {
		unsigned value;
		if (sscanf(hex + i, "%2x", &value) != 1)
			return std::wstring();
		bytes.push_back((char)value);
	}
	int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.c_str(), -1, NULL, 0);
	if (units <= 1)
		return std::wstring();
	std::wstring wide((size_t)units, L'\0');
	MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.c_str(), -1, &wide[0], units);
	wide.resize((size_t)units - 1);
	return wide;
}

int register_service(int argc, char **argv)
{
	if (argc < 4)
		return 2;
	std::wstring key = wide_from_hex(argv[2]);
	bool empty_display = !strcmp(argv[3], "-");
	std::wstring display = empty_display ? std::wstring() : wide_from_hex(argv[3]);
	if (key.empty() || (display.empty() && !empty_display)) {
		fputs("talvo-test-service: names must be the hex of UTF-8 bytes\n", stderr);
		return 2;
	}
	wchar_t self[MAX_PATH];
	GetModuleFileNameW(NULL, self, MAX_PATH);
	/* The service's own command line: "EXE" service KEY OPTION ... */
	std::wstring command = L"\"" + std::wstring(self) + L"\" service " + key;
	DWORD start_type = SERVICE_DEMAND_START;
	/* Each name and its zero, then the zero that ends the list. */
	std::wstring dependencies;
	for (int i = 4; i < argc; i++) {
		if (!strcmp(argv[i], "--start-type") && i + 1 < argc) {
			start_type = strtoul(argv[++i], NULL, 10);
			continue;
		}
		if (!strcmp(argv[i], "--depends") && i + 1 < argc) {
			std::wstring name = wide_from_hex(argv[++i]);
			if (name.empty()) {
				fputs("talvo-test-service: a dependency must be the hex of UTF-8 bytes\n", stderr);
				return 2;
			}
			dependencies += name;
			dependencies.push_back(L'\0');
			continue;
		}
		int units = MultiByteToWideChar(CP_ACP, 0, argv[i], -1, NULL, 0);
		std::wstring argument((size_t)units, L'\0');
		MultiByteToWideChar(CP_ACP, 0, argv[i], -1, &argument[0], units);
		argument.resize((size_t)units - 1);
		command += L" " + argument;
	}
	SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
	dependencies.push_back(L'\0');
	SC_HANDLE service = manager ? CreateServiceW(manager, key.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
	                                             SERVICE_WIN32_OWN_PROCESS, start_type, SERVICE_ERROR_NORMAL,
	                                             command.c_str(), NULL, NULL, dependencies.c_str(), NULL, NULL)
	                            : NULL;
	if (!service) {
		fprintf(stderr, "talvo-test-service: cannot register %s, error %lu\n", argv[2], GetLastError());
		if (manager)
			CloseServiceHandle(manager);
		return 1;
	}
	CloseServiceHandle(service);
	CloseServiceHandle(manager);
	return 0;
}

int unregister_service(int argc, char **argv)
{
	if (argc != 3)
		return 2;
	std::wstring key = wide_from_hex(argv[2]);
	SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
	SC_HANDLE service = manager && !key.empty() ? OpenServiceW(manager, key.c_str(), DELETE) : NULL;
	BOOL deleted = service && DeleteService(service);
	if (!deleted)
		fprintf(stderr, "talvo-test-service: cannot delete %s, error %lu\n", argv[2], GetLastError());
	if (service)
		CloseServiceHandle(service);
	if (manager)
		CloseServiceHandle(manager);
	return deleted ? 0 : 1;
}

/* The key and display name of the `index`th service of register-many. */
void many_names(const char *prefix, unsigned index, std::wstring *key, std::wstring *display)
{
	wchar_t number[16];
	swprintf(number, 16, L"%05u", index);
	std::wstring wide_prefix(prefix, prefix + strlen(prefix));
	*key = wide_prefix + number;
	*display = wide_prefix + L" " + number;
}

int register_many(int argc, char **argv, bool add)
{
	if (argc != 4)
		return 2;
	unsigned count = strtoul(argv[3], NULL, 10);
	wchar_t self[MAX_PATH];
	GetModuleFileNameW(NULL, self, MAX_PATH);
	SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
	if (!manager) {
		fprintf(stderr, "talvo-test-service: no manager, error %lu\n", GetLastError());
		return 1;
	}
	int status = 0;
	for (unsigned i = 1; i <= count && status == 0; i++) {
		std::wstring key, display;
		many_names(argv[2], i, &key, &display);
		std::wstring command = L"\"" + std::wstring(self) + L"\" service " + key;
		SC_HANDLE service = add ? CreateServiceW(manager, key.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
		                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
		                                         SERVICE_ERROR_NORMAL, command.c_str(), NULL, NULL, NULL, NULL, NULL)
		                        : OpenServiceW(manager, key.c_str(), DELETE);
		if (!service || (!add && !DeleteService(service))) {
			fprintf(stderr, "talvo-test-service: service %u, error %lu\n", i, GetLastError());
			status = 1;
		}
		if (service)
			CloseServiceHandle(service);
	}
	CloseServiceHandle(manager);
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc >= 2 && !strcmp(argv[1], "service"))
		return run_service(argc, argv);
	if (argc >= 2 && !strcmp(argv[1], "start"))
		return start(argc, argv);
	if (argc >= 2 && !strcmp(argv[1], "end"))
		return end(argc, argv);
	if (argc >= 2 && !strcmp(argv[1], "texts"))
		return texts(argc, argv);
	if (argc >= 2 && !strcmp(argv[1], "register"))
		return register_service(argc, argv);
	if (argc >= 2 && !strcmp(argv[1], "unregister"))
		return unregister_service(argc, argv);
	if (argc >= 2 && !strcmp(argv[1], "register-many"))
		return register_many(argc, argv, true);
	if (argc >= 2 && !strcmp(argv[1], "unregister-many"))
		return register_many(argc, argv, false);
	fputs("usage: talvo-test-service.exe service|start|end|texts|register|unregister|register-many|unregister-many ...\n",
	      stderr);
	return 2;
}
