/* Loads php_talvo.dll beside the stand-in engine DLL (standin.cpp), as
 * PHP's loader does, and prints what its module entry holds, a fact a line:
 * size, API, thread safety, build id, name, version, the function table,
 * then what its start-up, information and shutdown routines asked of the
 * engine. Built with the same PHP headers and thread safety as the module.
 * Usage: loader.exe MODULE_DLL ENGINE_DLL */
extern "C" {
#include "php.h"
}

#include <stdio.h>

/* A module number the engine could give. */
#define MODULE_NUMBER 41

int main(int argc, char **argv)
{
	if (argc != 3) {
		fputs("usage: loader.exe MODULE_DLL ENGINE_DLL\n", stderr);
		return 2;
	}
	HMODULE module = LoadLibraryA(argv[1]);
	if (module == NULL) {
		printf("cannot load %s: error %lu\n", argv[1], GetLastError());
		return 1;
	}
	typedef zend_module_entry *(*get_module_function)(void);
	get_module_function get_module = (get_module_function)(void *)GetProcAddress(module, "get_module");
	if (get_module == NULL) {
		printf("%s has no get_module\n", argv[1]);
		return 1;
	}
	zend_module_entry *entry = get_module();

	if (entry->size == sizeof(zend_module_entry)) {
		printf("size is sizeof(zend_module_entry)\n");
	} else {
		printf("size %u, but sizeof(zend_module_entry) is %u\n", entry->size, (unsigned)sizeof(zend_module_entry));
	}
	printf("zend_api %u\n", entry->zend_api);
	printf("zend_debug %u\n", entry->zend_debug);
	printf("zts %u\n", entry->zts);
	printf("build_id %s\n", entry->build_id);
	printf("name %s\n", entry->name);
	printf("version %s\n", entry->version);
	for (const zend_function_entry *function = entry->functions; function != NULL && function->fname != NULL; function++) {
		/* The first element of the argument information is the function's own. */
		const zend_internal_function_info *info = (const zend_internal_function_info *)function->arg_info;
		printf("function %s, %u arguments, %u required\n", function->fname, function->num_args,
			(unsigned)info->required_num_args);
	}

	typedef const char *(*record_function)(void);
	record_function record = (record_function)(void *)GetProcAddress(GetModuleHandleA(argv[2]), "standin_record");
	if (record == NULL) {
		printf("%s is not the stand-in engine\n", argv[2]);
		return 1;
	}
	if (entry->module_startup_func == NULL || entry->info_func == NULL || entry->module_shutdown_func == NULL) {
		printf("no start-up, information or shutdown routine\n");
		return 1;
	}
	printf("start-up: %s\n", entry->module_startup_func(MODULE_PERSISTENT, MODULE_NUMBER) == SUCCESS ? "SUCCESS" : "FAILURE");
	entry->info_func(entry);
	printf("shutdown: %s\n", entry->module_shutdown_func(MODULE_PERSISTENT, MODULE_NUMBER) == SUCCESS ? "SUCCESS" : "FAILURE");
	fputs(record(), stdout);
	return 0;
}
