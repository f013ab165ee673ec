/*
 * Fuzz target: the reader of a shared machine's state file (TALVO_SCM_STATE),
 * then simulated operations on that machine.
 *
 * An input is the state file's bytes, then the operation bytes, then one
 * byte N: how many bytes before it are operations (fewer when the input is
 * shorter). The operations are those of the database target (harness.cpp),
 * on a machine that is always shared; they include what another process
 * or a crash may do between two calls or while a call sleeps: change a
 * byte of the state file, cut it short, commit a change through its
 * journal, hold its lock, or delete it, after which the machine is made
 * afresh from the database below. Names are picked from that database,
 * from which the seeds' states were made too.
 */
#include "harness.h"

#include "simulated_machine.h"

#include <unistd.h>

namespace {

const char database_text[] = R"({
  "clock": "virtual",
  "start_tick": 4294960000,
  "services": [
    { "key": "Spooler", "display": "Print Spooler", "state": 1,
      "start": { "pending_ms": 2500, "step_ms": 500, "wait_hint": 2000 },
      "stop": { "pending_ms": 1500, "wait_hint": 3000 } },
    { "key": "ShopWeb", "display": "Shop Web", "state": 1, "depends_on": ["ShopQueue", "Spooler"],
      "start": { "pending_ms": 4000, "step_ms": 1000, "wait_hint": 3000 },
      "stop": { "pending_ms": 2000, "wait_hint": 3000 } },
    { "key": "ShopQueue", "display": "Shop Queue", "state": 4, "deny": ["interrogate"],
      "start": { "pending_ms": 1500 }, "stop": { "pending_ms": 1000, "wait_hint": 2000 } },
    { "key": "Off", "display": "Turned Off", "start_type": "disabled", "accepts_stop": false },
    { "key": "Scripted", "display": "Scripted Service", "state": 4,
      "replies": { "ControlService": [ { "error": 1061, "state": 3, "check_point": 2, "advance_ms": 40 } ],
                   "QueryServiceStatus": [ { "state": 2, "check_point": 1, "wait_hint": 3000 } ],
                   "StartServiceA": [ { "error": 1056 } ],
                   "OpenServiceA": [ { "advance_ms": 10 }, { "error": 5 } ] } }
  ]
})";

std::vector<std::string> names;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::initialize();
	simulated::database contents;
	simulated::read_database(database_text, &contents);
	for (const simulated::service_definition &service : contents.definitions) {
		names.push_back(service.key);
		names.push_back(service.display);
	}
	const fuzz::work_files &files = fuzz::files();
	fuzz::write_file(files.database, database_text, sizeof database_text - 1);
	setenv("TALVO_SCM_DATABASE", files.database.c_str(), 1);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0) {
		return 0;
	}
	size_t operations_size = data[size - 1];
	if (operations_size > size - 1) {
		operations_size = size - 1;
	}
	size_t state_size = size - 1 - operations_size;
	const uint8_t *operations = data + state_size;
	uint8_t mode = operations_size != 0 ? operations[0] : 0;
	if (operations_size != 0) {
		operations++;
		operations_size--;
	}
	fuzz::write_file(fuzz::files().state, data, state_size);
	fuzz::run_operations(mode | fuzz::MODE_SHARED, operations, operations_size, names, false);
	return 0;
}
