#ifndef TALVO_MODULE_H
#define TALVO_MODULE_H

extern "C" {
#include "php.h"
}

#include "../php_talvo.h"

#define PHP_TALVO_VERSION "0.2.3.18a"

ZEND_BEGIN_MODULE_GLOBALS(talvo)
	/* The engine bailed out while a service routine wrote its output: the
	 * module raises it again once the routine has returned. */
	bool output_bailout;
ZEND_END_MODULE_GLOBALS(talvo)

ZEND_EXTERN_MODULE_GLOBALS(talvo)
#define TALVO_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(talvo, v)

#endif /* TALVO_MODULE_H */
