/* A stand-in for the engine's DLL (php8.dll, or php8ts.dll when built with
 * ZTS), for loader.cpp: it exports, under the engine's names, the functions
 * and variables php_talvo.dll imports, and records the calls the module's
 * start-up, information and shutdown routines make. Those the loader does
 * not make happen (the script functions') end the process. It is a fixture
 * for the module entry's checks, not an engine. */
extern "C" {
#include "php.h"
#include "ext/standard/info.h"
}

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The C runtime's own, not the engine's (main/snprintf.h renames it). */
#undef vsnprintf

/* What the module asked for, a line each. */
static char record[8192];
static size_t record_length;

static void note(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	int written = vsnprintf(record + record_length, sizeof(record) - record_length, format, args);
	va_end(args);
	if (written < 0 || (size_t)written >= sizeof(record) - record_length) {
		fputs("stand-in: record full\n", stderr);
		exit(3);
	}
	record_length += (size_t)written;
}

[[noreturn]] static void not_expected(const char *name)
{
	fprintf(stderr, "stand-in: %s is not expected in this test\n", name);
	exit(3);
}

/* The loader reads the record through this, by name. */
extern "C" __declspec(dllexport) const char *standin_record(void)
{
	return record;
}

/* Start-up. */
ZEND_API void zend_register_string_constant(const char *name, size_t name_len, const char *strval, int flags, int module_number)
{
	note("constant %.*s = %s, flags", (int)name_len, name, strval);
	if (flags == 0) {
		note(" 0");
	}
	if (flags & CONST_PERSISTENT) {
		note(" CONST_PERSISTENT");
	}
	if (flags & CONST_NO_FILE_CACHE) {
		note(" CONST_NO_FILE_CACHE");
	}
	if (flags & CONST_DEPRECATED) {
		note(" CONST_DEPRECATED");
	}
	if (flags & ~(CONST_PERSISTENT | CONST_NO_FILE_CACHE | CONST_DEPRECATED)) {
		note(" and 0x%x", flags & ~(CONST_PERSISTENT | CONST_NO_FILE_CACHE | CONST_DEPRECATED));
	}
	note(", module %d\n", module_number);
}

/* The information routine. */
static void note_columns(const char *kind, int num_cols, va_list args)
{
	note("info %s", kind);
	for (int i = 0; i < num_cols; i++) {
		note("%s%s", i == 0 ? " " : " | ", va_arg(args, const char *));
	}
	note("\n");
}

PHPAPI void php_info_print_table_start(void)
{
	note("info table start\n");
}

PHPAPI void php_info_print_table_header(int num_cols, ...)
{
	va_list args;
	va_start(args, num_cols);
	note_columns("header", num_cols, args);
	va_end(args);
}

PHPAPI void php_info_print_table_row(int num_cols, ...)
{
	va_list args;
	va_start(args, num_cols);
	note_columns("row", num_cols, args);
	va_end(args);
}

PHPAPI void php_info_print_table_end(void)
{
	note("info table end\n");
}

/* The shutdown reads open_basedir, through the thread's resource cache when
 * thread-safe: a module that did not fill its cache reads through a null
 * pointer. The globals are empty: no open_basedir. */
#ifdef ZTS
static struct {
	char before[64];
	php_core_globals core;
} thread_resources;
PHPAPI size_t core_globals_offset = offsetof(decltype(thread_resources), core);

TSRM_API void *tsrm_get_ls_cache(void)
{
	note("tsrm_get_ls_cache\n");
	return &thread_resources;
}
#else
ZEND_API struct _php_core_globals core_globals;
#endif

/* The script functions'. */
PHPAPI int php_check_open_basedir_ex(const char *, int)
{
	not_expected("php_check_open_basedir_ex");
}

ZEND_API zend_result zend_parse_parameters(uint32_t, const char *, ...)
{
	not_expected("zend_parse_parameters");
}

/* In parentheses: the headers make _emalloc a macro too. */
ZEND_API void *ZEND_FASTCALL (_emalloc)(size_t)
{
	not_expected("_emalloc");
}

ZEND_API HashTable *ZEND_FASTCALL _zend_new_array_0(void)
{
	not_expected("_zend_new_array_0");
}

ZEND_API void add_assoc_long_ex(zval *, const char *, size_t, zend_long)
{
	not_expected("add_assoc_long_ex");
}

ZEND_API void add_assoc_string_ex(zval *, const char *, size_t, const char *)
{
	not_expected("add_assoc_string_ex");
}

static size_t standin_printf(const char *, ...)
{
	not_expected("zend_printf");
}

ZEND_API size_t (*zend_printf)(const char *format, ...) = standin_printf;
