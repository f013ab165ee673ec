/* Starting a service and waiting while it reports start pending. */
#include "service_control.h"

#include <stddef.h>

char *start_service(const service_name &name, bool verbose)
{
	const char *display_name = name.text;
	service_handle service = open_service_by_display_name(name.wide, SERVICE_ACCESS_START);
	if (!service) {
		return NULL;
	}

	if (!StartServiceW(service.get(), 0, NULL)) {
		print_failure("Cannot start the %s service!\nThe System Returned:\n%s", display_name);
		return NULL;
	}

	SERVICE_STATUS status;
	if (!QueryServiceStatus(service.get(), &status)) {
		print_failure("Cannot query the %s service!\nThe System Returned:\n%s", display_name);
		return NULL;
	}

	/* The timeout counts from the last rise of the check point. */
	DWORD progress_tick = GetTickCount();
	DWORD last_check_point = status.dwCheckPoint;

	if (verbose) {
		print_message("The %s service is starting.", display_name);
	}

	DWORD poll_interval = poll_interval_for_wait_hint(status.dwWaitHint);

	/* A failed query leaves the service counted as start pending, whatever
	 * the failed call may have written into the record. */
	bool query_failed = false;
	while (status.dwCurrentState == SERVICE_START_PENDING) {
		bool cut_short;
		if (!wait_cycle(service.get(), &status, poll_interval, verbose, &cut_short)) {
			print_failure("\nCannot query the %s service for the second time!\nThe System Returned:\n%s",
			              display_name);
			query_failed = true;
			break;
		}
		if (cut_short) {
			return NULL;
		}
		if (status.dwCheckPoint > last_check_point) {
			progress_tick = GetTickCount();
			last_check_point = status.dwCheckPoint;
		} else if ((DWORD)(GetTickCount() - progress_tick) > status.dwWaitHint) {
			break;
		}
	}

	if (verbose) {
		service_output("\n");
	}
	service.close();

	if (!query_failed && status.dwCurrentState == SERVICE_RUNNING) {
		return join3("The ", display_name, " service was started successfully.\n");
	}

	/* No call on this path failed: the text describes whatever error code
	 * the thread holds now. */
	print_failure("Unable to start the %s service!\nThe System Returned:\n%s", display_name);
	return NULL;
}
