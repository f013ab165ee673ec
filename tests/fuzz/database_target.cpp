/*
 * Fuzz target: the database reader, then simulated operations on the
 * machine it describes.
 *
 * An input is the database's text, then a zero byte, then the operation
 * bytes (the text stops at the first zero byte, which no JSON text holds).
 * The first operation byte is the mode (harness.h: a machine shared through
 * a state file or the process's own, a trace kept in a file, on standard
 * error or not at all, the host refusing files or not); each further
 * operation is one byte, its number modulo 19, followed by the bytes of its
 * arguments (harness.cpp, run_one): the Win32 calls, the service routines,
 * Sleep on the machine's clock, and what another process may do to a shared
 * machine's state file. Names are picked by index from the database's own
 * keys and display names, in either letter case, or from a few fixed ones.
 *
 * Each input is read twice: once by the reader alone, as the harness's
 * source of names, and once by the machine at its first call, from the
 * file that TALVO_SCM_DATABASE names.
 */
#include "harness.h"

#include "simulated_machine.h"

#include <string.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::initialize();
	return 0;
}

namespace {

/* A run's transcript without the lines that name the file a connection
 * failed on: a shared machine reads its state file before the database, so
 * where both are refused the two runs rightly name different files. */
std::string without_file_lines(const std::string &run)
{
	std::string kept;
	size_t start = 0;
	while (start < run.size()) {
		size_t end = run.find('\n', start);
		end = end == std::string::npos ? run.size() : end + 1;
		if (run.compare(start, 15, "talvo: service ") != 0) {
			kept.append(run, start, end - start);
		}
		start = end;
	}
	return kept;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const uint8_t *zero = (const uint8_t *)memchr(data, 0, size);
	size_t text_size = zero != nullptr ? (size_t)(zero - data) : size;
	const uint8_t *operations = zero != nullptr ? zero + 1 : data + size;
	size_t operations_size = (size_t)(data + size - operations);
	uint8_t mode = operations_size != 0 ? operations[0] : 0;
	if (operations_size != 0) {
		operations++;
		operations_size--;
	}

	std::string text((const char *)data, text_size);
	std::vector<std::string> names;
	try {
		simulated::database contents;
		simulated::read_database(text, &contents);
		for (const simulated::service_definition &service : contents.definitions) {
			names.push_back(service.key);
			names.push_back(service.display);
		}
	} catch (const simulated::database_error &) {
		/* A refused database: every operation fails, as it must. */
	}

	const fuzz::work_files &files = fuzz::files();
	fuzz::write_file(files.database, text.data(), text.size());
	setenv("TALVO_SCM_DATABASE", files.database.c_str(), 1);
	/* A shared machine is made from this database at the first call. */
	unlink(files.state.c_str());
	if ((mode & fuzz::MODE_SHARED) == 0) {
		/* A private machine is this database's for the whole input. */
		fuzz::run_operations(mode, operations, operations_size, names, true);
		return 0;
	}
	/* A machine shared by this process alone answers as a private one
	 * would, call for call, unless another process was at its state file. */
	std::string shared_run;
	if (!fuzz::run_operations(mode, operations, operations_size, names, false, &shared_run)) {
		std::string private_run;
		fuzz::run_operations(mode & ~fuzz::MODE_SHARED, operations, operations_size, names, true, &private_run);
		if (without_file_lines(shared_run) != without_file_lines(private_run)) {
			fuzz::show_difference(shared_run, private_run);
			fuzz::broken("a shared machine answered otherwise than a private one");
		}
	}
	return 0;
}
