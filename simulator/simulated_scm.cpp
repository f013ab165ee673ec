/*
 * The simulated Service Control Manager's Win32 face: the service and kernel
 * calls that the service routines make, with the error codes the real ones
 * give. Each call takes the machine's lock, brings the machine up to date
 * (from the state file, when the machine is shared), answers from the
 * database's script or from the model, writes back what it changed and then
 * its trace line. The last error code is each thread's own.
 */
#include "simulated_machine.h"
#include "../service/service_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

using namespace simulated;

namespace {

thread_local DWORD last_error = 0;

/* The Win32 call under way on this thread, for TALVO_SCM_BAD_ALLOC. */
thread_local const char *current_call = "";

/* The calls that can be made to run out of memory: those that hold the
 * machine, and FormatMessage. */
const char *const calls_that_can_run_out[] = {
	"OpenSCManagerA", "OpenSCManagerW", "GetServiceKeyNameA", "GetServiceKeyNameW", "GetServiceDisplayNameA",
	"GetServiceDisplayNameW", "OpenServiceA", "OpenServiceW", "StartServiceA", "StartServiceW",
	"QueryServiceStatus", "ControlService", "CloseServiceHandle", "Sleep", "GetTickCount",
	"FormatMessageA", "FormatMessageW",
};

/* A testing aid: the call named by TALVO_SCM_BAD_ALLOC when the process
 * made its first call runs out of memory once it holds the machine, as one
 * with a huge name would. A name of no such call is said once and ignored. */
void allocation_fault_if_asked()
{
	static const std::string named = [] {
		std::string name = environment("TALVO_SCM_BAD_ALLOC");
		if (name.empty()) {
			return name;
		}
		for (const char *call : calls_that_can_run_out) {
			if (name == call) {
				return name;
			}
		}
		std::fprintf(stderr, "talvo: TALVO_SCM_BAD_ALLOC %s names no call that can run out of memory; it is ignored\n",
		             quoted(name).c_str());
		return std::string();
	}();
	if (!named.empty() && named == current_call) {
		throw std::bad_alloc();
	}
}

/* Runs one Win32 call: no C++ exception leaves it, each is the call's failure. */
template <typename result, typename body>
result win32_call(const char *name, result failure, body run)
{
	current_call = name;
	try {
		return run();
	} catch (const std::bad_alloc &) {
		last_error = ERROR_NOT_ENOUGH_MEMORY;
	} catch (...) {
		last_error = ERROR_INTERNAL_ERROR;
	}
	return failure;
}

/* The UTF-8 form of a W call's name; false when it has none. */
bool narrow_name(LPCWSTR wide, std::string *name)
{
	return wide != nullptr && utf8_from_wide(wide, wide_length(wide), name);
}

/* Holds the machine's lock for one call, with the machine loaded, and writes
 * the call's trace line. Lines are only made when a trace is kept. On the
 * real clock, time that the call lets pass is slept after the lock is let go. */
class machine_call {
public:
	machine_call() : guard_(machine.lock_)
	{
		machine.load_once();
		allocation_fault_if_asked();
	}
	~machine_call()
	{
		machine.leave();
		guard_.unlock();
		if (sleep_ms_ != 0) {
			std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms_));
		}
	}

	/* Names the call and its arguments for the trace. */
	template <typename describe_call>
	void describe(describe_call describe)
	{
		if (machine.tracing()) {
			line_ = describe();
		}
	}

	void pass_time(milliseconds ms) { sleep_ms_ += machine.pass_time(ms); }

	/* The real time still to sleep, left to the caller to sleep once the
	 * call has ended. */
	milliseconds take_sleep()
	{
		milliseconds ms = sleep_ms_;
		sleep_ms_ = 0;
		return ms;
	}

	/* The status record the call fills. */
	void fills(SERVICE_STATUS *record) { record_ = record; }

	/* Lets `ms` pass in the middle of the call: at once on the virtual clock;
	 * on the real clock, with the machine let go meanwhile, and then brought
	 * up to date again for `service` and its dependencies. */
	DWORD wait(milliseconds ms, size_t service)
	{
		if (machine.virtual_clock()) {
			machine.pass_time(ms);
			return 0;
		}
		uint64_t before = machine.machine_id();
		DWORD error = machine.leave();
		if (error != 0) {
			return error;
		}
		machine.routine_waits();
		guard_.unlock();
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
		guard_.lock();
		if (!machine.enter((long)service, true, simulated_machine::relatives::dependencies)) {
			return machine.trouble();
		}
		/* Started afresh meanwhile: the service is gone with its machine. */
		return machine.machine_id() == before ? 0 : ERROR_INVALID_HANDLE;
	}

	/* The handle behind `handle` if it is open on the machine as it is, or
	 * on the one this process forgot when a reading of its state failed: the
	 * call's enter then takes the machine up again, and asks anew. */
	static simulated_handle *manager(SC_HANDLE handle)
	{
		simulated_handle *found = machine.find_manager(handle);
		return found != nullptr && (machine.current(*found) || machine.forgotten()) ? found : nullptr;
	}
	static simulated_handle *service(SC_HANDLE handle)
	{
		simulated_handle *found = machine.find_service_handle(handle);
		return found != nullptr && (machine.current(*found) || machine.forgotten()) ? found : nullptr;
	}

	/* For a call that answers from its manager handle alone: a machine
	 * forgotten is taken up again first. False, with the call failed, when the
	 * handle is not open on the machine or the machine cannot be taken up. */
	static bool manager_taken_up(SC_HANDLE handle, machine_call *call)
	{
		if (manager(handle) == nullptr) {
			call->fail(ERROR_INVALID_HANDLE);
			return false;
		}
		if (machine.forgotten()) {
			if (!machine.enter(-1, false)) {
				call->fail(machine.trouble());
				return false;
			}
			if (manager(handle) == nullptr) {
				call->fail(ERROR_INVALID_HANDLE);
				return false;
			}
		}
		return true;
	}

	/* Ends a call that failed with `error`, with the status it filled if any. */
	BOOL fail(DWORD error, const SERVICE_STATUS *filled = nullptr)
	{
		/* What the call changed, a scripted reply taken say, is written
		 * too: when it cannot be, the call fails for that. */
		DWORD unwritten = machine.leave();
		return unwritten != 0 ? not_written(unwritten) : failed(error, filled);
	}

	/* Ends a call whose changes could not be written: the caller must not
	 * see them, in the record either. */
	BOOL not_written(DWORD error)
	{
		if (record_ != nullptr) {
			std::memset(record_, 0, sizeof *record_);
		}
		return failed(error, nullptr);
	}

	BOOL failed(DWORD error, const SERVICE_STATUS *filled)
	{
		last_error = error;
		if (machine.tracing()) {
			machine.trace(line_ + " -> 0 error=" + std::to_string(error) + (filled ? status_text(*filled) : ""));
		}
		return FALSE;
	}

	BOOL succeed()
	{
		return succeeded([] { return std::string(); });
	}

	BOOL succeed(const SERVICE_STATUS &status)
	{
		return succeeded([&] { return status_text(status); });
	}

	BOOL succeed(const char *name)
	{
		return succeeded([&] { return " " + quoted(name); });
	}

	/* Answers with the service's next scripted status reply, if one is left. */
	bool answer_from_script(size_t service, scripted_operation operation, SERVICE_STATUS *status, BOOL *result)
	{
		scripted_reply reply;
		if (!machine.next_reply(service, operation, &reply)) {
			return false;
		}
		pass_time(reply.advance_ms);
		simulated_machine::fill(reply, status);
		*result = reply.error != 0 ? fail(reply.error, status) : succeed(*status);
		return true;
	}

	/* Writes the line as described, for calls that report nothing; returns
	 * what leave() does. */
	DWORD trace_as_is()
	{
		DWORD unwritten = machine.leave();
		if (machine.tracing()) {
			machine.trace(line_);
		}
		return unwritten;
	}

	SC_HANDLE succeed(SC_HANDLE handle)
	{
		if (DWORD unwritten = machine.leave()) {
			/* Nobody was given it. */
			machine.close_handle(machine.find_handle(handle));
			not_written(unwritten);
			return nullptr;
		}
		if (machine.tracing()) {
			machine.trace(line_ + " -> " + simulated_machine::handle_name(handle));
		}
		return handle;
	}

private:
	/* Ends a call that succeeded once its changes are written; what follows
	 * " -> 1" in the trace is made only when a trace is kept. */
	template <typename describe_result>
	BOOL succeeded(describe_result describe)
	{
		if (DWORD unwritten = machine.leave()) {
			return not_written(unwritten);
		}
		if (machine.tracing()) {
			machine.trace(line_ + " -> 1" + describe());
		}
		return TRUE;
	}

	std::unique_lock<std::mutex> guard_;
	std::string line_;
	milliseconds sleep_ms_ = 0;
	SERVICE_STATUS *record_ = nullptr;
};

/* Key and display translations run the same way, narrow or wide: `name` is
 * the UTF-8 form of the name asked for (null when the W call's has none, or
 * when none was given), and `copy` puts the answer into the caller's buffer
 * and tells its length in the call's characters. */
template <typename answer_copy>
BOOL translate_name(const char *operation, SC_HANDLE manager, bool name_given, const char *name, LPDWORD size,
                    bool to_key, answer_copy copy)
{
	machine_call call;
	call.describe([&] {
		return std::string(operation) + " " + simulated_machine::handle_name(manager) + " " + quoted(name) +
		       " size=" + (size ? std::to_string(*size) : std::string("(null)"));
	});
	if (!machine_call::manager_taken_up(manager, &call)) {
		return FALSE;
	}
	if (!name_given || size == nullptr) {
		return call.fail(87);
	}
	long index = name != nullptr ? machine.find_service(name, to_key) : -1;
	if (index < 0) {
		return call.fail(ERROR_SERVICE_DOES_NOT_EXIST);
	}
	const std::string &answer = to_key ? machine.definition(index).key : machine.definition(index).display;
	if (!copy(answer, size)) {
		return call.fail(ERROR_INSUFFICIENT_BUFFER);
	}
	return call.succeed(answer.c_str());
}

BOOL translate_narrow(const char *operation, SC_HANDLE manager, LPCSTR name, LPSTR buffer, LPDWORD size,
                      bool to_key)
{
	return translate_name(operation, manager, name != nullptr, name, size, to_key, [&](const std::string &answer, LPDWORD size) {
		bool fits = buffer != nullptr && answer.size() + 1 <= *size;
		if (fits) {
			std::memcpy(buffer, answer.c_str(), answer.size() + 1);
		}
		*size = (DWORD)answer.size();
		return fits;
	});
}

BOOL translate_wide(const char *operation, SC_HANDLE manager, LPCWSTR name, LPWSTR buffer, LPDWORD size,
                    bool to_key)
{
	std::string narrow;
	bool named = narrow_name(name, &narrow);
	return translate_name(operation, manager, name != nullptr, named ? narrow.c_str() : nullptr, size, to_key,
	                      [&](const std::string &answer, LPDWORD size) {
		std::u16string wide;
		if (std::all_of(answer.begin(), answer.end(), [](char c) { return (unsigned char)c < 0x80; })) {
			bool fits = buffer != nullptr && answer.size() + 1 <= *size;
			if (fits) {
				std::copy(answer.c_str(), answer.c_str() + answer.size() + 1, buffer);
			}
			*size = (DWORD)answer.size();
			return fits;
		}
		wide_from_utf8(answer.data(), answer.size(), &wide);
		bool fits = buffer != nullptr && wide.size() + 1 <= *size;
		if (fits) {
			std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
		}
		*size = (DWORD)wide.size();
		return fits;
	});
}

/* The line of the bad database or state that fails this connection, for
 * connect() to print once the lock is let go. */
void keep_connection_trouble()
{
	if (!machine.last_report().empty()) {
		connection_trouble_line = machine.last_report() + "\n";
	}
}

SC_HANDLE open_manager(const char *operation, DWORD desired_access)
{
	machine_call call;
	call.describe([&] { return operation + std::string(" access=") + hex(desired_access); });
	if (!machine.enter_manager()) {
		keep_connection_trouble();
		call.fail(machine.trouble());
		return nullptr;
	}
	if (machine.invalid()) {
		keep_connection_trouble();
		call.fail(ERROR_INVALID_DATA);
		return nullptr;
	}
	if (machine.manager_error() != 0) {
		call.fail(machine.manager_error());
		return nullptr;
	}
	/* What the SCM's own security grants every authenticated user. */
	const DWORD user_rights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
	if (!machine.caller_is_administrator() && (desired_access & ~user_rights) != 0) {
		call.fail(ERROR_ACCESS_DENIED);
		return nullptr;
	}
	return call.succeed(machine.new_handle(true, 0, desired_access));
}

SC_HANDLE open_service(const char *operation, SC_HANDLE manager, LPCSTR key_name, DWORD desired_access)
{
	machine_call call;
	call.describe([&] {
		return operation + (" " + simulated_machine::handle_name(manager)) + " " + quoted(key_name) +
		       " access=" + hex(desired_access);
	});
	if (!machine_call::manager_taken_up(manager, &call)) {
		return nullptr;
	}
	long index = key_name != nullptr ? machine.find_service(key_name, false) : -1;
	if (index < 0) {
		call.fail(ERROR_SERVICE_DOES_NOT_EXIST);
		return nullptr;
	}
	/* Only a scripted answer needs the live state: it is taken once for the machine. */
	if (machine.definition((size_t)index).scripts(SCRIPTED_OPEN)) {
		if (!machine.enter(index, true)) {
			call.fail(machine.trouble());
			return nullptr;
		}
		if (machine_call::manager(manager) == nullptr) {
			call.fail(ERROR_INVALID_HANDLE);
			return nullptr;
		}
	}
	scripted_reply reply;
	if (machine.next_reply((size_t)index, SCRIPTED_OPEN, &reply)) {
		call.pass_time(reply.advance_ms);
		if (reply.error != 0) {
			call.fail(reply.error);
			return nullptr;
		}
	}
	const service_definition &definition = machine.definition(index);
	/* A service's default security: what every authenticated user may do. */
	const DWORD user_rights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
	                          SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;
	DWORD granted = machine.caller_is_administrator() ? ~(DWORD)0 : user_rights | definition.allowed_rights;
	if ((desired_access & (definition.denied_rights | ~granted)) != 0) {
		call.fail(ERROR_ACCESS_DENIED);
		return nullptr;
	}
	return call.succeed(machine.new_handle(false, (size_t)index, desired_access));
}

/*
 * Starts, deepest first, the services that `service` depends on and that do
 * not run, each by its own start behaviour, and waits until each runs.
 * Returns 0, or the error that the start of `service` fails with.
 */
/* Whether every service that `service` depends on runs now. */
bool dependencies_run(size_t service)
{
	for (uint32_t dependency : machine.definition(service).dependencies) {
		machine.settle(dependency);
		if (machine.status(dependency).state != SERVICE_RUNNING) {
			return false;
		}
	}
	return true;
}

DWORD start_dependencies(machine_call &call, size_t service)
{
	std::vector<uint32_t> order;
	machine.dependency_order(service, &order);
	bool let_go = false;
	for (uint32_t dependency : order) {
		/* Each comes once in the order: only this round can have started it. */
		bool started_here = false;
		for (;;) {
			machine.settle(dependency);
			const service_status &status = machine.status(dependency);
			if (status.state == SERVICE_RUNNING) {
				break;
			}
			if (status.state == SERVICE_STOPPED && !started_here) {
				if (machine.definition(dependency).disabled) {
					return ERROR_SERVICE_DEPENDENCY_FAIL;
				}
				/* A scripted answer, error or not, leaves it stopped. */
				scripted_reply reply;
				if (machine.next_reply(dependency, SCRIPTED_START, &reply)) {
					call.pass_time(reply.advance_ms);
					return ERROR_SERVICE_DEPENDENCY_FAIL;
				}
				/* Its own dependencies came earlier in the order, but another
				 * caller may have stopped one while the lock was let go. */
				if (let_go && !dependencies_run(dependency)) {
					return ERROR_SERVICE_DEPENDENCY_FAIL;
				}
				machine.begin(dependency, transition_kind::start, SERVICE_START_PENDING);
				started_here = true;
				continue;
			}
			/* A start or stop under way is waited out; any other state,
			 * or a start of ours that ended elsewhere than running, fails. */
			bool under_way = status.under_way != transition_kind::none &&
			                 (status.state == SERVICE_START_PENDING || status.state == SERVICE_STOP_PENDING);
			if (!under_way) {
				return ERROR_SERVICE_DEPENDENCY_FAIL;
			}
			DWORD error = call.wait(machine.time_left(dependency) + (machine.virtual_clock() ? 0 : 1), service);
			if (error != 0) {
				return error;
			}
			let_go = let_go || !machine.virtual_clock();
		}
	}
	/* While the lock was let go, another caller may have stopped one that
	 * already ran: the service starts only on what runs now. */
	if (let_go) {
		for (uint32_t dependency : order) {
			machine.settle(dependency);
			if (machine.status(dependency).state != SERVICE_RUNNING) {
				return ERROR_SERVICE_DEPENDENCY_FAIL;
			}
		}
	}
	return 0;
}

BOOL start_service(const char *operation, SC_HANDLE service_handle, DWORD argument_count)
{
	machine_call call;
	call.describe([&] {
		return operation + (" " + simulated_machine::handle_name(service_handle)) +
		       " args=" + std::to_string(argument_count);
	});
	simulated_handle *handle = machine_call::service(service_handle);
	if (handle == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	size_t service = handle->service;
	if (!machine.enter((long)service, true, simulated_machine::relatives::dependencies)) {
		return call.fail(machine.trouble());
	}
	if (machine_call::service(service_handle) == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	scripted_reply reply;
	if (machine.next_reply(service, SCRIPTED_START, &reply)) {
		call.pass_time(reply.advance_ms);
		return reply.error != 0 ? call.fail(reply.error) : call.succeed();
	}
	if ((handle->access & SERVICE_START) == 0) {
		return call.fail(ERROR_ACCESS_DENIED);
	}
	machine.settle(service);
	if (machine.status(service).state != SERVICE_STOPPED) {
		return call.fail(ERROR_SERVICE_ALREADY_RUNNING);
	}
	if (machine.definition(service).disabled) {
		return call.fail(ERROR_SERVICE_DISABLED);
	}
	if (!machine.definition(service).dependencies.empty()) {
		DWORD error = start_dependencies(call, service);
		if (error != 0) {
			return call.fail(error);
		}
		/* On the real clock others could act while the dependencies started. */
		machine.settle(service);
		if (machine.status(service).state != SERVICE_STOPPED) {
			return call.fail(ERROR_SERVICE_ALREADY_RUNNING);
		}
	}
	machine.begin(service, transition_kind::start, SERVICE_START_PENDING);
	return call.succeed();
}

BOOL query_status(SC_HANDLE service_handle, LPSERVICE_STATUS status)
{
	machine_call call;
	call.describe([&] { return "QueryServiceStatus " + simulated_machine::handle_name(service_handle); });
	simulated_handle *handle = machine_call::service(service_handle);
	if (handle == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	if (status == nullptr) {
		return call.fail(87);
	}
	call.fills(status);
	size_t service = handle->service;
	if (!machine.enter((long)service, machine.definition(service).scripts(SCRIPTED_QUERY))) {
		return call.fail(machine.trouble());
	}
	if (machine_call::service(service_handle) == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	BOOL scripted;
	if (call.answer_from_script(service, SCRIPTED_QUERY, status, &scripted)) {
		return scripted;
	}
	if ((handle->access & SERVICE_QUERY_STATUS) == 0) {
		return call.fail(ERROR_ACCESS_DENIED);
	}
	machine.settle(service);
	machine.fill(service, status);
	return call.succeed(*status);
}

BOOL control_service(SC_HANDLE service_handle, DWORD control, LPSERVICE_STATUS status)
{
	machine_call call;
	call.describe([&] {
		return "ControlService " + simulated_machine::handle_name(service_handle) +
		       " control=" + std::to_string(control);
	});
	simulated_handle *handle = machine_call::service(service_handle);
	if (handle == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	if (status == nullptr) {
		return call.fail(87);
	}
	call.fills(status);
	size_t service = handle->service;
	bool stop = control == SERVICE_CONTROL_STOP;
	if (!machine.enter((long)service, stop || machine.definition(service).scripts(SCRIPTED_CONTROL),
	                   stop ? simulated_machine::relatives::dependents : simulated_machine::relatives::none)) {
		return call.fail(machine.trouble());
	}
	if (machine_call::service(service_handle) == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	BOOL scripted;
	if (call.answer_from_script(service, SCRIPTED_CONTROL, status, &scripted)) {
		return scripted;
	}

	/* As on Windows, a refusal for the service's state still reports it. */
	machine.settle(service);
	const service_status &current = machine.status(service);
	if (stop) {
		if ((handle->access & SERVICE_STOP) == 0) {
			return call.fail(ERROR_ACCESS_DENIED);
		}
		machine.fill(service, status);
		if (current.state == SERVICE_STOPPED) {
			return call.fail(ERROR_SERVICE_NOT_ACTIVE, status);
		}
		if (current.state == SERVICE_START_PENDING || current.state == SERVICE_STOP_PENDING) {
			return call.fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, status);
		}
		if (machine.definition(service).refuses_stop) {
			return call.fail(ERROR_INVALID_SERVICE_CONTROL, status);
		}
		if (!machine.definition(service).dependents.empty()) {
			std::vector<uint32_t> dependents;
			machine.dependents_of(service, &dependents);
			for (uint32_t dependent : dependents) {
				machine.settle(dependent);
				if (machine.status(dependent).state != SERVICE_STOPPED) {
					return call.fail(ERROR_DEPENDENT_SERVICES_RUNNING, status);
				}
			}
		}
		machine.begin(service, transition_kind::stop, SERVICE_STOP_PENDING);
	} else if (control == SERVICE_CONTROL_INTERROGATE) {
		if ((handle->access & SERVICE_INTERROGATE) == 0) {
			return call.fail(ERROR_ACCESS_DENIED);
		}
		machine.fill(service, status);
		if (current.state == SERVICE_STOPPED) {
			return call.fail(ERROR_SERVICE_NOT_ACTIVE, status);
		}
	} else {
		machine.fill(service, status);
		return call.fail(ERROR_INVALID_SERVICE_CONTROL, status);
	}
	machine.fill(service, status);
	return call.succeed(*status);
}

BOOL close_handle(SC_HANDLE handle)
{
	machine_call call;
	call.describe([&] { return "CloseServiceHandle " + simulated_machine::handle_name(handle); });
	simulated_handle *found = machine.find_handle(handle);
	if (found == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	machine.close_handle(found);
	return call.succeed();
}

/* The system's text for `message_id` in a buffer that the call allocates,
 * as FormatMessage gives it with exactly these two flags. */
DWORD format_message(DWORD flags, DWORD message_id, void **buffer, bool wide)
{
	allocation_fault_if_asked();
	const DWORD supported = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
	if ((flags & supported) != supported || buffer == nullptr) {
		last_error = 87;
		return 0;
	}
	const char *known = simulated::system_text(message_id);
	if (known == nullptr) {
		last_error = ERROR_MR_MID_NOT_FOUND;
		return 0;
	}
	size_t length = std::strlen(known);
	std::u16string converted;
	if (wide) {
		wide_from_utf8(known, length, &converted);
		length = converted.size();
	}
	size_t unit = wide ? sizeof(WCHAR) : 1;
	void *text = LocalAlloc(LMEM_FIXED, (length + 1) * unit);
	if (text == nullptr) {
		last_error = ERROR_NOT_ENOUGH_MEMORY;
		return 0;
	}
	std::memcpy(text, wide ? (const void *)converted.c_str() : (const void *)known, (length + 1) * unit);
	*buffer = text;
	return (DWORD)length;
}

} // namespace

namespace {

SC_HANDLE connect(const char *operation, DWORD desired_access)
{
	connection_trouble_line.clear();
	SC_HANDLE manager =
	        win32_call(operation, (SC_HANDLE) nullptr, [&] { return open_manager(operation, desired_access); });
	/* The standard error of a web request goes to a log at best: the
	 * script's own output says why. Not under the machine's lock, which
	 * output that ends the request would never let go. */
	if (!connection_trouble_line.empty()) {
		service_output(connection_trouble_line.c_str());
	}
	return manager;
}

} // namespace

SC_HANDLE OpenSCManagerA(LPCSTR, LPCSTR, DWORD desired_access)
{
	return connect("OpenSCManagerA", desired_access);
}

SC_HANDLE OpenSCManagerW(LPCWSTR, LPCWSTR, DWORD desired_access)
{
	return connect("OpenSCManagerW", desired_access);
}

BOOL GetServiceKeyNameA(SC_HANDLE manager, LPCSTR display_name, LPSTR key_name, LPDWORD size)
{
	return win32_call("GetServiceKeyNameA", FALSE, [&] {
		return translate_narrow("GetServiceKeyNameA", manager, display_name, key_name, size, true);
	});
}

BOOL GetServiceDisplayNameA(SC_HANDLE manager, LPCSTR key_name, LPSTR display_name, LPDWORD size)
{
	return win32_call("GetServiceDisplayNameA", FALSE, [&] {
		return translate_narrow("GetServiceDisplayNameA", manager, key_name, display_name, size, false);
	});
}

BOOL GetServiceKeyNameW(SC_HANDLE manager, LPCWSTR display_name, LPWSTR key_name, LPDWORD size)
{
	return win32_call("GetServiceKeyNameW", FALSE, [&] {
		return translate_wide("GetServiceKeyNameW", manager, display_name, key_name, size, true);
	});
}

BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR key_name, LPWSTR display_name, LPDWORD size)
{
	return win32_call("GetServiceDisplayNameW", FALSE, [&] {
		return translate_wide("GetServiceDisplayNameW", manager, key_name, display_name, size, false);
	});
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR key_name, DWORD desired_access)
{
	return win32_call("OpenServiceA", (SC_HANDLE) nullptr,
	                  [&] { return open_service("OpenServiceA", manager, key_name, desired_access); });
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR key_name, DWORD desired_access)
{
	return win32_call("OpenServiceW", (SC_HANDLE) nullptr, [&] {
		std::string narrow;
		bool named = narrow_name(key_name, &narrow);
		return open_service("OpenServiceW", manager, named ? narrow.c_str() : nullptr, desired_access);
	});
}

BOOL StartServiceA(SC_HANDLE service, DWORD argument_count, LPCSTR *)
{
	return win32_call("StartServiceA", FALSE, [&] { return start_service("StartServiceA", service, argument_count); });
}

BOOL StartServiceW(SC_HANDLE service, DWORD argument_count, LPCWSTR *)
{
	return win32_call("StartServiceW", FALSE, [&] { return start_service("StartServiceW", service, argument_count); });
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
	return win32_call("QueryServiceStatus", FALSE, [&] { return query_status(service, status); });
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
	return win32_call("ControlService", FALSE, [&] { return control_service(service, control, status); });
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
	return win32_call("CloseServiceHandle", FALSE, [&] { return close_handle(handle); });
}

DWORD GetLastError(void)
{
	return last_error;
}

void SetLastError(DWORD code)
{
	last_error = code;
}

DWORD FormatMessageA(DWORD flags, const void *, DWORD message_id, DWORD, LPSTR buffer, DWORD, va_list *)
{
	return win32_call("FormatMessageA", (DWORD)0, [&] { return format_message(flags, message_id, (void **)buffer, false); });
}

DWORD FormatMessageW(DWORD flags, const void *, DWORD message_id, DWORD, LPWSTR buffer, DWORD, va_list *)
{
	return win32_call("FormatMessageW", (DWORD)0, [&] { return format_message(flags, message_id, (void **)buffer, true); });
}

int MultiByteToWideChar(UINT code_page, DWORD, LPCSTR text, int length, LPWSTR wide, int wide_size)
{
	return win32_call("MultiByteToWideChar", 0, [&] {
		if (code_page != CP_UTF8 || text == nullptr || length == 0 || wide_size < 0) {
			last_error = 87;
			return 0;
		}
		/* -1: the text and its zero. */
		size_t bytes = length < 0 ? std::strlen(text) + 1 : (size_t)length;
		std::u16string converted;
		if (!wide_from_utf8(text, bytes, &converted)) {
			last_error = ERROR_NO_UNICODE_TRANSLATION;
			return 0;
		}
		if (wide_size == 0) {
			return (int)converted.size();
		}
		if (converted.size() > (size_t)wide_size) {
			last_error = ERROR_INSUFFICIENT_BUFFER;
			return 0;
		}
		std::memcpy(wide, converted.data(), converted.size() * sizeof(WCHAR));
		return (int)converted.size();
	});
}

int WideCharToMultiByte(UINT code_page, DWORD, LPCWSTR wide, int length, LPSTR text, int size, LPCSTR,
                        BOOL *used_default)
{
	return win32_call("WideCharToMultiByte", 0, [&] {
		if (code_page != CP_UTF8 || wide == nullptr || length == 0 || size < 0 || used_default != nullptr) {
			last_error = 87;
			return 0;
		}
		size_t units = length < 0 ? wide_length(wide) + 1 : (size_t)length;
		std::string converted;
		if (!utf8_from_wide(wide, units, &converted)) {
			last_error = ERROR_NO_UNICODE_TRANSLATION;
			return 0;
		}
		if (size == 0) {
			return (int)converted.size();
		}
		if (converted.size() > (size_t)size) {
			last_error = ERROR_INSUFFICIENT_BUFFER;
			return 0;
		}
		std::memcpy(text, converted.data(), converted.size());
		return (int)converted.size();
	});
}

HLOCAL LocalAlloc(UINT, size_t bytes)
{
	return std::malloc(bytes == 0 ? 1 : bytes);
}

HLOCAL LocalFree(HLOCAL memory)
{
	std::free(memory);
	return nullptr;
}

namespace {

/* Sleep's call: traced, and the clock moved on. Gives back the real time
 * still to sleep, after the lock is let go. */
milliseconds sleep_call(DWORD milliseconds_to_sleep)
{
	machine_call call;
	call.describe([&] { return "Sleep " + std::to_string(milliseconds_to_sleep); });
	machine.routine_waits();
	bool entered = machine.enter_clock(true);
	if (entered || !machine.virtual_clock()) {
		call.pass_time(milliseconds_to_sleep);
	}
	/* A step that may have been written is not owed again. */
	DWORD unwritten = call.trace_as_is();
	if ((unwritten != 0 && unwritten != RPC_S_CALL_FAILED) || !entered) {
		machine.owe_time(milliseconds_to_sleep);
	}
	return call.take_sleep();
}

} // namespace

DWORD GetTickCount(void)
{
	/* The call cannot fail: out of memory, the clock reads as it last did. */
	static thread_local DWORD last_tick = 0;
	return win32_call("GetTickCount", last_tick, [&] {
		machine_call call;
		machine.enter_clock(false);
		return last_tick = machine.tick();
	});
}

void Sleep(DWORD milliseconds_to_sleep)
{
	milliseconds left = win32_call("Sleep", (milliseconds)0, [&] { return sleep_call(milliseconds_to_sleep); });
	std::this_thread::sleep_for(std::chrono::milliseconds(left));
}

void ReleaseStateBetweenCalls(void)
{
	std::lock_guard<std::mutex> guard(machine.lock_);
	machine.let_go_between_calls();
}

BOOL SleepWhile(DWORD milliseconds_to_sleep, DWORD slice_ms, bool (*go_on)(void))
{
	milliseconds left = win32_call("Sleep", (milliseconds)0, [&] { return sleep_call(milliseconds_to_sleep); });
	while (left != 0) {
		if (!go_on()) {
			return FALSE;
		}
		milliseconds slice = slice_ms != 0 && slice_ms < left ? slice_ms : left;
		std::this_thread::sleep_for(std::chrono::milliseconds(slice));
		left -= slice;
	}
	return TRUE;
}
