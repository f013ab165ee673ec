/* Translating between a service's display name and its key name. */
#include "service_control.h"

#include <stddef.h>

typedef BOOL(WINAPI *name_translation)(SC_HANDLE manager, LPCSTR name, LPSTR buffer, LPDWORD size);

static const char *translate_service_name(name_translation translate, const char *name,
                                          char buffer[SERVICE_NAME_BUFFER_SIZE])
{
	DWORD size = SERVICE_NAME_BUFFER_SIZE;

	SC_HANDLE manager = connect_to_service_manager();
	if (manager == NULL) {
		return NULL;
	}

	/* An untranslatable name is no failure: the caller gets it back. */
	const char *result = translate(manager, name, buffer, &size) ? buffer : name;

	CloseServiceHandle(manager);
	return result;
}

const char *service_key_name(const char *display_name, char buffer[SERVICE_NAME_BUFFER_SIZE])
{
	return translate_service_name(GetServiceKeyNameA, display_name, buffer);
}

const char *service_display_name(const char *key_name, char buffer[SERVICE_NAME_BUFFER_SIZE])
{
	return translate_service_name(GetServiceDisplayNameA, key_name, buffer);
}
