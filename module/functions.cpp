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

#ifdef PHP_WIN32
# include "win32/codepage.h"
# include <wchar.h>
#endif

#include <limits.h>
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
	if (TALVO_G(caught_bailout)) {
		return;
	}
#ifndef PHP_WIN32
	/* An output handler may take its time: no other process waits for it. */
	ReleaseStateBetweenCalls();
#endif
	zend_try {
		PHPWRITE(text, strlen(text));
		if (php_output_get_level() < 1) {
			sapi_flush();
		}
	} zend_catch {
		TALVO_G(caught_bailout) = true;
	} zend_end_try();
}

/* A timeout the engine is about to raise: it sets vm_interrupt with
 * timed_out. EG(timed_out) alone is none: Windows' thread-safe engine leaves
 * it set once it has raised the timeout, while the shutdown functions run
 * with no time limit left. */
static bool timeout_to_come(void)
{
	return zend_atomic_bool_load(&EG(vm_interrupt)) && zend_atomic_bool_load(&EG(timed_out));
}

/*
 * Between two slices of a wait, as in a script's own loop of sleep() calls:
 * the signals the engine has been told of are handled now, through its
 * interrupt function, and the wait goes on when their handlers return. The
 * wait ends at once when a handler (or an output handler) threw or exited,
 * on a bailout caught on the way, when the script has run out of time or
 * memory, and when its client has gone while it does not ignore that. The
 * engine raises a timeout or a delayed memory error itself, after the call.
 */
static bool wait_may_go_on(void)
{
	if (TALVO_G(caught_bailout) || EG(exception) != NULL || timeout_to_come()) {
		return false;
	}
#ifdef ZEND_HAS_OOM
	if (ZEND_HAS_OOM()) {
		return false;
	}
#endif
	if (zend_atomic_bool_load(&EG(vm_interrupt)) && zend_interrupt_function != NULL) {
#ifndef PHP_WIN32
		ReleaseStateBetweenCalls();
#endif
		zend_atomic_bool_store(&EG(vm_interrupt), false);
		zend_try {
			zend_interrupt_function(EG(current_execute_data));
		} zend_catch {
			TALVO_G(caught_bailout) = true;
		} zend_end_try();
		if (TALVO_G(caught_bailout) || EG(exception) != NULL || timeout_to_come()) {
			return false;
		}
	}
	return !((PG(connection_status) & PHP_CONNECTION_ABORTED) && !PG(ignore_user_abort));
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
 * or a host call of the routine caught; the call's result is dropped. */
static void raise_caught_bailout(zval *return_value)
{
	if (TALVO_G(caught_bailout)) {
		TALVO_G(caught_bailout) = false;
		zval_ptr_dtor(return_value);
		ZVAL_NULL(return_value);
		zend_bailout();
	}
}

#ifdef PHP_WIN32
/* True when WIDE, read back in code page CP, gives the script's bytes. */
static bool reads_back(const WCHAR *wide, const struct php_win32_cp *cp, const char *name, size_t length)
{
	size_t back_length = 0;
	char *back = php_win32_cp_conv_from_w(cp->id, cp->from_w_fl, wide, PHP_WIN32_CP_IGNORE_LEN, &back_length);
	bool same = back != NULL && back_length == length && memcmp(back, name, length) == 0;
	free(back);
	return same;
}

/* As PHP's file functions convert a path: ASCII, else UTF-8 when PHP's code
 * page is UTF-8, else the ANSI code page; PHP's current code page otherwise.
 * Those conversions make "?" of bytes that are no character of the code
 * page, which would find another service: a name whose UTF-16 form does not
 * read back as the script's bytes, in the code page it came through, is
 * refused. */
static WCHAR *name_to_wide(const char *name, size_t length)
{
	WCHAR *wide = php_win32_cp_conv_any_to_w(name, length, PHP_WIN32_CP_IGNORE_LEN_P);
	if (wide == NULL || reads_back(wide, php_win32_cp_get_current(), name, length)) {
		return wide;
	}
	/* Bytes that are not UTF-8 came through the ANSI code page. */
	const struct php_win32_cp *ansi = php_win32_cp_use_unicode() ? php_win32_cp_get_by_id(GetACP()) : NULL;
	if (ansi != NULL && reads_back(wide, ansi, name, length)) {
		return wide;
	}
	free(wide);
	SetLastError(ERROR_NO_UNICODE_TRANSLATION);
	return NULL;
}

/* Back in PHP's code page, as PHP's file functions give a path. A code page
 * that lacks one of a name's characters gives a look-alike or "?" for it:
 * such a name is refused, since it would find another service or none. */
char *service_text_from_wide(const WCHAR *wide, bool exact)
{
	char *text = php_win32_cp_conv_w_to_any(wide, PHP_WIN32_CP_IGNORE_LEN, PHP_WIN32_CP_IGNORE_LEN_P);
	if (text == NULL || !exact) {
		return text;
	}
	wchar_t *back = php_win32_cp_conv_any_to_w(text, strlen(text), PHP_WIN32_CP_IGNORE_LEN_P);
	bool same = back != NULL && wcscmp(back, wide) == 0;
	free(back);
	if (!same) {
		free(text);
		SetLastError(ERROR_NO_UNICODE_TRANSLATION);
		return NULL;
	}
	return text;
}
#else
/* Away from Windows names are UTF-8, strictly: bytes that are not well-formed
 * UTF-8 have no UTF-16 form, and no look-alike is made of them. */
static WCHAR *name_to_wide(const char *name, size_t length)
{
	/* ASCII first, as PHP does on Windows: it needs no conversion. */
	size_t ascii = 0;
	while (ascii < length && (unsigned char)name[ascii] < 0x80) {
		ascii++;
	}
	if (ascii == length) {
		WCHAR *wide = allocate_wide(length + 1);
		if (wide == NULL) {
			return NULL;
		}
		for (size_t i = 0; i <= length; i++) {
			wide[i] = (WCHAR)(unsigned char)name[i];
		}
		return wide;
	}
	if (length >= INT_MAX) {
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
		return NULL;
	}
	/* The name and its zero; the count includes the zero. */
	int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, (int)length + 1, NULL, 0);
	if (units == 0) {
		return NULL;
	}
	WCHAR *wide = allocate_wide((size_t)units);
	if (wide == NULL) {
		return NULL;
	}
	if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, (int)length + 1, wide, units) == 0) {
		free(wide);
		return NULL;
	}
	return wide;
}

/* Strict UTF-8 has a form for every well-formed UTF-16 text: none is a
 * look-alike, so `exact` asks nothing more. */
char *service_text_from_wide(const WCHAR *wide, bool)
{
	size_t length = 0;
	bool ascii = true;
	for (; wide[length] != 0; length++) {
		ascii = ascii && wide[length] < 0x80;
	}
	if (ascii) {
		char *text = (char *)malloc(length + 1);
		if (text == NULL) {
			SetLastError(ERROR_NOT_ENOUGH_MEMORY);
			return NULL;
		}
		for (size_t i = 0; i <= length; i++) {
			text[i] = (char)wide[i];
		}
		return text;
	}
	int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, NULL, 0, NULL, NULL);
	if (bytes == 0) {
		return NULL;
	}
	char *text = (char *)malloc((size_t)bytes);
	if (text == NULL) {
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
		return NULL;
	}
	if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, bytes, NULL, NULL) == 0) {
		free(text);
		return NULL;
	}
	return text;
}
#endif

/* The script's name and its UTF-16 form, which it owns. */
class script_name {
public:
	script_name(const char *text, size_t length) : name_{text, name_to_wide(text, length)} {}
	~script_name() { free((void *)name_.wide); }
	script_name(const script_name &) = delete;
	script_name &operator=(const script_name &) = delete;

	/* False, after the system's text for why was printed, when the name
	 * has no UTF-16 form. */
	bool converted() const
	{
		if (name_.wide == NULL) {
			print_lookup_failure();
			return false;
		}
		return true;
	}
	const service_name &name() const { return name_; }

private:
	service_name name_;
};

/* Makes a text of the service routines the script's result and frees it. */
static void return_service_text(zval *return_value, char *text)
{
	if (text == NULL) {
		RETURN_FALSE;
	}
	RETVAL_STRING(text);
	free(text);
}

/*
 * The routines run inside the scope of the script's name, and the results
 * are made after it has ended: making a zval may bail out (memory), and a
 * bailout must find no C++ object of the call alive.
 */
static char *start_by_name(const char *display_name, size_t length, bool verbose)
{
	script_name name(display_name, length);
	return name.converted() ? start_service(name.name(), verbose) : NULL;
}

PHP_FUNCTION(talvo_start_service)
{
	char *display_name;
	size_t display_name_length;
	bool verbose = true;

	ZEND_PARSE_PARAMETERS_START(1, 2)
		Z_PARAM_PATH(display_name, display_name_length)
		Z_PARAM_OPTIONAL
		Z_PARAM_BOOL(verbose)
	ZEND_PARSE_PARAMETERS_END();

	return_service_text(return_value, start_by_name(display_name, display_name_length, verbose));
	/* Only here, with no C++ frame left to skip. */
	raise_caught_bailout(return_value);
}

static service_state_record *query_by_name(const char *display_name, size_t length)
{
	script_name name(display_name, length);
	return name.converted() ? query_service_state(name.name()) : NULL;
}

PHP_FUNCTION(talvo_service_status)
{
	char *display_name;
	size_t display_name_length;

	ZEND_PARSE_PARAMETERS_START(1, 1)
		Z_PARAM_PATH(display_name, display_name_length)
	ZEND_PARSE_PARAMETERS_END();

	service_state_record *record = query_by_name(display_name, display_name_length);
	if (record != NULL && record->code != 0) {
		array_init(return_value);
		add_assoc_long_ex(return_value, "code", sizeof("code") - 1, record->code);
		add_assoc_string_ex(return_value, "string", sizeof("string") - 1, record->text);
	} else {
		RETVAL_FALSE;
	}
	free(record);
	raise_caught_bailout(return_value);
}

static char *stop_by_name(const char *display_name, size_t length, bool verbose, DWORD start_tick)
{
	script_name name(display_name, length);
	return name.converted() ? stop_service(name.name(), verbose, start_tick) : NULL;
}

PHP_FUNCTION(talvo_stop_service)
{
	char *display_name;
	size_t display_name_length;
	bool verbose = true;

	ZEND_PARSE_PARAMETERS_START(1, 2)
		Z_PARAM_PATH(display_name, display_name_length)
		Z_PARAM_OPTIONAL
		Z_PARAM_BOOL(verbose)
	ZEND_PARSE_PARAMETERS_END();

	/* The time the lookup takes counts against the stop's budget. */
	DWORD start_tick = GetTickCount();
	return_service_text(return_value, stop_by_name(display_name, display_name_length, verbose, start_tick));
	raise_caught_bailout(return_value);
}

/* A translation of the script's name, in the name's scope. */
static name_translation_result translate_by_name(zend_string *given, char **translated,
                                                 name_translation_result (*translate)(const WCHAR *name,
                                                                                      char **translated))
{
	script_name name(ZSTR_VAL(given), ZSTR_LEN(given));
	return name.converted() ? translate(name.name().wide, translated) : NAME_FAILED;
}

/* A translation's result: the SCM's answer, or the given name when the SCM
 * knows no service of that name. */
static void return_translation(zval *return_value, zend_string *given,
                               name_translation_result (*translate)(const WCHAR *name, char **translated))
{
	char *translated = NULL;
	switch (translate_by_name(given, &translated, translate)) {
	case NAME_TRANSLATED:
		return_service_text(return_value, translated);
		return;
	case NAME_UNTRANSLATED:
		RETURN_STR_COPY(given);
	case NAME_FAILED:
		RETURN_FALSE;
	}
}

PHP_FUNCTION(talvo_key)
{
	zend_string *display_name;

	ZEND_PARSE_PARAMETERS_START(1, 1)
		Z_PARAM_PATH_STR(display_name)
	ZEND_PARSE_PARAMETERS_END();

	return_translation(return_value, display_name, service_key_name);
	raise_caught_bailout(return_value);
}

PHP_FUNCTION(talvo_display)
{
	zend_string *key_name;

	ZEND_PARSE_PARAMETERS_START(1, 1)
		Z_PARAM_PATH_STR(key_name)
	ZEND_PARSE_PARAMETERS_END();

	return_translation(return_value, key_name, service_display_name);
	raise_caught_bailout(return_value);
}
