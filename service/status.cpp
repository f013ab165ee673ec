/* The state query: interrogate a service and name its state. */
#include "service_control.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char unknown_state_text[] = "Unknow Error\n";

/* Texts of the states 1 to 7, by state code. */
static const char *const state_texts[] = {
	NULL,
	"The service is not running.",
	"The service is starting.",
	"The service is stopping.",
	"The service is running.",
	"The service continue is pending.",
	"The service pause is pending.",
	"The service is paused.",
};

service_state_record *query_service_state(const service_name &display_name)
{
	service_handle service = open_service_by_display_name(display_name.wide, SERVICE_ACCESS_STATE_QUERY);

	service_state_record *record = (service_state_record *)malloc(sizeof *record);
	if (record == NULL) {
		return NULL;
	}
	memset(record->text, 0, sizeof record->text);

	if (!service) {
		snprintf(record->text, sizeof record->text, "%s", unknown_state_text);
		record->code = 0;
		return record;
	}

	/* The result is not tested: a refused interrogation may still fill in
	 * the state (a stopped service reports stopped that way), and a record
	 * left untouched reads as state 0. */
	SERVICE_STATUS status;
	memset(&status, 0, sizeof status);
	ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status);
	service.close();

	DWORD state = status.dwCurrentState;
	if (state >= SERVICE_STOPPED && state <= SERVICE_PAUSED) {
		snprintf(record->text, sizeof record->text, "%s", state_texts[state]);
		record->code = (int)state;
	} else {
		snprintf(record->text, sizeof record->text, "%s", unknown_state_text);
		record->code = 0;
	}
	return record;
}
