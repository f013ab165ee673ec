/*
 * Preloaded ahead of the AddressSanitizer runtime: Debian's engine opens its
 * extensions with RTLD_DEEPBIND, which the runtime refuses: a library opened
 * so looks malloc and the rest up in its own dependencies first, and would
 * miss the runtime's.
 * The engine's choice is made when it is compiled; this drops the flag from
 * every dlopen and passes the call on to the runtime's own dlopen.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

typedef void *(*dlopen_function)(const char *, int);

void *dlopen(const char *file, int mode)
{
	/* Every thread finds the same function; a race only repeats the lookup. */
	static dlopen_function next;
	dlopen_function found = __atomic_load_n(&next, __ATOMIC_RELAXED);
	if (found == NULL) {
		found = (dlopen_function)dlsym(RTLD_NEXT, "dlopen");
		__atomic_store_n(&next, found, __ATOMIC_RELAXED);
	}
	return found(file, mode & ~RTLD_DEEPBIND);
}
