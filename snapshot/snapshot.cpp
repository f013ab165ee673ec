/*
 * talvo-snapshot.exe: writes the services of the machine it runs on as a
 * database of talvo's simulated SCM, so that scripts tested on Linux meet
 * the services they will meet here.
 *
 * Usage: talvo-snapshot.exe [--measure KEY]... [--output FILE]
 *
 * The database goes to FILE, or to standard output: UTF-8 JSON, the services
 * sorted by key, so that the same machine gives the same bytes. Standard
 * error has one warning line for each thing left out or changed, then a
 * summary line. Exit status 0 only when the database was written.
 */
#include "json_text.h"
#include "machine.h"
#include "version.h"

/* std::min and std::max, not the macros windows.h defines for MSVC. */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using snapshot::found_service;
using snapshot::json_string;
using snapshot::timed_change;

/* Writes UTF-8 bytes to a handle as they are; false when not all went. */
bool write_all(HANDLE handle, const std::string &bytes)
{
	size_t done = 0;
	while (done < bytes.size()) {
		DWORD wrote = 0;
		DWORD chunk = (DWORD)std::min<size_t>(bytes.size() - done, 1u << 20);
		if (handle == NULL || handle == INVALID_HANDLE_VALUE ||
		    !WriteFile(handle, bytes.data() + done, chunk, &wrote, NULL) || wrote == 0) {
			return false;
		}
		done += wrote;
	}
	return true;
}

bool write_handle(DWORD which, const std::string &bytes)
{
	return write_all(GetStdHandle(which), bytes);
}

void say(const std::string &line)
{
	write_handle(STD_ERROR_HANDLE, "talvo-snapshot: " + line + "\n");
}

/* A name for a message: a JSON string of what can be shown of it. */
std::string shown(const std::wstring &name)
{
	return json_string(snapshot::utf8_shown(name));
}

/* ASCII case folded, as the simulator compares names. */
std::string folded(const std::string &text)
{
	std::string out = text;
	for (char &c : out) {
		if (c >= 'A' && c <= 'Z') {
			c = (char)(c - 'A' + 'a');
		}
	}
	return out;
}

/* The service as it will be written. */
struct written_service {
	const found_service *found;
	std::string key;
	std::string display;
	/* Indices into the written services, in the order the machine names them. */
	std::vector<size_t> dependencies;
	bool measured = false;
	timed_change start;
	timed_change stop;
};

struct left_out {
	std::string key;
	std::string why;
};

class snapshot_run {
public:
	std::vector<left_out> omitted;
	size_t warnings = 0;

	void warn(const std::wstring &key, const std::string &what)
	{
		warnings++;
		say("warning: " + shown(key) + ": " + what);
	}

	void leave_out(const std::wstring &key, const std::string &why)
	{
		omitted.push_back(left_out{snapshot::utf8_shown(key), why});
		warn(key, "left out: " + why);
	}
};

const char *const state_names[] = {"", "stopped", "start pending", "stop pending", "running", "continue pending",
                                   "pause pending", "paused"};

bool pending(DWORD state)
{
	return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
	       state == SERVICE_PAUSE_PENDING;
}

std::string number(unsigned long long value)
{
	return std::to_string(value);
}

std::string rights_list(DWORD rights)
{
	static const char *const names[] = {"start", "stop", "query", "interrogate"};
	std::string out;
	for (size_t i = 0; i < 4; i++) {
		if ((rights & snapshot::tried_rights[i]) != 0) {
			out += std::string(out.empty() ? "" : ", ") + json_string(names[i]);
		}
	}
	return "[" + out + "]";
}

std::string transition(const timed_change &change)
{
	return "{\"pending_ms\": " + number(change.pending_ms) + ", \"step_ms\": " + number(change.step_ms) +
	       ", \"wait_hint\": " + number(change.wait_hint) + ", \"then\": " + number(change.then) + "}";
}

/* What a caller who is no administrator may do on Windows without the
 * service's security granting more. */
const DWORD user_rights = SERVICE_QUERY_STATUS | SERVICE_INTERROGATE;

std::string service_json(const written_service &service, const std::vector<written_service> &all, bool administrator)
{
	const found_service &found = *service.found;
	const SERVICE_STATUS_PROCESS &status = found.status;
	std::string out = "    {\"key\": " + json_string(service.key) + ", \"display\": " + json_string(service.display) +
	                  ", \"state\": " + number(status.dwCurrentState);
	if (pending(status.dwCurrentState)) {
		out += ", \"check_point\": " + number(status.dwCheckPoint) + ", \"wait_hint\": " + number(status.dwWaitHint);
	}
	DWORD start_type = found.start_type;
	if (start_type == SERVICE_DISABLED) {
		out += ", \"start_type\": \"disabled\"";
	} else if (start_type <= SERVICE_AUTO_START) {
		out += ", \"start_type\": \"auto\"";
	}
	if ((status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED) &&
	    (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) == 0) {
		out += ", \"accepts_stop\": false";
	}
	if (!service.dependencies.empty()) {
		out += ", \"depends_on\": [";
		for (size_t i = 0; i < service.dependencies.size(); i++) {
			out += (i ? ", " : "") + json_string(all[service.dependencies[i]].key);
		}
		out += "]";
	}
	DWORD all_rights = 0;
	for (DWORD right : snapshot::tried_rights) {
		all_rights |= right;
	}
	DWORD refused = all_rights & ~found.granted;
	DWORD deny = administrator ? refused : refused & user_rights;
	DWORD allow = administrator ? 0 : found.granted & ~user_rights;
	if (deny != 0) {
		out += ", \"deny\": " + rights_list(deny);
	}
	if (allow != 0) {
		out += ", \"allow\": " + rights_list(allow);
	}
	if (service.measured) {
		out += ", \"start\": " + transition(service.start) + ", \"stop\": " + transition(service.stop);
	}
	return out + "}";
}

/* Whether `a` names `b`, case ignored as the SCM ignores it. */
bool same_name(const std::wstring &a, const std::wstring &b)
{
	return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

int usage()
{
	write_handle(STD_ERROR_HANDLE, "usage: talvo-snapshot.exe [--measure KEY]... [--output FILE]\n");
	return 2;
}

/* Writes `bytes` to `path` whole, or leaves what was there: a file beside
 * it, moved over it once written. */
bool write_file(const std::wstring &path, const std::string &bytes, DWORD *error)
{
	std::wstring partial = path + L".partial";
	HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	if (file == INVALID_HANDLE_VALUE) {
		*error = GetLastError();
		return false;
	}
	if (!write_all(file, bytes) || !FlushFileBuffers(file)) {
		*error = GetLastError();
		CloseHandle(file);
		DeleteFileW(partial.c_str());
		return false;
	}
	CloseHandle(file);
	if (!MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
		*error = GetLastError();
		DeleteFileW(partial.c_str());
		return false;
	}
	return true;
}

std::string utc_now()
{
	SYSTEMTIME now;
	GetSystemTime(&now);
	char text[32];
	std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", (unsigned)now.wYear, (unsigned)now.wMonth,
	              (unsigned)now.wDay, (unsigned)now.wHour, (unsigned)now.wMinute, (unsigned)now.wSecond);
	return text;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
	std::vector<std::wstring> measured_keys;
	std::wstring output;
	bool to_file = false;
	for (int i = 1; i < argc; i++) {
		std::wstring option = argv[i];
		if (option == L"--measure" && i + 1 < argc) {
			measured_keys.push_back(argv[++i]);
		} else if (option == L"--output" && i + 1 < argc && !to_file) {
			output = argv[++i];
			to_file = true;
		} else {
			return usage();
		}
	}

	snapshot_run run;
	bool administrator = true;
	SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
	if (manager == NULL) {
		administrator = false;
		manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
	}
	if (manager == NULL) {
		say("cannot connect to the service control manager (error " + number(GetLastError()) +
		    "): no database written");
		return 1;
	}
	std::vector<found_service> found;
	DWORD error = 0;
	if (!snapshot::enumerate_services(manager, &found, &error)) {
		say("cannot list the services (error " + number(error) + "): no database written");
		CloseServiceHandle(manager);
		return 1;
	}

	/* Asked for by key: each must be a service of the machine. */
	std::set<size_t> to_measure;
	for (const std::wstring &key : measured_keys) {
		size_t at = 0;
		while (at < found.size() && !same_name(found[at].key, key)) {
			at++;
		}
		if (at == found.size()) {
			say("--measure " + shown(key) + ": no such service: no database written");
			CloseServiceHandle(manager);
			return 1;
		}
		to_measure.insert(at);
	}

	bool registry_said = false;
	for (found_service &service : found) {
		snapshot::read_configuration(manager, &service);
		snapshot::try_rights(manager, &service);
		if (service.dependencies_from_registry && !registry_said) {
			registry_said = true;
			say("note: QueryServiceConfigW names no dependencies where the registry holds some (as Wine's does); "
			    "they are read from each service's DependOnService and DependOnGroup");
		}
	}

	/* The services in key order, each name strict UTF-8. */
	std::vector<size_t> order(found.size());
	for (size_t i = 0; i < order.size(); i++) {
		order[i] = i;
	}
	std::vector<std::string> keys(found.size());
	std::vector<bool> key_ok(found.size());
	for (size_t i = 0; i < found.size(); i++) {
		key_ok[i] = snapshot::utf8_of(found[i].key, &keys[i]);
		if (!key_ok[i]) {
			keys[i] = snapshot::utf8_shown(found[i].key);
		}
	}
	std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
		std::string fa = folded(keys[a]), fb = folded(keys[b]);
		return fa != fb ? fa < fb : keys[a] < keys[b];
	});

	std::vector<written_service> written;
	/* By found index: its place among the written, or none. */
	const size_t none = (size_t)-1;
	std::vector<size_t> place(found.size(), none);
	std::map<std::string, size_t> displays; /* folded display name: found index */
	for (size_t at : order) {
		const found_service &service = found[at];
		written_service out;
		out.found = &service;
		out.key = keys[at];
		DWORD state = service.status.dwCurrentState;
		if (!key_ok[at]) {
			run.leave_out(service.key, "its key has an unpaired surrogate, which UTF-8 cannot carry");
			continue;
		}
		if (!snapshot::utf8_of(service.display, &out.display)) {
			run.leave_out(service.key, "its display name has an unpaired surrogate, which UTF-8 cannot carry");
			continue;
		}
		if (out.display.empty()) {
			run.leave_out(service.key, "its display name is empty");
			continue;
		}
		if (state < SERVICE_STOPPED || state > SERVICE_PAUSED) {
			run.leave_out(service.key, "its state " + number(state) + " is no service state");
			continue;
		}
		if (service.interrogated && (service.interrogated_state < SERVICE_STOPPED ||
		                             service.interrogated_state > SERVICE_PAUSED)) {
			/* talvo_service_status would answer "unknown" where the
			 * simulator answers the state. */
			run.leave_out(service.key, "interrogated, it answers error " + number(service.interrogation_error) +
			                               " and a record that holds no service state");
			continue;
		}
		auto other = displays.find(folded(out.display));
		if (other != displays.end()) {
			run.leave_out(service.key, "its display name " + json_string(out.display) + " is that of " +
			                               shown(found[other->second].key) + " but for ASCII case");
			continue;
		}
		displays.emplace(folded(out.display), at);
		if (pending(state)) {
			run.warn(service.key, std::string("caught ") + state_names[state] + " (check point " +
			                          number(service.status.dwCheckPoint) + ", wait hint " +
			                          number(service.status.dwWaitHint) + "): it stays so in the simulator");
		}
		if (service.config_error != 0) {
			run.warn(service.key, "its configuration cannot be read (error " + number(service.config_error) +
			                          "): written as started on demand, without dependencies");
		}
		place[at] = written.size();
		written.push_back(std::move(out));
	}

	/* Dependencies, by key in the key's own spelling. */
	for (written_service &service : written) {
		for (const std::wstring &name : service.found->dependencies) {
			if (!name.empty() && name[0] == SC_GROUP_IDENTIFIERW) {
				run.warn(service.found->key, "its dependency on the group " + shown(name.substr(1)) +
				                                 " is left out: the simulator has no groups");
				continue;
			}
			size_t at = 0;
			while (at < found.size() && !same_name(found[at].key, name)) {
				at++;
			}
			if (at == found.size()) {
				run.warn(service.found->key, "its dependency on " + shown(name) + " is left out: no such service");
			} else if (place[at] == none) {
				run.warn(service.found->key,
				         "its dependency on " + shown(name) + " is left out: that service is left out");
			} else if (std::find(service.dependencies.begin(), service.dependencies.end(), place[at]) ==
			           service.dependencies.end()) {
				service.dependencies.push_back(place[at]);
			}
		}
	}
	/* Depth first in key order: an edge to a service still on the path
	 * closes a cycle, which the reader refuses. */
	{
		enum { unseen, on_path, done };
		std::vector<int> mark(written.size(), unseen);
		std::vector<std::pair<size_t, size_t>> path;
		for (size_t root = 0; root < written.size(); root++) {
			if (mark[root] != unseen) {
				continue;
			}
			mark[root] = on_path;
			path.emplace_back(root, 0);
			while (!path.empty()) {
				size_t at = path.back().first;
				size_t edge = path.back().second;
				std::vector<size_t> &next = written[at].dependencies;
				if (edge >= next.size()) {
					mark[at] = done;
					path.pop_back();
					continue;
				}
				size_t to = next[edge];
				if (mark[to] == on_path) {
					run.warn(written[at].found->key, "its dependency on " + shown(written[to].found->key) +
					                                     " is left out: it closes a cycle");
					next.erase(next.begin() + (std::ptrdiff_t)edge);
					continue;
				}
				path.back().second++;
				if (mark[to] == unseen) {
					mark[to] = on_path;
					path.emplace_back(to, 0);
				}
			}
		}
	}

	for (size_t at : to_measure) {
		if (place[at] == none) {
			run.warn(found[at].key, "not measured: it is left out");
			continue;
		}
		written_service &service = written[place[at]];
		std::wstring reason;
		if (snapshot::measure(manager, found[at].key, &service.start, &service.stop, &reason)) {
			service.measured = true;
		} else {
			run.warn(found[at].key, "not measured: " + snapshot::utf8_shown(reason));
		}
	}
	CloseServiceHandle(manager);

	wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
	DWORD computer_size = MAX_COMPUTERNAME_LENGTH + 1;
	std::wstring machine = GetComputerNameW(computer, &computer_size) ? std::wstring(computer, computer_size) : L"";
	std::string text = "{\n  \"about\": {\"machine\": " + shown(machine) +
	                   ", \"tool\": \"talvo-snapshot\", \"version\": " + json_string(TALVO_SNAPSHOT_VERSION) +
	                   ", \"left_out\": [";
	for (size_t i = 0; i < run.omitted.size(); i++) {
		text += std::string(i ? ", " : "") + "{\"key\": " + json_string(run.omitted[i].key) +
		        ", \"why\": " + json_string(run.omitted[i].why) + "}";
	}
	text += "]},\n  \"caller\": ";
	text += administrator ? "\"administrator\"" : "\"user\"";
	text += ",\n  \"services\": [\n";
	for (size_t i = 0; i < written.size(); i++) {
		text += service_json(written[i], written, administrator) + (i + 1 < written.size() ? ",\n" : "\n");
	}
	text += "  ]\n}\n";

	std::string where = "standard output";
	if (to_file) {
		if (!write_file(output, text, &error)) {
			say("cannot write " + shown(output) + " (error " + number(error) + "): no database written");
			return 1;
		}
		where = shown(output);
	} else if (!write_handle(STD_OUTPUT_HANDLE, text)) {
		say("cannot write to standard output (error " + number(GetLastError()) + "): no database written");
		return 1;
	}
	say(number(written.size()) + " services written to " + where + " (" + number(text.size()) + " bytes), " +
	    number(run.omitted.size()) + " left out, " + number(run.warnings) + " warnings; as " +
	    (administrator ? "an administrator" : "a user who is no administrator") + ", " + utc_now());
	return 0;
}
