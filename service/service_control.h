/*
 * talvo: control of Windows services through the Service Control Manager.
 *
 * The service routines below know nothing of the PHP engine. They reach the
 * system only through the Win32 service and kernel calls, print through
 * service_output(), which their host provides, and hand back plain values.
 * On Windows the calls are the system's own; elsewhere the simulated SCM
 * provides them with the same names and meanings.
 */
#ifndef TALVO_SERVICE_CONTROL_H
#define TALVO_SERVICE_CONTROL_H

#ifdef _WIN32
# include <windows.h>
#else
# include "../simulator/simulated_scm.h"
#endif

#include <stddef.h>

/* Bytes in the buffers that receive a translated service name. */
#define SERVICE_NAME_BUFFER_SIZE 256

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
 * Sleeps `milliseconds` in slices of at most SERVICE_SLEEP_SLICE_MS. Returns
 * false, sooner, when the host wants the wait to end (the PHP module: a
 * signal or timeout to attend to, a client gone); the waiting routine then
 * ends as when its time has run out. The host provides it.
 */
bool service_sleep(DWORD milliseconds);

#ifndef _WIN32
/* Only the simulated SCM opens files of its own: its host names them. */

/* Bytes for a file name made absolute by service_file_name(), its zero included. */
#define SERVICE_FILE_NAME_SIZE 4096

/*
 * The name by which the simulated SCM opens the file named `name` (its
 * database, its state file or its trace): made absolute against the host's
 * working folder and put into `resolved`. False when the host refuses the
 * file as resolved, or its name does not fit. Asked on the thread of the
 * call that uses the name, at its first use and again at each opening of
 * the name so resolved. The host provides it: the PHP module resolves
 * against the engine's working folder and follows open_basedir.
 */
bool service_file_name(const char *name, char resolved[SERVICE_FILE_NAME_SIZE]);
#endif

/* Formats a message and writes it with service_output(). */
void print_message(const char *format, ...)
#if defined(__GNUC__)
	__attribute__((format(printf, 1, 2)))
#endif
	;

/*
 * The system's text for the calling thread's last error code, read now and
 * not trimmed. The caller releases it with LocalFree().
 */
char *last_error_text(void);

/*
 * Prints `format`, whose two %s take the display name and the system's text
 * for the calling thread's last error, read at once.
 */
void print_failure(const char *format, const char *display_name);

/* A new text holding the three one after another; release it with free(). */
char *join3(const char *first, const char *second, const char *third);

/*
 * Connects to the local SCM with SC_MANAGER_CONNECT, all that opening a
 * service or translating a name needs. On failure prints
 * "Connection to SCM failed:" with the system's text and returns NULL.
 */
SC_HANDLE connect_to_service_manager(void);

/*
 * Opens the service that bears `display_name` with `access`. On failure
 * prints the system's text itself and returns NULL. No SCM connection stays
 * open either way; the caller closes the returned handle.
 */
SC_HANDLE open_service_by_display_name(const char *display_name, DWORD access);

/* Milliseconds between status queries, worked out from the first wait hint. */
DWORD poll_interval_for_wait_hint(DWORD wait_hint);

/*
 * One wait cycle: a dot, a sleep of `poll_interval` through service_sleep(),
 * a dot (dots only when `verbose`), then a status query into `status`.
 * Returns the query's result; `*cut_short` is set when the host ended the
 * sleep early, and the caller then ends its wait as when its time ran out.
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
service_state_record *query_service_state(const char *display_name);

/*
 * Starts the service and waits while it reports start pending. Returns the
 * success text (release with free()), or NULL after a message was printed.
 */
char *start_service(const char *display_name, bool verbose);

/*
 * Stops the service within SERVICE_STOP_TIMEOUT_MS of `start_tick`, the tick
 * count read when the call began. Returns the not-running or the success
 * text (release with free()), or NULL after a message was printed.
 */
char *stop_service(const char *display_name, bool verbose, DWORD start_tick);

/*
 * Translate a service name with the SCM. Each returns the translation in
 * `buffer`, the given name itself when the SCM does not translate it, or
 * NULL when the SCM connection was refused (a message has been printed).
 */
const char *service_key_name(const char *display_name, char buffer[SERVICE_NAME_BUFFER_SIZE]);
const char *service_display_name(const char *key_name, char buffer[SERVICE_NAME_BUFFER_SIZE]);

#endif /* TALVO_SERVICE_CONTROL_H */
