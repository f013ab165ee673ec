/* The script functions: argument parsing and results, around the service routines. */
#ifdef HAVE_CONFIG_H
# include "config.h"
#endif

#include "../php_talvo.h"

#include "service/service_control.h"

extern "C" {
#include "SAPI.h"
#include "main/php_output.h"
}

#include <stdlib.h>
#include <string.h>

/*
 * Written, then flushed as system() flushes its lines when no output buffer
 * is active. A bailout on the way (a client gone, a fatal error in an output
 * handler) must not jump through the service routine's frames: it is caught
 * here and raised again once the routine has returned; what the routine
 * writes meanwhile is dropped.
 */
void service_output(const char *text)
{
	if (TALVO_G(output_bailout)) {
		return;
	}
	zend_try {
		PHPWRITE(text, strlen(text));
		if (php_output_get_level() < 1) {
			sapi_flush();
		}
	} zend_catch {
		TALVO_G(output_bailout) = true;
	} zend_end_try();
}

/* False once the engine has something a wait must not hold up: a caught
 * bailout, a signal or a timeout (both raise vm_interrupt), a client gone
 * while the script does not ignore it. */
static bool wait_may_go_on(void)
{
	return !TALVO_G(output_bailout) && !zend_atomic_bool_load(&EG(vm_interrupt)) &&
	       !zend_atomic_bool_load(&EG(timed_out)) &&
	       !((PG(connection_status) & PHP_CONNECTION_ABORTED) && !PG(ignore_user_abort));
}

bool service_sleep(DWORD milliseconds)
{
	if (!wait_may_go_on()) {
		return false;
	}
#ifdef PHP_WIN32
	while (milliseconds != 0) {
		DWORD slice = milliseconds < SERVICE_SLEEP_SLICE_MS ? milliseconds : SERVICE_SLEEP_SLICE_MS;
		Sleep(slice);
		milliseconds -= slice;
		if (!wait_may_go_on()) {
			return false;
		}
	}
	return true;
#else
	/* One traced sleep, so the simulator's trace shows the wait as it is. */
	return SleepWhile(milliseconds, SERVICE_SLEEP_SLICE_MS, wait_may_go_on) && wait_may_go_on();
#endif
}

/* Raises again, now that no service routine runs, a bailout that the output
 * or a host call of the routine caught. */
static void raise_caught_bailout(void)
{
	if (TALVO_G(output_bailout)) {
		TALVO_G(output_bailout) = false;
		zend_bailout();
	}
}

/* Makes a text of the service routines the script's result and frees it. */
static void return_service_text(zval *return_value, char *text)
{
	if (TALVO_G(output_bailout)) {
		free(text);
		raise_caught_bailout();
	}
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
	if (TALVO_G(output_bailout)) {
		free(record);
		raise_caught_bailout();
	}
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
	raise_caught_bailout();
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
	raise_caught_bailout();
	if (result == NULL) {
		RETURN_FALSE;
	}
	RETURN_STRING(result);
}
