/* Built in only by the suite's planted faults: a header of mingw-w64's that
 * MSVC lacks, as a service file might take it for MAXPATHLEN. Its compile
 * must fail. */
#include <sys/param.h>

char talvo_planted_path[MAXPATHLEN];
