/* Translating between a service's display name and its key name. */
#include "service_control.h"

#include <stdlib.h>

static name_translation_result translate_name(service_name_translation translate, const WCHAR *name,
                                              char **translated)
{
	service_handle manager = connect_to_service_manager();
	if (!manager) {
		return NAME_FAILED;
	}

	/* A name the SCM does not know, or holds for no name at all, is no
	 * failure: the caller gives it back. Any other error (no memory, say)
	 * must not pass for that. */
	WCHAR *answer = translate_service_name(translate, manager.get(), name);
	if (answer == NULL) {
		DWORD error = GetLastError();
		if (error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_INVALID_NAME) {
			return NAME_UNTRANSLATED;
		}
		print_lookup_failure();
		return NAME_FAILED;
	}
	manager.close();

	*translated = service_text_from_wide(answer, true);
	free(answer);
	if (*translated == NULL) {
		print_lookup_failure();
		return NAME_FAILED;
	}
	return NAME_TRANSLATED;
}

name_translation_result service_key_name(const WCHAR *display_name, char **translated)
{
	return translate_name(GetServiceKeyNameW, display_name, translated);
}

name_translation_result service_display_name(const WCHAR *key_name, char **translated)
{
	return translate_name(GetServiceDisplayNameW, key_name, translated);
}
