/*
 * The machine's side of a state shared through TALVO_SCM_STATE: the copy of
 * the state that this process keeps, brought up to date at each operation
 * from the state file (simulated_state.cpp), and what an operation changed,
 * written back whole. The definitions are parsed once per machine; after
 * that an operation reads the file's header, and the records it needs only
 * when another process has changed something.
 */
#include "simulated_machine.h"
#include "../service/service_control.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simulated {

thread_local std::string connection_trouble_line;

namespace {

/* The calling thread's routine compared the state's name with the open file
 * at its connection, and has let no real time pass since. */
thread_local bool compared_at_connection = false;
/* The machine, and the change count that connection read. */
thread_local uint64_t machine_at_connection = 0;
thread_local uint64_t changes_at_connection = 0;
thread_local uint64_t tag_at_connection = 0;
/* What it read of the file's head, when it read that alone. */
thread_local bool head_at_connection_read = false;
thread_local unsigned char head_at_connection[state_file::head_size];

} // namespace

bool simulated_machine::enter_shared(long service, bool writes, relatives also, bool check_name)
{
	/* Each thread's own open_basedir, at each call: the file stays open
	 * for them all. */
	char resolved[SERVICE_FILE_NAME_SIZE];
	service_file_refusal refusal;
	if (store_.path().empty()) {
		return call_fails(ERROR_INVALID_DATA, state_trouble(state_name_.refusal()));
	}
	if (!service_file_name(store_.path().c_str(), resolved, &refusal)) {
		return call_fails(ERROR_INVALID_DATA, state_trouble(refusal_text(refusal)));
	}
	/* Kept since the last call of the routine under way: nobody else can
	 * have written, and this copy is current. */
	bool held = store_.held();
	bool current = !held && !writes && machine_id_ != 0 && (service < 0 || stamps_[(size_t)service] == generation_);
	/* The routine's connection read the header a moment ago. */
	bool read_at_connection = !check_name && compared_at_connection && machine_at_connection == machine_id_;
	/* And found this copy current, no commit came to it since: it answers
	 * as the machine stood then. */
	if (current && read_at_connection && changes_at_connection == changes_ && tag_at_connection == tag_) {
		return true;
	}
	/* Nothing changed since this copy was current: no lock needed. The
	 * database is compared with the state's text under the lock only. A
	 * connection that found a later commit says so already. */
	if (current && !read_at_connection && (!check_name || database_compared()) &&
	    store_.unchanged(machine_id_, check_name ? state_file::any_changes : changes_, tag_, check_name)) {
		return true;
	}
	/* Another process wrote: what this call reads, read without waiting for
	 * a writer, if no commit came between. */
	if (!held && !writes && also == relatives::none && (!check_name || database_compared())) {
		/* A commit begun while it read: read again, a few times, rather
		 * than wait for a writer that commits call after call. The first
		 * try starts from the connection's reading: the record alone. */
		const unsigned char *earlier = read_at_connection && head_at_connection_read ? head_at_connection : nullptr;
		for (int attempt = 0; attempt < 8; attempt++) {
			if (read_unlocked(service, check_name, attempt == 0 ? earlier : nullptr)) {
				return true;
			}
		}
	}
	std::string trouble;
	try {
		const state_view &view = store_.view();
		for (; !held;) {
			try {
				if (compared_at_connection) {
					store_.trust_name_check();
				}
				store_.lock([this](state_seed *seed) { make_seed(seed); });
				if (view.machine_id != machine_id_) {
					adopt(view);
					/* The service named belongs to the machine before: the
					 * caller finds its handle stale. */
					service = -1;
				}
				break;
			} catch (database_needed &needed) {
				store_.unlock();
				prepare_database(std::move(needed));
			}
		}
		if (view.changes != changes_ || view.tag != tag_) {
			/* Another process wrote, or the file was put back as it was
			 * before: every record here may be old. */
			generation_++;
			changes_ = view.changes;
			tag_ = view.tag;
			virtual_ms_ = view.virtual_ms;
		}
		if (service >= 0) {
			refresh((size_t)service);
			if (also != relatives::none) {
				std::vector<uint32_t> others;
				closure((size_t)service, also == relatives::dependencies, &others);
				for (uint32_t other : others) {
					refresh(other);
				}
			}
		}
		/* Written with this operation, which keeps the lock for it. */
		if (writes && owed_ms_ != 0) {
			owed_in_flight_ = owed_ms_;
			owed_ms_ = 0;
			virtual_ms_ += owed_in_flight_;
			clock_changed_ = true;
		}
		if (store_.made_here()) {
			/* Made from the database named now. */
			compared_source_ = database_source();
			compared_machine_ = machine_id_;
		} else if (check_name) {
			/* With the lock: a reset meanwhile would change the text read. */
			note_database_change();
		}
		if (!writes && !holds_lock()) {
			store_.unlock();
		}
		invalid_ = false;
		if (!write_trouble_) {
			last_report_.clear();
		}
		return true;
	} catch (const state_error &error) {
		trouble = state_trouble(error.reason);
		if (error.call_only) {
			store_.discard();
			store_.unlock();
			return call_fails(ERROR_INVALID_DATA, trouble);
		}
		if (error.write_error != 0) {
			/* Making or repairing the state failed: the machine this process
			 * knows, and its handles, stay as they were. */
			store_.discard();
			store_.unlock();
			prepared_.reset();
			trouble_ = write_error_code(error.write_error);
			write_trouble_ = true;
			report(trouble);
			return false;
		}
	} catch (const database_error &error) {
		trouble = database_trouble(database_source(), error.reason);
	} catch (const std::exception &error) {
		/* Nothing that goes wrong here may reach the engine. */
		trouble = state_trouble(error.what());
	}
	store_.discard();
	store_.unlock();
	prepared_.reset();
	/* Whatever this process held of the machine is no longer sure. */
	machine_id_ = 0;
	invalid_ = true;
	trouble_ = ERROR_INVALID_DATA;
	write_trouble_ = false;
	report(trouble);
	return false;
}

bool simulated_machine::enter_connection()
{
	compared_at_connection = false;
	uint64_t checks = store_.name_checks();
	uint64_t heads = store_.heads_read();
	bool entered = enter_shared(-1, owed_ms_ != 0, relatives::none, true);
	compared_at_connection = entered && store_.name_checks() != checks;
	machine_at_connection = machine_id_;
	/* Current then only if what it read is what this copy holds. */
	changes_at_connection = store_.changes_read();
	tag_at_connection = store_.tag_read();
	head_at_connection_read = compared_at_connection && store_.heads_read() != heads;
	if (head_at_connection_read) {
		std::memcpy(head_at_connection, store_.head_read(), sizeof head_at_connection);
	}
	return entered;
}

void simulated_machine::routine_waits()
{
	compared_at_connection = false;
}

bool simulated_machine::read_unlocked(long service, bool check_name, const unsigned char *earlier)
{
	service_status record;
	state_view seen;
	if (machine_id_ == 0 || !store_.read_unlocked(machine_id_, service, &record, &seen, check_name, earlier) ||
	    seen.changes < changes_) {
		return false;
	}
	if (service >= 0 && (record.state < SERVICE_STOPPED || record.state > SERVICE_PAUSED ||
	                     (uint32_t)record.under_way > (uint32_t)transition_kind::stop)) {
		return false; /* the lock's reading says what is wrong */
	}
	if (seen.changes != changes_ || seen.tag != tag_) {
		generation_++;
		changes_ = seen.changes;
		tag_ = seen.tag;
		virtual_ms_ = seen.virtual_ms;
	}
	if (service >= 0) {
		statuses_[(size_t)service] = record;
		stamps_[(size_t)service] = generation_;
	}
	return true;
}

bool simulated_machine::call_fails(DWORD error, const std::string &trouble)
{
	/* The machine, its handles and the clock steps owed stay as they were. */
	trouble_ = error;
	write_trouble_ = false;
	report(trouble);
	return false;
}

DWORD simulated_machine::leave_shared()
{
	DWORD error = 0;
	if (store_.locked()) {
		bool writes = !changed_.empty() || clock_changed_;
		try {
			for (uint32_t index : changed_) {
				store_.stage_record(index, &statuses_[index]);
			}
			if (clock_changed_) {
				store_.stage_virtual_ms(virtual_ms_);
			}
			store_.commit();
			changes_ = store_.view().changes;
			tag_ = store_.view().tag;
			if (writes && write_trouble_) {
				write_trouble_ = false;
				last_report_.clear();
			}
		} catch (const state_error &failed) {
			/* Nothing of the call is in the file: the copy here goes back to
			 * it, each record to be read again; handles stay valid. */
			error = write_error_code(failed.write_error);
			generation_++;
			virtual_ms_ = store_.view().virtual_ms;
			if (failed.fate_unknown) {
				/* Made or not, the next operation reads which; a clock
				 * step that may be in is never owed twice. */
				error = RPC_S_CALL_FAILED;
			} else {
				owed_ms_ += owed_in_flight_;
			}
			write_trouble_ = failed.write_error != 0;
			report(state_trouble(failed.reason));
		}
		if (!holds_lock()) {
			store_.unlock();
		}
	}
	owed_in_flight_ = 0;
	changed_.clear();
	clock_changed_ = false;
	return error;
}

bool simulated_machine::database_compared() const
{
	/* At every connection: no copy of the name unless it changed. */
	return told_database_changed_ ||
	       (machine_id_ == compared_machine_ && compared_source_ == environment("TALVO_SCM_DATABASE"));
}

void simulated_machine::note_database_change()
{
	if (database_compared()) {
		return;
	}
	std::string source = database_source();
	compared_source_ = source;
	compared_machine_ = machine_id_;
	std::string named, held;
	try {
		named = database_text(source);
		held = store_.database_text();
	} catch (...) {
		/* A database that cannot be read is reported when a state is made from it. */
		return;
	}
	if (named != held) {
		told_database_changed_ = true;
		std::fprintf(stderr,
		             "talvo: service state %s was made from another text than the database %s holds now; it "
		             "is used as it is: delete or empty %s to start afresh from the database\n",
		             store_.path().c_str(), source.empty() ? "(built-in)" : source.c_str(), store_.path().c_str());
	}
}

DWORD simulated_machine::write_error_code(int system_error)
{
	if (system_error == 0) {
		return ERROR_INVALID_DATA;
	}
	return system_error == ENOSPC || system_error == EDQUOT ? ERROR_DISK_FULL : ERROR_IO_DEVICE;
}

void simulated_machine::prepare_database(database_needed &&needed)
{
	prepared_.reset();
	prepared_named_ = !needed.from_state;
	prepared_machine_ = needed.machine;
	std::unique_ptr<database> contents(new database);
	if (prepared_named_) {
		prepared_source_ = database_source();
		prepared_text_ = database_text(prepared_source_);
		read_database(prepared_text_, contents.get());
		write_definitions(*contents, &prepared_definitions_);
	} else {
		prepared_source_.clear();
		prepared_text_.clear();
		prepared_definitions_ = std::move(needed.held);
		try {
			read_definitions(prepared_definitions_, contents.get());
		} catch (const database_error &error) {
			throw state_error{"malformed: " + error.reason};
		}
	}
	prepared_ = std::move(contents);
}

void simulated_machine::make_seed(state_seed *seed)
{
	if (prepared_ == nullptr || !prepared_named_ || prepared_source_ != database_source()) {
		throw database_needed{};
	}
	const database &contents = *prepared_;
	/* The text is not needed after; the definitions are kept by the
	 * machine made from them. */
	seed->database_text = std::move(prepared_text_);
	seed->definitions = prepared_definitions_;
	seed->record_count = (uint32_t)contents.statuses.size();
	seed->records.resize(contents.statuses.size() * sizeof(service_status));
	if (!contents.statuses.empty()) {
		std::memcpy(seed->records.data(), contents.statuses.data(), seed->records.size());
	}
}

void simulated_machine::adopt(const state_view &view)
{
	bool fresh = prepared_ != nullptr && store_.made_here();
	/* Read from this very state, without the lock, just before. */
	bool read_before = prepared_ != nullptr && !prepared_named_ && prepared_machine_ == view.machine_id;
	/* The definitions here already are those the state holds. */
	bool kept = false;
	if (!fresh && !read_before) {
		std::string held = store_.definitions();
		if (!installed_definitions_.empty() && held == installed_definitions_) {
			kept = true;
		} else if (prepared_ == nullptr || held != prepared_definitions_) {
			/* Read without the lock, unless they were so already. */
			throw database_needed{true, std::move(held), view.machine_id};
		}
	}
	std::unique_ptr<database> contents = std::move(prepared_);
	prepared_text_.clear();
	size_t count = kept ? definitions_.size() : contents->definitions.size();
	if (count != view.record_count) {
		throw state_error{"malformed: " + std::to_string(view.record_count) + " service records for " +
		                  std::to_string(count) + " services"};
	}
	if (!kept) {
		install(std::move(*contents));
		installed_definitions_ = std::move(prepared_definitions_);
	}
	prepared_definitions_.clear();
	machine_id_ = view.machine_id;
	created_unix_ms_ = view.created_unix_ms;
	changes_ = view.changes;
	tag_ = view.tag;
	virtual_ms_ = view.virtual_ms;
	generation_ = 1;
	/* Clock steps owed to another machine belong to it alone; those owed to
	 * this one, forgotten after a read that failed, are still owed. */
	if (view.machine_id != owed_machine_) {
		owed_ms_ = 0;
	}
	owed_machine_ = view.machine_id;
	/* A state made here starts from the database's statuses, as the file
	 * does; otherwise every record is read, and checked, once. */
	if (!fresh && count != 0) {
		store_.read_records(statuses_.data());
		for (size_t i = 0; i < count; i++) {
			check_record(i, statuses_[i]);
		}
	}
	stamps_.assign(count, generation_);
}

void simulated_machine::check_record(size_t index, const service_status &record)
{
	if (record.state < SERVICE_STOPPED || record.state > SERVICE_PAUSED ||
	    (uint32_t)record.under_way > (uint32_t)transition_kind::stop) {
		throw state_error{"malformed: service record " + std::to_string(index) + " holds no valid status"};
	}
}

void simulated_machine::refresh(size_t index)
{
	if (stamps_[index] == generation_) {
		return;
	}
	service_status record;
	store_.read_record((uint32_t)index, &record);
	check_record(index, record);
	statuses_[index] = record;
	stamps_[index] = generation_;
}

} // namespace simulated
