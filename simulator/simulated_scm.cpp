/*
 * The simulated Service Control Manager's Win32 face: the service and kernel
 * calls that the service routines make, with the error codes the real ones
 * give. Each call takes the machine's lock, brings the machine up to date
 * (from the state file, when the machine is shared), answers from the
 * database's script or from the model, writes back what it changed and then
 * its trace line. The last error code is each thread's own.
 */
#include "simulated_machine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace simulated;

namespace {

thread_local DWORD last_error = 0;

/* Holds the machine's lock for one call, with the machine loaded, and writes
 * the call's trace line. Lines are only made when a trace is kept. On the
 * real clock, time that the call lets pass is slept after the lock is let go. */
class machine_call {
public:
	machine_call() : guard_(machine.lock_) { machine.load_once(); }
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
		guard_.unlock();
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
		guard_.lock();
		if (!machine.enter((long)service, true, simulated_machine::relatives::dependencies)) {
			return machine.trouble();
		}
		/* Started afresh meanwhile: the service is gone with its machine. */
		return machine.machine_id() == before ? 0 : ERROR_INVALID_HANDLE;
	}

	/* The handle behind `handle` if it is open on the machine as it is. */
	static simulated_handle *manager(SC_HANDLE handle)
	{
		simulated_handle *found = machine.find_manager(handle);
		return found != nullptr && machine.current(*found) ? found : nullptr;
	}
	static simulated_handle *service(SC_HANDLE handle)
	{
		simulated_handle *found = machine.find_service_handle(handle);
		return found != nullptr && machine.current(*found) ? found : nullptr;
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

/* Key and display translations run the same way. */
BOOL translate_name(const char *operation, SC_HANDLE manager, LPCSTR name, LPSTR buffer, LPDWORD size, bool to_key)
{
	machine_call call;
	call.describe([&] {
		return std::string(operation) + " " + simulated_machine::handle_name(manager) + " " + quoted(name) +
		       " size=" + (size ? std::to_string(*size) : std::string("(null)"));
	});
	if (machine_call::manager(manager) == nullptr) {
		return call.fail(ERROR_INVALID_HANDLE);
	}
	if (name == nullptr || size == nullptr) {
		return call.fail(87);
	}
	long index = machine.find_service(name, to_key);
	if (index < 0) {
		return call.fail(ERROR_SERVICE_DOES_NOT_EXIST);
	}
	const std::string &answer = to_key ? machine.definition(index).key : machine.definition(index).display;
	if (buffer == nullptr || answer.size() + 1 > *size) {
		*size = (DWORD)answer.size();
		return call.fail(ERROR_INSUFFICIENT_BUFFER);
	}
	std::memcpy(buffer, answer.c_str(), answer.size() + 1);
	*size = (DWORD)answer.size();
	return call.succeed(answer.c_str());
}

} // namespace

SC_HANDLE OpenSCManagerA(LPCSTR, LPCSTR, DWORD desired_access)
{
	machine_call call;
	call.describe([&] { return "OpenSCManagerA access=" + hex(desired_access); });
	if (!machine.enter_manager()) {
		call.fail(machine.trouble());
		return nullptr;
	}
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
	if (machine_call::manager(manager) == nullptr) {
		call.fail(ERROR_INVALID_HANDLE);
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
	if ((desired_access & machine.definition(index).denied_rights) != 0) {
		call.fail(ERROR_ACCESS_DENIED);
		return nullptr;
	}
	return call.succeed(machine.new_handle(false, (size_t)index, desired_access));
}

namespace {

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

} // namespace

BOOL StartServiceA(SC_HANDLE service_handle, DWORD argument_count, LPCSTR *)
{
	machine_call call;
	call.describe([&] {
		return "StartServiceA " + simulated_machine::handle_name(service_handle) +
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

BOOL QueryServiceStatus(SC_HANDLE service_handle, LPSERVICE_STATUS status)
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

BOOL ControlService(SC_HANDLE service_handle, DWORD control, LPSERVICE_STATUS status)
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

BOOL CloseServiceHandle(SC_HANDLE handle)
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
	char *text = (char *)LocalAlloc(LMEM_FIXED, length + 1);
	if (text == nullptr) {
		last_error = 8;
		return 0;
	}
	std::memcpy(text, known, length + 1);
	*(char **)buffer = text;
	return (DWORD)length;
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

DWORD GetTickCount(void)
{
	machine_call call;
	machine.enter_clock(false);
	return machine.tick();
}

void Sleep(DWORD milliseconds_to_sleep)
{
	machine_call call;
	call.describe([&] { return "Sleep " + std::to_string(milliseconds_to_sleep); });
	bool entered = machine.enter_clock(true);
	if (entered || !machine.virtual_clock()) {
		call.pass_time(milliseconds_to_sleep);
	}
	/* A step that may have been written is not owed again. */
	DWORD unwritten = call.trace_as_is();
	if ((unwritten != 0 && unwritten != RPC_S_CALL_FAILED) || !entered) {
		machine.owe_time(milliseconds_to_sleep);
	}
}
