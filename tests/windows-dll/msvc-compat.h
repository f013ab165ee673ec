/* Included before anything else when PHP's Windows headers are compiled with
 * mingw-w64's in place of MSVC's. */

/* MSVC's C runtime has no pid_t; PHP's php.h makes it an int. mingw-w64's
 * sys/types.h would make it another type, 64 bits wide. */
#define _PID_T_
#ifdef _WIN64
__extension__ typedef __int64 _pid_t;
#else
typedef int _pid_t;
#endif

/* MSVC's C runtime has no struct timezone, which PHP's win32/time.h declares
 * for itself; mingw-w64's time.h would declare one too. MSVC's has timespec
 * since 2015, and win32/time.h declares its own unless timespec is a macro
 * or the compiler older. */
#define _TIMEZONE_DEFINED
#define timespec timespec

/* A code of the Windows SDK's winerror.h that mingw-w64 10 lacks. */
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

/* In C, mingw-w64 makes __forceinline an extern GNU inline, which cannot go
 * with the static that PHP's win32/codepage.h gives it; MSVC's can. */
#ifndef __cplusplus
# include <_mingw.h>
# undef __forceinline
# define __forceinline __inline__ __attribute__((__always_inline__))
/* Windows' own headers keep mingw-w64's meaning, or each file that includes
 * them would define NtCurrentTeb, GetCurrentFiber and GetFiberData again. */
# define FORCEINLINE extern __inline__ __attribute__((__always_inline__, __gnu_inline__))
#endif

/* POSIX functions that mingw-w64's C headers declare beside the standard
 * ones and MSVC's C runtime lacks: a call of one stops the compile here, as
 * MSVC would. (PHP's config.w32.h maps strcasecmp and strncasecmp to
 * _stricmp and _strnicmp as macros, so the engine's own uses still build.
 * The POSIX headers MSVC lacks are stopped by the build's msvc-lacks.) */
#ifdef __cplusplus
extern "C" {
#endif
#define TALVO_MSVC_LACKS __attribute__((__unavailable__("MSVC's C runtime lacks it")))
TALVO_MSVC_LACKS int strcasecmp(const char *, const char *);
TALVO_MSVC_LACKS int strncasecmp(const char *, const char *, __SIZE_TYPE__);
TALVO_MSVC_LACKS char *strtok_r(char *__restrict__, const char *__restrict__, char **__restrict__);
TALVO_MSVC_LACKS void *mempcpy(void *, const void *, __SIZE_TYPE__);
TALVO_MSVC_LACKS int asprintf(char **__restrict__, const char *__restrict__, ...);
TALVO_MSVC_LACKS int vasprintf(char **__restrict__, const char *__restrict__, __builtin_va_list);
#undef TALVO_MSVC_LACKS
#ifdef __cplusplus
}
#endif
