/* Built into the module only by `build --planted-call`: a call of an engine
 * function that the headers declare but Windows PHP does not export (it
 * lacks ZEND_API). Its link must fail. */
extern "C" {
#include "php.h"
#include "zend_constants.h"
}

void talvo_planted_call(void)
{
	zend_register_standard_constants();
}
