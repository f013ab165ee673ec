/*
 * The simulated Service Control Manager: the Win32 service and kernel calls
 * that the service routines use, for machines without Windows. It reads the
 * simulated machine from the JSON file named by TALVO_SCM_DATABASE (or a
 * built-in default) and, when TALVO_SCM_TRACE names a file, appends one line
 * per call to it. Types, constants and names follow the Win32 API.
 */
#ifndef TALVO_SIMULATED_SCM_H
#define TALVO_SIMULATED_SCM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef uint32_t DWORD;
typedef int BOOL;
typedef char *LPSTR;
typedef const char *LPCSTR;
/* UTF-16 code units, as Windows' WCHAR. */
typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef DWORD *LPDWORD;
typedef void *HLOCAL;
typedef unsigned int UINT;

#define WINAPI

#ifndef TRUE
# define TRUE 1
#endif
#ifndef FALSE
# define FALSE 0
#endif

struct SC_HANDLE__;
typedef SC_HANDLE__ *SC_HANDLE;

typedef struct _SERVICE_STATUS {
	DWORD dwServiceType;
	DWORD dwCurrentState;
	DWORD dwControlsAccepted;
	DWORD dwWin32ExitCode;
	DWORD dwServiceSpecificExitCode;
	DWORD dwCheckPoint;
	DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010

#define READ_CONTROL 0x00020000

#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100

#define SERVICE_CONTROL_STOP 1
#define SERVICE_CONTROL_INTERROGATE 4

#define SERVICE_WIN32_OWN_PROCESS 0x10
#define SERVICE_ACCEPT_STOP 1

#define SERVICE_STOPPED 1
#define SERVICE_START_PENDING 2
#define SERVICE_STOP_PENDING 3
#define SERVICE_RUNNING 4
#define SERVICE_CONTINUE_PENDING 5
#define SERVICE_PAUSE_PENDING 6
#define SERVICE_PAUSED 7

#define ERROR_SUCCESS 0
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_DISK_FULL 112
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MR_MID_NOT_FOUND 317
#define ERROR_DEPENDENT_SERVICES_RUNNING 1051
#define ERROR_INVALID_SERVICE_CONTROL 1052
#define ERROR_SERVICE_ALREADY_RUNNING 1056
#define ERROR_SERVICE_DISABLED 1058
#define ERROR_SERVICE_DOES_NOT_EXIST 1060
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061
#define ERROR_SERVICE_NOT_ACTIVE 1062
#define ERROR_SERVICE_DEPENDENCY_FAIL 1068
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_IO_DEVICE 1117
#define ERROR_INTERNAL_ERROR 1359
#define RPC_S_CALL_FAILED 1726

#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(primary, sub) ((DWORD)((((DWORD)(sub)) << 10) | (DWORD)(primary)))

#define LMEM_FIXED 0x0000

SC_HANDLE OpenSCManagerA(LPCSTR machine_name, LPCSTR database_name, DWORD desired_access);
BOOL GetServiceKeyNameA(SC_HANDLE manager, LPCSTR display_name, LPSTR key_name, LPDWORD size);
BOOL GetServiceDisplayNameA(SC_HANDLE manager, LPCSTR key_name, LPSTR display_name, LPDWORD size);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR key_name, DWORD desired_access);
BOOL StartServiceA(SC_HANDLE service, DWORD argument_count, LPCSTR *arguments);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL CloseServiceHandle(SC_HANDLE handle);

/* The same over UTF-16 names; the machine keeps its names in UTF-8. */
SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access);
BOOL GetServiceKeyNameW(SC_HANDLE manager, LPCWSTR display_name, LPWSTR key_name, LPDWORD size);
BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR key_name, LPWSTR display_name, LPDWORD size);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR key_name, DWORD desired_access);
BOOL StartServiceW(SC_HANDLE service, DWORD argument_count, LPCWSTR *arguments);

DWORD GetLastError(void);
void SetLastError(DWORD code);
DWORD FormatMessageA(DWORD flags, const void *source, DWORD message_id, DWORD language_id,
                     LPSTR buffer, DWORD size, va_list *arguments);
DWORD FormatMessageW(DWORD flags, const void *source, DWORD message_id, DWORD language_id,
                     LPWSTR buffer, DWORD size, va_list *arguments);
/* CP_UTF8 only, and always strict: a sequence that is not UTF-8 (or an
 * unpaired surrogate) fails with 1113, whatever the flags. */
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wide_size);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int length, LPSTR text, int size,
                        LPCSTR default_char, BOOL *used_default);
HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalFree(HLOCAL memory);
DWORD GetTickCount(void);
void Sleep(DWORD milliseconds);

/*
 * Not a Win32 call: Sleep as a host that must answer its engine makes it.
 * Traced as Sleep, and on the virtual clock it is Sleep. On the real clock it
 * sleeps in slices of at most `slice_ms` and returns FALSE, sooner, once
 * `go_on` returns false; else TRUE. Windows hosts slice Sleep themselves.
 */
BOOL SleepWhile(DWORD milliseconds, DWORD slice_ms, bool (*go_on)(void));

/*
 * Not a Win32 call: on the virtual clock a routine keeps a shared state
 * locked from one of its calls to the next. A host about to do what may take
 * long between two calls (write its output, run a script's handlers) lets it
 * go with this; the routine's next call takes it again. Elsewhere it does
 * nothing.
 */
void ReleaseStateBetweenCalls(void);

#endif /* TALVO_SIMULATED_SCM_H */
