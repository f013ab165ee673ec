/*
 * The simulated Service Control Manager and the kernel calls beside it.
 *
 * One simulated machine per process, read from its database at the first
 * call and kept in memory from then on. Every piece of it is guarded by one
 * lock; the last error code is each thread's own.
 */
#include "simulated_scm.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using milliseconds = uint64_t;

/* Rights that a database may refuse to OpenServiceA. */
struct right_name {
	// The reader compares this exactly, so "Stop" in a database is refused.
	const char *name;
	DWORD mask;
};
// A mask here must not be 0, because service_at uses 0 to mean that no name matched.
const right_name right_names[] = {
	{"start", SERVICE_START},
	{"stop", SERVICE_STOP},
	{"query", SERVICE_QUERY_STATUS},
	{"interrogate", SERVICE_INTERROGATE},
};

/* Operations whose answers a database may script. */
enum scripted_operation {
	// These values index both scripted_operation_names and the replies array of a service, so a
	// new operation needs its name at the same position, and SCRIPTED_OPERATION_COUNT must stay
	// last.
	SCRIPTED_START,
	SCRIPTED_QUERY,
	SCRIPTED_CONTROL,
	SCRIPTED_OPEN,
	SCRIPTED_OPERATION_COUNT
};
const char *const scripted_operation_names[SCRIPTED_OPERATION_COUNT] = {
	"StartServiceA",
	"QueryServiceStatus",
	"ControlService",
	"OpenServiceA",
};

// One prepared answer. An error of 0 means success, and advance_ms passes before the answer is
// given. For StartServiceA and OpenServiceA just error and advance_ms count; the status fields
// matter to the two calls that fill a SERVICE_STATUS.
struct scripted_reply {
	DWORD error = 0;
	DWORD state = 0;
	DWORD check_point = 0;
	DWORD wait_hint = 0;
	milliseconds advance_ms = 0;
};

/* What an accepted start or stop does to the service over time. */
struct transition {
	// With 0 the change is complete within the call that asked for it, since begin() settles at
	// once.
	milliseconds pending_ms = 0;
	// How often the check point grows by one while pending; 0 leaves it at 1 throughout.
	milliseconds step_ms = 0;
	DWORD wait_hint = 0;
	// The state reached at the end. It need not be the one asked for: a start whose "then" is 1
	// models a service that stops again while starting.
	DWORD then = SERVICE_RUNNING;
};

// The object holds both its present state and the plan for changing it. `active` points at this
// object's own `start` or `stop`, so a service must not be moved or copied while a transition is
// under way.
struct simulated_service {
	std::string key;
	std::string display;
	DWORD state = SERVICE_STOPPED;
	DWORD check_point = 0;
	DWORD wait_hint = 0;
	// Rights that OpenServiceA refuses. They are tested when a handle is opened; later calls look
	// at the access stored in the handle.
	DWORD denied_rights = 0;
	transition start;
	transition stop;
	// One queue per operation, used up from the front. An empty queue means that the simulation
	// itself answers.
	std::deque<scripted_reply> replies[SCRIPTED_OPERATION_COUNT];

	/* The transition under way, if any, and when it began. */
	const transition *active = nullptr;
	// Measured in the time of simulated_machine::now(), not in ticks, so start_tick_ plays no part
	// in it.
	milliseconds active_since = 0;
};

// `service` is an index into the machine's services and has meaning just when is_manager is false;
// manager handles carry 0 there.
struct simulated_handle {
	uintptr_t number = 0;
	bool is_manager = false;
	size_t service = 0;
	DWORD access = 0;
};

// Used when TALVO_SCM_DATABASE is unset or empty. It passes through the same reader and checks as
// a file, and as it names no clock it runs on the real one.
const char default_database[] = R"({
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

/* System texts, as Windows gives them in US English. */
struct system_text {
	// FormatMessageA searches for this code from the top, so the first entry with a code wins.
	DWORD code;
	const char *text;
};
const system_text system_texts[] = {
	{0, "The operation completed successfully.\r\n"},
	{2, "The system cannot find the file specified.\r\n"},
	{5, "Access is denied.\r\n"},
	{6, "The handle is invalid.\r\n"},
	{13, "The data is invalid.\r\n"},
	{87, "The parameter is incorrect.\r\n"},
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
	{1069, "The service did not start due to a logon failure.\r\n"},
	{1072, "The specified service has been marked for deletion.\r\n"},
	{1115, "A system shutdown is in progress.\r\n"},
	{1722, "The RPC server is unavailable.\r\n"},
};

// Only A to Z are folded, so the result does not depend on the locale, and bytes above 0x7F must
// match exactly. `right` must not be null, as its length is taken first.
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

/* A text in double quotes with the trace's escapes. */
std::string quoted(const char *text)
{
	// Written without quotes, so a null pointer can be told from the text "(null)" in the trace.
	if (text == nullptr) {
		return "(null)";
	}
	std::string out = "\"";
	for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
		switch (*p) {
		case '\\': out += "\\\\"; break;
		case '"': out += "\\\""; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		default:
			// Bytes outside printable ASCII become hexadecimal, which keeps the trace plain ASCII
			// with one call to a line. Byte 0xE9, for instance, is written as \xE9.
			if (*p < 0x20 || *p > 0x7e) {
				// Room for the backslash, the x, two digits and the ending zero. Reading the text
				// as unsigned char keeps the value at two digits.
				char escape[5];
				std::snprintf(escape, sizeof escape, "\\x%02X", *p);
				out += escape;
			} else {
				out += (char)*p;
			}
		}
	}
	return out + "\"";
}

std::string hex(DWORD value)
{
	char text[16];
	std::snprintf(text, sizeof text, "0x%X", (unsigned)value);
	return text;
}

// Begins with a space because fail() and succeed() append it straight after the result.
std::string status_text(const SERVICE_STATUS &status)
{
	return " state=" + std::to_string(status.dwCurrentState) + " check_point=" +
	       std::to_string(status.dwCheckPoint) + " wait_hint=" + std::to_string(status.dwWaitHint);
}

/* A database that breaks the rules, with where and what. */
struct database_error {
	std::string reason;
};

/* Reads the parts of a database, checking each against the rules. */
struct database_reader {
	// A field given as JSON null still counts as present: the pointer is not nullptr, and the type
	// check that follows refuses the value. The pointer leads into `object` and lasts no longer
	// than it does.
	static const json *field(const json &object, const char *name)
	{
		auto it = object.find(name);
		return it == object.end() ? nullptr : &*it;
	}

	// Refusing unknown names makes a misspelled field an error instead of a silently ignored
	// setting. The keys can be read from an object alone, so callers run object_at first.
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
		// The parser stores whole numbers without a sign as unsigned, so -1, 2.5 and 2.0 all fail
		// the first test. The range is then checked at 64 bits, before any narrowing by the
		// caller.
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
		// The comparison is made at 64 bits: 4294967300 would become 4, a valid state, if it were
		// cut to a DWORD first.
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
		// The limit counts bytes, not characters, and leaves out the ending zero.
		if (name.size() > 4095) {
			throw database_error{path + ": longer than 4095 bytes"};
		}
		// JSON can express a zero byte as an escape, but names are compared and handed out as C
		// strings, which would end there.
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
		// Set before the fields are read, so that "then" replaces it just when the database gives
		// one.
		result.then = default_then;
		// A bound of 2^52 leaves 12 spare bits in a 64-bit millisecond count, so adding such a
		// value to the clock does not come near overflow by itself.
		const uint64_t longest = 1ull << 52;
		if (const json *v = field(value, "pending_ms")) result.pending_ms = unsigned_at(*v, path + ".pending_ms", longest);
		if (const json *v = field(value, "step_ms")) result.step_ms = unsigned_at(*v, path + ".step_ms", longest);
		if (const json *v = field(value, "wait_hint")) result.wait_hint = dword_at(*v, path + ".wait_hint");
		if (const json *v = field(value, "then")) result.then = state_at(*v, path + ".then");
		return result;
	}

	// Fields left out stay 0, so an empty object is a valid reply that succeeds with state 0. The
	// state is checked merely as a DWORD, not against 1 to 7, which lets a script report states
	// that the simulation would not accept for a service.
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

	static simulated_service service_at(const json &value, const std::string &path)
	{
		object_at(value, path);
		only_fields(value, path, {"key", "display", "state", "check_point", "wait_hint", "deny", "start", "stop", "replies"});
		simulated_service service;
		const json *key = field(value, "key");
		const json *display = field(value, "display");
		// Key and display name are the only required fields. Without the others the service is
		// stopped, denies nothing and changes state at once.
		if (key == nullptr) {
			throw database_error{path + ".key: missing"};
		}
		if (display == nullptr) {
			throw database_error{path + ".display: missing"};
		}
		service.key = name_at(*key, path + ".key");
		service.display = name_at(*display, path + ".display");
		if (const json *v = field(value, "state")) service.state = state_at(*v, path + ".state");
		if (const json *v = field(value, "check_point")) service.check_point = dword_at(*v, path + ".check_point");
		if (const json *v = field(value, "wait_hint")) service.wait_hint = dword_at(*v, path + ".wait_hint");
		if (const json *v = field(value, "deny")) {
			if (!v->is_array()) {
				throw database_error{path + ".deny: must be an array"};
			}
			for (size_t i = 0; i < v->size(); i++) {
				std::string where = path + ".deny[" + std::to_string(i) + "]";
				const json &right = (*v)[i];
				// Stays 0 when the entry is not a string or matches no known name, and both cases
				// end in the same error.
				DWORD mask = 0;
				for (const right_name &known : right_names) {
					if (right.is_string() && right.get<std::string>() == known.name) {
						mask = known.mask;
					}
				}
				if (mask == 0) {
					throw database_error{where + ": must be one of \"start\", \"stop\", \"query\", \"interrogate\""};
				}
				// Rights are gathered by OR, so naming one twice changes nothing.
				service.denied_rights |= mask;
			}
		}
		// Needed for a service without "start" or "stop" objects. A transition ends in
		// SERVICE_RUNNING by default, so without the second assignment a stop would finish with
		// the service running.
		service.start.then = SERVICE_RUNNING;
		service.stop.then = SERVICE_STOPPED;
		if (const json *v = field(value, "start")) service.start = transition_at(*v, path + ".start", SERVICE_RUNNING);
		if (const json *v = field(value, "stop")) service.stop = transition_at(*v, path + ".stop", SERVICE_STOPPED);
		if (const json *v = field(value, "replies")) {
			object_at(*v, path + ".replies");
			for (auto it = v->begin(); it != v->end(); ++it) {
				std::string where = path + ".replies." + it.key();
				// Turns the operation's name into its queue index; -1 marks a name that is not in
				// the table.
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
				// Array order is the order of use, since next_reply takes from the front.
				for (size_t i = 0; i < it->size(); i++) {
					service.replies[operation].push_back(reply_at((*it)[i], where + "[" + std::to_string(i) + "]"));
				}
			}
		}
		return service;
	}
};

// Holds all simulated state but takes its own lock in the destructor alone. Everywhere else the
// caller must hold lock_ and have run load_once(), and machine_call does both. Time moves no
// service by itself: a transition is worked out from the clock when settle() is called.
class simulated_machine {
public:
	simulated_machine()
	{
		/* Read now: the environment may be gone by the time we unload. */
		const char *trace_path = std::getenv("TALVO_SCM_TRACE");
		trace_path_ = trace_path != nullptr ? trace_path : "";
	}

	~simulated_machine()
	{
		/* The library is being unloaded: say how many handles were left. */
		std::lock_guard<std::mutex> guard(lock_);
		// trace() opens the file if nothing has done so yet, so a process that made no traced call
		// can still leave this line.
		trace("exit open_handles=" + std::to_string(open_handles_.size()));
		if (trace_file_ != nullptr) {
			std::fclose(trace_file_);
		}
	}

	// Not recursive: code that runs inside a machine_call must not make another call that creates
	// one, or the thread would block on itself.
	std::mutex lock_;

	/* Reads the database the first time the machine is used. */
	void load_once()
	{
		if (loaded_) {
			return;
		}
		// Set before the reading starts, so a database that fails is not tried again and the
		// machine stays invalid for the life of the process.
		loaded_ = true;
		// The zero point of the real clock, taken before the file is read; time spent on loading
		// therefore counts as elapsed.
		loaded_at_ = std::chrono::steady_clock::now();
		// Looked up again because the variable may have been set after the constructor ran. If it
		// is unset by now, the path found there stays in force.
		const char *trace_path = std::getenv("TALVO_SCM_TRACE");
		if (trace_path != nullptr && trace_path_ != trace_path) {
			if (trace_file_ != nullptr) {
				std::fclose(trace_file_);
				trace_file_ = nullptr;
			}
			trace_path_ = trace_path;
		}

		const char *path = std::getenv("TALVO_SCM_DATABASE");
		// Empty stands for the built-in database, both in the choice below and in the message of
		// reject_database.
		std::string source = path != nullptr && *path ? path : "";
		try {
			std::string text;
			if (source.empty()) {
				text = default_database;
			} else {
				std::ifstream file(source, std::ios::binary);
				if (!file) {
					throw database_error{"cannot be read: " + std::string(std::strerror(errno))};
				}
				std::ostringstream contents;
				contents << file.rdbuf();
				text = contents.str();
			}
			read_database(text);
		} catch (const database_error &error) {
			// database_error does not derive from std::exception, so it needs a handler of its
			// own.
			reject_database(source, error.reason);
		} catch (const std::exception &error) {
			/* Nothing that goes wrong here may reach the engine. */
			reject_database(source, error.what());
		}
		// read_database stores values as it goes, so an error in the third service leaves two
		// already in the list. They are dropped here, and the clock settings go back to their
		// defaults. With OpenSCManagerA refusing an invalid machine, no handle can be made.
		if (invalid_) {
			services_.clear();
			virtual_clock_ = false;
			start_tick_ = 0;
		}
	}

	void reject_database(const std::string &source, const std::string &reason)
	{
		invalid_ = true;
		std::fprintf(stderr, "talvo: service database %s: %s\n", source.empty() ? "(built-in)" : source.c_str(),
		             reason.c_str());
	}

	// Milliseconds since loading on the real clock. The virtual clock starts at 0 and moves just
	// through pass_time, which makes runs repeatable.
	milliseconds now() const
	{
		if (virtual_clock_) {
			return virtual_ms_;
		}
		return (milliseconds)std::chrono::duration_cast<std::chrono::milliseconds>(
		           std::chrono::steady_clock::now() - loaded_at_)
		    .count();
	}

	// Added at 64 bits and then cut to 32, so the count wraps as on Windows: a start_tick of
	// 4294967290 gives 4 after 10 ms.
	DWORD tick() const { return (DWORD)(start_tick_ + now()); }

	/* Lets time pass: at once on the virtual clock; on the real clock the
	 * caller sleeps once it has let go of the lock. */
	milliseconds pass_time(milliseconds ms)
	{
		// The return value is the time still to be slept, which is why the virtual clock gives 0.
		if (virtual_clock_) {
			virtual_ms_ += ms;
			return 0;
		}
		return ms;
	}

	bool tracing() const { return !trace_path_.empty(); }

	void trace(const std::string &line)
	{
		if (trace_path_.empty()) {
			return;
		}
		if (trace_file_ == nullptr) {
			// Opened at the first line and in append mode, so earlier contents are kept. If
			// opening fails the line is lost, and the next one tries again.
			trace_file_ = std::fopen(trace_path_.c_str(), "ab");
		}
		if (trace_file_ != nullptr) {
			/* Flushed at once: a reader may watch the file while we run. */
			std::fputs(line.c_str(), trace_file_);
			std::fputc('\n', trace_file_);
			std::fflush(trace_file_);
		}
	}

	bool invalid() const { return invalid_; }
	DWORD manager_error() const { return manager_error_; }

	SC_HANDLE new_handle(bool is_manager, size_t service, DWORD access)
	{
		simulated_handle handle;
		handle.is_manager = is_manager;
		handle.service = service;
		handle.access = access;
		// Counted up before use, so the first handle is 1 and 0 stays free for the null handle.
		// Numbers are not used again, so a closed handle does not come to mean a later one.
		handle.number = ++handles_made_;
		open_handles_.push_back(handle);
		return (SC_HANDLE)handle.number;
	}

	// Fills the gap with the last entry, so the order of the list is not kept. `handle` must point
	// into open_handles_, and pointers got from find_handle earlier must not be used afterwards.
	void close_handle(simulated_handle *handle)
	{
		*handle = open_handles_.back();
		open_handles_.pop_back();
	}

	static std::string handle_name(SC_HANDLE handle)
	{
		return handle == nullptr ? "0" : "H" + std::to_string((uintptr_t)handle);
	}

	/* The open handle behind `handle`, or nullptr. */
	simulated_handle *find_handle(SC_HANDLE handle)
	{
		for (simulated_handle &open : open_handles_) {
			if (open.number == (uintptr_t)handle) {
				return &open;
			}
		}
		return nullptr;
	}

	// A service handle given where a manager is expected is treated like an unknown one, and
	// find_service_handle does the same the other way round.
	simulated_handle *find_manager(SC_HANDLE handle)
	{
		simulated_handle *found = find_handle(handle);
		return found != nullptr && found->is_manager ? found : nullptr;
	}

	simulated_handle *find_service_handle(SC_HANDLE handle)
	{
		simulated_handle *found = find_handle(handle);
		return found != nullptr && !found->is_manager ? found : nullptr;
	}

	/* Index of the service whose key (or display name) is `name`. */
	long find_service(const char *name, bool by_display)
	{
		// Loading refuses names that differ only in case, so at most one service can match. `name`
		// must not be null.
		for (size_t i = 0; i < services_.size(); i++) {
			if (equal_ignoring_ascii_case(by_display ? services_[i].display : services_[i].key, name)) {
				return (long)i;
			}
		}
		return -1;
	}

	// The index is not checked. Indexes and references stay good because the list does not change
	// once loading is over.
	simulated_service &service(size_t index) { return services_[index]; }

	/* Brings a start or stop under way up to the present. */
	void settle(simulated_service &service)
	{
		// Nothing is under way, so the state, check point and wait hint are left as the database
		// or the last transition set them.
		if (service.active == nullptr) {
			return;
		}
		milliseconds elapsed = now() - service.active_since;
		// Reaching the full time ends the transition, so pending_ms of 0 is complete with 0
		// elapsed. Check point and wait hint go to 0, as they describe progress that is now over.
		if (elapsed >= service.active->pending_ms) {
			service.state = service.active->then;
			service.check_point = 0;
			service.wait_hint = 0;
			service.active = nullptr;
		} else if (service.active->step_ms != 0) {
			// The built-in Spooler starts with pending_ms 2500 and step_ms 500: 1200 ms in, this
			// gives 1 + 1200 / 500 = 3, and from 2500 ms on the branch above reports it running.
			service.check_point = (DWORD)(1 + elapsed / service.active->step_ms);
		}
	}

	// `change` must be the service's own `start` or `stop`, since its address is kept until the
	// transition ends. Callers settle the service first, so that they decide on its present state.
	void begin(simulated_service &service, const transition &change, DWORD pending_state)
	{
		service.state = pending_state;
		service.check_point = 1;
		service.wait_hint = change.wait_hint;
		service.active = &change;
		service.active_since = now();
		// Finishes a transition without pending time inside this call. The built-in Dhcp has no
		// "stop" object, so stopping it reports state 1 straight away and never shows a pending
		// state.
		settle(service);
	}

	static void fill(const simulated_service &service, SERVICE_STATUS *status)
	{
		// Clears the exit codes as well, which are not set below and so read as 0.
		std::memset(status, 0, sizeof *status);
		status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
		status->dwCurrentState = service.state;
		status->dwControlsAccepted = service.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
		status->dwCheckPoint = service.check_point;
		status->dwWaitHint = service.wait_hint;
	}

	// Controls accepted stay 0 here whatever the scripted state is, unlike in the version for a
	// simulated service.
	static void fill(const scripted_reply &reply, SERVICE_STATUS *status)
	{
		std::memset(status, 0, sizeof *status);
		status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
		status->dwCurrentState = reply.state;
		status->dwCheckPoint = reply.check_point;
		status->dwWaitHint = reply.wait_hint;
	}

	/* Takes the next scripted answer of `operation`, if one is left. */
	static bool next_reply(simulated_service &service, scripted_operation operation, scripted_reply *reply)
	{
		// The reply is removed whether it stands for success or failure, so each one answers a
		// single call.
		std::deque<scripted_reply> &replies = service.replies[operation];
		if (replies.empty()) {
			return false;
		}
		*reply = replies.front();
		replies.pop_front();
		return true;
	}

private:
	void read_database(const std::string &text)
	{
		json root;
		try {
			root = json::parse(text);
		} catch (const json::parse_error &error) {
			std::string what = error.what();
			// The library starts its messages with a bracketed identifier; the text after "] "
			// says where the parse failed and is all that is kept.
			size_t bracket = what.find("] ");
			throw database_error{bracket == std::string::npos ? what : what.substr(bracket + 2)};
		}
		database_reader::object_at(root, "$");
		database_reader::only_fields(root, "$", {"clock", "start_tick", "manager_error", "services"});
		if (const json *clock = database_reader::field(root, "clock")) {
			if (!clock->is_string() || (*clock != "real" && *clock != "virtual")) {
				throw database_error{"$.clock: must be \"real\" or \"virtual\""};
			}
			virtual_clock_ = *clock == "virtual";
		}
		if (const json *v = database_reader::field(root, "start_tick")) {
			start_tick_ = database_reader::dword_at(*v, "$.start_tick");
		}
		if (const json *v = database_reader::field(root, "manager_error")) {
			manager_error_ = database_reader::dword_at(*v, "$.manager_error");
		}
		if (const json *services = database_reader::field(root, "services")) {
			if (!services->is_array()) {
				throw database_error{"$.services: must be an array"};
			}
			for (size_t i = 0; i < services->size(); i++) {
				std::string path = "$.services[" + std::to_string(i) + "]";
				simulated_service service = database_reader::service_at((*services)[i], path);
				// Compared with the services read before this one, ignoring ASCII case, so
				// "spooler" clashes with "Spooler". Keys and display names are checked apart: the
				// built-in Themes uses one text for both.
				if (find_service(service.key.c_str(), false) >= 0) {
					throw database_error{path + ".key: \"" + service.key + "\" is used twice"};
				}
				if (find_service(service.display.c_str(), true) >= 0) {
					throw database_error{path + ".display: \"" + service.display + "\" is used twice"};
				}
				// Growing the vector may move the services, which does no harm yet because none
				// has a transition under way during loading.
				services_.push_back(std::move(service));
			}
		}
	}

	bool loaded_ = false;
	bool invalid_ = false;
	bool virtual_clock_ = false;
	DWORD start_tick_ = 0;
	// When not 0, OpenSCManagerA fails with this code each time it is called.
	DWORD manager_error_ = 0;
	milliseconds virtual_ms_ = 0;
	std::chrono::steady_clock::time_point loaded_at_;
	std::string trace_path_;
	FILE *trace_file_ = nullptr;
	std::vector<simulated_service> services_;
	uintptr_t handles_made_ = 0;
	/* Only the open handles: few are open at a time. */
	std::vector<simulated_handle> open_handles_;
};

simulated_machine machine;
// Written by failing calls and SetLastError alone. A successful call leaves the old code in place,
// so it tells something only after a failure.
thread_local DWORD last_error = 0;

/* Holds the machine's lock for one call, with the machine loaded, and writes
 * the call's trace line. Lines are only made when a trace is kept. On the
 * real clock, time that the call lets pass is slept after the lock is let go. */
class machine_call {
public:
	// The lock comes first, so when several threads make the first call together, one loads the
	// database and the others wait for it.
	machine_call() : guard_(machine.lock_) { machine.load_once(); }
	~machine_call()
	{
		// Unlocked before sleeping so that other threads can go on calling, for example to watch a
		// service while this one waits.
		guard_.unlock();
		if (sleep_ms_ != 0) {
			std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms_));
		}
	}

	/* Names the call and its arguments for the trace. */
	template <typename describe_call>
	void describe(describe_call describe)
	{
		// The callable runs at once, so it may capture arguments by reference, and it sees them as
		// the caller passed them. That matters for translate_name, which overwrites *size later.
		if (machine.tracing()) {
			line_ = describe();
		}
	}

	// Adds up what the real clock still owes; the destructor sleeps it off in one go.
	void pass_time(milliseconds ms) { sleep_ms_ += machine.pass_time(ms); }

	/* Ends a call that failed with `error`, with the status it filled if any. */
	BOOL fail(DWORD error, const SERVICE_STATUS *filled = nullptr)
	{
		// Set whether or not a trace is kept. Functions that return a handle ignore the FALSE and
		// return nullptr themselves.
		last_error = error;
		if (machine.tracing()) {
			machine.trace(line_ + " -> 0 error=" + std::to_string(error) + (filled ? status_text(*filled) : ""));
		}
		return FALSE;
	}

	BOOL succeed()
	{
		if (machine.tracing()) {
			machine.trace(line_ + " -> 1");
		}
		return TRUE;
	}

	BOOL succeed(const SERVICE_STATUS &status)
	{
		if (machine.tracing()) {
			machine.trace(line_ + " -> 1" + status_text(status));
		}
		return TRUE;
	}

	BOOL succeed(const char *name)
	{
		if (machine.tracing()) {
			machine.trace(line_ + " -> 1 " + quoted(name));
		}
		return TRUE;
	}

	/* Answers with the service's next scripted status reply, if one is left. */
	bool answer_from_script(simulated_service &service, scripted_operation operation, SERVICE_STATUS *status,
	                        BOOL *result)
	{
		// The return value says whether the script answered, and *result what the call must
		// return, so a scripted failure gives true with *result FALSE. *result is not set when no
		// reply is left. The service's own state is not touched, so once the script runs out the
		// simulation goes on from where it was.
		scripted_reply reply;
		if (!simulated_machine::next_reply(service, operation, &reply)) {
			return false;
		}
		pass_time(reply.advance_ms);
		// Filled before the outcome is chosen, because a scripted error also hands its status to
		// the caller.
		simulated_machine::fill(reply, status);
		*result = reply.error != 0 ? fail(reply.error, status) : succeed(*status);
		return true;
	}

	/* Writes the line as described, for calls that report nothing. */
	void trace_as_is()
	{
		if (machine.tracing()) {
			machine.trace(line_);
		}
	}

	SC_HANDLE succeed(SC_HANDLE handle)
	{
		if (machine.tracing()) {
			machine.trace(line_ + " -> " + simulated_machine::handle_name(handle));
		}
		return handle;
	}

private:
	std::unique_lock<std::mutex> guard_;
	std::string line_;
	milliseconds sleep_ms_ = 0;
};

/* Key and display translations run the same way. */
BOOL translate_name(const char *operation, SC_HANDLE manager, LPCSTR name, LPSTR buffer, LPDWORD size, bool to_key)
{
	machine_call call;
	call.describe([&] {
		return std::string(operation) + " " + simulated_machine::handle_name(manager) + " " + quoted(name) +
		       " size=" + (size ? std::to_string(*size) : std::string("(null)"));
	});
	// The order of the checks decides which error is reported when several things are wrong:
	// handle, then pointers, then name, then buffer.
	if (machine.find_manager(manager) == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	if (name == nullptr || size == nullptr) {
		return call.fail(87);
	}
	long index = machine.find_service(name, to_key);
	if (index < 0) {
		return call.fail(ERROR_SERVICE_DOES_NOT_EXIST);
	}
	const std::string &answer = to_key ? machine.service(index).key : machine.service(index).display;
	// The buffer must hold the ending zero, but the size reported leaves it out. For "Spooler" a
	// size of 7 fails and reports 7, while 8 succeeds and also sets 7, so a caller that retries
	// must add one. A null buffer is a way to ask for the length.
	if (buffer == nullptr || answer.size() + 1 > *size) {
		*size = (DWORD)answer.size();
		return call.fail(ERROR_INSUFFICIENT_BUFFER);
	}
	std::memcpy(buffer, answer.c_str(), answer.size() + 1);
	*size = (DWORD)answer.size();
	return call.succeed(answer.c_str());
}

} // namespace

// The machine and database names are ignored, as there is one simulated machine. The access is
// stored in the handle, but no call checks it on a manager.
SC_HANDLE OpenSCManagerA(LPCSTR, LPCSTR, DWORD desired_access)
{
	machine_call call;
	call.describe([&] { return "OpenSCManagerA access=" + hex(desired_access); });
	// Tested before manager_error, which may have been read from the database before the error was
	// found.
	if (machine.invalid()) {
		call.fail(ERROR_INVALID_DATA);
		return nullptr;
	}
	if (machine.manager_error() != 0) {
		call.fail(machine.manager_error());
		return nullptr;
	}
	return call.succeed(machine.new_handle(true, 0, desired_access));
}

BOOL GetServiceKeyNameA(SC_HANDLE manager, LPCSTR display_name, LPSTR key_name, LPDWORD size)
{
	// The flag picks the direction: true searches the display names and answers with the key,
	// false the reverse.
	return translate_name("GetServiceKeyNameA", manager, display_name, key_name, size, true);
}

BOOL GetServiceDisplayNameA(SC_HANDLE manager, LPCSTR key_name, LPSTR display_name, LPDWORD size)
{
	return translate_name("GetServiceDisplayNameA", manager, key_name, display_name, size, false);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR key_name, DWORD desired_access)
{
	machine_call call;
	call.describe([&] {
		return "OpenServiceA " + simulated_machine::handle_name(manager) + " " + quoted(key_name) +
		       " access=" + hex(desired_access);
	});
	if (machine.find_manager(manager) == nullptr) {
		call.fail(ERROR_INVALID_HANDLE);
		return nullptr;
	}
	// A null name is reported as a service that does not exist, and find_service is spared a null
	// pointer.
	long index = key_name != nullptr ? machine.find_service(key_name, false) : -1;
	if (index < 0) {
		call.fail(ERROR_SERVICE_DOES_NOT_EXIST);
		return nullptr;
	}
	simulated_service &service = machine.service(index);
	scripted_reply reply;
	// Unlike in the other scripted calls, a reply without an error does not end this one: its time
	// passes, and then the denied rights are checked and a real handle is made.
	if (simulated_machine::next_reply(service, SCRIPTED_OPEN, &reply)) {
		call.pass_time(reply.advance_ms);
		if (reply.error != 0) {
			call.fail(reply.error);
			return nullptr;
		}
	}
	// One denied bit refuses the whole request. The built-in EventLog denies "stop", so asking for
	// query and stop together fails, while query alone opens it.
	if ((desired_access & service.denied_rights) != 0) {
		call.fail(ERROR_ACCESS_DENIED);
		return nullptr;
	}
	return call.succeed(machine.new_handle(false, (size_t)index, desired_access));
}

BOOL StartServiceA(SC_HANDLE service_handle, DWORD argument_count, LPCSTR *)
{
	machine_call call;
	call.describe([&] {
		return "StartServiceA " + simulated_machine::handle_name(service_handle) +
		       " args=" + std::to_string(argument_count);
	});
	simulated_handle *handle = machine.find_service_handle(service_handle);
	if (handle == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	simulated_service &service = machine.service(handle->service);
	scripted_reply reply;
	// A scripted success reports a start but does not begin one, so the simulated state stays as
	// it was. The script also answers before the handle's access is looked at.
	if (simulated_machine::next_reply(service, SCRIPTED_START, &reply)) {
		call.pass_time(reply.advance_ms);
		return reply.error != 0 ? call.fail(reply.error) : call.succeed();
	}
	if ((handle->access & SERVICE_START) == 0) {
		return call.fail(ERROR_ACCESS_DENIED);
	}
	// A stop whose time has run out must be completed first, or the service would still seem to be
	// stopping and the start would be refused.
	machine.settle(service);
	// Pending and paused states are refused with the same error as running.
	if (service.state != SERVICE_STOPPED) {
		return call.fail(ERROR_SERVICE_ALREADY_RUNNING);
	}
	machine.begin(service, service.start, SERVICE_START_PENDING);
	return call.succeed();
}

BOOL QueryServiceStatus(SC_HANDLE service_handle, LPSERVICE_STATUS status)
{
	machine_call call;
	call.describe([&] { return "QueryServiceStatus " + simulated_machine::handle_name(service_handle); });
	simulated_handle *handle = machine.find_service_handle(service_handle);
	if (handle == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	if (status == nullptr) {
		return call.fail(87);
	}
	simulated_service &service = machine.service(handle->service);
	// Set by answer_from_script only when it returns true, so it must not be read otherwise.
	BOOL scripted;
	if (call.answer_from_script(service, SCRIPTED_QUERY, status, &scripted)) {
		return scripted;
	}
	if ((handle->access & SERVICE_QUERY_STATUS) == 0) {
		return call.fail(ERROR_ACCESS_DENIED);
	}
	// Brings the state up to date at the moment of asking; without it a pending service would
	// never be seen to finish by a caller that only polls.
	machine.settle(service);
	simulated_machine::fill(service, status);
	return call.succeed(*status);
}

BOOL ControlService(SC_HANDLE service_handle, DWORD control, LPSERVICE_STATUS status)
{
	machine_call call;
	call.describe([&] {
		return "ControlService " + simulated_machine::handle_name(service_handle) +
		       " control=" + std::to_string(control);
	});
	simulated_handle *handle = machine.find_service_handle(service_handle);
	if (handle == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	if (status == nullptr) {
		return call.fail(87);
	}
	simulated_service &service = machine.service(handle->service);
	BOOL scripted;
	if (call.answer_from_script(service, SCRIPTED_CONTROL, status, &scripted)) {
		return scripted;
	}

	/* As on Windows, a refusal for the service's state still reports it. */
	machine.settle(service);
	if (control == SERVICE_CONTROL_STOP) {
		// Checked before the status is filled, so a refusal for lack of access leaves the caller's
		// structure untouched.
		if ((handle->access & SERVICE_STOP) == 0) {
			return call.fail(ERROR_ACCESS_DENIED);
		}
		simulated_machine::fill(service, status);
		if (service.state == SERVICE_STOPPED) {
			return call.fail(ERROR_SERVICE_NOT_ACTIVE, status);
		}
		// A service in the middle of starting or stopping takes no stop, which also keeps a
		// transition under way from being replaced by another.
		if (service.state == SERVICE_START_PENDING || service.state == SERVICE_STOP_PENDING) {
			return call.fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, status);
		}
		machine.begin(service, service.stop, SERVICE_STOP_PENDING);
	} else if (control == SERVICE_CONTROL_INTERROGATE) {
		if ((handle->access & SERVICE_INTERROGATE) == 0) {
			return call.fail(ERROR_ACCESS_DENIED);
		}
		simulated_machine::fill(service, status);
		if (service.state == SERVICE_STOPPED) {
			return call.fail(ERROR_SERVICE_NOT_ACTIVE, status);
		}
	} else {
		// Other controls are refused in any state, with the present status still reported.
		simulated_machine::fill(service, status);
		return call.fail(ERROR_INVALID_SERVICE_CONTROL, status);
	}
	// Filled again because begin() has changed the service since the fill above. Stopping a
	// running Spooler from the built-in database thus returns state 3, check point 1 and wait hint
	// 3000.
	simulated_machine::fill(service, status);
	return call.succeed(*status);
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
	machine_call call;
	call.describe([&] { return "CloseServiceHandle " + simulated_machine::handle_name(handle); });
	// Accepts both kinds of handle. Closing a manager does not close the services opened through
	// it, as each handle stands alone.
	simulated_handle *found = machine.find_handle(handle);
	if (found == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	machine.close_handle(found);
	return call.succeed();
}

DWORD GetLastError(void)
{
	// Takes no lock and does not load the machine, as the code belongs to the calling thread.
	return last_error;
}

void SetLastError(DWORD code)
{
	last_error = code;
}

DWORD FormatMessageA(DWORD flags, const void *, DWORD message_id, DWORD, LPSTR buffer, DWORD, va_list *)
{
	const DWORD supported = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
	// Both flags are required, as the one form offered is a system text in memory allocated here.
	// Other flags may be set and have no effect.
	if ((flags & supported) != supported || buffer == nullptr) {
		last_error = 87;
		return 0;
	}
	for (const system_text &known : system_texts) {
		if (known.code == message_id) {
			size_t length = std::strlen(known.text);
			char *text = (char *)LocalAlloc(LMEM_FIXED, length + 1);
			if (text == nullptr) {
				last_error = 8;
				return 0;
			}
			// With the allocate flag, `buffer` is really the address of the caller's pointer, so
			// the new block is stored through it and the caller must release it with LocalFree.
			// The length returned leaves out the ending zero: code 5 gives 19, with the line end
			// counted.
			std::memcpy(text, known.text, length + 1);
			*(char **)buffer = text;
			return (DWORD)length;
		}
	}
	last_error = ERROR_MR_MID_NOT_FOUND;
	return 0;
}

HLOCAL LocalAlloc(UINT, size_t bytes)
{
	// malloc may return null for 0 bytes, so one byte is asked for and null means failure alone.
	// The flags are ignored, and the memory is not cleared.
	return std::malloc(bytes == 0 ? 1 : bytes);
}

HLOCAL LocalFree(HLOCAL memory)
{
	std::free(memory);
	// Null is how LocalFree reports success.
	return nullptr;
}

DWORD GetTickCount(void)
{
	// Needed for the lock and for loading, since the clock has no start before that. The call is
	// not described or traced.
	machine_call call;
	return machine.tick();
}

void Sleep(DWORD milliseconds_to_sleep)
{
	machine_call call;
	call.describe([&] { return "Sleep " + std::to_string(milliseconds_to_sleep); });
	// On the virtual clock this moves time forward and returns without waiting. On the real clock
	// the wait happens when `call` is destroyed, so the trace line is written before the sleep,
	// not after it.
	call.pass_time(milliseconds_to_sleep);
	call.trace_as_is();
}
