/*
 * Reading a database: the JSON text of a simulated machine, checked value
 * by value against the rules as it is parsed, with the JSON path of whatever
 * breaks them. Also the built-in machine used when no database is named,
 * and the rules for every file the simulator opens.
 */
#ifdef HAVE_CONFIG_H
# include "config.h"
#endif
#include "simulated_machine.h"
#include "../service/service_control.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simulated {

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

namespace {

/* Closes a descriptor on every path. */
struct descriptor {
	int fd;
	~descriptor()
	{
		if (fd >= 0) {
			::close(fd);
		}
	}
};

std::string kind_of(const struct stat &info)
{
	return S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file";
}

/* Whether `info` is the file of the process's standard output or error. */
bool standard_stream(const struct stat &info)
{
	for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
		struct stat stream;
		if (::fstat(fd, &stream) == 0 && stream.st_dev == info.st_dev && stream.st_ino == info.st_ino) {
			return true;
		}
	}
	return false;
}

} // namespace

std::string resolve_file_name(const std::string &name, service_file_refusal *refusal)
{
	char resolved[SERVICE_FILE_NAME_SIZE];
	*refusal = SERVICE_FILE_OUTSIDE_OPEN_BASEDIR;
	if (name.empty() || name.find('\0') != std::string::npos || !service_file_name(name.c_str(), resolved, refusal)) {
		return "";
	}
	return resolved;
}

const char *refusal_text(service_file_refusal refusal)
{
	switch (refusal) {
	case SERVICE_FILE_NAME_TOO_LONG: return "the name is too long to be made absolute";
	case SERVICE_FILE_NO_WORKING_FOLDER: return "the name is relative and the working folder cannot be read";
	default: return "not within open_basedir";
	}
}

namespace {

/* The name of each role, and which role has reported that its file is
 * another role's. */
file_name *named_files[file_roles] = {};
bool clash_reported[file_roles][file_roles] = {};

const char *role_title(int role)
{
	return role == (int)file_role::database ? "service database" : role == (int)file_role::state ? "service state"
	                                                                                                : "trace";
}

/* Whether `opened`, the file just opened as `role`, is the file that another
 * role's name names; if so, says so in `reason`. */
bool file_of_another_role(file_role role, const struct stat &opened, std::string *reason)
{
	for (int other = 0; other < file_roles; other++) {
		if (other == (int)role || named_files[other] == nullptr) {
			continue;
		}
		const std::string &name = named_files[other]->resolved();
		struct stat info;
		if (name.empty() || ::stat(name.c_str(), &info) != 0 || info.st_dev != opened.st_dev ||
		    info.st_ino != opened.st_ino) {
			continue;
		}
		/* The other role found it first and said so in one line. */
		bool reported = role == file_role::trace && clash_reported[other][(int)role];
		clash_reported[(int)role][other] = true;
		*reason = reported ? std::string()
		                   : std::string("is the same file as the ") + role_title(other) + " " +
		                         named_files[other]->given();
		return true;
	}
	return false;
}

} // namespace

file_name::file_name(file_role role) : role_(role)
{
	named_files[(int)role] = this;
}

file_name::~file_name()
{
	if (named_files[(int)role_] == this) {
		named_files[(int)role_] = nullptr;
	}
}

void file_name::take(const std::string &name)
{
	if (name == given_) {
		return;
	}
	given_ = name;
	resolved_.clear();
	resolved_now_ = false;
}

const std::string &file_name::resolved()
{
	if (!resolved_now_) {
		resolved_now_ = true;
		resolved_ = given_.empty() ? std::string() : resolve_file_name(given_, &refusal_);
	}
	return resolved_;
}

#if HAVE_DECL_O_NOATIME
const int open_no_access_time = O_NOATIME;
#else
const int open_no_access_time = 0;
#endif

int open_simulator_file(file_role role, const char *path, int flags, const char *cannot, std::string *reason,
                        bool or_standard_stream)
{
	/* The host is asked again, as the name is opened: open_basedir may have
	 * narrowed since the name was resolved. */
	char resolved[SERVICE_FILE_NAME_SIZE];
	service_file_refusal refusal;
	if (*path == '\0') {
		/* The name was refused as it was resolved: the role's own says why. */
		file_name *named = named_files[(int)role];
		*reason = named != nullptr ? named->refusal() : refusal_text(SERVICE_FILE_OUTSIDE_OPEN_BASEDIR);
		return -1;
	}
	if (!service_file_name(path, resolved, &refusal)) {
		*reason = refusal_text(refusal);
		return -1;
	}
	/* Without blocking: a FIFO would hold the first call, and the lock, until
	 * someone writes to it. */
	descriptor file{::open(resolved, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)};
	if (file.fd < 0 && errno == EPERM && (flags & open_no_access_time) != 0) {
		/* Only the file's owner may read it without its access time. */
		file.fd = ::open(resolved, (flags & ~open_no_access_time) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
	}
	struct stat info;
	if (file.fd < 0) {
		int error = errno;
		/* Opened for writing, a directory or a FIFO fails before it can be
		 * looked at; the name says what it is. */
		if (::stat(resolved, &info) == 0 && !S_ISREG(info.st_mode)) {
			*reason = kind_of(info);
		} else {
			*reason = std::string(cannot) + ": " + std::strerror(error);
		}
		return -1;
	}
	if (::fstat(file.fd, &info) != 0) {
		*reason = std::string(cannot) + ": " + std::strerror(errno);
		return -1;
	}
	if (file_of_another_role(role, info, reason)) {
		return -1;
	}
	if (!S_ISREG(info.st_mode)) {
		if (!or_standard_stream || !standard_stream(info)) {
			*reason = kind_of(info);
			return -1;
		}
		/* The process writes there already; it may wait as its own output does. */
		::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
	}
	int fd = file.fd;
	file.fd = -1;
	return fd;
}

std::string read_database_file(const char *path)
{
	std::string reason;
	descriptor file{open_simulator_file(file_role::database, path, O_RDONLY, "cannot be read", &reason)};
	if (file.fd < 0) {
		throw database_error{reason};
	}
	struct stat info;
	if (::fstat(file.fd, &info) != 0) {
		throw database_error{std::string("cannot be read: ") + std::strerror(errno)};
	}
	const std::string limit = std::to_string(database_size_limit);
	if ((uint64_t)info.st_size > database_size_limit) {
		throw database_error{"is " + std::to_string((uint64_t)info.st_size) + " bytes, more than the limit of " + limit +
		                     " bytes"};
	}
	/* Read to the end, not to the size seen: the file may be growing. */
	std::string text((size_t)info.st_size + 1, '\0');
	size_t have = 0;
	for (;;) {
		if (have == text.size()) {
			if (have > database_size_limit) {
				throw database_error{"has grown to more than the limit of " + limit + " bytes"};
			}
			text.resize(std::min(database_size_limit + 1, 2 * have));
		}
		ssize_t got = ::read(file.fd, &text[have], text.size() - have);
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got < 0) {
			throw database_error{std::string("cannot be read: ") + std::strerror(errno)};
		}
		if (got == 0) {
			break;
		}
		have += (size_t)got;
	}
	text.resize(have);
	return text;
}

namespace {

using json = nlohmann::json;

/* What a place in the database holds. */
enum class kind : uint8_t {
	root,
	services,
	service,
	deny,
	allow,
	right,
	transition,
	replies,
	reply_list,
	reply,
	dword,
	duration,
	state,
	name,
	clock,
	caller,
	start_type,
	dependencies,
	dependency,
	flag,
	about,
	/* Anything within about: kept out of the machine, never checked. */
	anything,
};

bool is_object(kind k)
{
	return k == kind::root || k == kind::service || k == kind::transition || k == kind::replies || k == kind::reply ||
	       k == kind::about;
}

bool is_array(kind k)
{
	return k == kind::services || k == kind::deny || k == kind::allow || k == kind::reply_list ||
	       k == kind::dependencies;
}

const uint64_t longest_ms = 1ull << 52;

/* What the rule of a place says, for a value that breaks it. */
std::string must_be(kind k)
{
	switch (k) {
	case kind::dword: return "must be a whole number from 0 to 4294967295";
	case kind::duration: return "must be a whole number from 0 to " + std::to_string(longest_ms);
	case kind::state: return "must be a service state from 1 to 7";
	case kind::name:
	case kind::dependency: return "must be a string";
	case kind::start_type: return "must be \"demand\", \"auto\" or \"disabled\"";
	case kind::clock: return "must be \"real\" or \"virtual\"";
	case kind::caller: return "must be \"administrator\" or \"user\"";
	case kind::flag: return "must be true or false";
	case kind::anything: return "holds a number out of range";
	case kind::right: return "must be one of \"start\", \"stop\", \"query\", \"interrogate\"";
	default: return is_array(k) ? "must be an array" : "must be an object";
	}
}

struct field_rule {
	const char *name;
	kind value;
};

const field_rule root_fields[] = {
	{"clock", kind::clock},
	{"start_tick", kind::dword},
	{"manager_error", kind::dword},
	{"services", kind::services},
	{"caller", kind::caller},
	{"about", kind::about},
};
enum { ROOT_CLOCK, ROOT_START_TICK, ROOT_MANAGER_ERROR, ROOT_SERVICES, ROOT_CALLER, ROOT_ABOUT };

const field_rule service_fields[] = {
	{"key", kind::name},
	{"display", kind::name},
	{"state", kind::state},
	{"check_point", kind::dword},
	{"wait_hint", kind::dword},
	{"deny", kind::deny},
	{"start", kind::transition},
	{"stop", kind::transition},
	{"replies", kind::replies},
	{"start_type", kind::start_type},
	{"depends_on", kind::dependencies},
	{"allow", kind::allow},
	{"accepts_stop", kind::flag},
};
enum { SERVICE_KEY, SERVICE_DISPLAY, SERVICE_STATE, SERVICE_CHECK_POINT, SERVICE_WAIT_HINT, SERVICE_DENY,
       SERVICE_START_FIELD, SERVICE_STOP_FIELD, SERVICE_REPLIES, SERVICE_START_TYPE, SERVICE_DEPENDS_ON };

const field_rule transition_fields[] = {
	{"pending_ms", kind::duration},
	{"step_ms", kind::duration},
	{"wait_hint", kind::dword},
	{"then", kind::state},
};
enum { TRANSITION_PENDING_MS, TRANSITION_STEP_MS, TRANSITION_WAIT_HINT, TRANSITION_THEN };

/* By scripted_operation, then the W names of the operations that have two:
 * a database may use either, as the trace shows them. */
const field_rule replies_fields[] = {
	{"StartServiceA", kind::reply_list},
	{"QueryServiceStatus", kind::reply_list},
	{"ControlService", kind::reply_list},
	{"OpenServiceA", kind::reply_list},
	{"StartServiceW", kind::reply_list},
	{"OpenServiceW", kind::reply_list},
};
const int wide_replies = SCRIPTED_OPERATION_COUNT;
const scripted_operation wide_reply_operations[] = {SCRIPTED_START, SCRIPTED_OPEN};

/* The operation that the replies field `field` scripts. */
int scripted_operation_of(int field)
{
	return field < wide_replies ? field : wide_reply_operations[field - wide_replies];
}

const field_rule reply_fields[] = {
	{"error", kind::dword},
	{"state", kind::dword},
	{"check_point", kind::dword},
	{"wait_hint", kind::dword},
	{"advance_ms", kind::duration},
};
enum { REPLY_ERROR, REPLY_STATE, REPLY_CHECK_POINT, REPLY_WAIT_HINT, REPLY_ADVANCE_MS };

/* The fields of an object of kind `k`. */
struct field_rules {
	const field_rule *rules;
	int count;
};

field_rules fields_of(kind k)
{
	switch (k) {
	case kind::root: return {root_fields, (int)std::size(root_fields)};
	case kind::service: return {service_fields, (int)std::size(service_fields)};
	case kind::transition: return {transition_fields, (int)std::size(transition_fields)};
	case kind::replies: return {replies_fields, (int)std::size(replies_fields)};
	default: return {reply_fields, (int)std::size(reply_fields)};
	}
}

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

/* A key name in a service's depends_on, at `position` in the list. */
struct named_dependency {
	uint32_t service;
	uint32_t position;
	std::string name;
};

/* The objects and arrays open where the reader stands: what each holds,
 * the rule of the value that comes next, and the JSON path of a place.
 * Paths are made only when a value breaks a rule. */
class open_places {
public:
	struct frame {
		kind container;
		int field;      /* of the member being read, in an object */
		uint32_t seen;  /* fields given so far, in an object */
		size_t count;   /* elements so far, in an array */
	};

	bool empty() const { return frames_.empty(); }
	size_t depth() const { return frames_.size(); }
	frame &innermost() { return frames_.back(); }
	const frame &at(size_t depth) const { return frames_[depth]; }
	/* The frame around the innermost one. */
	const frame &outer() const { return frames_[frames_.size() - 2]; }

	void open(kind container) { frames_.push_back(frame{container, -1, 0, 0}); }
	void close() { frames_.pop_back(); }

	/* A value came to its end: the next element of an array has the next index. */
	void element_done()
	{
		if (!frames_.empty() && is_array(frames_.back().container)) {
			frames_.back().count++;
		}
	}

	/* The rule for the value that comes next. */
	kind expected() const
	{
		if (frames_.empty()) {
			return kind::root;
		}
		const frame &parent = frames_.back();
		switch (parent.container) {
		case kind::services: return kind::service;
		case kind::deny:
		case kind::allow: return kind::right;
		case kind::reply_list: return kind::reply;
		case kind::dependencies: return kind::dependency;
		case kind::about:
		case kind::anything: return kind::anything;
		default: return fields_of(parent.container).rules[parent.field].value;
		}
	}

	/* The path of the value that frame `depth` holds (or, at the depth of
	 * all frames, of the value being read). */
	std::string path_to(size_t depth) const
	{
		std::string path = "$";
		for (size_t i = 0; i < depth; i++) {
			const frame &f = frames_[i];
			if (f.container == kind::about) {
				break; /* its members are not the machine's */
			}
			path += is_array(f.container) ? "[" + std::to_string(f.count) + "]" : step(f.container, f.field);
		}
		return path;
	}

	/* A member's step in a JSON path: a plain name as it stands, any other
	 * quoted as the trace quotes texts. */
	static std::string member(const std::string &name)
	{
		bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
		for (char c : name) {
			plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
		}
		return plain ? "." + name : "[" + simulated::quoted(name) + "]";
	}

	static std::string step(kind container, int field)
	{
		return std::string(".") + fields_of(container).rules[field].name;
	}

private:
	std::vector<frame> frames_;
};

/* The machine being read: the service and the reply under way take the
 * values that have passed their rules, and each service joins the database
 * as soon as its object ends, so that nothing of the text is held twice. */
class database_builder {
public:
	explicit database_builder(database *out) : out_(out) {}

	database &out() { return *out_; }
	service_definition &service() { return service_; }

	void begin_service()
	{
		service_ = service_definition();
		service_.stop.then = SERVICE_STOPPED;
		status_ = service_status();
		script_.reset();
	}

	void begin_transition(bool start)
	{
		transition &change = start ? service_.start : service_.stop;
		change = transition();
		change.then = start ? SERVICE_RUNNING : SERVICE_STOPPED;
	}

	void begin_reply() { reply_ = scripted_reply(); }

	/* The reply read joins the list of `operation`. */
	void end_reply(int operation)
	{
		if (!script_) {
			script_.reset(new service_script);
		}
		script_->replies[operation].push_back(reply_);
	}

	/* A depends_on name, resolved once every key is known. */
	void add_dependency(uint32_t position, std::string &&name)
	{
		dependencies_.push_back(named_dependency{(uint32_t)out_->definitions.size(), position, std::move(name)});
	}

	/* Stores a number that the rule of field `field` of `container` has let
	 * pass; `start` says which transition a transition's field belongs to. */
	void store(kind container, int field, bool start, uint64_t number)
	{
		DWORD dword = (DWORD)number;
		switch (container) {
		case kind::root:
			(field == ROOT_START_TICK ? out_->start_tick : out_->manager_error) = dword;
			break;
		case kind::service:
			if (field == SERVICE_STATE) {
				status_.state = dword;
			} else if (field == SERVICE_CHECK_POINT) {
				status_.check_point = dword;
			} else {
				status_.wait_hint = dword;
			}
			break;
		case kind::transition: {
			transition &change = start ? service_.start : service_.stop;
			switch (field) {
			case TRANSITION_PENDING_MS: change.pending_ms = number; break;
			case TRANSITION_STEP_MS: change.step_ms = number; break;
			case TRANSITION_WAIT_HINT: change.wait_hint = dword; break;
			default: change.then = dword; break;
			}
			break;
		}
		default:
			switch (field) {
			case REPLY_ERROR: reply_.error = dword; break;
			case REPLY_STATE: reply_.state = dword; break;
			case REPLY_CHECK_POINT: reply_.check_point = dword; break;
			case REPLY_WAIT_HINT: reply_.wait_hint = dword; break;
			default: reply_.advance_ms = number; break;
			}
			break;
		}
	}

	/* The service object is complete, with the fields `seen`: its names must
	 * be there. Returns "" when it joined the database, else what is wrong,
	 * from the service's path on. */
	std::string add_service(uint32_t seen)
	{
		if ((seen & (1u << SERVICE_KEY)) == 0) {
			return ".key: missing";
		}
		if ((seen & (1u << SERVICE_DISPLAY)) == 0) {
			return ".display: missing";
		}
		/* Names used twice are looked for once the text is read
		 * (names_used_twice). */
		service_.script = std::move(script_);
		out_->definitions.push_back(std::move(service_));
		out_->statuses.push_back(status_);
		return "";
	}

	const std::vector<named_dependency> &dependencies() const { return dependencies_; }

private:
	database *out_;
	service_definition service_;
	service_status status_;
	std::unique_ptr<service_script> script_;
	scripted_reply reply_;
	std::vector<named_dependency> dependencies_;
};

/*
 * Reads a database as the parser goes through it: each value is checked
 * against the rule of its place when it comes and handed to the builder.
 * The first value that breaks a rule stops the reading, with its JSON path.
 */
class database_parser final : public nlohmann::json_sax<json> {
public:
	explicit database_parser(database *out) : built_(out) {}

	bool null() override { return scalar(nullptr, nullptr); }
	bool boolean(bool value) override
	{
		if (open_.expected() == kind::flag) {
			built_.service().refuses_stop = !value;
			open_.element_done();
			return true;
		}
		return scalar(nullptr, nullptr);
	}
	bool number_integer(number_integer_t) override { return scalar(nullptr, nullptr); }
	bool number_unsigned(number_unsigned_t value) override { return scalar(&value, nullptr); }
	bool number_float(number_float_t, const string_t &) override { return scalar(nullptr, nullptr); }
	bool string(string_t &value) override { return scalar(nullptr, &value); }
	/* JSON text has no binary values. */
	bool binary(binary_t &) override { return false; }

	bool start_object(std::size_t) override
	{
		kind k = open_.expected();
		if (k == kind::anything) {
			open_.open(k);
			return true;
		}
		if (!is_object(k)) {
			return refuse(k);
		}
		if (k == kind::service) {
			built_.begin_service();
		} else if (k == kind::transition) {
			built_.begin_transition(open_.innermost().field == SERVICE_START_FIELD);
		} else if (k == kind::reply) {
			built_.begin_reply();
		}
		open_.open(k);
		return true;
	}

	bool key(string_t &name) override
	{
		open_places::frame &object = open_.innermost();
		if (object.container == kind::about || object.container == kind::anything) {
			return true;
		}
		field_rules rules = fields_of(object.container);
		for (int i = 0; i < rules.count; i++) {
			/* The first byte first: most names differ there. */
			if (name[0] == rules.rules[i].name[0] && name == rules.rules[i].name) {
				if ((object.seen & (1u << i)) != 0) {
					return fail(open_.path_to(open_.depth() - 1) + open_places::step(object.container, i) +
					            ": given twice");
				}
				if (object.container == kind::replies) {
					/* The other spelling of the same operation. */
					for (int other = 0; other < rules.count; other++) {
						if (other != i && (object.seen & (1u << other)) != 0 &&
						    scripted_operation_of(other) == scripted_operation_of(i)) {
							return fail(open_.path_to(open_.depth() - 1) + open_places::step(object.container, i) +
							            ": the same operation as " + rules.rules[other].name);
						}
					}
				}
				object.seen |= 1u << i;
				object.field = i;
				return true;
			}
		}
		return fail(open_.path_to(open_.depth() - 1) + open_places::member(name) +
		            (object.container == kind::replies ? ": not an operation that can be scripted" : ": unknown field"));
	}

	bool end_object() override
	{
		open_places::frame object = open_.innermost();
		if (object.container == kind::service) {
			std::string wrong = built_.add_service(object.seen);
			if (!wrong.empty()) {
				return fail(open_.path_to(open_.depth() - 1) + wrong);
			}
		}
		open_.close();
		ended_ = open_.empty();
		if (object.container == kind::reply) {
			/* The list's operation is the field of the replies object around it. */
			built_.end_reply(scripted_operation_of(open_.outer().field));
		}
		open_.element_done();
		return true;
	}

	bool start_array(std::size_t) override
	{
		kind k = open_.expected();
		if (!is_array(k) && k != kind::anything) {
			return refuse(k);
		}
		open_.open(k);
		return true;
	}

	bool end_array() override
	{
		open_.close();
		open_.element_done();
		return true;
	}

	bool parse_error(std::size_t position, const std::string &last_token,
	                 const nlohmann::detail::exception &error) override
	{
		if (ended_) {
			trailing_ = true;
			return false;
		}
		if (error.id == 406) {
			/* A number too large for a double breaks any rule that takes
			 * a number; say which. */
			return refuse(open_.expected());
		}
		error_position_ = position;
		error_token_ = last_token;
		error_text_ = error.what();
		return false;
	}

	/* The rule broken, with its path, if any. */
	const std::string &fault() const { return fault_; }
	const std::vector<named_dependency> &dependencies() const { return built_.dependencies(); }
	/* Whether the parser found more than white space after the JSON text. */
	bool trailing() const { return trailing_; }
	size_t error_position() const { return error_position_; }
	const std::string &error_token() const { return error_token_; }
	const std::string &error_text() const { return error_text_; }

private:
	bool fail(std::string reason)
	{
		if (fault_.empty()) {
			fault_ = std::move(reason);
		}
		return false;
	}

	/* What is wrong with the value being read. */
	bool fail_here(const char *what) { return fail(open_.path_to(open_.depth()) + ": " + what); }
	bool refuse(kind k) { return fail(open_.path_to(open_.depth()) + ": " + must_be(k)); }

	/* A value that is not an object or an array: `number` when it is a
	 * whole number from 0, `text` when it is a string. */
	bool scalar(const uint64_t *number, std::string *text)
	{
		kind k = open_.expected();
		bool accepted = k == kind::anything || (number_place(k) ? take_number(k, number) : take_text(k, text));
		if (accepted) {
			open_.element_done();
		}
		return accepted;
	}

	static bool number_place(kind k) { return k == kind::dword || k == kind::duration || k == kind::state; }

	bool take_number(kind k, const uint64_t *number)
	{
		uint64_t maximum = k == kind::dword ? 0xFFFFFFFFu : k == kind::duration ? longest_ms : 7;
		if (number == nullptr || *number > maximum || (k == kind::state && *number < 1)) {
			return refuse(k);
		}
		const open_places::frame &object = open_.innermost();
		bool start = object.container == kind::transition && open_.outer().field == SERVICE_START_FIELD;
		built_.store(object.container, object.field, start, *number);
		return true;
	}

	bool take_text(kind k, std::string *text)
	{
		switch (k) {
		case kind::name:
		case kind::dependency:
			if (text == nullptr) {
				return refuse(k);
			}
			if (text->size() > 4095) {
				return fail_here("longer than 4095 bytes");
			}
			if (text->find('\0') != std::string::npos) {
				return fail_here("contains a zero byte");
			}
			/* A dependency named "" is the key of no service, and says so. */
			if (k == kind::name && text->empty()) {
				return fail_here("empty");
			}
			if (k == kind::dependency) {
				built_.add_dependency((uint32_t)open_.innermost().count, std::move(*text));
			} else {
				service_definition &service = built_.service();
				(open_.innermost().field == SERVICE_KEY ? service.key : service.display) = std::move(*text);
			}
			return true;
		case kind::start_type:
			if (text == nullptr || (*text != "demand" && *text != "auto" && *text != "disabled")) {
				return refuse(k);
			}
			built_.service().disabled = *text == "disabled";
			return true;
		case kind::clock:
			if (text == nullptr || (*text != "real" && *text != "virtual")) {
				return refuse(k);
			}
			built_.out().virtual_clock = *text == "virtual";
			return true;
		case kind::caller:
			if (text == nullptr || (*text != "administrator" && *text != "user")) {
				return refuse(k);
			}
			built_.out().administrator = *text == "administrator";
			return true;
		case kind::right: {
			DWORD mask = 0;
			for (const right_name &known : right_names) {
				if (text != nullptr && *text == known.name) {
					mask = known.mask;
				}
			}
			if (mask == 0) {
				return refuse(k);
			}
			(open_.innermost().container == kind::allow ? built_.service().allowed_rights
			                                            : built_.service().denied_rights) |= mask;
			return true;
		}
		default:
			return refuse(k);
		}
	}

	open_places open_;
	database_builder built_;

	std::string fault_;
	bool ended_ = false;
	bool trailing_ = false;
	size_t error_position_ = 0;
	std::string error_token_;
	std::string error_text_;
};

/* Resolves each depends_on into indices, refusing an unknown key and a
 * cycle, and notes each service's dependents. */
void link_dependencies(const std::vector<named_dependency> &named, database *out)
{
	if (named.empty()) {
		/* No service depends on another: nothing to link, no cycle. */
		return;
	}
	std::vector<service_definition> &services = out->definitions;
	auto where = [](uint32_t service, uint32_t position) {
		return "$.services[" + std::to_string(service) + "].depends_on[" + std::to_string(position) + "]";
	};
	/* Where in its list each dependency was named, for the messages. */
	std::vector<std::vector<uint32_t>> named_at(services.size());
	/* The service whose list last took each service: a service's names come
	 * one after another, so a name given twice in one list finds itself. */
	std::vector<uint32_t> taken_by(services.size(), UINT32_MAX);
	/* Each name's slot is fetched a few names ahead of its turn. */
	std::vector<uint32_t> hashes(named.size());
	for (size_t i = 0; i < named.size(); i++) {
		hashes[i] = name_index::hash_of(named[i].name.data(), named[i].name.size());
	}
	const size_t ahead = 16;
	for (size_t i = 0; i < named.size(); i++) {
		if (i + ahead < named.size()) {
			out->keys.fetch(hashes[i + ahead]);
		}
		const named_dependency &dependency = named[i];
		long found = out->keys.find(services, dependency.name.data(), dependency.name.size(), hashes[i]);
		if (found < 0) {
			throw database_error{where(dependency.service, dependency.position) + ": " +
			                     simulated::quoted(dependency.name) + " is the key of no service"};
		}
		std::vector<uint32_t> &list = services[dependency.service].dependencies;
		if (taken_by[(size_t)found] != dependency.service) {
			taken_by[(size_t)found] = dependency.service;
			list.push_back((uint32_t)found);
			named_at[dependency.service].push_back(dependency.position);
			services[(size_t)found].dependents.push_back(dependency.service);
		}
	}

	/* Depth first, without recursion: a dependency met again while it is
	 * still on the path closes a cycle. */
	enum : uint8_t { unseen, on_path, done };
	std::vector<uint8_t> mark(services.size(), unseen);
	std::vector<std::pair<uint32_t, size_t>> path;
	for (size_t root = 0; root < services.size(); root++) {
		if (mark[root] != unseen) {
			continue;
		}
		mark[root] = on_path;
		path.emplace_back((uint32_t)root, 0);
		while (!path.empty()) {
			uint32_t at = path.back().first;
			size_t edge = path.back().second++;
			const std::vector<uint32_t> &next = services[at].dependencies;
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
					cycle += simulated::quoted(services[path[k].first].key) + " -> ";
				}
				cycle += simulated::quoted(services[to].key);
				throw database_error{where(at, named_at[at][edge]) + ": the dependencies form a cycle: " + cycle};
			}
			if (mark[to] == unseen) {
				mark[to] = on_path;
				path.emplace_back(to, 0);
			}
		}
	}
}

/* "line L, column C" of the byte at `offset`, counted as the parser counts. */
std::string position_of(const std::string &text, size_t offset)
{
	size_t line = 1;
	size_t line_start = 0;
	for (size_t i = 0; i < offset; i++) {
		if (text[i] == '\n') {
			line++;
			line_start = i + 1;
		}
	}
	return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

/* The parser's message, without its prefix and with the text it quotes
 * escaped as the trace escapes texts. */
std::string parse_message(const database_parser &parser, const std::string &text)
{
	size_t at = parser.error_position();
	if (at >= 1 && at <= text.size() && text[at - 1] == '\0') {
		/* The parser takes a zero byte for the end of the text. */
		return "a zero byte in the JSON text at " + position_of(text, at - 1);
	}
	std::string message = parser.error_text();
	size_t bracket = message.find("] ");
	if (bracket != std::string::npos) {
		message.erase(0, bracket + 2);
	}
	const std::string last_read = "last read: '" + parser.error_token() + "'";
	size_t token = message.find(last_read);
	if (token != std::string::npos) {
		message.replace(token, last_read.size(), "last read: " + simulated::quoted(parser.error_token()));
	}
	return message;
}

/* Where a JSON text that is an object ends: just past its closing brace. */
size_t end_of_json(const std::string &text)
{
	size_t depth = 0;
	bool in_string = false;
	for (size_t i = 0; i < text.size(); i++) {
		char c = text[i];
		if (in_string) {
			if (c == '\\') {
				i++;
			} else if (c == '"') {
				in_string = false;
			}
		} else if (c == '"') {
			in_string = true;
		} else if (c == '{' || c == '[') {
			depth++;
		} else if ((c == '}' || c == ']') && --depth == 0) {
			return i + 1;
		}
	}
	return text.size();
}

} // namespace

namespace {

/* About how many services a database text holds, from above: each has one
 * "key" member, and the tables are made that large at once. A name that
 * escapes its letters is not counted; the tables grow for it. */
size_t services_in(const std::string &text)
{
	static const char member[] = "\"key\"";
	const size_t smallest_service = sizeof("{\"key\":\"\",\"display\":\"\"},") - 1;
	size_t count = 0;
	for (size_t at = text.find(member); at != std::string::npos; at = text.find(member, at + sizeof member - 1)) {
		count++;
	}
	return std::min(count, text.size() / smallest_service + 1);
}

/* Indexes the services' names, in one pass over all of them for each index,
 * and refuses the first service that has the key or the display name of
 * one before it, as the reader would have refused it where it ended. */
void names_used_twice(database *out)
{
	const std::vector<service_definition> &services = out->definitions;
	long key = out->keys.add_all(services);
	long display = out->displays.add_all(services);
	if (key >= 0 && (display < 0 || key <= display)) {
		throw database_error{"$.services[" + std::to_string(key) + "].key: " +
		                     simulated::quoted(services[(size_t)key].key) + " is used twice"};
	}
	if (display >= 0) {
		throw database_error{"$.services[" + std::to_string(display) + "].display: " +
		                     simulated::quoted(services[(size_t)display].display) + " is used twice"};
	}
}

/* How a text is UTF-16, or "" when it is not: by its byte-order mark, or by
 * the zero byte beside its first character, which JSON begins in ASCII. */
std::string utf16_form(const std::string &text)
{
	if (text.size() < 2) {
		return "";
	}
	unsigned char first = (unsigned char)text[0], second = (unsigned char)text[1];
	if (first == 0xFF && second == 0xFE) {
		return "little-endian, with a byte-order mark";
	}
	if (first == 0xFE && second == 0xFF) {
		return "big-endian, with a byte-order mark";
	}
	if (first != 0 && first < 0x80 && second == 0) {
		return "little-endian";
	}
	if (first == 0 && second != 0 && second < 0x80) {
		return "big-endian";
	}
	return "";
}

} // namespace

void read_database(const std::string &text, database *out)
{
	std::string utf16 = utf16_form(text);
	if (!utf16.empty()) {
		throw database_error{"is UTF-16 (" + utf16 + "); a database must be saved as UTF-8"};
	}
	size_t services = services_in(text);
	try {
		out->definitions.reserve(services);
		out->statuses.reserve(services);
	} catch (const std::bad_alloc &) {
		/* Counted from above: the tables grow as the services come instead. */
	}
	database_parser parser(out);
	const char *start = text.data();
	bool parsed = json::sax_parse(start, start + text.size(), &parser);
	/* The services read, which all come before whatever else is wrong. */
	names_used_twice(out);
	if (!parsed) {
		if (parser.trailing()) {
			size_t end = text.find_first_not_of(" \t\n\r", end_of_json(text));
			throw database_error{"bytes after the JSON text at " + position_of(text, end)};
		}
		throw database_error{parser.fault().empty() ? parse_message(parser, text) : parser.fault()};
	}
	/* The parser takes a zero byte for the end of the text: the JSON text
	 * ended before it, and it is the first byte after. */
	if (const void *zero = std::memchr(start, '\0', text.size())) {
		throw database_error{"a zero byte after the JSON text at " +
		                     position_of(text, (size_t)((const char *)zero - start))};
	}
	link_dependencies(parser.dependencies(), out);
}

} // namespace simulated
