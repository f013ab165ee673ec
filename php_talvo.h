/* The module's header: its entry and version. The engine's own build of the
 * extensions it is built with includes it from the extension's top folder
 * into its generated list of them, a C file: so plain C. */
#ifndef PHP_TALVO_H
#define PHP_TALVO_H

#ifdef __cplusplus
extern "C" {
#endif

#include "php.h"

extern zend_module_entry talvo_module_entry;

#ifdef __cplusplus
}
#endif

#define phpext_talvo_ptr &talvo_module_entry

#define PHP_TALVO_VERSION "0.2.3.18a"

ZEND_BEGIN_MODULE_GLOBALS(talvo)
	/* The engine bailed out during a service routine (in its output, a
	 * signal handler, a host call): the module raises it again once the
	 * routine has returned. */
	bool caught_bailout;
ZEND_END_MODULE_GLOBALS(talvo)

ZEND_EXTERN_MODULE_GLOBALS(talvo)
#define TALVO_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(talvo, v)

#endif /* PHP_TALVO_H */
