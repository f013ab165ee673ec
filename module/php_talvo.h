#ifndef TALVO_MODULE_H
#define TALVO_MODULE_H

extern "C" {
#include "php.h"
}

#include "../php_talvo.h"

#define PHP_TALVO_VERSION "0.2.3.18a"

#endif /* TALVO_MODULE_H */
