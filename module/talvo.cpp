/* The module entry: function table, start-up and information routines. */
#ifdef HAVE_CONFIG_H
# include "config.h"
#endif

#include "php_talvo.h"

extern "C" {
#include "ext/standard/info.h"
}

/* Argument information and the function table, made from talvo.stub.php. */
#include "talvo_arginfo.h"


static PHP_MINIT_FUNCTION(talvo)
{
	(void)type;
	zend_register_string_constant("TALVO_VERSION", sizeof("TALVO_VERSION") - 1, PHP_TALVO_VERSION,
	                              CONST_CS | CONST_PERSISTENT, module_number);
	return SUCCESS;
}

static PHP_MINFO_FUNCTION(talvo)
{
	(void)zend_module;
	php_info_print_table_start();
	php_info_print_table_header(2, "Talvo From PHP", "enabled");
	php_info_print_table_row(2, "Version", PHP_TALVO_VERSION);
	php_info_print_table_row(2, "Build", __DATE__ " - " __TIME__);
	php_info_print_table_row(2, "Homepage", "https://talvo.org/");
	php_info_print_table_end();
}

zend_module_entry talvo_module_entry = {
	STANDARD_MODULE_HEADER,
	"talvo",
	ext_functions,
	PHP_MINIT(talvo),
	NULL,
	NULL,
	NULL,
	PHP_MINFO(talvo),
	PHP_TALVO_VERSION,
	STANDARD_MODULE_PROPERTIES
};

#ifdef COMPILE_DL_TALVO
ZEND_GET_MODULE(talvo)
#endif
