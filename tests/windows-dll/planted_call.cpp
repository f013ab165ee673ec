/* Built into the module only by `build --planted-call`: a call of an engine
 * function that main/php.h declares with PHPAPI but that PHP's Windows engine
 * never compiles (it has SecureZeroMemory), so php8.dll does not export it.
 * Its link against the engine's own import library must fail. */
extern "C" {
#include "php.h"
}

void talvo_planted_call(char *secret, size_t size)
{
	php_explicit_bzero(secret, size);
}
