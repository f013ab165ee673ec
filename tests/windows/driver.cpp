/*
 * talvo-driver.exe: the service routines behind a command line in place of
 * the PHP engine, so that they run against a real SCM.
 *
 *   talvo-driver.exe FUNCTION NAME [VERBOSE]
 *   talvo-driver.exe TALVO_VERSION
 *
 * FUNCTION is one of the script functions, VERBOSE 0 or 1 (start and stop
 * only, default 1). Standard output gets exactly what the module prints, then
 * a last line "=> " and the result as JSON: false, a string, or the state
 * query's {"code":N,"string":"..."}. TALVO_VERSION prints the constant's
 * value the same way; tests/windows/build passes it in from the module's
 * header.
 */
#include "host_names.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void service_output(const char *text)
{
	fputs(text, stdout);
	fflush(stdout);
}

/* Nothing here ever asks a wait to end. */
bool service_sleep(DWORD milliseconds)
{
	Sleep(milliseconds);
	return true;
}

namespace {

/* JSON text of a string: the bytes pass unchanged except what JSON must escape. */
void print_json_string(const char *text)
{
	putchar('"');
	for (const unsigned char *c = (const unsigned char *)text; *c; c++) {
		switch (*c) {
		case '"': fputs("\\\"", stdout); break;
		case '\\': fputs("\\\\", stdout); break;
		case '\b': fputs("\\b", stdout); break;
		case '\f': fputs("\\f", stdout); break;
		case '\n': fputs("\\n", stdout); break;
		case '\r': fputs("\\r", stdout); break;
		case '\t': fputs("\\t", stdout); break;
		default:
			if (*c < 0x20)
				printf("\\u%04x", *c);
			else
				putchar(*c);
		}
	}
	putchar('"');
}

void print_result_text(const char *text)
{
	fputs("=> ", stdout);
	if (text)
		print_json_string(text);
	else
		fputs("false", stdout);
	putchar('\n');
}

int usage()
{
	fputs("usage: talvo-driver.exe FUNCTION NAME [VERBOSE] | TALVO_VERSION\n"
	      "  FUNCTION: talvo_service_status, talvo_start_service, talvo_stop_service,\n"
	      "            talvo_key or talvo_display; VERBOSE (start and stop): 0 or 1\n",
	      stderr);
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	/* The stop's budget counts from the very start of the call, as in the module. */
	DWORD start_tick = GetTickCount();
	_setmode(_fileno(stdout), _O_BINARY);

	if (argc == 2 && !strcmp(argv[1], "TALVO_VERSION")) {
		print_result_text(TALVO_VERSION_TEXT);
		return 0;
	}
	if (argc < 3 || argc > 4)
		return usage();
	const char *function = argv[1];
	service_name name = {argv[2], wide_name(argv[2])};
	bool takes_verbose = !strcmp(function, "talvo_start_service") || !strcmp(function, "talvo_stop_service");
	bool verbose = true;
	if (argc == 4) {
		if (!takes_verbose || (strcmp(argv[3], "0") && strcmp(argv[3], "1")))
			return usage();
		verbose = argv[3][0] == '1';
	}

	if (name.wide == NULL) {
		print_lookup_failure();
		print_result_text(NULL);
	} else if (!strcmp(function, "talvo_service_status")) {
		service_state_record *record = query_service_state(name);
		fputs("=> ", stdout);
		if (record && record->code != 0) {
			printf("{\"code\":%d,\"string\":", record->code);
			print_json_string(record->text);
			puts("}");
		} else {
			puts("false");
		}
		free(record);
	} else if (!strcmp(function, "talvo_start_service")) {
		char *text = start_service(name, verbose);
		print_result_text(text);
		free(text);
	} else if (!strcmp(function, "talvo_stop_service")) {
		char *text = stop_service(name, verbose, start_tick);
		print_result_text(text);
		free(text);
	} else if (!strcmp(function, "talvo_key") || !strcmp(function, "talvo_display")) {
		char *translated = NULL;
		name_translation_result result = function[6] == 'k' ? service_key_name(name.wide, &translated)
		                                                    : service_display_name(name.wide, &translated);
		print_result_text(result == NAME_TRANSLATED ? translated : result == NAME_UNTRANSLATED ? name.text : NULL);
		free(translated);
	} else {
		return usage();
	}
	free((void *)name.wide);
	fflush(stdout);
	return 0;
}
