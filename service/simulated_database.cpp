/*
 * Reading a database: the JSON text of a simulated machine, checked field by
 * field against the rules, with the JSON path of whatever breaks them. Also
 * the built-in machine used when no database is named.
 */
#include "simulated_machine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace simulated {

const char *const scripted_operation_names[SCRIPTED_OPERATION_COUNT] = {
	"StartServiceA",
	"QueryServiceStatus",
	"ControlService",
	"OpenServiceA",
};

extern const char default_database[] = R"({
  "services": [
    { "key": "Spooler", "display": "Print Spooler", "state": 1,
      "start": { "pending_ms": 2500, "step_ms": 500, "wait_hint": 2000 },
      "stop": { "pending_ms": 1500, "wait_hint": 3000 } },
    { "key": "EventLog", "display": "Windows Event Log", "state": 4, "deny": ["stop"] },
    { "key": "Dhcp", "display": "DHCP Client", "state": 4 },
    { "key": "W32Time", "display": "Windows Time", "state": 1,
      "start": { "pending_ms": 1000, "wait_hint": 2000 } },
    { "key": "wuauserv", "display": "Windows Update", "state": 1 },
    { "key": "Themes", "display": "Themes", "state": 7 }
  ]
})";

bool equal_ignoring_ascii_case(const std::string &left, const char *right)
{
	size_t length = std::strlen(right);
	if (left.size() != length) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		unsigned char a = (unsigned char)left[i];
		unsigned char b = (unsigned char)right[i];
		if (a >= 'A' && a <= 'Z') {
			a = (unsigned char)(a - 'A' + 'a');
		}
		if (b >= 'A' && b <= 'Z') {
			b = (unsigned char)(b - 'A' + 'a');
		}
		if (a != b) {
			return false;
		}
	}
	return true;
}

namespace {

using json = nlohmann::json;

/* Rights that a database may refuse to OpenServiceA. */
struct right_name {
	const char *name;
	DWORD mask;
};
const right_name right_names[] = {
	{"start", SERVICE_START},
	{"stop", SERVICE_STOP},
	{"query", SERVICE_QUERY_STATUS},
	{"interrogate", SERVICE_INTERROGATE},
};

/* Reads the parts of a database, checking each against the rules. */
struct database_reader {
	static const json *field(const json &object, const char *name)
	{
		auto it = object.find(name);
		return it == object.end() ? nullptr : &*it;
	}

	static void only_fields(const json &object, const std::string &path, std::initializer_list<const char *> names)
	{
		for (auto it = object.begin(); it != object.end(); ++it) {
			bool known = false;
			for (const char *name : names) {
				known = known || it.key() == name;
			}
			if (!known) {
				throw database_error{path + "." + it.key() + ": unknown field"};
			}
		}
	}

	static const json &object_at(const json &value, const std::string &path)
	{
		if (!value.is_object()) {
			throw database_error{path + ": must be an object"};
		}
		return value;
	}

	static uint64_t unsigned_at(const json &value, const std::string &path, uint64_t maximum)
	{
		if (!value.is_number_unsigned() || value.get<uint64_t>() > maximum) {
			throw database_error{path + ": must be a whole number from 0 to " + std::to_string(maximum)};
		}
		return value.get<uint64_t>();
	}

	static DWORD dword_at(const json &value, const std::string &path)
	{
		return (DWORD)unsigned_at(value, path, 0xFFFFFFFFu);
	}

	static DWORD state_at(const json &value, const std::string &path)
	{
		if (!value.is_number_unsigned() || value.get<uint64_t>() < 1 || value.get<uint64_t>() > 7) {
			throw database_error{path + ": must be a service state from 1 to 7"};
		}
		return value.get<DWORD>();
	}

	static std::string name_at(const json &value, const std::string &path)
	{
		if (!value.is_string()) {
			throw database_error{path + ": must be a string"};
		}
		std::string name = value.get<std::string>();
		if (name.size() > 4095) {
			throw database_error{path + ": longer than 4095 bytes"};
		}
		if (name.find('\0') != std::string::npos) {
			throw database_error{path + ": contains a zero byte"};
		}
		return name;
	}

	static transition transition_at(const json &value, const std::string &path, DWORD default_then)
	{
		object_at(value, path);
		only_fields(value, path, {"pending_ms", "step_ms", "wait_hint", "then"});
		transition result;
		result.then = default_then;
		const uint64_t longest = 1ull << 52;
		if (const json *v = field(value, "pending_ms")) result.pending_ms = unsigned_at(*v, path + ".pending_ms", longest);
		if (const json *v = field(value, "step_ms")) result.step_ms = unsigned_at(*v, path + ".step_ms", longest);
		if (const json *v = field(value, "wait_hint")) result.wait_hint = dword_at(*v, path + ".wait_hint");
		if (const json *v = field(value, "then")) result.then = state_at(*v, path + ".then");
		return result;
	}

	static scripted_reply reply_at(const json &value, const std::string &path)
	{
		object_at(value, path);
		only_fields(value, path, {"error", "state", "check_point", "wait_hint", "advance_ms"});
		scripted_reply reply;
		if (const json *v = field(value, "error")) reply.error = dword_at(*v, path + ".error");
		if (const json *v = field(value, "state")) reply.state = dword_at(*v, path + ".state");
		if (const json *v = field(value, "check_point")) reply.check_point = dword_at(*v, path + ".check_point");
		if (const json *v = field(value, "wait_hint")) reply.wait_hint = dword_at(*v, path + ".wait_hint");
		if (const json *v = field(value, "advance_ms")) reply.advance_ms = unsigned_at(*v, path + ".advance_ms", 1ull << 52);
		return reply;
	}

	static void service_at(const json &value, const std::string &path, service_definition *service,
	                       service_status *status)
	{
		object_at(value, path);
		only_fields(value, path, {"key", "display", "state", "check_point", "wait_hint", "deny", "start", "stop",
		                          "start_type", "depends_on", "replies"});
		const json *key = field(value, "key");
		const json *display = field(value, "display");
		if (key == nullptr) {
			throw database_error{path + ".key: missing"};
		}
		if (display == nullptr) {
			throw database_error{path + ".display: missing"};
		}
		service->key = name_at(*key, path + ".key");
		service->display = name_at(*display, path + ".display");
		if (const json *v = field(value, "state")) status->state = state_at(*v, path + ".state");
		if (const json *v = field(value, "check_point")) status->check_point = dword_at(*v, path + ".check_point");
		if (const json *v = field(value, "wait_hint")) status->wait_hint = dword_at(*v, path + ".wait_hint");
		if (const json *v = field(value, "deny")) {
			if (!v->is_array()) {
				throw database_error{path + ".deny: must be an array"};
			}
			for (size_t i = 0; i < v->size(); i++) {
				std::string where = path + ".deny[" + std::to_string(i) + "]";
				const json &right = (*v)[i];
				DWORD mask = 0;
				for (const right_name &known : right_names) {
					if (right.is_string() && right.get<std::string>() == known.name) {
						mask = known.mask;
					}
				}
				if (mask == 0) {
					throw database_error{where + ": must be one of \"start\", \"stop\", \"query\", \"interrogate\""};
				}
				service->denied_rights |= mask;
			}
		}
		if (const json *v = field(value, "start_type")) {
			if (!v->is_string() || (*v != "demand" && *v != "auto" && *v != "disabled")) {
				throw database_error{path + ".start_type: must be \"demand\", \"auto\" or \"disabled\""};
			}
			service->disabled = *v == "disabled";
		}
		service->start.then = SERVICE_RUNNING;
		service->stop.then = SERVICE_STOPPED;
		if (const json *v = field(value, "start")) service->start = transition_at(*v, path + ".start", SERVICE_RUNNING);
		if (const json *v = field(value, "stop")) service->stop = transition_at(*v, path + ".stop", SERVICE_STOPPED);
		if (const json *v = field(value, "replies")) {
			std::unique_ptr<service_script> script(new service_script);
			bool scripted = false;
			object_at(*v, path + ".replies");
			for (auto it = v->begin(); it != v->end(); ++it) {
				std::string where = path + ".replies." + it.key();
				int operation = -1;
				for (int i = 0; i < SCRIPTED_OPERATION_COUNT; i++) {
					if (it.key() == scripted_operation_names[i]) {
						operation = i;
					}
				}
				if (operation < 0) {
					throw database_error{where + ": not an operation that can be scripted"};
				}
				if (!it->is_array()) {
					throw database_error{where + ": must be an array"};
				}
				for (size_t i = 0; i < it->size(); i++) {
					script->replies[operation].push_back(reply_at((*it)[i], where + "[" + std::to_string(i) + "]"));
					scripted = true;
				}
			}
			if (scripted) {
				service->script = std::move(script);
			}
		}
	}
};

bool name_used(const std::vector<service_definition> &services, const std::string &name, bool by_display)
{
	for (const service_definition &service : services) {
		if (equal_ignoring_ascii_case(by_display ? service.display : service.key, name.c_str())) {
			return true;
		}
	}
	return false;
}

std::string lowered(const std::string &name)
{
	std::string out = name;
	for (char &c : out) {
		if (c >= 'A' && c <= 'Z') {
			c = (char)(c - 'A' + 'a');
		}
	}
	return out;
}

/* Resolves each service's depends_on into indices, refusing an unknown key
 * and a cycle, and notes the dependents. */
void link_dependencies(const json &services, std::vector<service_definition> *definitions)
{
	std::unordered_map<std::string, uint32_t> by_key;
	for (size_t i = 0; i < definitions->size(); i++) {
		by_key.emplace(lowered((*definitions)[i].key), (uint32_t)i);
	}
	/* Where in depends_on each dependency was named, for the messages. */
	std::vector<std::vector<uint32_t>> named_at(definitions->size());
	for (size_t i = 0; i < definitions->size(); i++) {
		const json *list = database_reader::field(services[i], "depends_on");
		if (list == nullptr) {
			continue;
		}
		std::string path = "$.services[" + std::to_string(i) + "].depends_on";
		if (!list->is_array()) {
			throw database_error{path + ": must be an array"};
		}
		service_definition &service = (*definitions)[i];
		for (size_t j = 0; j < list->size(); j++) {
			std::string where = path + "[" + std::to_string(j) + "]";
			std::string name = database_reader::name_at((*list)[j], where);
			auto found = by_key.find(lowered(name));
			if (found == by_key.end()) {
				throw database_error{where + ": " + quoted(name.c_str()) + " is the key of no service"};
			}
			if (std::find(service.dependencies.begin(), service.dependencies.end(), found->second) ==
			    service.dependencies.end()) {
				service.dependencies.push_back(found->second);
				named_at[i].push_back((uint32_t)j);
				(*definitions)[found->second].dependents.push_back((uint32_t)i);
			}
		}
	}

	/* Depth first, without recursion: a dependency met again while it is
	 * still on the path closes a cycle. */
	enum : uint8_t { unseen, on_path, done };
	std::vector<uint8_t> mark(definitions->size(), unseen);
	std::vector<std::pair<uint32_t, size_t>> path;
	for (size_t root = 0; root < definitions->size(); root++) {
		if (mark[root] != unseen) {
			continue;
		}
		mark[root] = on_path;
		path.emplace_back((uint32_t)root, 0);
		while (!path.empty()) {
			uint32_t at = path.back().first;
			size_t edge = path.back().second++;
			const std::vector<uint32_t> &next = (*definitions)[at].dependencies;
			if (edge >= next.size()) {
				mark[at] = done;
				path.pop_back();
				continue;
			}
			uint32_t to = next[edge];
			if (mark[to] == on_path) {
				std::string cycle;
				size_t from = 0;
				while (path[from].first != to) {
					from++;
				}
				for (size_t k = from; k < path.size(); k++) {
					cycle += quoted((*definitions)[path[k].first].key.c_str()) + " -> ";
				}
				cycle += quoted((*definitions)[to].key.c_str());
				throw database_error{"$.services[" + std::to_string(at) + "].depends_on[" +
				                     std::to_string(named_at[at][edge]) + "]: the dependencies form a cycle: " + cycle};
			}
			if (mark[to] == unseen) {
				mark[to] = on_path;
				path.emplace_back(to, 0);
			}
		}
	}
}

} // namespace

void read_database(const std::string &text, database *out)
{
	json root;
	try {
		root = json::parse(text);
	} catch (const json::parse_error &error) {
		std::string what = error.what();
		size_t bracket = what.find("] ");
		throw database_error{bracket == std::string::npos ? what : what.substr(bracket + 2)};
	}
	database_reader::object_at(root, "$");
	database_reader::only_fields(root, "$", {"clock", "start_tick", "manager_error", "services"});
	if (const json *clock = database_reader::field(root, "clock")) {
		if (!clock->is_string() || (*clock != "real" && *clock != "virtual")) {
			throw database_error{"$.clock: must be \"real\" or \"virtual\""};
		}
		out->virtual_clock = *clock == "virtual";
	}
	if (const json *v = database_reader::field(root, "start_tick")) {
		out->start_tick = database_reader::dword_at(*v, "$.start_tick");
	}
	if (const json *v = database_reader::field(root, "manager_error")) {
		out->manager_error = database_reader::dword_at(*v, "$.manager_error");
	}
	if (const json *services = database_reader::field(root, "services")) {
		if (!services->is_array()) {
			throw database_error{"$.services: must be an array"};
		}
		for (size_t i = 0; i < services->size(); i++) {
			std::string path = "$.services[" + std::to_string(i) + "]";
			service_definition service;
			service_status status;
			database_reader::service_at((*services)[i], path, &service, &status);
			if (name_used(out->definitions, service.key, false)) {
				throw database_error{path + ".key: \"" + service.key + "\" is used twice"};
			}
			if (name_used(out->definitions, service.display, true)) {
				throw database_error{path + ".display: \"" + service.display + "\" is used twice"};
			}
			out->definitions.push_back(std::move(service));
			out->statuses.push_back(status);
		}
		link_dependencies(*services, &out->definitions);
	}
}

} // namespace simulated
