/* The lookup and the text routines that every service function shares. */
#include "service_control.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void print_message(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	va_list measuring;
	va_copy(measuring, arguments);
	int length = vsnprintf(NULL, 0, format, measuring);
	va_end(measuring);
	if (length >= 0) {
		char *text = (char *)malloc((size_t)length + 1);
		if (text != NULL) {
			vsnprintf(text, (size_t)length + 1, format, arguments);
			service_output(text);
			free(text);
		}
	}
	va_end(arguments);
}

char *last_error_text(void)
{
	DWORD code = GetLastError();
	char *text = NULL;
	DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, NULL, code,
	                              MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0, NULL);
	if (length != 0 && text != NULL) {
		return text;
	}

	/* The system has no text for this code: say which code it was, in the
	 * shape of a system text, so that callers print and release it alike. */
	static const char unknown_format[] = "Unknown error %lu.\r\n";
	size_t size = sizeof unknown_format + 10;
	text = (char *)LocalAlloc(LMEM_FIXED, size);
	if (text != NULL) {
		snprintf(text, size, unknown_format, (unsigned long)code);
	}
	/* The failed formatting call set an error of its own; the caller's code
	 * is the one that still describes what went wrong. */
	SetLastError(code);
	return text;
}

void print_failure(const char *format, const char *display_name)
{
	char *error = last_error_text();
	print_message(format, display_name, error);
	LocalFree(error);
}

char *join3(const char *first, const char *second, const char *third)
{
	size_t first_length = strlen(first);
	size_t second_length = strlen(second);
	size_t third_length = strlen(third);
	char *joined = (char *)calloc(first_length + second_length + third_length + 1, 1);
	if (joined == NULL) {
		return NULL;
	}
	memcpy(joined, first, first_length);
	memcpy(joined + first_length, second, second_length);
	memcpy(joined + first_length + second_length, third, third_length);
	return joined;
}

/* Prints the system's text for the last error on a line of its own. */
static void print_lookup_failure(const char *format)
{
	char *error = last_error_text();
	print_message(format, error);
	LocalFree(error);
}

SC_HANDLE connect_to_service_manager(void)
{
	SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
	if (manager == NULL) {
		print_lookup_failure("Connection to SCM failed:\n%s\n");
	}
	return manager;
}

SC_HANDLE open_service_by_display_name(const char *display_name, DWORD access)
{
	char key_name[SERVICE_NAME_BUFFER_SIZE];
	DWORD key_name_size = sizeof key_name;

	SC_HANDLE manager = connect_to_service_manager();
	if (manager == NULL) {
		return NULL;
	}

	/* Always translate: a key name given as display name is not tried. */
	if (!GetServiceKeyNameA(manager, display_name, key_name, &key_name_size)) {
		print_lookup_failure("%s\n");
		CloseServiceHandle(manager);
		return NULL;
	}

	SC_HANDLE service = OpenServiceA(manager, key_name, access);
	if (service == NULL) {
		print_lookup_failure("%s\n");
		CloseServiceHandle(manager);
		return NULL;
	}

	/* A service handle stays valid after its connection is closed. */
	CloseServiceHandle(manager);
	return service;
}

DWORD poll_interval_for_wait_hint(DWORD wait_hint)
{
	DWORD interval = wait_hint / 10;
	if (interval < 1000) {
		return 1000;
	}
	if (interval > 10000) {
		return 10000;
	}
	return interval;
}

BOOL wait_cycle(SC_HANDLE service, SERVICE_STATUS *status, DWORD poll_interval, bool verbose, bool *cut_short)
{
	if (verbose) {
		service_output(".");
	}
	*cut_short = !service_sleep(poll_interval);
	if (verbose) {
		service_output(".");
	}
	return QueryServiceStatus(service, status);
}
