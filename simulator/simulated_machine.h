/*
 * The simulated machine behind the Win32 face of simulated_scm.cpp: its
 * services and their transitions, the clock, the handles, and the pieces the
 * other simulator files provide (database reader, trace, system texts).
 * Only the simulator's own files include this header.
 */
#ifndef TALVO_SIMULATED_MACHINE_H
#define TALVO_SIMULATED_MACHINE_H

#include "simulated_scm.h"
#include "simulated_state.h"
#include "../service/service_control.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace simulated {

using milliseconds = uint64_t;

/* Operations whose answers a database may script. */
enum scripted_operation {
	SCRIPTED_START,
	SCRIPTED_QUERY,
	SCRIPTED_CONTROL,
	SCRIPTED_OPEN,
	SCRIPTED_OPERATION_COUNT
};

struct scripted_reply {
	DWORD error = 0;
	DWORD state = 0;
	DWORD check_point = 0;
	DWORD wait_hint = 0;
	milliseconds advance_ms = 0;
};

/* What an accepted start or stop does to the service over time. */
struct transition {
	milliseconds pending_ms = 0;
	milliseconds step_ms = 0;
	DWORD wait_hint = 0;
	DWORD then = SERVICE_RUNNING;
};

/* A service's scripted answers, per operation, in the order calls take them. */
struct service_script {
	std::vector<scripted_reply> replies[SCRIPTED_OPERATION_COUNT];
};

/* What the database says of a service. It never changes once loaded. */
struct service_definition {
	std::string key;
	std::string display;
	DWORD denied_rights = 0;
	/* Rights its security grants a caller who is not an administrator,
	 * beyond what every authenticated user has. */
	DWORD allowed_rights = 0;
	transition start;
	transition stop;
	/* start_type "disabled": StartServiceA refuses. */
	bool disabled = false;
	/* accepts_stop false: a running service refuses the stop control. */
	bool refuses_stop = false;
	/* Only services that script something have one. */
	std::unique_ptr<const service_script> script;
	/* Indices of the services this one depends on, and of those that
	 * depend on it directly. */
	std::vector<uint32_t> dependencies;
	std::vector<uint32_t> dependents;

	bool scripts(scripted_operation operation) const
	{
		return script != nullptr && !script->replies[operation].empty();
	}
};

/* The transition under way. */
enum class transition_kind : uint32_t { none, start, stop };

/* A service's live status. Fixed-width fields only and no pointers: it can
 * be copied as bytes, also between processes. */
struct service_status {
	uint32_t state = SERVICE_STOPPED;
	uint32_t check_point = 0;
	uint32_t wait_hint = 0;
	transition_kind under_way = transition_kind::none;
	/* When the transition under way began. */
	uint64_t active_since = 0;
	/* Scripted replies already taken, per operation: a cursor into the
	 * definition's lists. */
	uint32_t replies_taken[SCRIPTED_OPERATION_COUNT] = {};
};
static_assert(std::is_trivially_copyable<service_status>::value, "a service's status is copied as bytes");
static_assert(sizeof(service_status) == 40, "a service's status has no padding");

struct simulated_handle {
	uintptr_t number = 0;
	/* The shared machine it was opened on (0 on a machine of the process's own). */
	uint64_t machine_id = 0;
	bool is_manager = false;
	size_t service = 0;
	DWORD access = 0;
};

/* simulated_machine.cpp: services by name, ASCII case ignored, found in
 * constant time. Open addressing over indices into the definitions, each
 * with the hash of its case-folded name; the names stay in the definitions. */
class name_index {
public:
	explicit name_index(std::string service_definition::*name) : name_(name) {}

	/* The index of the service called `name`, or -1. */
	long find(const std::vector<service_definition> &services, const char *name, size_t length) const;
	/* The same, with the name's hash_of() made already. */
	long find(const std::vector<service_definition> &services, const char *name, size_t length, uint32_t hash) const;
	/* What a name is looked for by. */
	static uint32_t hash_of(const char *name, size_t length);
	/* Fetches the slot where a search for `hash` begins, ahead of that search:
	 * the slots lie far apart in memory, and searches one after another would
	 * each wait for it. */
	void fetch(uint32_t hash) const;
	/* Adds the services after those in the index, in order, up to the first
	 * whose name one before it has: returns that one's index, or -1 when
	 * every service was added. */
	long add_all(const std::vector<service_definition> &services);

private:
	struct slot {
		uint32_t hash;
		uint32_t index; /* free_slot when free */
	};
	void place(slot entry);
	void resize(size_t slots);
	/* Adds the name of services[index], of `hash`, unless the index has it:
	 * returns the index of the service that has it, or -1. */
	long add(const std::vector<service_definition> &services, uint32_t index, uint32_t hash);

	std::string service_definition::*name_;
	std::vector<slot> slots_;
	size_t used_ = 0;
	static const uint32_t free_slot = UINT32_MAX;
};

/* simulated_database.cpp: the built-in machine, reading a database, and the
 * rules for the files the simulator opens. */
extern const char default_database[];

/* The largest database file read, in bytes; 100,000 services fit well. */
const size_t database_size_limit = 64u << 20;

/* A database that breaks the rules, with where and what. */
struct database_error {
	std::string reason;
};

struct database {
	bool virtual_clock = false;
	DWORD start_tick = 0;
	DWORD manager_error = 0;
	/* "caller": "user" makes it false. */
	bool administrator = true;
	/* One status per definition, at the same index. */
	std::vector<service_definition> definitions;
	std::vector<service_status> statuses;
	name_index keys{&service_definition::key};
	name_index displays{&service_definition::display};
};

/* Reads a database file whole; throws database_error. */
std::string read_database_file(const char *path);

/* Parses and checks a database text into `out`, which is empty; throws database_error. */
void read_database(const std::string &text, database *out);

/* simulated_definitions.cpp: the definitions of `contents` as bytes, which
 * read_definitions() reads back into an empty database (its statuses
 * default), throwing database_error when they are damaged. */
void write_definitions(const database &contents, std::string *out);
void read_definitions(const std::string &bytes, database *out);
/* Eight bytes at a time, the last few one at a time, from `seed` XOR `size`:
 * quick enough for what every take-up and every query reads. */
uint64_t words_checksum(const unsigned char *bytes, size_t size, uint64_t seed);
/* Writes the head of such bytes (a magic and the checksum of the rest) over
 * their first 12, which `bytes` must have. */
void frame_definitions(std::string *bytes);

/* `name` made absolute by the host (service_file_name); "" when the host
 * refuses it, with `refusal` set. */
std::string resolve_file_name(const std::string &name, service_file_refusal *refusal);
/* How a file's report says why the host refused its name. */
const char *refusal_text(service_file_refusal refusal);

/* The files the simulator opens. No two may be one file. */
enum class file_role { database, state, trace };
const int file_roles = 3;

/* The name of a file the simulator opens, as given and as resolved at its
 * first use. The same name given again keeps that resolution: a relative
 * name does not move with the working folder. One name of each role is
 * known to open_simulator_file(), which refuses a file that another role's
 * name names too. */
class file_name {
public:
	explicit file_name(file_role role);
	~file_name();
	file_name(const file_name &) = delete;
	file_name &operator=(const file_name &) = delete;

	/* Takes the name given now; one other than the name held is resolved
	 * anew, at its first use. */
	void take(const std::string &name);
	const std::string &given() const { return given_; }
	/* Absolute; "" when there is none or the host refused it. */
	const std::string &resolved();
	/* Why the host refused the name, once resolved() is "" for one given. */
	const char *refusal() const { return refusal_text(refusal_); }

private:
	file_role role_;
	bool resolved_now_ = false;
	std::string given_;
	std::string resolved_;
	service_file_refusal refusal_ = SERVICE_FILE_OUTSIDE_OPEN_BASEDIR;
};

/*
 * The report of the database or state file that failed this thread's
 * connection, for OpenSCManager to print into the caller's output once the
 * machine's lock is let go; "" when there is none.
 */
extern thread_local std::string connection_trouble_line;

/*
 * Opens the `role` file for the simulator: only when the host allows the
 * path, only a regular file (or, when `or_standard_stream`, the process's own
 * standard output or error, whatever it is), not the file that another
 * role's name names, and without blocking. `flags` are open(2)'s; `cannot`
 * says what failed ("cannot be read"). Returns the descriptor, or -1 with the
 * reason set; "" for a trace that is the file of another role already
 * reported.
 */
int open_simulator_file(file_role role, const char *path, int flags, const char *cannot, std::string *reason,
                        bool or_standard_stream = false);

/* open(2)'s flag for reading without writing the access time (O_NOATIME,
 * Linux's own), where configure found it; 0 elsewhere. */
extern const int open_no_access_time;

/* simulated_trace.cpp: the trace file and the way values are written in it. */
std::string quoted(const char *text);
std::string quoted(const std::string &text);
std::string hex(DWORD value);
std::string status_text(const SERVICE_STATUS &status);

class trace_log {
public:
	~trace_log();
	/* Follows a change of the file's name; an empty name stops tracing. The
	 * name is resolved by resolve(), or at the first line. */
	void use_path(const char *path);
	/* Makes the name absolute, once: at its first use by a call. */
	void resolve();
	bool active() const { return !given_.empty() && !refused_; }
	/* Opens the file at the first line; a file that cannot be opened or
	 * written is reported once, and the trace is not kept from then on. */
	void write(const std::string &line);

private:
	/* Ends the trace, with its one line on standard error unless `reason` is "". */
	void refuse(const std::string &reason);

	std::string given_;
	bool resolved_ = false;
	file_name name_{file_role::trace};
	int fd_ = -1;
	/* Opened for reading too: whether it has become a state file is read
	 * before each line. */
	bool readable_ = false;
	bool refused_ = false;
};

/* simulated_texts.cpp: the system's message texts; nullptr for an unknown code. */
const char *system_text(DWORD code);

/* simulated_wide.cpp: strict conversions between UTF-8 and UTF-16; false
 * for a text that is not well formed. */
bool wide_from_utf8(const char *text, size_t length, std::u16string *wide);
bool utf8_from_wide(const WCHAR *wide, size_t length, std::string *text);
size_t wide_length(const WCHAR *wide);

/* simulated_machine.cpp: the value of the environment variable `name` as
 * the host reads it (service_environment), "" when it is not set; throws
 * std::bad_alloc when no memory was left. */
std::string environment(const char *name);

/* simulated_machine.cpp: the machine itself. */
class simulated_machine {
public:
	simulated_machine();
	~simulated_machine();

	std::mutex lock_;

	/* Reads the database the first time the machine is used. */
	void load_once();

	milliseconds now() const;
	DWORD tick() const { return (DWORD)(start_tick_ + now()); }

	/* Lets time pass: at once on the virtual clock; on the real clock the
	 * caller sleeps once it has let go of the lock. */
	milliseconds pass_time(milliseconds ms);

	bool tracing() const { return trace_.active(); }
	void trace(const std::string &line) { trace_.write(line); }

	bool invalid() const { return invalid_; }
	/* The line last reported on standard error; "" once the trouble is over. */
	const std::string &last_report() const { return last_report_; }
	DWORD manager_error() const { return manager_error_; }
	bool caller_is_administrator() const { return administrator_; }
	bool virtual_clock() const { return virtual_clock_; }

	/* Which services an operation reads besides its own. */
	enum class relatives { none, dependencies, dependents };

	/*
	 * On a shared machine, brings this process's copy up to date for one
	 * operation on `service` (-1: none) and the `also` services, and keeps
	 * the state file locked until leave() when the operation `writes`.
	 * False, after the one-line report, when the state cannot be used. On
	 * the process's own machine there is nothing to do.
	 */
	bool enter(long service, bool writes, relatives also = relatives::none)
	{
		return !shared_ || enter_shared(service, writes || owed_ms_ != 0, also, false);
	}
	/* For GetTickCount and Sleep: the clock, read or moved on. */
	bool enter_clock(bool writes)
	{
		return !shared_ || (!virtual_clock_ && machine_id_ != 0) ||
		       enter_shared(-1, writes || owed_ms_ != 0, relatives::none, false);
	}
	/* For OpenSCManagerA: also notices that the file was deleted. */
	bool enter_manager() { return !shared_ || enter_connection(); }
	/* The calling thread's routine lets real time pass: its next write
	 * compares the state's name again. */
	void routine_waits();
	/* Between two calls of the calling thread's routine: lets go of the
	 * state file that the routine keeps locked on the virtual clock. Its
	 * next call takes the lock again and reads what others committed
	 * meanwhile, as on the real clock. */
	void let_go_between_calls()
	{
		if (shared_ && holds_lock() && store_.locked()) {
			store_.unlock();
			routine_waits();
		}
	}
	/* Why the last enter failed: 13, or 112 or 1117 for a write that failed,
	 * 1726 for one that may have been made. */
	DWORD trouble() const { return trouble_; }
	/* Writes what the operation changed, whole, and lets go of the file.
	 * Returns 0, or the error the call fails with when that cannot be
	 * written: the process's copy is then the committed state again. */
	DWORD leave() { return shared_ ? leave_shared() : 0; }
	/* A Sleep whose step of the virtual clock could not be written: the
	 * step is written with the next call (Sleep itself cannot fail). */
	void owe_time(milliseconds ms)
	{
		if (shared_ && virtual_clock_) {
			owed_ms_ += ms;
		}
	}
	/* The shared machine as this process knows it (0: none, or its own). */
	uint64_t machine_id() const { return machine_id_; }
	/* A shared machine this process let go of when a reading of its state
	 * failed: its handles are current again once the next call takes up the
	 * same machine. */
	bool forgotten() const { return shared_ && machine_id_ == 0; }
	/* Whether a handle belongs to the machine as it is now. */
	bool current(const simulated_handle &handle) const { return handle.machine_id == machine_id_; }

	SC_HANDLE new_handle(bool is_manager, size_t service, DWORD access);
	void close_handle(simulated_handle *handle);
	static std::string handle_name(SC_HANDLE handle);

	/* The open handle behind `handle`, or nullptr. */
	simulated_handle *find_handle(SC_HANDLE handle);
	simulated_handle *find_manager(SC_HANDLE handle);
	simulated_handle *find_service_handle(SC_HANDLE handle);

	/* Index of the service whose key (or display name) is `name`, or -1. */
	long find_service(const char *name, bool by_display) const;

	const service_definition &definition(size_t index) const { return definitions_[index]; }
	const service_status &status(size_t index) const { return statuses_[index]; }

	/* The services `index` depends on, directly or not, those deepest down first. */
	void dependency_order(size_t index, std::vector<uint32_t> *out);
	/* The services that depend on `index`, directly or not. */
	void dependents_of(size_t index, std::vector<uint32_t> *out);

	/* Brings a start or stop under way up to the present. */
	void settle(size_t index);
	/* How long the transition under way has still to go. */
	milliseconds time_left(size_t index) const;
	void begin(size_t index, transition_kind change, DWORD pending_state);

	void fill(size_t index, SERVICE_STATUS *status) const;
	static void fill(const scripted_reply &reply, SERVICE_STATUS *status);

	/* Takes the next scripted answer of `operation`, if one is left. */
	bool next_reply(size_t index, scripted_operation operation, scripted_reply *reply);

private:
	void reject_database(const std::string &source, const std::string &reason);
	/* The database that TALVO_SCM_DATABASE names now ("" for the built-in one), and its text. */
	static std::string database_source();
	std::string database_text(const std::string &source);
	/* Writes a line to standard error, unless it is the one written last. */
	void report(const std::string &line);
	/* The one-line reports of a bad database and of a bad state file. */
	static std::string database_trouble(const std::string &source, const std::string &reason);
	std::string state_trouble(const std::string &reason) const;
	void install(database &&contents);
	void changed(size_t index);
	void closure(size_t index, bool dependencies, std::vector<uint32_t> *out);

	/* simulated_shared.cpp */
	bool enter_shared(long service, bool writes, relatives also, bool check_name);
	/* enter_shared() for a connection, which compares the state's name with
	 * the open file: the routine's writes that follow trust it. */
	bool enter_connection();
	DWORD leave_shared();
	/* On the virtual clock, the lock is kept from one call to the next while
	 * the calling thread has handles open: for the whole of a routine, which
	 * never sleeps on that clock. */
	bool holds_lock() const;
	/* A read-only call's service (or none) read without the lock. */
	bool read_unlocked(long service, bool check_name, const unsigned char *earlier = nullptr);
	/* Fails this call alone, after the one-line report. */
	bool call_fails(DWORD error, const std::string &trouble);
	/* 112 for a full disk or quota, 1117 for any other write error, 13 for no write. */
	static DWORD write_error_code(int system_error);
	/* One line, once a process: the database named now is not the text
	 * the state was made from. Looked at when the name or the machine changes. */
	void note_database_change();
	/* Whether the database named now was compared with this machine's text. */
	bool database_compared() const;
	void adopt(const state_view &view);
	void make_seed(state_seed *seed);
	/* Thrown with the lock held when the definitions must be read first: the
	 * lock is let go for that, and the operation begins again. */
	struct database_needed {
		bool from_state = false;
		std::string held; /* the definitions of state `machine`, from_state */
		uint64_t machine = 0;
	};
	/* Reads, with the lock let go, the database named now, or the
	 * definitions a state holds. */
	void prepare_database(database_needed &&needed);
	void refresh(size_t index);
	static void check_record(size_t index, const service_status &record);

	bool loaded_ = false;
	bool invalid_ = false;
	bool virtual_clock_ = false;
	DWORD start_tick_ = 0;
	DWORD manager_error_ = 0;
	bool administrator_ = true;
	milliseconds virtual_ms_ = 0;
	std::chrono::steady_clock::time_point loaded_at_;
	trace_log trace_;
	/* The database and state files, named as resolved at their first use. */
	file_name database_name_{file_role::database};
	file_name state_name_{file_role::state};
	/* What the database says, and the live status, of each service. */
	std::vector<service_definition> definitions_;
	std::vector<service_status> statuses_;
	name_index keys_{&service_definition::key};
	name_index displays_{&service_definition::display};
	/* Services an operation changed, to be written to a shared state. */
	std::vector<uint32_t> changed_;
	bool clock_changed_ = false;
	std::vector<uint32_t> visited_;
	uint32_t visit_ = 0;
	std::string last_report_;

	/* A machine shared through TALVO_SCM_STATE; the copy of its state kept
	 * here is current for the change count changes_ of commit tag_, for each service whose
	 * stamp is generation_. */
	bool shared_ = false;
	state_file store_;
	uint64_t machine_id_ = 0;
	uint64_t created_unix_ms_ = 0;
	uint64_t changes_ = 0;
	/* Which commit of that count: a copy of the file put back has its own. */
	uint64_t tag_ = 0;
	uint64_t generation_ = 1;
	std::vector<uint64_t> stamps_;
	/* Definitions read without the lock, until a state is made from them or
	 * adopted: when `prepared_named_`, parsed from the text `prepared_text_`
	 * of the file `prepared_source_`; else those of state `prepared_machine_`.
	 * `prepared_definitions_` are they as bytes, as a state holds them. */
	std::unique_ptr<database> prepared_;
	std::string prepared_text_;
	std::string prepared_source_;
	std::string prepared_definitions_;
	uint64_t prepared_machine_ = 0;
	bool prepared_named_ = false;
	/* The definitions here as bytes, once a state was made or adopted (never
	 * empty then): a state that holds them again is adopted without reading
	 * them again. */
	std::string installed_definitions_;
	DWORD trouble_ = ERROR_INVALID_DATA;
	/* The last report was of a write that failed: said once until a commit succeeds. */
	bool write_trouble_ = false;
	/* Clock steps of Sleep not written yet, and those the operation under way writes. */
	milliseconds owed_ms_ = 0;
	milliseconds owed_in_flight_ = 0;
	/* The machine they are owed to: the last one taken up. */
	uint64_t owed_machine_ = 0;
	bool told_database_changed_ = false;
	std::string compared_source_;
	uint64_t compared_machine_ = 0;

	uintptr_t handles_made_ = 0;
	/* Only the open handles: few are open at a time. */
	std::vector<simulated_handle> open_handles_;
};

extern simulated_machine machine;

} // namespace simulated

#endif /* TALVO_SIMULATED_MACHINE_H */
