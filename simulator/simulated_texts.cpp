/*
 * The system's message texts that FormatMessageA and FormatMessageW give, as Windows gives
 * them in US English, each with its closing line break.
 */
#include "simulated_machine.h"

namespace simulated {

namespace {

struct known_text {
	DWORD code;
	const char *text;
};

const known_text known_texts[] = {
	{0, "The operation completed successfully.\r\n"},
	{2, "The system cannot find the file specified.\r\n"},
	{5, "Access is denied.\r\n"},
	{6, "The handle is invalid.\r\n"},
	{8, "Not enough memory resources are available to process this command.\r\n"},
	{13, "The data is invalid.\r\n"},
	{87, "The parameter is incorrect.\r\n"},
	{112, "There is not enough space on the disk.\r\n"},
	{122, "The data area passed to a system call is too small.\r\n"},
	{1051, "A stop control has been sent to a service that other running services are dependent on.\r\n"},
	{1052, "The requested control is not valid for this service.\r\n"},
	{1053, "The service did not respond to the start or control request in a timely fashion.\r\n"},
	{1055, "The service database is locked.\r\n"},
	{1056, "An instance of the service is already running.\r\n"},
	{1058, "The service cannot be started, either because it is disabled or because it has no enabled devices "
	       "associated with it.\r\n"},
	{1060, "The specified service does not exist as an installed service.\r\n"},
	{1061, "The service cannot accept control messages at this time.\r\n"},
	{1062, "The service has not been started.\r\n"},
	{1068, "The dependency service or group failed to start.\r\n"},
	{1069, "The service did not start due to a logon failure.\r\n"},
	{1072, "The specified service has been marked for deletion.\r\n"},
	{1115, "A system shutdown is in progress.\r\n"},
	{1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
	{1117, "The request could not be performed because of an I/O device error.\r\n"},
	{1359, "An internal error occurred.\r\n"},
	{1722, "The RPC server is unavailable.\r\n"},
	{1726, "The remote procedure call failed.\r\n"},
};

} // namespace

const char *system_text(DWORD code)
{
	for (const known_text &known : known_texts) {
		if (known.code == code) {
			return known.text;
		}
	}
	return nullptr;
}

} // namespace simulated
