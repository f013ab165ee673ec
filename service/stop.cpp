/* Stopping a service: wait out a pending stop, send the stop control, wait. */
#include "service_control.h"

#include <stddef.h>

static bool budget_spent(DWORD start_tick)
{
	return (DWORD)(GetTickCount() - start_tick) > SERVICE_STOP_TIMEOUT_MS;
}

/* How a part of the stop ended. */
enum stop_step { STOP_DONE, STOP_GO_ON, STOP_FAILED };

/* Waits while the service is stop pending. STOP_DONE when it stopped;
 * STOP_GO_ON when the stop control is still to be sent; STOP_FAILED when
 * the host ended the wait. */
static stop_step wait_for_pending_stop(SC_HANDLE service, SERVICE_STATUS *status, DWORD poll_interval,
                                       const char *display_name, bool verbose, DWORD start_tick)
{
	for (;;) {
		bool cut_short;
		if (!wait_cycle(service, status, poll_interval, verbose, &cut_short)) {
			print_failure("\nCannot query the %s service!\nThe System Returned:\n%s", display_name);
			return STOP_GO_ON;
		}
		if (cut_short) {
			return STOP_FAILED;
		}
		if (status->dwCurrentState == SERVICE_STOPPED) {
			return STOP_DONE;
		}
		if (budget_spent(start_tick)) {
			print_message("\nTimeout while the service is stop pending, the status is %i.\n",
			              (int)status->dwCurrentState);
			return STOP_GO_ON;
		}
		if (status->dwCurrentState != SERVICE_STOP_PENDING) {
			return STOP_GO_ON;
		}
	}
}

/* Sends the stop control and waits until the service has stopped. True when
 * it stopped; false after a message has been printed, or when the host
 * ended the wait. */
static bool send_stop_and_wait(SC_HANDLE service, SERVICE_STATUS *status, DWORD poll_interval,
                               const char *display_name, bool verbose, DWORD start_tick)
{
	if (!ControlService(service, SERVICE_CONTROL_STOP, status)) {
		print_failure("\nCannot send stop control to the %s service!\nThe System Returned:\n%s", display_name);
		return false;
	}
	if (status->dwCurrentState == SERVICE_STOPPED) {
		return true;
	}
	for (;;) {
		bool cut_short;
		if (!wait_cycle(service, status, poll_interval, verbose, &cut_short)) {
			print_failure("\nCannot query the %s service!\nThe System Returned:\n%s\n", display_name);
			return false;
		}
		if (cut_short) {
			return false;
		}
		/* A stopped service is success, however late the test. */
		if (status->dwCurrentState == SERVICE_STOPPED) {
			return true;
		}
		if (budget_spent(start_tick)) {
			print_message("\nTimeout detected, the service status is %i\n", (int)status->dwCurrentState);
			return false;
		}
	}
}

char *stop_service(const service_name &name, bool verbose, DWORD start_tick)
{
	const char *display_name = name.text;
	service_handle service = open_service_by_display_name(name.wide, SERVICE_ACCESS_STOP);
	if (!service) {
		return NULL;
	}

	SERVICE_STATUS status;
	if (!QueryServiceStatus(service.get(), &status)) {
		print_failure("Cannot query the %s service!\nThe System Returned:\n%s", display_name);
		return NULL;
	}

	if (status.dwCurrentState == SERVICE_STOPPED) {
		service.close();
		return join3("The ", display_name, " service is not running.\n");
	}

	if (verbose) {
		print_message("The %s service is stopping.", display_name);
	}

	DWORD poll_interval = poll_interval_for_wait_hint(status.dwWaitHint);

	stop_step pending = STOP_GO_ON;
	if (status.dwCurrentState == SERVICE_STOP_PENDING) {
		pending = wait_for_pending_stop(service.get(), &status, poll_interval, display_name, verbose, start_tick);
	}
	bool stopped = pending == STOP_DONE;
	if (pending == STOP_GO_ON) {
		stopped = send_stop_and_wait(service.get(), &status, poll_interval, display_name, verbose, start_tick);
	}

	if (stopped && verbose) {
		service_output("\n");
	}
	service.close();

	if (!stopped) {
		return NULL;
	}
	return join3("The ", display_name, " service was stopped successfully.\n");
}
