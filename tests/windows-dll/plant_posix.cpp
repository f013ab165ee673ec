/* Built in only by the suite's planted faults: a POSIX function that
 * mingw-w64's <string.h> declares and MSVC's does not. Its compile must
 * fail. */
#include <string.h>

int talvo_planted_compare(const char *a, const char *b)
{
	return strcasecmp(a, b);
}
