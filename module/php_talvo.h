#ifndef PHP_TALVO_H
#define PHP_TALVO_H

extern "C" {
#include "php.h"
}

#define PHP_TALVO_VERSION "0.2.3.18a"

extern zend_module_entry talvo_module_entry;
#define phpext_talvo_ptr &talvo_module_entry


#endif /* PHP_TALVO_H */
