/*
 * The definitions of a database as bytes, kept in a shared state beside the
 * database text, so that an engine taking up the state reads them back
 * without parsing the JSON again. Numbers are LEB128 varints (most fields are
 * small or zero), names are a length and their bytes, and only the
 * dependencies are kept: the dependents follow from them. A checksum over the
 * whole tells bytes that were damaged from bytes as written.
 */
#include "simulated_machine.h"

#include <cstring>

namespace simulated {

namespace {

// Turns a database into a framed byte string and back. write_definitions reserves the head,
// appends the fields through writer, and calls frame_definitions last, since the checksum covers
// what follows the head. read_definitions checks the head before it parses, takes the fields
// through reader in the same order, then derives the dependents, looks for cycles and fills the
// name indexes. No field carries a tag, so a change of order or of a flag's meaning must be made
// on both sides alike. Damage found on reading ends in reader::damaged, which throws
// database_error.
const char definitions_magic[4] = {'D', 'E', 'F', 'S'};
/* The magic, then the checksum of what follows. */
const size_t definitions_head_size = 12;

} // namespace

// Mixes eight bytes at a time, then the rest one by one: 20 bytes make two words and four single
// bytes. Words are taken in the host's byte order, so the sum of the same bytes differs between
// little-endian and big-endian hosts.
uint64_t words_checksum(const unsigned char *bytes, size_t size, uint64_t seed)
{
	// The size goes into the start value, so that inputs of different lengths start from different
	// values.
	uint64_t hash = seed ^ size;
	size_t i = 0;
	for (; i + 8 <= size; i += 8) {
		uint64_t word;
		// Copied rather than read through a cast pointer, as the bytes need not be aligned for a
		// uint64_t.
		std::memcpy(&word, bytes + i, sizeof word);
		hash = (hash ^ word) * 0xff51afd7ed558ccdull;
		hash ^= hash >> 32;
	}
	for (; i < size; i++) {
		hash = (hash ^ bytes[i]) * 0x100000001b3ull;
	}
	return hash;
}

namespace {

uint64_t definitions_checksum(const unsigned char *bytes, size_t size)
{
	return words_checksum(bytes, size, 0x9e3779b97f4a7c15ull);
}

class writer {
public:
	explicit writer(std::string *out) : out_(out) {}
	void number(uint64_t value)
	{
		// Seven bits a byte, lowest first, the top bit set while more follow: 300 becomes 0xAC
		// 0x02. Zero still takes one byte, which the least sizes given to reader::count rely on.
		while (value >= 0x80) {
			out_->push_back((char)(0x80 | (value & 0x7f)));
			value >>= 7;
		}
		out_->push_back((char)value);
	}
	void text(const std::string &value)
	{
		number(value.size());
		out_->append(value);
	}
	void transition(const simulated::transition &value)
	{
		number(value.pending_ms);
		number(value.step_ms);
		number(value.wait_hint);
		number(value.then);
	}

private:
	std::string *out_;
};

class reader {
public:
	reader(const unsigned char *at, const unsigned char *end) : at_(at), end_(end) {}
	uint64_t number()
	{
		uint64_t value = 0;
		// Shifts run from 0 to 63, so a number has at most ten bytes; one whose tenth byte still
		// announces another is damaged.
		for (unsigned shift = 0; shift < 64; shift += 7) {
			if (at_ == end_) {
				damaged();
			}
			unsigned char byte = *at_++;
			value |= (uint64_t)(byte & 0x7f) << shift;
			if ((byte & 0x80) == 0) {
				return value;
			}
		}
		damaged();
	}
	DWORD dword()
	{
		uint64_t value = number();
		if (value > 0xffffffffull) {
			damaged();
		}
		return (DWORD)value;
	}
	/* A count of things each at least `least_bytes` long: never more than the bytes left hold. */
	size_t count(size_t least_bytes)
	{
		uint64_t value = number();
		// Dividing the bytes left, rather than multiplying the count, cannot overflow. With 10
		// bytes left and 3 per element, 3 passes and 4 is damaged, so a wrong count fails before a
		// resize allocates for it.
		if (value > (uint64_t)(end_ - at_) / least_bytes) {
			damaged();
		}
		return (size_t)value;
	}
	void text(std::string *value)
	{
		// Having passed count(1), the size lies within the bytes left, and at_ cannot run past
		// end_.
		size_t size = count(1);
		value->assign((const char *)at_, size);
		at_ += size;
	}
	void transition(simulated::transition *value)
	{
		value->pending_ms = number();
		value->step_ms = number();
		value->wait_hint = dword();
		value->then = dword();
	}
	bool done() const { return at_ == end_; }
	// Static, so that read_definitions can call it before it has a reader; being noreturn, it lets
	// number() end without a value.
	[[noreturn]] static void damaged() { throw database_error{"its definitions are damaged"}; }

private:
	const unsigned char *at_;
	const unsigned char *end_;
};

/* A service's flags: which of its parts follow its names. */
const uint64_t has_rights = 1;
const uint64_t has_start = 2;
const uint64_t has_stop = 4;
const uint64_t is_disabled = 8;
const uint64_t has_script = 16;
const uint64_t has_dependencies = 32;
const uint64_t is_refusing_stop = 64;

bool same_transition(const transition &a, const transition &b)
{
	// Must compare every field that writer::transition writes: a difference missed here leaves the
	// flag unset, and the reader puts the plain transition in its place.
	return a.pending_ms == b.pending_ms && a.step_ms == b.step_ms && a.wait_hint == b.wait_hint && a.then == b.then;
}

/* What a service that says nothing of its transitions has. */
const transition plain_start = transition{};
const transition plain_stop = transition{0, 0, 0, SERVICE_STOPPED};

/* Kahn's count: a dependency cycle would make the dependency walks endless. */
bool without_cycle(const std::vector<service_definition> &services)
{
	// The dependencies of each service not yet done. A dependency listed twice counts twice here
	// and also stands twice in the dependents, so the count still reaches zero.
	std::vector<uint32_t> waiting(services.size());
	std::vector<uint32_t> ready;
	for (size_t s = 0; s < services.size(); s++) {
		waiting[s] = (uint32_t)services[s].dependencies.size();
		if (waiting[s] == 0) {
			ready.push_back((uint32_t)s);
		}
	}
	size_t done = 0;
	while (!ready.empty()) {
		uint32_t at = ready.back();
		ready.pop_back();
		done++;
		for (uint32_t dependent : services[at].dependents) {
			if (--waiting[dependent] == 0) {
				ready.push_back(dependent);
			}
		}
	}
	// Services on a cycle, or depending on one, never become ready: if A and B need each other,
	// done stays 0 of 2.
	return done == services.size();
}

} // namespace

void write_definitions(const database &contents, std::string *out)
{
	out->assign(definitions_head_size, '\0'); /* framed below */
	writer put(out);
	put.number(contents.definitions.size());
	put.number(contents.virtual_clock);
	put.number(contents.start_tick);
	put.number(contents.manager_error);
	put.number(contents.administrator);
	for (const service_definition &service : contents.definitions) {
		put.text(service.key);
		put.text(service.display);
		// Parts equal to their defaults are left out and only their bits tell so: a disabled
		// service with dependencies and nothing else has 8 + 32 = 40.
		uint64_t flags = (service.denied_rights != 0 || service.allowed_rights != 0 ? has_rights : 0) |
		                 (same_transition(service.start, plain_start) ? 0 : has_start) |
		                 (same_transition(service.stop, plain_stop) ? 0 : has_stop) |
		                 (service.disabled ? is_disabled : 0) | (service.script != nullptr ? has_script : 0) |
		                 (service.dependencies.empty() ? 0 : has_dependencies) |
		                 (service.refuses_stop ? is_refusing_stop : 0);
		put.number(flags);
		if (flags & has_rights) {
			put.number(service.denied_rights);
			put.number(service.allowed_rights);
		}
		if (flags & has_start) {
			put.transition(service.start);
		}
		if (flags & has_stop) {
			put.transition(service.stop);
		}
		if (flags & has_script) {
			// The number of lists is not written; the reader walks the replies of its own
			// service_script, so both must have the same number of lists in the same order.
			for (const std::vector<scripted_reply> &replies : service.script->replies) {
				put.number(replies.size());
				for (const scripted_reply &reply : replies) {
					put.number(reply.error);
					put.number(reply.state);
					put.number(reply.check_point);
					put.number(reply.wait_hint);
					put.number(reply.advance_ms);
				}
			}
		}
		if (flags & has_dependencies) {
			put.number(service.dependencies.size());
			for (uint32_t dependency : service.dependencies) {
				put.number(dependency);
			}
		}
	}
	frame_definitions(out);
}

// Fills the first 12 bytes, 4 of magic and 8 of checksum. The caller must have reserved them: with
// a shorter string the size subtraction would wrap.
void frame_definitions(std::string *bytes)
{
	uint64_t sum = definitions_checksum((const unsigned char *)bytes->data() + definitions_head_size,
	                                    bytes->size() - definitions_head_size);
	std::memcpy(&(*bytes)[0], definitions_magic, sizeof definitions_magic);
	std::memcpy(&(*bytes)[sizeof definitions_magic], &sum, sizeof sum);
}

void read_definitions(const std::string &bytes, database *out)
{
	const unsigned char *start = (const unsigned char *)bytes.data();
	uint64_t stored;
	// The size is tested first, as the comparison, the copy of the sum and the subtraction below
	// all need a whole head.
	if (bytes.size() < definitions_head_size ||
	    std::memcmp(start, definitions_magic, sizeof definitions_magic) != 0) {
		reader::damaged();
	}
	std::memcpy(&stored, start + sizeof definitions_magic, sizeof stored);
	if (definitions_checksum(start + definitions_head_size, bytes.size() - definitions_head_size) != stored) {
		reader::damaged();
	}
	reader get(start + definitions_head_size, start + bytes.size());
	/* Each service takes at least its two name lengths and its flags. */
	size_t count = get.count(3);
	out->virtual_clock = get.number() != 0;
	out->start_tick = get.dword();
	out->manager_error = get.dword();
	out->administrator = get.number() != 0;
	out->definitions.resize(count);
	// Statuses run parallel to the definitions: one index serves both.
	out->statuses.resize(count);
	bool dependencies = false;
	for (size_t s = 0; s < count; s++) {
		service_definition &service = out->definitions[s];
		get.text(&service.key);
		get.text(&service.display);
		uint64_t flags = get.number();
		if (flags & has_rights) {
			service.denied_rights = get.dword();
			service.allowed_rights = get.dword();
		}
		// Set before the flags are looked at, since an unset bit means the plain transition.
		service.start = plain_start;
		service.stop = plain_stop;
		if (flags & has_start) {
			get.transition(&service.start);
		}
		if (flags & has_stop) {
			get.transition(&service.stop);
		}
		service.disabled = (flags & is_disabled) != 0;
		service.refuses_stop = (flags & is_refusing_stop) != 0;
		if (flags & has_script) {
			std::unique_ptr<service_script> script(new service_script);
			for (std::vector<scripted_reply> &replies : script->replies) {
				// A reply is five numbers of at least one byte each.
				replies.resize(get.count(5));
				for (scripted_reply &reply : replies) {
					reply.error = get.dword();
					reply.state = get.dword();
					reply.check_point = get.dword();
					reply.wait_hint = get.dword();
					reply.advance_ms = get.number();
				}
			}
			service.script = std::move(script);
		}
		if (flags & has_dependencies) {
			service.dependencies.resize(get.count(1));
			for (uint32_t &dependency : service.dependencies) {
				uint64_t index = get.number();
				// The index may point to a later service, so it is checked against the count and
				// not against those read so far. This keeps the indexing by dependency below in
				// range.
				if (index >= count || index == s) {
					reader::damaged();
				}
				dependency = (uint32_t)index;
			}
			dependencies = true;
		}
	}
	// Bytes left over mean that the contents do not match their counts and flags.
	if (!get.done()) {
		reader::damaged();
	}
	if (dependencies) {
		// Waits until all services are read, and must come before without_cycle, which walks the
		// dependents.
		for (size_t s = 0; s < count; s++) {
			for (uint32_t dependency : out->definitions[s].dependencies) {
				out->definitions[dependency].dependents.push_back((uint32_t)s);
			}
		}
		if (!without_cycle(out->definitions)) {
			reader::damaged();
		}
	}
	// add_all gives the index of the first name already present, or -1. Names are compared without
	// ASCII case, so keys "Abc" and "ABC" together are damaged.
	if (out->keys.add_all(out->definitions) >= 0 || out->displays.add_all(out->definitions) >= 0) {
		reader::damaged();
	}
}

} // namespace simulated
