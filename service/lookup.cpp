/* The lookup and the text routines that every service function shares. */
#include "service_control.h"

#include <stdint.h>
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
	WCHAR *wide = NULL;
	DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, NULL, code,
	                              MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPWSTR)&wide, 0, NULL);
	char *text = NULL;
	if (length != 0 && wide != NULL) {
		text = service_text_from_wide(wide, false);
		LocalFree(wide);
	}

	if (text == NULL) {
		/* The system has no text for this code (or none the host can
		 * show): say which code it was, in the shape of a system text, so
		 * that callers print and release it alike. */
		static const char unknown_format[] = "Unknown error %lu.\r\n";
		size_t size = sizeof unknown_format + 10;
		text = (char *)malloc(size);
		if (text != NULL) {
			snprintf(text, size, unknown_format, (unsigned long)code);
		}
	}
	/* A failed formatting or conversion set an error of its own; the
	 * caller's code is the one that still describes what went wrong. */
	SetLastError(code);
	return text;
}

void print_failure(const char *format, const char *display_name)
{
	char *error = last_error_text();
	print_message(format, display_name, error != NULL ? error : "");
	free(error);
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

/* Prints `format`, whose %s takes the system's text for the last error. */
static void print_error_text(const char *format)
{
	char *error = last_error_text();
	print_message(format, error != NULL ? error : "");
	free(error);
}

void print_lookup_failure(void)
{
	print_error_text("%s\n");
}

service_handle connect_to_service_manager(void)
{
	service_handle manager(OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT));
	if (!manager) {
		print_error_text("Connection to SCM failed:\n%s\n");
	}
	return manager;
}

WCHAR *allocate_wide(size_t count)
{
	/* On 32-bit Windows the bytes of 2^31 characters do not fit in a size_t. */
	WCHAR *wide = count <= SIZE_MAX / sizeof(WCHAR) ? (WCHAR *)malloc(count * sizeof(WCHAR)) : NULL;
	if (wide == NULL) {
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
	}
	return wide;
}

WCHAR *translate_service_name(service_name_translation translate, SC_HANDLE manager, const WCHAR *name)
{
	DWORD capacity = SERVICE_NAME_MAX_LENGTH + 1;
	for (;;) {
		WCHAR *buffer = allocate_wide(capacity);
		if (buffer == NULL) {
			return NULL;
		}
		DWORD size = capacity;
		if (translate(manager, name, buffer, &size)) {
			return buffer;
		}
		free(buffer);
		/* Too small: the size now says how many characters the answer
		 * has, without its zero. */
		if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < capacity) {
			return NULL;
		}
		/* An answer whose zero would not fit in the size either. */
		if (size == (DWORD)-1) {
			SetLastError(ERROR_NOT_ENOUGH_MEMORY);
			return NULL;
		}
		capacity = size + 1;
	}
}

service_handle open_service_by_display_name(const WCHAR *display_name, DWORD access)
{
	service_handle manager = connect_to_service_manager();
	if (!manager) {
		return manager;
	}

	/* Always translate: a key name given as display name is not tried. */
	WCHAR *key_name = translate_service_name(GetServiceKeyNameW, manager.get(), display_name);
	if (key_name == NULL) {
		print_lookup_failure();
		return service_handle();
	}

	/* A service handle stays valid after its connection is closed. */
	service_handle service(OpenServiceW(manager.get(), key_name, access));
	free(key_name);
	if (!service) {
		print_lookup_failure();
	}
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
	if (*cut_short) {
		return TRUE;
	}
	if (verbose) {
		service_output(".");
	}
	return QueryServiceStatus(service, status);
}
