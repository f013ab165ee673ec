/* The script functions: argument parsing and results, around the service routines. */
#ifdef HAVE_CONFIG_H
# include "config.h"
#endif

#include "../php_talvo.h"

#include "service/service_control.h"

#include <stdlib.h>

void service_output(const char *text)
{
	zend_printf("%s", text);
}

/* Makes a text of the service routines the script's result and frees it. */
static void return_service_text(zval *return_value, char *text)
{
	if (text == NULL) {
		RETURN_FALSE;
	}
	RETVAL_STRING(text);
	free(text);
}

PHP_FUNCTION(talvo_start_service)
{
	char *display_name;
	size_t display_name_length;
	bool verbose = true;

	if (zend_parse_parameters(ZEND_NUM_ARGS(), "s|b", &display_name, &display_name_length, &verbose) == FAILURE) {
		RETURN_THROWS();
	}
	return_service_text(return_value, start_service(display_name, verbose));
}

PHP_FUNCTION(talvo_service_status)
{
	char *display_name;
	size_t display_name_length;

	if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &display_name, &display_name_length) == FAILURE) {
		RETURN_THROWS();
	}

	service_state_record *record = query_service_state(display_name);
	if (record == NULL) {
		RETURN_FALSE;
	}
	if (record->code == 0) {
		free(record);
		RETURN_FALSE;
	}
	array_init(return_value);
	add_assoc_long_ex(return_value, "code", sizeof("code") - 1, record->code);
	add_assoc_string_ex(return_value, "string", sizeof("string") - 1, record->text);
	free(record);
}

PHP_FUNCTION(talvo_stop_service)
{
	/* The time the lookup takes counts against the stop's budget. */
	DWORD start_tick = GetTickCount();
	char *display_name;
	size_t display_name_length;
	bool verbose = true;

	if (zend_parse_parameters(ZEND_NUM_ARGS(), "s|b", &display_name, &display_name_length, &verbose) == FAILURE) {
		RETURN_THROWS();
	}
	return_service_text(return_value, stop_service(display_name, verbose, start_tick));
}

PHP_FUNCTION(talvo_key)
{
	char *display_name;
	size_t display_name_length;
	char key_name[SERVICE_NAME_BUFFER_SIZE];

	if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &display_name, &display_name_length) == FAILURE) {
		RETURN_THROWS();
	}
	const char *result = service_key_name(display_name, key_name);
	if (result == NULL) {
		RETURN_FALSE;
	}
	RETURN_STRING(result);
}

PHP_FUNCTION(talvo_display)
{
	char *key_name;
	size_t key_name_length;
	char display_name[SERVICE_NAME_BUFFER_SIZE];

	if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &key_name, &key_name_length) == FAILURE) {
		RETURN_THROWS();
	}
	const char *result = service_display_name(key_name, display_name);
	if (result == NULL) {
		RETURN_FALSE;
	}
	RETURN_STRING(result);
}
