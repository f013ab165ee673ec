/*
 * The simulated machine: its services and how their starts and stops run
 * over time, the clock, and the open handles. Either the process's own,
 * read from its database at the first call and kept in memory from then on,
 * or shared with other processes through a state file (simulated_shared.cpp).
 */
#include "simulated_machine.h"

#include "../service/service_control.h"

#include <cstdlib>
#include <cstring>

namespace simulated {

simulated_machine machine;

std::string environment(const char *name)
{
	char *value = nullptr;
	if (!service_environment(name, &value)) {
		throw std::bad_alloc();
	}
	std::string text = value != nullptr ? value : "";
	std::free(value);
	return text;
}

namespace {

/* Handles the calling thread opened and has not closed: a routine under way. */
thread_local long handles_of_thread = 0;

/* At the library's loading, when no memory is left: as if unset. */
std::string environment_at_load(const char *name)
{
	try {
		return environment(name);
	} catch (const std::bad_alloc &) {
		return "";
	}
}

unsigned char folded(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c;
}

/* FNV-1a over the bytes with ASCII letters in lower case. */
uint32_t folded_hash(const char *name, size_t length)
{
	uint32_t hash = 2166136261u;
	for (size_t i = 0; i < length; i++) {
		hash ^= folded((unsigned char)name[i]);
		hash *= 16777619u;
	}
	return hash;
}

bool equal_ignoring_ascii_case(const std::string &left, const char *right, size_t length)
{
	if (left.size() != length) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		if (folded((unsigned char)left[i]) != folded((unsigned char)right[i])) {
			return false;
		}
	}
	return true;
}

} // namespace

long name_index::find(const std::vector<service_definition> &services, const char *name, size_t length) const
{
	return find(services, name, length, folded_hash(name, length));
}

long name_index::find(const std::vector<service_definition> &services, const char *name, size_t length,
                      uint32_t hash) const
{
	if (slots_.empty()) {
		return -1;
	}
	size_t mask = slots_.size() - 1;
	for (size_t at = hash & mask;; at = (at + 1) & mask) {
		const slot &entry = slots_[at];
		if (entry.index == free_slot) {
			return -1;
		}
		if (entry.hash == hash && equal_ignoring_ascii_case(services[entry.index].*name_, name, length)) {
			return (long)entry.index;
		}
	}
}

uint32_t name_index::hash_of(const char *name, size_t length)
{
	return folded_hash(name, length);
}

void name_index::fetch(uint32_t hash) const
{
#if defined(__GNUC__)
	if (!slots_.empty()) {
		__builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
	}
#else
	(void)hash;
#endif
}

long name_index::add_all(const std::vector<service_definition> &services)
{
	size_t first = used_;
	size_t slots = slots_.empty() ? 16 : slots_.size();
	/* At most half full, so that a search soon meets a free slot. */
	while (slots < 2 * services.size()) {
		slots *= 2;
	}
	if (slots != slots_.size()) {
		resize(slots);
	}
	std::vector<uint32_t> hashes(services.size() - first);
	for (size_t i = first; i < services.size(); i++) {
		const std::string &name = services[i].*name_;
		hashes[i - first] = folded_hash(name.data(), name.size());
	}
	/* Each slot is fetched a few names ahead of its turn. */
	const size_t ahead = 16;
	for (size_t i = first; i < services.size(); i++) {
		if (i - first + ahead < hashes.size()) {
			fetch(hashes[i - first + ahead]);
		}
		if (add(services, (uint32_t)i, hashes[i - first]) >= 0) {
			return (long)i;
		}
	}
	return -1;
}

long name_index::add(const std::vector<service_definition> &services, uint32_t index, uint32_t hash)
{
	const std::string &name = services[index].*name_;
	size_t mask = slots_.size() - 1;
	size_t at = hash & mask;
	/* One walk both looks for the name and finds the free slot for it. */
	for (; slots_[at].index != free_slot; at = (at + 1) & mask) {
		const slot &entry = slots_[at];
		if (entry.hash == hash && equal_ignoring_ascii_case(services[entry.index].*name_, name.data(), name.size())) {
			return (long)entry.index;
		}
	}
	slots_[at] = slot{hash, index};
	used_++;
	return -1;
}

void name_index::resize(size_t slots)
{
	std::vector<slot> old(slots, slot{0, free_slot});
	old.swap(slots_);
	for (const slot &entry : old) {
		if (entry.index != free_slot) {
			place(entry);
		}
	}
}

void name_index::place(slot entry)
{
	size_t mask = slots_.size() - 1;
	size_t at = entry.hash & mask;
	while (slots_[at].index != free_slot) {
		at = (at + 1) & mask;
	}
	slots_[at] = entry;
}

simulated_machine::simulated_machine() : store_(sizeof(service_status), state_size_limit)
{
	/* Read now: the environment may be gone by the time we unload. The
	 * others are named too, so that a trace written then, by a process
	 * that made no call, is not written into one of them. */
	trace_.use_path(environment_at_load("TALVO_SCM_TRACE").c_str());
	state_name_.take(environment_at_load("TALVO_SCM_STATE"));
	database_name_.take(environment_at_load("TALVO_SCM_DATABASE"));
}

simulated_machine::~simulated_machine()
{
	/* The library is being unloaded: say how many handles were left. */
	std::lock_guard<std::mutex> guard(lock_);
	trace("exit open_handles=" + std::to_string(open_handles_.size()));
}

void simulated_machine::load_once()
{
	if (loaded_) {
		return;
	}
	loaded_ = true;
	loaded_at_ = std::chrono::steady_clock::now();
	trace_.use_path(environment("TALVO_SCM_TRACE").c_str());
	trace_.resolve();

	std::string state = environment("TALVO_SCM_STATE");
	if (!state.empty()) {
		/* The database is read when the state is made, by whichever process. */
		shared_ = true;
		state_name_.take(state);
		store_.use_path(state_name_.resolved());
		return;
	}
	std::string source = database_source();
	try {
		database contents;
		read_database(database_text(source), &contents);
		install(std::move(contents));
	} catch (const database_error &error) {
		reject_database(source, error.reason);
	} catch (const std::exception &error) {
		/* Nothing that goes wrong here may reach the engine. */
		reject_database(source, error.what());
	}
	if (invalid_) {
		definitions_.clear();
		statuses_.clear();
		keys_ = name_index(&service_definition::key);
		displays_ = name_index(&service_definition::display);
		virtual_clock_ = false;
		start_tick_ = 0;
		administrator_ = true;
	}
}

std::string simulated_machine::database_source()
{
	return environment("TALVO_SCM_DATABASE");
}

std::string simulated_machine::database_text(const std::string &source)
{
	/* The host is asked now, when the database is read, whether the file
	 * may be opened: until then the script may still choose it with putenv(). */
	if (source.empty()) {
		return default_database;
	}
	database_name_.take(source);
	return read_database_file(database_name_.resolved().c_str());
}

void simulated_machine::install(database &&contents)
{
	virtual_clock_ = contents.virtual_clock;
	start_tick_ = contents.start_tick;
	manager_error_ = contents.manager_error;
	administrator_ = contents.administrator;
	definitions_ = std::move(contents.definitions);
	statuses_ = std::move(contents.statuses);
	keys_ = std::move(contents.keys);
	displays_ = std::move(contents.displays);
	visited_.assign(definitions_.size(), 0);
	visit_ = 0;
}

void simulated_machine::reject_database(const std::string &source, const std::string &reason)
{
	invalid_ = true;
	report(database_trouble(source, reason));
}

std::string simulated_machine::database_trouble(const std::string &source, const std::string &reason)
{
	return "talvo: service database " + (source.empty() ? std::string("(built-in)") : source) + ": " + reason;
}

std::string simulated_machine::state_trouble(const std::string &reason) const
{
	return "talvo: service state " + state_name_.given() + ": " + reason;
}

void simulated_machine::report(const std::string &line)
{
	/* A shared machine tries again at each call: one line per new trouble. */
	if (line != last_report_) {
		last_report_ = line;
		std::fprintf(stderr, "%s\n", line.c_str());
	}
}

milliseconds simulated_machine::now() const
{
	if (virtual_clock_) {
		return virtual_ms_;
	}
	/* Before a state is taken up there is no machine's time: the clock
	 * counts from the load, as on a machine of the process's own. */
	if (shared_ && created_unix_ms_ != 0) {
		/* The machine's own time: it runs on while no process does. A wall
		 * clock set back before the machine was made would hold its time
		 * still, and a wait on a pending service would never end: the
		 * process's own clock counts then. */
		uint64_t wall = unix_ms();
		if (wall >= created_unix_ms_) {
			return wall - created_unix_ms_;
		}
	}
	return (milliseconds)std::chrono::duration_cast<std::chrono::milliseconds>(
	           std::chrono::steady_clock::now() - loaded_at_)
	    .count();
}

milliseconds simulated_machine::pass_time(milliseconds ms)
{
	if (virtual_clock_) {
		virtual_ms_ += ms;
		clock_changed_ = clock_changed_ || ms != 0;
		return 0;
	}
	return ms;
}

SC_HANDLE simulated_machine::new_handle(bool is_manager, size_t service, DWORD access)
{
	simulated_handle handle;
	handle.is_manager = is_manager;
	handle.service = service;
	handle.access = access;
	handle.machine_id = machine_id_;
	handle.number = ++handles_made_;
	open_handles_.push_back(handle);
	handles_of_thread++;
	return (SC_HANDLE)handle.number;
}

void simulated_machine::close_handle(simulated_handle *handle)
{
	*handle = open_handles_.back();
	open_handles_.pop_back();
	handles_of_thread--;
	if (handles_of_thread <= 0) {
		/* The routine is over: the next one compares the name anew. */
		routine_waits();
	}
}

bool simulated_machine::holds_lock() const
{
	return virtual_clock_ && handles_of_thread > 0;
}

std::string simulated_machine::handle_name(SC_HANDLE handle)
{
	return handle == nullptr ? "0" : "H" + std::to_string((uintptr_t)handle);
}

simulated_handle *simulated_machine::find_handle(SC_HANDLE handle)
{
	for (simulated_handle &open : open_handles_) {
		if (open.number == (uintptr_t)handle) {
			return &open;
		}
	}
	return nullptr;
}

simulated_handle *simulated_machine::find_manager(SC_HANDLE handle)
{
	simulated_handle *found = find_handle(handle);
	return found != nullptr && found->is_manager ? found : nullptr;
}

simulated_handle *simulated_machine::find_service_handle(SC_HANDLE handle)
{
	simulated_handle *found = find_handle(handle);
	return found != nullptr && !found->is_manager ? found : nullptr;
}

long simulated_machine::find_service(const char *name, bool by_display) const
{
	return (by_display ? displays_ : keys_).find(definitions_, name, std::strlen(name));
}

void simulated_machine::settle(size_t index)
{
	service_status &service = statuses_[index];
	if (service.under_way == transition_kind::none) {
		return;
	}
	const service_definition &definition = definitions_[index];
	const transition &active = service.under_way == transition_kind::start ? definition.start : definition.stop;
	milliseconds elapsed = now() - service.active_since;
	if (elapsed >= active.pending_ms) {
		service.state = active.then;
		service.check_point = 0;
		service.wait_hint = 0;
		service.under_way = transition_kind::none;
	} else if (active.step_ms != 0) {
		service.check_point = (DWORD)(1 + elapsed / active.step_ms);
	}
}

milliseconds simulated_machine::time_left(size_t index) const
{
	const service_status &service = statuses_[index];
	if (service.under_way == transition_kind::none) {
		return 0;
	}
	const transition &active =
	    service.under_way == transition_kind::start ? definitions_[index].start : definitions_[index].stop;
	milliseconds elapsed = now() - service.active_since;
	return elapsed >= active.pending_ms ? 0 : active.pending_ms - elapsed;
}

void simulated_machine::begin(size_t index, transition_kind change, DWORD pending_state)
{
	service_status &service = statuses_[index];
	const service_definition &definition = definitions_[index];
	service.state = pending_state;
	service.check_point = 1;
	service.wait_hint = change == transition_kind::start ? definition.start.wait_hint : definition.stop.wait_hint;
	service.under_way = change;
	service.active_since = now();
	settle(index);
	changed(index);
}

void simulated_machine::changed(size_t index)
{
	if (shared_) {
		changed_.push_back((uint32_t)index);
	}
}

void simulated_machine::closure(size_t index, bool dependencies, std::vector<uint32_t> *out)
{
	out->clear();
	if (++visit_ == 0) {
		/* The marks wrapped: start them afresh. */
		std::fill(visited_.begin(), visited_.end(), 0);
		visit_ = 1;
	}
	/* Depth first without recursion, each service put out after all it
	 * leads to: for dependencies, the order in which they must start. */
	std::vector<std::pair<uint32_t, size_t>> path;
	visited_[index] = visit_;
	path.emplace_back((uint32_t)index, 0);
	while (!path.empty()) {
		uint32_t at = path.back().first;
		const std::vector<uint32_t> &next =
		    dependencies ? definitions_[at].dependencies : definitions_[at].dependents;
		if (path.back().second < next.size()) {
			uint32_t to = next[path.back().second++];
			if (visited_[to] != visit_) {
				visited_[to] = visit_;
				path.emplace_back(to, 0);
			}
			continue;
		}
		path.pop_back();
		if (at != index) {
			out->push_back(at);
		}
	}
}

void simulated_machine::dependency_order(size_t index, std::vector<uint32_t> *out)
{
	closure(index, true, out);
}

void simulated_machine::dependents_of(size_t index, std::vector<uint32_t> *out)
{
	closure(index, false, out);
}

void simulated_machine::fill(size_t index, SERVICE_STATUS *status) const
{
	const service_status &service = statuses_[index];
	std::memset(status, 0, sizeof *status);
	status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
	status->dwCurrentState = service.state;
	status->dwControlsAccepted = service.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
	status->dwCheckPoint = service.check_point;
	status->dwWaitHint = service.wait_hint;
}

void simulated_machine::fill(const scripted_reply &reply, SERVICE_STATUS *status)
{
	std::memset(status, 0, sizeof *status);
	status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
	status->dwCurrentState = reply.state;
	status->dwCheckPoint = reply.check_point;
	status->dwWaitHint = reply.wait_hint;
}

bool simulated_machine::next_reply(size_t index, scripted_operation operation, scripted_reply *reply)
{
	const service_script *script = definitions_[index].script.get();
	if (script == nullptr) {
		return false;
	}
	const std::vector<scripted_reply> &replies = script->replies[operation];
	uint32_t &taken = statuses_[index].replies_taken[operation];
	if (taken >= replies.size()) {
		return false;
	}
	*reply = replies[taken++];
	changed(index);
	return true;
}

} // namespace simulated
