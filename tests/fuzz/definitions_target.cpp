/*
 * Fuzz target: the reader of the definitions that a shared state keeps
 * beside its database text.
 *
 * An input is the definitions' body, after their head: the target puts a
 * whole head (magic and checksum) in front of it, so that the fuzzer reaches
 * the reader itself rather than the checksum. Bytes the reader takes must
 * come out of the writer as bytes it takes again, to the same definitions:
 * written once more, they are the same bytes.
 */
#include "simulated_machine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool read_back(const std::string &bytes, simulated::database *out)
{
	try {
		simulated::read_definitions(bytes, out);
		return true;
	} catch (const simulated::database_error &) {
		return false;
	}
}

[[noreturn]] void fault(const char *what)
{
	std::fprintf(stderr, "==talvo-fuzz== %s\n", what);
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string bytes(12, '\0');
	bytes.append((const char *)data, size);
	simulated::frame_definitions(&bytes);
	simulated::database first;
	if (!read_back(bytes, &first)) {
		return 0;
	}
	std::string written;
	simulated::write_definitions(first, &written);
	simulated::database second;
	if (!read_back(written, &second)) {
		fault("the writer's bytes were refused");
	}
	std::string again;
	simulated::write_definitions(second, &again);
	if (again != written) {
		fault("definitions read back were written otherwise");
	}
	return 0;
}
