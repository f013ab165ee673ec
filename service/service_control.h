/*
 * talvo: control of Windows services through the Service Control Manager.
 *
 * The service routines below know nothing of the PHP engine. They reach the
 * system only through the Win32 service and kernel calls, in their UTF-16
 * (W) forms, print through service_output(), which their host provides, and
 * hand back plain values. On Windows the calls are the system's own;
 * elsewhere the simulated SCM provides them with the same names and meanings.
 *
 * Names cross this header twice: in UTF-16 for the SCM, and as the script's
 * own bytes for the messages and results that repeat them. The host converts
 * between the two (and turns the system's UTF-16 texts into its own).
 */
#ifndef TALVO_SERVICE_CONTROL_H
#define TALVO_SERVICE_CONTROL_H

#ifdef _WIN32
# include <windows.h>
#else
# include "../simulator/simulated_scm.h"
#endif

#include <stddef.h>

/* Characters a key or display name may have on Windows, its zero not
 * counted. A translation that needs more is asked again with room for it. */
#define SERVICE_NAME_MAX_LENGTH 256

/* Bytes in the text of a service_state_record. */
#define SERVICE_STATE_TEXT_SIZE 200

/* A stop gives up at the first status test that finds more gone than this. */
#define SERVICE_STOP_TIMEOUT_MS 12000

/* Access masks of the three kinds of service handle the functions open: just
 * the rights each call needs, which the SCM checks on the service handle. */
#define SERVICE_ACCESS_STATE_QUERY SERVICE_INTERROGATE
#define SERVICE_ACCESS_START (SERVICE_START | SERVICE_QUERY_STATUS)
#define SERVICE_ACCESS_STOP (SERVICE_STOP | SERVICE_INTERROGATE | SERVICE_QUERY_STATUS)

/*
 * Writes a zero-terminated text to the caller's output, at once and in call
 * order. The host provides it: the PHP module writes into the script's output.
 */
void service_output(const char *text);

/* The longest a wait sleeps before it asks its host again. */
#define SERVICE_SLEEP_SLICE_MS 100

/*
 * Sleeps `milliseconds` in slices of at most SERVICE_SLEEP_SLICE_MS; between
 * slices the host attends to what it must (the PHP module: the script's
 * signal handlers). Returns false, sooner, when the host wants the wait to
 * end (the PHP module: an exception or exit, a timeout, a client gone); the
 * waiting routine then ends at once, prints nothing more, sends no further
 * control and fails. The host provides it.
 */
bool service_sleep(DWORD milliseconds);

/*
 * The host's text for the UTF-16 text `wide` (a translated name, a system
 * text), in a new zero-terminated buffer released with free(). NULL, with the
 * thread's last error set, when it has no such text or no memory was left,
 * and, when `exact` (a name), when its text would not read back as `wide`: a
 * look-alike of a name is no name. The PHP module gives it in the engine's
 * code page.
 */
char *service_text_from_wide(const WCHAR *wide, bool exact);

/* A service name as the script gave it and as the SCM is asked for it. */
struct service_name {
	const char *text;  /* the script's bytes, repeated in messages and results */
	const WCHAR *wide; /* the same name in UTF-16 */
};

/* Owns an SCM handle and closes it when it goes, on every way out. */
class service_handle {
public:
	explicit service_handle(SC_HANDLE handle = NULL) : handle_(handle) {}
	service_handle(service_handle &&other) : handle_(other.handle_) { other.handle_ = NULL; }
	service_handle &operator=(service_handle &&other)
	{
		if (this != &other) {
			close();
			handle_ = other.handle_;
			other.handle_ = NULL;
		}
		return *this;
	}
	service_handle(const service_handle &) = delete;
	service_handle &operator=(const service_handle &) = delete;
	~service_handle() { close(); }

	SC_HANDLE get() const { return handle_; }
	explicit operator bool() const { return handle_ != NULL; }

	/* Closes it now, where the order of the calls matters. */
	void close()
	{
		if (handle_ != NULL) {
			CloseServiceHandle(handle_);
			handle_ = NULL;
		}
	}

private:
	SC_HANDLE handle_;
};

#ifndef _WIN32
/* Only the simulated SCM opens files of its own: its host names them. */

/* Bytes for a file name made absolute by service_file_name(), its zero included. */
#define SERVICE_FILE_NAME_SIZE 4096

/* Why service_file_name() refused a name. */
enum service_file_refusal {
	SERVICE_FILE_OUTSIDE_OPEN_BASEDIR,
	SERVICE_FILE_NAME_TOO_LONG,
	SERVICE_FILE_NO_WORKING_FOLDER
};

/*
 * The name by which the simulated SCM opens the file named `name` (its
 * database, its state file or its trace): made absolute against the host's
 * working folder and put into `resolved`. False, with `refusal` set, when
 * the host refuses the file as resolved, when its name does not fit, or
 * when it is relative and the working folder cannot be read. Asked on the
 * thread of the call that uses the name, at its first use and again at
 * each opening of the name so resolved. The host provides it: the PHP
 * module resolves against the engine's working folder and follows
 * open_basedir.
 */
bool service_file_name(const char *name, char resolved[SERVICE_FILE_NAME_SIZE], enum service_file_refusal *refusal);

/*
 * The value of the environment variable `name` for the simulated SCM, read
 * as the host reads its environment, into `*value`: a new text released
 * with free(), or NULL when the variable is not set. False when no memory
 * was left. Asked on the thread of the call, while other threads may change
 * the environment. The host provides it: the PHP module reads under the
 * engine's lock of the environment, as the script's getenv() and putenv() do.
 */
bool service_environment(const char *name, char **value);
#endif

/* Formats a message and writes it with service_output(). */
void print_message(const char *format, ...)
#if defined(__GNUC__)
	__attribute__((format(printf, 1, 2)))
#endif
	;

/*
 * The system's text for the calling thread's last error code, read now and
 * not trimmed, in the host's form. The caller releases it with free(). NULL
 * only when no memory was left for it.
 */
char *last_error_text(void);

/*
 * Prints `format`, whose two %s take the display name and the system's text
 * for the calling thread's last error, read at once.
 */
void print_failure(const char *format, const char *display_name);

/*
 * Prints the system's text for the calling thread's last error on a line of
 * its own, as a failed lookup does: for a name the host could not convert.
 */
void print_lookup_failure(void);

/* A new text holding the three one after another; release it with free(). */
char *join3(const char *first, const char *second, const char *third);

/*
 * Connects to the local SCM with SC_MANAGER_CONNECT, all that opening a
 * service or translating a name needs. On failure prints
 * "Connection to SCM failed:" with the system's text and holds no handle.
 */
service_handle connect_to_service_manager(void);

/*
 * Opens the service that bears `display_name` with `access`. On failure
 * prints the system's text itself and holds no handle. No SCM connection
 * stays open either way.
 */
service_handle open_service_by_display_name(const WCHAR *display_name, DWORD access);

/*
 * Room for `count` UTF-16 units (release with free()), or NULL with
 * ERROR_NOT_ENOUGH_MEMORY, also when their bytes do not fit in a size_t.
 */
WCHAR *allocate_wide(size_t count);

/* A translation of the SCM's: GetServiceKeyNameW or GetServiceDisplayNameW. */
typedef BOOL(WINAPI *service_name_translation)(SC_HANDLE manager, LPCWSTR name, LPWSTR buffer, LPDWORD size);

/*
 * The SCM's translation of `name` in a new zero-terminated buffer (release
 * with free()), as long as the answer is: sized for the longest name Windows
 * allows, and grown when the SCM says it needs more. NULL with the thread's
 * last error set when the SCM does not translate the name.
 */
WCHAR *translate_service_name(service_name_translation translate, SC_HANDLE manager, const WCHAR *name);

/* Milliseconds between status queries, worked out from the first wait hint. */
DWORD poll_interval_for_wait_hint(DWORD wait_hint);

/*
 * One wait cycle: a dot, a sleep of `poll_interval` through service_sleep(),
 * a dot (dots only when `verbose`), then a status query into `status`.
 * Returns the query's result. When the host ended the sleep early,
 * `*cut_short` is set, nothing more is printed or asked, `status` is left as
 * it was and TRUE is returned: the caller abandons its routine.
 */
BOOL wait_cycle(SC_HANDLE service, SERVICE_STATUS *status, DWORD poll_interval, bool verbose, bool *cut_short);

/* A service's state as the state query reports it. */
struct service_state_record {
	char text[SERVICE_STATE_TEXT_SIZE];
	int code; /* 1 to 7, or 0 when no state was obtained */
};

/*
 * Interrogates the service that bears `display_name`. Returns a new record,
 * released with free(), or NULL when no memory was left for it.
 */
service_state_record *query_service_state(const service_name &display_name);

/*
 * Starts the service and waits while it reports start pending. Returns the
 * success text (release with free()), or NULL after a message was printed
 * or when the host ended the wait.
 */
char *start_service(const service_name &display_name, bool verbose);

/*
 * Stops the service within SERVICE_STOP_TIMEOUT_MS of `start_tick`, the tick
 * count read when the call began. Returns the not-running or the success
 * text (release with free()), or NULL after a message was printed or when
 * the host ended the wait.
 */
char *stop_service(const service_name &display_name, bool verbose, DWORD start_tick);

/* What a translation of a service name gives. */
enum name_translation_result {
	NAME_TRANSLATED,   /* `translated` holds the SCM's answer */
	NAME_UNTRANSLATED, /* the SCM knows no service of that name (1060, or 123: no valid name) */
	NAME_FAILED        /* a message has been printed */
};

/*
 * Translate a service name with the SCM. On NAME_TRANSLATED `*translated` is
 * the host's text of the answer (release with free()). NAME_FAILED, after a
 * message, when the SCM connection was refused, the translation failed for
 * another reason, or the answer has no text in the host's form.
 */
name_translation_result service_key_name(const WCHAR *display_name, char **translated);
name_translation_result service_display_name(const WCHAR *key_name, char **translated);

#endif /* TALVO_SERVICE_CONTROL_H */
