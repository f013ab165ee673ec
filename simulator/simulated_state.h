/*
 * The state file that lets processes share one simulated machine: its
 * layout, its creation, the lock around each operation and the journal that
 * makes a write whole or absent. It knows the services' live status only as
 * records of a fixed size; simulated_machine.cpp gives them their meaning.
 * Only the simulator's own files include this header.
 */
#ifndef TALVO_SIMULATED_STATE_H
#define TALVO_SIMULATED_STATE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace simulated {

/* The layout this module reads and writes. */
constexpr uint32_t state_format_version = 4;

/* The largest state file: the largest database, with room for the records
 * and the journal of 100,000 services. */
constexpr uint64_t state_size_limit = 320ull << 20;

/* How long an operation waits for another process's lock before it fails. */
constexpr int state_lock_wait_ms = 5000;

/* Whether the file open as `fd` begins as a state file does. */
bool begins_as_state(int fd);

/* Wall-clock milliseconds since 1970. */
uint64_t unix_ms();

/* Something wrong with the state file; `reason` completes "service state FILE: ".
 * `write_error` is the system's error number when a write failed;
 * `fate_unknown` when the commit's entry may be in the file all the same
 * (it could not be read back). `call_only` when the trouble is of this call
 * alone (a lock that stayed taken, a name this thread may not open): the
 * machine the process knows stays as it was. `refused` says the system's
 * permissions refused this process the file. */
struct state_error {
	std::string reason;
	int write_error = 0;
	bool fate_unknown = false;
	bool call_only = false;
	bool refused = false;
};

/* What a new state is made of: the database text, the definitions read
 * from it (as write_definitions() puts them), and each service's status at
 * the start. */
struct state_seed {
	std::string database_text;
	std::string definitions;
	std::vector<unsigned char> records; /* record_count * record_size bytes */
	uint32_t record_count = 0;
	uint64_t virtual_ms = 0;
};

/* The fields of the header that a process keeps up with. */
struct state_view {
	uint64_t machine_id = 0;
	uint64_t created_unix_ms = 0;
	uint64_t virtual_ms = 0;
	uint64_t changes = 0;
	uint32_t record_count = 0;
};

/* The file's first 128 bytes (simulated_state.cpp). */
struct state_header;

class state_file {
public:
	/* Records are `record_size` bytes each; `max_bytes` bounds the file. */
	state_file(size_t record_size, uint64_t max_bytes);
	~state_file();
	state_file(const state_file &) = delete;
	state_file &operator=(const state_file &) = delete;

	/* Names the file; the next lock() opens it. */
	void use_path(const std::string &path);
	const std::string &path() const { return path_; }

	/*
	 * Opens the file if needed (again, when the name names another file now:
	 * deleted, renamed aside, a link re-pointed), locks it, waiting
	 * at most state_lock_wait_ms, and completes a commit that a killed process
	 * left behind. A missing, empty or unfinished state is made anew from what
	 * make_seed gives, which runs with the lock held. Throws state_error (the
	 * lock is let go first); make_seed's own exceptions pass through.
	 */
	template <typename seed_maker>
	const state_view &lock(seed_maker make_seed)
	{
		if (lock_and_read()) {
			state_seed seed;
			try {
				make_seed(&seed);
				create(seed);
			} catch (...) {
				unlock();
				throw;
			}
		}
		return view_;
	}
	void unlock();
	bool locked() const { return locked_; }
	/* Locked by this process (not a parent before a fork). */
	bool held() const;

	/*
	 * Without the lock, one read: whether the file still holds machine
	 * `machine_id`, whole, after exactly `changes` commits (any number when
	 * `changes` is any_changes). A reader whose copy of the state was taken
	 * at that count may use it. With `check_name`, also that the name still
	 * names that file (not deleted, renamed, re-pointed) and it was not emptied. False when anything differs or cannot be read: the
	 * caller then takes the lock.
	 */
	static constexpr uint64_t any_changes = ~(uint64_t)0;
	bool unchanged(uint64_t machine_id, uint64_t changes, bool check_name);

	/* The header and journal's head that the last unchanged() that said
	 * true read, and how many times it has said so. */
	static constexpr size_t head_size = 176;
	const unsigned char *head_read() const { return head_read_; }
	uint64_t heads_read() const { return heads_read_; }

	/*
	 * Without the lock, and so without waiting for a writer: reads the
	 * header and the journal's head, the record `index` (none when it is -1)
	 * into `out`, from the journal entry when a commit made is still being
	 * put in place, else from its place, and the header and journal's head
	 * again; with `check_name`, first that the name still names the file.
	 * With `earlier`, head_size bytes that unchanged() read a moment ago and
	 * no `check_name`: when they show the last commit whole in place, the
	 * record alone, if its stamp is whole and this machine's; it is as the
	 * commit then left it, or as one since that wrote it left it.
	 * True, with `seen` set to the commit they belong to, when no
	 * commit began in between: a commit writes its records in place only
	 * after its journal entry, which the second read would have seen.
	 * False when anything differs, a journal entry is torn, or something
	 * cannot be read: the caller then takes the lock.
	 */
	bool read_unlocked(uint64_t machine_id, long index, void *out, state_view *seen, bool check_name,
	                   const unsigned char *earlier = nullptr);

	/* The change count that the last reading of the header found: by
	 * unchanged(), read_unlocked() or lock(). */
	uint64_t changes_read() const { return changes_read_; }
	/* How many times the name was found to name the open file. */
	uint64_t name_checks() const { return name_checks_; }
	/* The next lock() may take the name's last comparison with the open file
	 * as current: made by the routine under way a moment ago, with no
	 * real-clock wait since. It compares again when the file holds another
	 * machine or size than then. */
	void trust_name_check() { trust_check_ = true; }

	/* The state as lock() found it, or as the last commit left it. */
	const state_view &view() const { return view_; }

	/* Whether this process made the state at its last lock(). */
	bool made_here() const { return made_here_; }

	/* Reads the database text the state was made from. */
	std::string database_text();
	/* Reads the definitions made from it. */
	std::string definitions();

	/* Reads one service's record into `out` (record_size bytes). */
	void read_record(uint32_t index, void *out);
	/* Reads every record into `out` (record_count * record_size bytes). */
	void read_records(void *out);

	/* Changes to write at the next commit(). */
	void stage_record(uint32_t index, const void *record);
	void stage_virtual_ms(uint64_t ms);
	bool staged() const { return staged_count_ != 0 || virtual_ms_staged_; }

	/*
	 * Writes what was staged, whole or not at all, and counts a change. The
	 * commit is done once its journal entry is whole in the file: a write in
	 * place that fails after that leaves the entry for the next lock to
	 * apply. Throws state_error (the lock let go, nothing committed) when the
	 * entry cannot be written.
	 */
	void commit();
	/* Forgets what was staged. */
	void discard();

private:

	/* Returns true when the state must be made. */
	bool lock_and_read();
	void open_file();
	void close_file();
	/* Whether the name still names the open file; its size in `size`. One
	 * system call, which asks for no time stamps. */
	bool names_open_file(uint64_t *size);
	void take_lock();
	/* Whether `head`, `got` bytes read from the file's start, is the whole
	 * header of the machine known here, in a file of `size` bytes. */
	bool holds_machine(const unsigned char *head, size_t got, uint64_t size) const;
	void check_layout(const state_header &header, uint64_t size);
	void recover(const state_header &header);
	/* Whether the file holds `size` bytes at `offset` as they are in `bytes`:
	 * 1 or 0, or -1 (errno set) when they cannot be read. */
	int holds(const void *bytes, size_t size, uint64_t offset);
	/* Whether `header`, read without the lock, is whole and of the machine and
	 * layout known here. */
	bool of_known_machine(const state_header &header) const;
	/* A record in the file: `record` and its stamp, of this machine. */
	void make_slot(uint64_t machine_id, uint32_t index, const void *record, uint64_t changes, uint64_t virtual_ms,
	               unsigned char *slot) const;
	bool read_stamped(const unsigned char *earlier, uint32_t index, void *out, state_view *seen);
	/* Writes a journal entry's records in place, then the commit's part of
	 * the header; returns 0 or the system's error number. */
	int apply(const unsigned char *entry);
	void create(const state_seed &seed);
	void pread_all(void *buffer, size_t size, uint64_t offset, const char *what);
	/* Returns 0, or the system's error number (ENOSPC for a write that puts nothing). */
	int pwrite_all(const void *buffer, size_t size, uint64_t offset);
	[[noreturn]] void fail(const std::string &reason, int write_error = 0);
	[[noreturn]] void fail_write(int error);
	[[noreturn]] void fail_call(const std::string &reason);

	static void forked_child();

	size_t record_size_;
	/* A record and its stamp. */
	size_t slot_size_;
	uint64_t max_bytes_;
	std::string path_;
	int fd_ = -1;
	/* The open file, as the name named it when it was opened. */
	uint64_t device_ = 0;
	uint64_t inode_ = 0;
	/* Files opened so far; the last comparison of the name, with the file
	 * open then and its size. */
	uint64_t opens_ = 0;
	uint64_t name_checks_ = 0;
	uint64_t checked_open_ = 0;
	uint64_t checked_size_ = 0;
	bool trust_check_ = false;
	uint64_t changes_read_ = 0;
	unsigned char head_read_[head_size] = {};
	uint64_t heads_read_ = 0;
	bool locked_ = false;
	bool made_here_ = false;
	uint64_t fork_generation_ = 0;

	state_view view_;
	uint64_t committed_ = 0;
	uint64_t database_offset_ = 0;
	uint64_t database_size_ = 0;
	uint64_t definitions_offset_ = 0;
	uint64_t definitions_size_ = 0;
	uint64_t records_offset_ = 0;
	uint64_t journal_capacity_ = 0;

	/* The next commit's journal entry: its head, then index and record pairs. */
	std::vector<unsigned char> entry_;
	uint32_t staged_count_ = 0;
	std::vector<uint32_t> staged_slot_; /* per record: 1 + its place in entry_, or 0 */
	bool virtual_ms_staged_ = false;
	uint64_t staged_virtual_ms_ = 0;
};

} // namespace simulated

#endif /* TALVO_SIMULATED_STATE_H */
