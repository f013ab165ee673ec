/*
 * The state file of a machine shared between processes. The layout, in the
 * byte order of the machine that wrote it:
 *
 *   header (128 bytes)     magic, format, the marker that the state is whole,
 *                          machine id, creation time, virtual clock, change
 *                          counter, last committed journal entry, where the
 *                          parts below lie
 *   journal                the last commit's entry: its head (48 bytes) right
 *                          after the header, so that one read takes both
 *   database text          the JSON the definitions are read from
 *   definitions            the same, read already (simulated_definitions.cpp)
 *   records                each service's live status, a fixed size each,
 *                          and its stamp: the change count and virtual clock
 *                          of the commit that wrote it, and a check of both,
 *                          the status, the machine and the record's place
 *
 * A commit writes its journal entry (new records, virtual clock and change
 * counter, with a checksum) in one write, then the records in place, then the
 * header's clock, counter and committed sequence in one write within its
 * first page. A process killed on the way leaves either an entry whose
 * checksum fails (the state stands before) or a whole entry newer than the
 * committed one, which the next lock applies again (the state stands after).
 * So the commit happens when the entry is whole, and only a failure to write
 * the entry fails it.
 *
 * A reader without the lock that read the header with no commit under way
 * reads a record once: its stamp tells a whole record of this machine from a
 * torn or a foreign one, and whether a commit since wrote it.
 *
 * Commits never write the header's first 40 bytes. A file emptied by a reset
 * while a process commits gets that process's late writes and zeros at its
 * start: it is taken for empty, as is a file that a stopped or failing maker
 * left shorter than a header.
 */
#ifdef HAVE_CONFIG_H
# include "config.h"
#endif
#include "simulated_state.h"
#include "simulated_machine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#ifdef HAVE_GETRANDOM
# include <sys/random.h>
#endif
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace simulated {

namespace {

const char state_magic[8] = {'T', 'A', 'L', 'V', 'O', 'S', 'C', 'M'};
const uint64_t whole_marker = 0x454c4f4857ull; /* "WHOLE" */
const size_t header_size = 128;
const size_t journal_head_size = 48;
/* What follows each record: see stamp_check(). */
const size_t stamp_size = 24;
/* Records made, read or written in place at a time. */
const size_t slots_at_a_time = 4096;
/* Where the part of the header that each commit rewrites begins. */
const size_t mutable_offset = 40;
/* How long a waiter for the lock yields the processor before it sleeps. */
const long lock_yield_us = 100;

uint64_t fork_generation = 0;

uint64_t align8(uint64_t n)
{
	return (n + 7) & ~(uint64_t)7;
}

/* FNV-1a: enough to tell a whole journal entry from a torn one. */
uint64_t checksum(const unsigned char *bytes, size_t size, uint64_t hash = 0xcbf29ce484222325ull)
{
	for (size_t i = 0; i < size; i++) {
		hash ^= bytes[i];
		hash *= 0x100000001b3ull;
	}
	return hash;
}

/* A record's check: of the slot up to the check itself (the record and the
 * commit that wrote it), seeded by the machine and place it belongs to. */
uint64_t stamp_check(uint64_t machine_id, uint32_t index, const unsigned char *slot, size_t checked)
{
	uint64_t place[2] = {machine_id, index};
	return words_checksum(slot, checked,
	                      words_checksum((const unsigned char *)place, sizeof place, 0x9e3779b97f4a7c15ull));
}

struct record_stamp {
	uint64_t changes;
	uint64_t virtual_ms;
	uint64_t check;
};
static_assert(sizeof(record_stamp) == stamp_size, "a record's stamp is 24 bytes");

uint64_t random_nonzero()
{
	uint64_t id = 0;
	while (id == 0) {
#ifdef HAVE_GETRANDOM
		if (getrandom(&id, sizeof id, 0) == (ssize_t)sizeof id) {
			continue;
		}
#endif
		std::random_device device;
		id = ((uint64_t)device() << 32) ^ device();
	}
	return id;
}

/* Commit tags: a sequence seeded at random, again in a forked child, so
 * that no two processes draw the same. One system call per process, not per
 * commit. */
std::atomic<uint64_t> tag_sequence{0};

void seed_tags()
{
	tag_sequence.store(random_nonzero());
}

uint64_t next_tag()
{
	/* splitmix64: each step of the sequence mixed into a value of its own. */
	uint64_t z = tag_sequence.fetch_add(0x9e3779b97f4a7c15ull) + 0x9e3779b97f4a7c15ull;
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
	z ^= z >> 31;
	return z != 0 ? z : 1;
}

/* What tells one file from another, and its size. */
struct file_facts {
	uint64_t device;
	uint64_t inode;
	uint64_t size;
};

/* The facts of the open file `fd`, or with `path`, of the file that the name
 * now names. Where statx is found it asks for only what is used; the
 * device is a value to compare, never taken apart. */
bool read_file_facts(int fd, const char *path, file_facts *facts)
{
#ifdef HAVE_STATX
	struct statx info;
	if (path != nullptr ? statx(AT_FDCWD, path, 0, STATX_INO | STATX_SIZE, &info) != 0
	                    : statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_SIZE, &info) != 0) {
		return false;
	}
	facts->device = (uint64_t)info.stx_dev_major << 32 | info.stx_dev_minor;
	facts->inode = info.stx_ino;
	facts->size = info.stx_size;
#else
	struct stat info;
	if (path != nullptr ? ::stat(path, &info) != 0 : ::fstat(fd, &info) != 0) {
		return false;
	}
	facts->device = (uint64_t)info.st_dev;
	facts->inode = (uint64_t)info.st_ino;
	facts->size = (uint64_t)info.st_size;
#endif
	return true;
}

std::string errno_text(int error)
{
	return std::strerror(error);
}

} // namespace

uint64_t unix_ms()
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

bool begins_as_state(int fd)
{
	char magic[sizeof state_magic];
	return pread(fd, magic, sizeof magic, 0) == (ssize_t)sizeof magic &&
	       std::memcmp(magic, state_magic, sizeof magic) == 0;
}

struct state_header {
	char magic[8];
	uint32_t version;
	uint32_t header_bytes;
	uint64_t whole;
	uint64_t machine_id;
	uint64_t created_unix_ms;
	/* Rewritten by each commit, in this order. */
	uint64_t virtual_ms;
	uint64_t changes;
	uint64_t committed;
	/* Fixed at creation. */
	uint64_t file_size;
	uint64_t journal_offset;
	uint64_t journal_capacity;
	uint64_t database_offset;
	uint64_t database_size;
	uint64_t records_offset;
	uint32_t record_count;
	uint32_t record_size;
	uint64_t definitions_size;
};
static_assert(sizeof(state_header) == 128, "the header is 128 bytes");
static_assert(offsetof(state_header, virtual_ms) == 40, "the commit's part of the header");

namespace {

struct journal_head {
	uint64_t sequence;
	uint64_t checksum;
	uint32_t count;
	uint32_t reserved;
	uint64_t virtual_ms;
	uint64_t changes;
	/* Random, new with each commit: tells this commit from one of the same
	 * count in a copy of the file put back in its place. */
	uint64_t tag;
};
static_assert(sizeof(journal_head) == 48, "the journal head is 48 bytes");
static_assert(header_size + journal_head_size == state_file::head_size, "the head that one read takes");

} // namespace

state_file::state_file(size_t record_size, uint64_t max_bytes)
	: record_size_(record_size), slot_size_(align8(record_size) + stamp_size), max_bytes_(max_bytes)
{
	static bool registered = false;
	if (!registered) {
		registered = true;
		/* A forked child shares the parent's open file and so its lock: it
		 * must open the file for itself. */
		pthread_atfork(nullptr, nullptr, forked_child);
		seed_tags();
	}
	fork_generation_ = fork_generation;
}

state_file::~state_file()
{
	close_file();
}

void state_file::forked_child()
{
	fork_generation++;
	seed_tags();
}

void state_file::use_path(const std::string &path)
{
	if (path != path_) {
		close_file();
		path_ = path;
	}
}

void state_file::close_file()
{
	if (fd_ >= 0) {
		if (locked_ && fork_generation_ == fork_generation) {
			flock(fd_, LOCK_UN);
		}
		close(fd_);
	}
	fd_ = -1;
	locked_ = false;
}

void state_file::fail(const std::string &reason, int write_error)
{
	discard();
	unlock();
	throw state_error{reason, write_error};
}

void state_file::fail_write(int error)
{
	fail("cannot be written: " + errno_text(error), error);
}

void state_file::fail_call(const std::string &reason)
{
	discard();
	unlock();
	throw state_error{reason, 0, false, true};
}

void state_file::open_file()
{
	/* The rules of every file the simulator opens: the host's, a regular
	 * file only, no blocking. */
	std::string reason;
	/* No access time: each read would otherwise write the inode. */
	fd_ = open_simulator_file(file_role::state, path_.c_str(), O_RDWR | O_CREAT | open_no_access_time, "cannot be opened",
	                          &reason);
	if (fd_ < 0) {
		throw state_error{reason};
	}
	fork_generation_ = fork_generation;
	file_facts facts;
	if (!read_file_facts(fd_, nullptr, &facts)) {
		int error = errno;
		close_file();
		throw state_error{"cannot be read: " + errno_text(error)};
	}
	device_ = facts.device;
	inode_ = facts.inode;
	opens_++;
}

bool state_file::names_open_file(uint64_t *size)
{
	/* The name, not the open file: a rename, a link removed or re-pointed
	 * leaves the open file whole, but another machine under the name. */
	file_facts facts;
	if (!read_file_facts(-1, path_.c_str(), &facts) || facts.device != device_ || facts.inode != inode_) {
		return false;
	}
	*size = facts.size;
	name_checks_++;
	checked_open_ = opens_;
	checked_size_ = facts.size;
	return true;
}

void state_file::take_lock()
{
	using clock = std::chrono::steady_clock;
	clock::time_point deadline{};
	clock::time_point yield_until{};
	std::chrono::microseconds pause(20);
	for (;;) {
		if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
			locked_ = true;
			return;
		}
		int error = errno;
		if (error == EINTR) {
			continue;
		}
		if (error != EWOULDBLOCK) {
			fail("cannot be locked: " + errno_text(error));
		}
		clock::time_point now = clock::now();
		if (deadline == clock::time_point{}) {
			deadline = now + std::chrono::milliseconds(state_lock_wait_ms);
			yield_until = now + std::chrono::microseconds(lock_yield_us);
		} else if (now >= deadline) {
			fail_call("stayed locked by another process for more than " +
			          std::to_string(state_lock_wait_ms / 1000) + " s");
		}
		/* Held for a few microseconds at a time: a waiter that only yields
		 * the processor at first takes it as soon as it is let go, where
		 * sleeping waiters leave it idle until one wakes. */
		if (now < yield_until) {
			sched_yield();
			continue;
		}
		std::this_thread::sleep_for(pause);
		pause = std::min(pause * 2, std::chrono::microseconds(2000));
	}
}

bool state_file::held() const
{
	return locked_ && fork_generation_ == fork_generation;
}

void state_file::unlock()
{
	if (locked_) {
		flock(fd_, LOCK_UN);
		locked_ = false;
	}
}

bool state_file::unchanged(uint64_t machine_id, uint64_t changes, uint64_t tag, bool check_name)
{
	if (fd_ < 0 || fork_generation_ != fork_generation || machine_id == 0) {
		return false;
	}
	uint64_t size;
	if (check_name && (!names_open_file(&size) || size == 0)) {
		return false;
	}
	/* A write under way may be read half done; a counter read that way
	 * equals the old count only where every changed byte was read old. A
	 * journal entry newer than the header is a commit that the lock must
	 * finish. */
	unsigned char head[header_size + journal_head_size];
	if (pread(fd_, head, sizeof head, 0) != (ssize_t)sizeof head) {
		return false;
	}
	state_header header;
	journal_head journal;
	std::memcpy(&header, head, sizeof header);
	std::memcpy(&journal, head + header_size, sizeof journal);
	if (header.machine_id == machine_id && header.whole == whole_marker && journal.sequence != header.committed + 1 &&
	    header.version == state_format_version && std::memcmp(header.magic, state_magic, sizeof state_magic) == 0 &&
	    (changes == any_changes || (header.changes == changes && journal.tag == tag))) {
		changes_read_ = header.changes;
		tag_read_ = journal.tag;
		std::memcpy(head_read_, head, sizeof head);
		heads_read_++;
		return true;
	}
	return false;
}

bool state_file::of_known_machine(const state_header &header) const
{
	return header.machine_id == view_.machine_id && header.whole == whole_marker &&
	       header.version == state_format_version && std::memcmp(header.magic, state_magic, sizeof state_magic) == 0 &&
	       header.record_count == view_.record_count &&
	       header.file_size == records_offset_ + (uint64_t)view_.record_count * slot_size_;
}

void state_file::make_slot(uint64_t machine_id, uint32_t index, const void *record, uint64_t changes,
                           uint64_t virtual_ms, unsigned char *slot) const
{
	std::memset(slot, 0, slot_size_);
	std::memcpy(slot, record, record_size_);
	record_stamp stamp{changes, virtual_ms, 0};
	std::memcpy(slot + slot_size_ - stamp_size, &stamp, sizeof stamp);
	stamp.check = stamp_check(machine_id, index, slot, slot_size_ - sizeof stamp.check);
	std::memcpy(slot + slot_size_ - sizeof stamp.check, &stamp.check, sizeof stamp.check);
}

bool state_file::read_stamped(const unsigned char *earlier, uint32_t index, void *out, state_view *seen)
{
	state_header header;
	journal_head journal;
	std::memcpy(&header, earlier, sizeof header);
	std::memcpy(&journal, earlier + header_size, sizeof journal);
	/* Read with the last commit whole in place: the journal's head is that
	 * commit's, the header brought up to it. */
	if (!of_known_machine(header) || journal.sequence != header.committed || journal.changes != header.changes ||
	    journal.virtual_ms != header.virtual_ms) {
		return false;
	}
	unsigned char slot[256];
	if (slot_size_ > sizeof slot ||
	    pread(fd_, slot, slot_size_, (off_t)(records_offset_ + (uint64_t)index * slot_size_)) != (ssize_t)slot_size_) {
		return false;
	}
	record_stamp stamp;
	std::memcpy(&stamp, slot + slot_size_ - stamp_size, sizeof stamp);
	if (!slot_checks(header.machine_id, index, slot)) {
		return false; /* torn by a write in place, or another machine's */
	}
	std::memcpy(out, slot, record_size_);
	seen->machine_id = header.machine_id;
	seen->created_unix_ms = header.created_unix_ms;
	seen->record_count = header.record_count;
	/* Written by then: the record as the header's commit left it. Written
	 * since: the record as the commit that wrote it left it, whole in the
	 * file before it wrote the record. */
	bool later = stamp.changes > header.changes;
	seen->changes = later ? stamp.changes : header.changes;
	seen->virtual_ms = later ? stamp.virtual_ms : header.virtual_ms;
	/* The stamp does not say which commit of that count: one that the next
	 * reading of the header tells. */
	seen->tag = later ? 0 : journal.tag;
	changes_read_ = seen->changes;
	tag_read_ = seen->tag;
	return true;
}

bool state_file::read_unlocked(uint64_t machine_id, long index, void *out, state_view *seen, bool check_name,
                               const unsigned char *earlier)
{
	uint64_t size;
	if (fd_ < 0 || fork_generation_ != fork_generation || machine_id == 0 || machine_id != view_.machine_id ||
	    (index >= 0 && (uint64_t)index >= view_.record_count) || (check_name && (!names_open_file(&size) || size == 0))) {
		return false;
	}
	if (earlier != nullptr && index >= 0 && !check_name && read_stamped(earlier, (uint32_t)index, out, seen)) {
		return true;
	}
	unsigned char before[header_size + journal_head_size];
	unsigned char after[header_size + journal_head_size];
	if (pread(fd_, before, sizeof before, 0) != (ssize_t)sizeof before) {
		return false;
	}
	state_header header;
	journal_head journal;
	std::memcpy(&header, before, sizeof header);
	std::memcpy(&journal, before + header_size, sizeof journal);
	if (!of_known_machine(header)) {
		return false;
	}
	seen->machine_id = header.machine_id;
	seen->created_unix_ms = header.created_unix_ms;
	seen->virtual_ms = header.virtual_ms;
	seen->changes = header.changes;
	seen->tag = journal.tag;
	seen->record_count = header.record_count;
	bool from_place = index >= 0;
	bool pending = journal.sequence == header.committed + 1;
	if (pending) {
		/* A commit made, its writes in place under way (or left by a
		 * process killed): the state is the entry over the records. One torn
		 * may be under way too: the lock waits for it. */
		size_t pair = align8(8 + record_size_);
		if (journal.count > header.record_count) {
			return false;
		}
		std::vector<unsigned char> entry(journal_head_size + journal.count * pair);
		if (pread(fd_, entry.data(), entry.size(), (off_t)header_size) != (ssize_t)entry.size()) {
			return false;
		}
		journal_head *head = (journal_head *)entry.data();
		uint64_t stored = head->checksum;
		head->checksum = 0;
		if (checksum(entry.data(), entry.size()) != stored) {
			return false;
		}
		seen->virtual_ms = journal.virtual_ms;
		seen->changes = journal.changes;
		for (uint32_t i = 0; i < journal.count && from_place; i++) {
			uint32_t named;
			std::memcpy(&named, &entry[journal_head_size + i * pair], sizeof named);
			if ((long)named == index) {
				std::memcpy(out, &entry[journal_head_size + i * pair + 8], record_size_);
				from_place = false;
			}
		}
	}
	if (from_place) {
		/* A stamp that does not check is a record torn by a commit begun
		 * since, or damaged: the lock tells which. */
		unsigned char slot[256];
		if (slot_size_ > sizeof slot ||
		    pread(fd_, slot, slot_size_, (off_t)(records_offset_ + (uint64_t)index * slot_size_)) !=
		        (ssize_t)slot_size_) {
			return false;
		}
		if (!slot_checks(header.machine_id, (uint32_t)index, slot)) {
			return false;
		}
		std::memcpy(out, slot, record_size_);
	}
	/* No commit began since the first read: the journal's head is the same,
	 * and the header the same or brought up to the commit read from it. */
	if (pread(fd_, after, sizeof after, 0) != (ssize_t)sizeof after ||
	    std::memcmp(before + header_size, after + header_size, journal_head_size) != 0 ||
	    std::memcmp(before, after, mutable_offset) != 0 ||
	    std::memcmp(before + mutable_offset + 24, after + mutable_offset + 24, header_size - mutable_offset - 24) != 0) {
		return false;
	}
	uint64_t block[3];
	std::memcpy(block, after + mutable_offset, sizeof block);
	if (std::memcmp(before + mutable_offset, after + mutable_offset, sizeof block) != 0 &&
	    !(pending && block[0] == journal.virtual_ms && block[1] == journal.changes && block[2] == journal.sequence)) {
		return false;
	}
	changes_read_ = seen->changes;
	tag_read_ = seen->tag;
	return true;
}

bool state_file::lock_and_read()
{
	bool trusted = trust_check_;
	trust_check_ = false;
	made_here_ = false;
	if (fd_ >= 0 && fork_generation_ != fork_generation) {
		/* Closing our copy leaves the parent's lock alone. */
		close(fd_);
		fd_ = -1;
		locked_ = false;
	}
	if (fd_ < 0) {
		open_file();
	}
	take_lock();
	uint64_t size;
	/* The routine compared the name a moment ago. A reset since, even one
	 * while this waited for the lock, counts as made after this commit, as
	 * one during the lock would: no look under the lock can keep a rename
	 * from landing just after it. Emptied or made afresh, the file says so
	 * below. */
	bool compared = trusted && checked_open_ == opens_ && checked_size_ != 0;
	if (compared) {
		size = checked_size_;
	} else if (!names_open_file(&size)) {
		/* Deleted, renamed aside, or the name re-pointed while we held the
		 * file open: the name now means another machine. */
		close_file();
		open_file();
		take_lock();
		file_facts facts;
		if (!read_file_facts(fd_, nullptr, &facts)) {
			fail("cannot be read: " + errno_text(errno));
		}
		size = facts.size;
	}
	if (size == 0) {
		return true;
	}

	/* Read on to the file's end: a read may give less than it was asked
	 * for, and only the file's end makes a header torn or a file empty. */
	unsigned char head[header_size + journal_head_size];
	size_t got = read_to_end(head, sizeof head, 0);
	if (compared && !holds_machine(head, got, size)) {
		/* Emptied, made afresh or grown since: the name is compared after all. */
		unlock();
		return lock_and_read();
	}
	/* Emptied since the size was read, or emptied while a commit wrote:
	 * the zeros before the late writes. */
	size_t magic_bytes = std::min(got, sizeof state_magic);
	static const unsigned char zeros[sizeof state_magic] = {};
	if (std::memcmp(head, zeros, magic_bytes) == 0) {
		return true;
	}
	if (std::memcmp(head, state_magic, magic_bytes) != 0) {
		fail("malformed: not a simulated machine's state (its first bytes are not TALVOSCM)");
	}
	if (got < header_size) {
		/* A maker stopped, or failing, in the middle of the header's write. */
		return true;
	}
	state_header header;
	std::memcpy(&header, head, sizeof header);
	/* Another version keeps the magic, a version and a header size that
	 * the file holds; anything else after the magic is no header at all. */
	bool some_header = header.version != 0 && header.version < 0x10000 && header.header_bytes >= 16 &&
	                   header.header_bytes % 8 == 0 && header.header_bytes <= size;
	if (header.version != state_format_version && !some_header) {
		fail("malformed: not a simulated machine's state (what follows TALVOSCM is no header)");
	}
	if (header.version != state_format_version) {
		fail("written by an incompatible version (state format " + std::to_string(header.version) +
		     ", this module reads format " + std::to_string(state_format_version) + ")");
	}
	if (header.whole != whole_marker) {
		/* Its maker was stopped before it was done. */
		return true;
	}
	check_layout(header, size);

	journal_head journal;
	std::memcpy(&journal, head + header_size, sizeof journal);
	committed_ = header.committed;
	view_.machine_id = header.machine_id;
	view_.created_unix_ms = header.created_unix_ms;
	view_.virtual_ms = header.virtual_ms;
	view_.changes = header.changes;
	view_.tag = journal.tag;
	view_.record_count = header.record_count;
	if (journal.sequence == header.committed + 1) {
		recover(header);
	}
	changes_read_ = view_.changes;
	tag_read_ = view_.tag;
	return false;
}

bool state_file::holds_machine(const unsigned char *head, size_t got, uint64_t size) const
{
	state_header header;
	if (got < sizeof header) {
		return false;
	}
	std::memcpy(&header, head, sizeof header);
	return std::memcmp(header.magic, state_magic, sizeof state_magic) == 0 && header.version == state_format_version &&
	       header.whole == whole_marker && view_.machine_id != 0 && header.machine_id == view_.machine_id &&
	       header.file_size == size;
}

void state_file::check_layout(const state_header &header, uint64_t size)
{
	if (header.header_bytes != header_size || header.record_size != record_size_) {
		fail("written by an incompatible version (records of " + std::to_string(header.record_size) +
		     " bytes, this module's are " + std::to_string(record_size_) + ")");
	}
	/* Before the limit: a header that claims more than the file holds is
	 * wrong, whatever it claims. */
	if (size != header.file_size) {
		fail("malformed: " + std::to_string(size) + " bytes, its header says " + std::to_string(header.file_size));
	}
	if (header.file_size > max_bytes_) {
		fail("larger than the limit of " + std::to_string(max_bytes_) + " bytes (" +
		     std::to_string(header.file_size) + " bytes)");
	}
	uint64_t pair = align8(8 + record_size_);
	uint64_t records_end = header.records_offset + (uint64_t)header.record_count * slot_size_;
	uint64_t definitions_offset = align8(header.database_offset + header.database_size);
	bool fits = header.journal_offset == header_size &&
	            header.journal_capacity == journal_head_size + (uint64_t)header.record_count * pair &&
	            header.database_offset == header.journal_offset + header.journal_capacity &&
	            header.database_size <= header.file_size && header.definitions_size <= header.file_size &&
	            header.records_offset == align8(definitions_offset + header.definitions_size) &&
	            records_end == header.file_size;
	if (!fits) {
		fail("malformed: its header's sizes do not fit together");
	}
	database_offset_ = header.database_offset;
	database_size_ = header.database_size;
	definitions_offset_ = definitions_offset;
	definitions_size_ = header.definitions_size;
	records_offset_ = header.records_offset;
	journal_capacity_ = header.journal_capacity;
	if (staged_slot_.size() != header.record_count) {
		staged_slot_.assign(header.record_count, 0);
	}
}

void state_file::recover(const state_header &header)
{
	journal_head journal;
	pread_all(&journal, sizeof journal, header.journal_offset, "its journal");
	uint64_t pair = align8(8 + record_size_);
	if (journal.count > header.record_count) {
		return; /* torn: the count was not written whole */
	}
	std::vector<unsigned char> entry(journal_head_size + journal.count * pair);
	pread_all(entry.data(), entry.size(), header.journal_offset, "its journal");
	journal_head *head = (journal_head *)entry.data();
	uint64_t stored = head->checksum;
	head->checksum = 0;
	if (checksum(entry.data(), entry.size()) != stored) {
		return; /* torn: the commit never happened */
	}
	head->checksum = stored;
	/* Checked whole before any of it is written. */
	for (uint32_t i = 0; i < journal.count; i++) {
		uint32_t index;
		std::memcpy(&index, &entry[journal_head_size + i * pair], sizeof index);
		if (index >= header.record_count) {
			fail("malformed: its journal names service record " + std::to_string(index));
		}
	}
	int error = apply(entry.data());
	if (error != 0) {
		fail_write(error);
	}
}

int state_file::holds(const void *bytes, size_t size, uint64_t offset)
{
	std::vector<unsigned char> found(size);
	size_t have = 0;
	int error = read_some(found.data(), size, offset, &have);
	if (error != 0) {
		errno = error > 0 ? error : EIO;
		return -1;
	}
	return have == size && std::memcmp(found.data(), bytes, size) == 0 ? 1 : 0;
}

int state_file::read_some(void *buffer, size_t size, uint64_t offset, size_t *got)
{
	unsigned char *at = (unsigned char *)buffer;
	*got = 0;
	while (*got < size) {
		ssize_t read = pread(fd_, at + *got, size - *got, (off_t)(offset + *got));
		if (read < 0 && errno == EINTR) {
			continue;
		}
		if (read < 0) {
			return errno;
		}
		if (read == 0) {
			break;
		}
		*got += (size_t)read;
	}
	if (*got == size) {
		return 0;
	}
	/* A read that gives nothing is the file's end only where the file ends. */
	struct stat info;
	if (fstat(fd_, &info) != 0) {
		return errno;
	}
	if ((uint64_t)info.st_size > offset + *got) {
		short_read_ = {offset + *got, (uint64_t)info.st_size};
		return -1;
	}
	return 0;
}

size_t state_file::read_to_end(void *buffer, size_t size, uint64_t offset)
{
	size_t got;
	int error = read_some(buffer, size, offset, &got);
	if (error != 0) {
		fail("cannot be read: " + read_error_text(error));
	}
	return got;
}

std::string state_file::read_error_text(int error) const
{
	if (error > 0) {
		return errno_text(error);
	}
	return "a read ended at byte " + std::to_string(short_read_.first) + " of its " +
	       std::to_string(short_read_.second);
}

int state_file::apply(const unsigned char *entry)
{
	journal_head head;
	std::memcpy(&head, entry, sizeof head);
	size_t pair = align8(8 + record_size_);
	/* Committed already: the view follows whatever the writes below do.
	 * The entry is in place only once the header says so. */
	view_.virtual_ms = head.virtual_ms;
	view_.changes = head.changes;
	view_.tag = head.tag;
	std::vector<unsigned char> slot(slot_size_);
	for (uint32_t i = 0; i < head.count; i++) {
		const unsigned char *at = entry + journal_head_size + i * pair;
		uint32_t index;
		std::memcpy(&index, at, sizeof index);
		make_slot(view_.machine_id, index, at + 8, head.changes, head.virtual_ms, slot.data());
		int error = pwrite_all(slot.data(), slot_size_, records_offset_ + (uint64_t)index * slot_size_);
		if (error != 0) {
			return error;
		}
	}
	uint64_t block[3] = {head.virtual_ms, head.changes, head.sequence};
	int error = pwrite_all(block, sizeof block, mutable_offset);
	if (error == 0) {
		committed_ = head.sequence;
	}
	return error;
}

void state_file::create(const state_seed &seed)
{
	if (seed.records.size() != (size_t)seed.record_count * record_size_) {
		fail("cannot be made: the records do not fit their count");
	}
	uint64_t pair = align8(8 + record_size_);
	state_header header;
	std::memset(&header, 0, sizeof header);
	std::memcpy(header.magic, state_magic, sizeof state_magic);
	header.version = state_format_version;
	header.header_bytes = header_size;
	header.machine_id = random_nonzero();
	header.created_unix_ms = unix_ms();
	header.virtual_ms = seed.virtual_ms;
	header.journal_offset = header_size;
	header.journal_capacity = journal_head_size + (uint64_t)seed.record_count * pair;
	header.database_offset = header.journal_offset + header.journal_capacity;
	header.database_size = seed.database_text.size();
	header.definitions_size = seed.definitions.size();
	uint64_t definitions_offset = align8(header.database_offset + header.database_size);
	header.records_offset = align8(definitions_offset + header.definitions_size);
	header.record_count = seed.record_count;
	header.record_size = (uint32_t)record_size_;
	header.file_size = header.records_offset + (uint64_t)seed.record_count * slot_size_;
	if (header.file_size > max_bytes_) {
		fail("cannot be made: it would take " + std::to_string(header.file_size) + " bytes, more than the limit of " +
		     std::to_string(max_bytes_));
	}

	/* Emptied first; then the header without its marker, so that a maker
	 * stopped at any point leaves a file that the next one makes again: one
	 * shorter than a header, or one without the marker. */
	if (ftruncate(fd_, 0) != 0) {
		fail_write(errno);
	}
	/* The journal's head as after a commit of nothing: the state is whole in
	 * place from the start. */
	journal_head journal;
	std::memset(&journal, 0, sizeof journal);
	journal.virtual_ms = header.virtual_ms;
	journal.tag = next_tag();
	unsigned char head[header_size + journal_head_size];
	std::memcpy(head, &header, sizeof header);
	std::memcpy(head + header_size, &journal, sizeof journal);
	int error = pwrite_all(head, sizeof head, 0);
	if (error == 0) {
		error = pwrite_all(seed.database_text.data(), seed.database_text.size(), header.database_offset);
	}
	if (error == 0) {
		error = pwrite_all(seed.definitions.data(), seed.definitions.size(), definitions_offset);
	}
	/* Stamped as written before any commit. */
	std::vector<unsigned char> slots(std::min<size_t>(seed.record_count, slots_at_a_time) * slot_size_);
	for (uint32_t first = 0; error == 0 && first < seed.record_count; first += (uint32_t)slots_at_a_time) {
		uint32_t count = (uint32_t)std::min<size_t>(seed.record_count - first, slots_at_a_time);
		for (uint32_t i = 0; i < count; i++) {
			make_slot(header.machine_id, first + i, &seed.records[(size_t)(first + i) * record_size_], 0, header.virtual_ms,
			          &slots[(size_t)i * slot_size_]);
		}
		error = pwrite_all(slots.data(), (size_t)count * slot_size_, header.records_offset + (uint64_t)first * slot_size_);
	}
	if (error == 0 && ftruncate(fd_, (off_t)header.file_size) != 0) {
		error = errno;
	}
	if (error == 0) {
		error = pwrite_all(&whole_marker, sizeof whole_marker, offsetof(state_header, whole));
	}
	if (error != 0) {
		/* Not made: give the room back. */
		(void)!ftruncate(fd_, 0);
		fail_write(error);
	}

	check_layout(header, header.file_size);
	committed_ = 0;
	view_.machine_id = header.machine_id;
	view_.created_unix_ms = header.created_unix_ms;
	view_.virtual_ms = header.virtual_ms;
	view_.changes = 0;
	view_.tag = journal.tag;
	view_.record_count = header.record_count;
	changes_read_ = 0;
	tag_read_ = view_.tag;
	made_here_ = true;
}

void state_file::pread_all(void *buffer, size_t size, uint64_t offset, const char *what)
{
	if (read_to_end(buffer, size, offset) != size) {
		fail(std::string("malformed: it ends within ") + what);
	}
}

int state_file::pwrite_all(const void *buffer, size_t size, uint64_t offset)
{
	const unsigned char *at = (const unsigned char *)buffer;
	while (size != 0) {
		ssize_t put = pwrite(fd_, at, size, (off_t)offset);
		if (put < 0 && errno == EINTR) {
			continue;
		}
		if (put <= 0) {
			return put < 0 ? errno : ENOSPC;
		}
		at += put;
		size -= (size_t)put;
		offset += (uint64_t)put;
	}
	return 0;
}

std::string state_file::database_text()
{
	std::string text(database_size_, '\0');
	pread_all(&text[0], text.size(), database_offset_, "its database text");
	return text;
}

std::string state_file::definitions()
{
	std::string bytes(definitions_size_, '\0');
	pread_all(&bytes[0], bytes.size(), definitions_offset_, "its definitions");
	return bytes;
}

void state_file::read_record(uint32_t index, void *out)
{
	if (index >= view_.record_count) {
		fail("malformed: no service record " + std::to_string(index));
	}
	std::vector<unsigned char> slot(slot_size_);
	pread_all(slot.data(), slot_size_, records_offset_ + (uint64_t)index * slot_size_, "its service records");
	check_slot(index, slot.data());
	std::memcpy(out, slot.data(), record_size_);
}

void state_file::check_slot(uint32_t index, const unsigned char *slot)
{
	/* With the lock held no write is under way: a record whose stamp does
	 * not check was damaged. */
	if (!slot_checks(view_.machine_id, index, slot)) {
		fail("malformed: service record " + std::to_string(index) + " is damaged");
	}
}

bool state_file::slot_checks(uint64_t machine_id, uint32_t index, const unsigned char *slot) const
{
	uint64_t check;
	std::memcpy(&check, slot + slot_size_ - sizeof check, sizeof check);
	return check == stamp_check(machine_id, index, slot, slot_size_ - sizeof check);
}

void state_file::read_records(void *out)
{
	std::vector<unsigned char> slots(std::min<size_t>(view_.record_count, slots_at_a_time) * slot_size_);
	for (uint32_t first = 0; first < view_.record_count; first += (uint32_t)slots_at_a_time) {
		uint32_t count = (uint32_t)std::min<size_t>(view_.record_count - first, slots_at_a_time);
		pread_all(slots.data(), (size_t)count * slot_size_, records_offset_ + (uint64_t)first * slot_size_,
		          "its service records");
		for (uint32_t i = 0; i < count; i++) {
			check_slot(first + i, &slots[(size_t)i * slot_size_]);
			std::memcpy((unsigned char *)out + (size_t)(first + i) * record_size_, &slots[(size_t)i * slot_size_],
			            record_size_);
		}
	}
}

void state_file::stage_record(uint32_t index, const void *record)
{
	if (index >= view_.record_count) {
		fail("malformed: no service record " + std::to_string(index));
	}
	size_t pair = align8(8 + record_size_);
	if (entry_.empty()) {
		entry_.assign(journal_head_size, 0);
	}
	uint32_t slot = staged_slot_[index];
	if (slot == 0) {
		entry_.resize(journal_head_size + (staged_count_ + 1) * pair, 0);
		slot = ++staged_count_;
		staged_slot_[index] = slot;
		std::memcpy(&entry_[journal_head_size + (slot - 1) * pair], &index, sizeof index);
	}
	std::memcpy(&entry_[journal_head_size + (slot - 1) * pair + 8], record, record_size_);
}

void state_file::stage_virtual_ms(uint64_t ms)
{
	virtual_ms_staged_ = true;
	staged_virtual_ms_ = ms;
}

void state_file::commit()
{
	if (!staged()) {
		return;
	}
	if (entry_.empty()) {
		entry_.assign(journal_head_size, 0);
	}
	journal_head head;
	std::memset(&head, 0, sizeof head);
	head.sequence = committed_ + 1;
	head.count = staged_count_;
	head.virtual_ms = virtual_ms_staged_ ? staged_virtual_ms_ : view_.virtual_ms;
	head.changes = view_.changes + 1;
	head.tag = next_tag();
	std::memcpy(entry_.data(), &head, sizeof head);
	head.checksum = checksum(entry_.data(), entry_.size());
	std::memcpy(entry_.data(), &head, sizeof head);

	int error = pwrite_all(entry_.data(), entry_.size(), header_size);
	/* A failed write may still have put it all; the file decides. One that
	 * cannot be read back leaves the commit made or not: the next lock
	 * finds which. */
	if (error != 0) {
		int held = holds(entry_.data(), entry_.size(), header_size);
		if (held < 0) {
			int read_error = errno;
			discard();
			unlock();
			throw state_error{"cannot be written: " + errno_text(error) + ", nor read back: " +
			                      errno_text(read_error) + "; the change may have been made",
			                  error, true};
		}
		if (held == 0) {
			fail_write(error);
		}
	}
	/* A write in place that fails leaves the entry newer than the header,
	 * and the records in place older than it: the lock is let go, so that
	 * the next lock, here or anywhere, applies it again before anything
	 * reads those records or writes another entry over this one. */
	if (apply(entry_.data()) != 0) {
		unlock();
	}
	discard();
}

void state_file::discard()
{
	size_t pair = align8(8 + record_size_);
	for (uint32_t i = 0; i < staged_count_; i++) {
		uint32_t index;
		std::memcpy(&index, &entry_[journal_head_size + i * pair], sizeof index);
		if (index < staged_slot_.size()) {
			staged_slot_[index] = 0;
		}
	}
	staged_count_ = 0;
	entry_.clear();
	virtual_ms_staged_ = false;
}

} // namespace simulated
