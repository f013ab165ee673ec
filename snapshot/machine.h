/*
 * What the running machine's service control manager tells of its services,
 * through the W calls, with the least access each question needs.
 */
#ifndef TALVO_SNAPSHOT_MACHINE_H
#define TALVO_SNAPSHOT_MACHINE_H

/* std::min and std::max, not the macros windows.h defines for MSVC. */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace snapshot {

/* One service as the machine reports it. */
struct found_service {
	std::wstring key;
	std::wstring display;
	SERVICE_STATUS_PROCESS status;
	/* From QueryServiceConfigW; config_error is its failure, or 0. */
	DWORD config_error = 0;
	DWORD start_type = SERVICE_DEMAND_START;
	/* lpDependencies as given: services, and groups with their '+'. */
	std::vector<std::wstring> dependencies;
	bool dependencies_from_registry = false;
	/* SERVICE_START, SERVICE_STOP, ... that OpenServiceW granted. */
	DWORD granted = 0;
	/* What interrogation filled in, and its failure or 0, when the right
	 * to interrogate was granted. */
	bool interrogated = false;
	DWORD interrogation_error = 0;
	DWORD interrogated_state = 0;
};

/* The rights tried, each alone. */
extern const DWORD tried_rights[4];

/* Every Win32 service and driver in any state, in the order of the
 * manager's list; false with the error in `error` when the list cannot be
 * had. Follows the resume handle, and grows the buffer when a call returns
 * no entry at all for want of room (Wine 8.0 answers so). */
bool enumerate_services(SC_HANDLE manager, std::vector<found_service> *out, DWORD *error);

/* The service's start type and dependencies; when the call names none, the
 * ones its registry key holds. */
void read_configuration(SC_HANDLE manager, found_service *service);

/* Which of tried_rights OpenServiceW grants, each asked alone; then, when
 * it may, interrogates the service as talvo_service_status does. */
void try_rights(SC_HANDLE manager, found_service *service);

/* What a start or a stop did, as the polls every 10 ms saw it. */
struct timed_change {
	DWORD pending_ms = 0;
	DWORD step_ms = 0;
	DWORD wait_hint = 0;
	DWORD then = 0;
};

/* Starts and stops the service (stops and starts it when it runs), leaving
 * it as found; false with what went wrong in `reason`. */
bool measure(SC_HANDLE manager, const std::wstring &key, timed_change *start, timed_change *stop,
             std::wstring *reason);

} // namespace snapshot

#endif
