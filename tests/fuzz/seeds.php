<?php
/*
 * Writes the fuzz targets' seed corpora, tests/fuzz/seeds/database/,
 * tests/fuzz/seeds/state/ and tests/fuzz/seeds/definitions/, in the input
 * encodings of database_target.cpp, state_target.cpp and
 * definitions_target.cpp. The state seeds are states that the module itself
 * leaves behind, and the definitions seeds are taken from such states, so it
 * must be built.
 *
 * Usage: php tests/fuzz/seeds.php [MODULE]   (default: this tree's modules/talvo.so)
 */
$root = dirname(__DIR__, 2);
$module = $argv[1] ?? "$root/modules/talvo.so";

// The operations of harness.cpp (run_one), one byte each, then their arguments.
// Names: index 2i is service i's key, 2i+1 its display name; +0x80 flips the letter case.
function op(int ...$bytes): string { return implode('', array_map('chr', $bytes)); }
function open_manager(int $slot): string { return op(0, $slot, 1); }
function key_of(int $handle, int $name, int $size): string { return op(1, $handle, $name, $size); }
function display_of(int $handle, int $name, int $size): string { return op(2, $handle, $name, $size); }
// Rights bits: 1 query, 2 start, 4 stop, 8 interrogate.
function open_service(int $manager, int $name, int $rights, int $slot): string { return op(3, $manager, $name, $rights, $slot); }
function start(int $handle): string { return op(4, $handle, 0); }
function query(int $handle): string { return op(5, $handle, 0); }
function control_stop(int $handle): string { return op(6, $handle, 0); }
function interrogate(int $handle): string { return op(6, $handle, 1); }
function close_handle(int $handle): string { return op(7, $handle); }
function sleep_for(int $choice): string { return op(8, $choice); }
function tick(): string { return op(9); }
function system_text(int $choice): string { return op(10, $choice); }
function state_query(int $name): string { return op(11, $name); }
function start_routine(int $name): string { return op(12, $name, 1); }
function stop_routine(int $name): string { return op(13, $name, 1); }
function key_routine(int $name): string { return op(14, $name); }
function display_routine(int $name): string { return op(15, $name); }
// Another process deletes the state file (how 0), cuts it (1), changes a byte (2), commits a change
// of a record (3: where picks it, value gives state, transition and check point), holds the lock (4)
// or fills the disk (5: value % 16 + 1 writes fail, with EIO when value & 0x10): now, or while a call sleeps.
function other_process(int $how, int $where = 0, int $value = 0): string { return op(17, $how, $where & 0xff, $where >> 8, $value); }
function meanwhile(int $how, int $where = 0, int $value = 0): string { return op(18, $how, $where & 0xff, $where >> 8, $value); }
function reset_machine(): string { return other_process(0); }
const SHARED = 1, TRACE = 2, REFUSE = 4, TRACE_TO_STDERR = 8;
const NULL_HANDLE = 8, BOGUS_HANDLE = 9;

function raw_text(string $file, string $name): string
{
    preg_match('/' . preg_quote($name) . '\[\] = R"\((.*?)\)";/s', file_get_contents($file), $match) or die("no $name in $file\n");
    return $match[1];
}

function write_seeds(string $dir, array $seeds): void
{
    @mkdir($dir, 0777, true);
    array_map('unlink', glob("$dir/*"));
    foreach ($seeds as $name => $bytes) {
        file_put_contents("$dir/$name", $bytes);
    }
    echo count($seeds), " seeds in $dir\n";
}

// ---------------------------------------------------------------- database
$routines = fn (int ...$displays) => implode('', array_map(
    fn ($d) => state_query($d) . start_routine($d) . state_query($d) . stop_routine($d) . key_routine($d) . display_routine($d - 1),
    $displays));
$database = fn (string $text, int $mode, string $operations) => $text . "\0" . chr($mode) . $operations;

$documented_example = '{ "clock": "virtual", "start_tick": 4294960000, "manager_error": 0, "services": [
  { "key": "Spooler", "display": "Print Spooler", "state": 1, "check_point": 0, "wait_hint": 0, "deny": ["start"],
    "start": { "pending_ms": 2500, "step_ms": 500, "wait_hint": 2000, "then": 4 },
    "stop":  { "pending_ms": 1500, "step_ms": 0,   "wait_hint": 3000, "then": 1 },
    "replies": { "StartServiceA": [ { "error": 1056 } ],
                 "QueryServiceStatus": [ { "state": 2, "check_point": 1, "wait_hint": 3000 }, { "error": 6 } ],
                 "ControlService": [ { "error": 1062, "state": 1, "advance_ms": 40 } ],
                 "OpenServiceA": [ { "advance_ms": 5 }, { "error": 1060 } ] } },
  { "key": "Dhcp", "display": "DHCP Client", "state": 4, "deny": ["interrogate", "query"] } ] }';
$dependencies = '{ "clock": "virtual", "services": [
  { "key": "ShopWeb", "display": "Shop Web", "depends_on": ["ShopQueue", "ShopDb"],
    "start": { "pending_ms": 4000, "step_ms": 1000, "wait_hint": 3000 }, "stop": { "pending_ms": 2000, "wait_hint": 3000 } },
  { "key": "ShopQueue", "display": "Shop Queue", "depends_on": ["ShopDb"], "start": { "pending_ms": 1500 } },
  { "key": "ShopDb", "display": "Shop Database", "start_type": "auto", "start": { "pending_ms": 700, "step_ms": 100 } },
  { "key": "Report", "display": "Reports", "depends_on": ["Archive"] },
  { "key": "Archive", "display": "Archive", "start_type": "disabled" } ] }';
$real_clock = '{ "start_tick": 4294967000, "services": [
  { "key": "Slow", "display": "Slow Service", "start": { "pending_ms": 3000, "step_ms": 500, "wait_hint": 2000 },
    "stop": { "pending_ms": 1500, "wait_hint": 1000 } },
  { "key": "Needs", "display": "Needs Slow", "depends_on": ["Slow"], "start": { "pending_ms": 200 } } ] }';
// Each state at load, and scripted answers the model never gives.
$every_state = '{ "clock": "virtual", "services": [
  { "key": "Starting", "display": "Start Pending", "state": 2, "check_point": 3, "wait_hint": 5000 },
  { "key": "Stopping", "display": "Stop Pending", "state": 3, "wait_hint": 900 },
  { "key": "Running", "display": "Running", "state": 4, "stop": { "pending_ms": 30000, "step_ms": 2000, "then": 7 } },
  { "key": "Cont", "display": "Continue Pending", "state": 5 },
  { "key": "Pausing", "display": "Pause Pending", "state": 6 },
  { "key": "Paused", "display": "Paused", "state": 7 },
  { "key": "Ends", "display": "Ends Elsewhere", "start": { "pending_ms": 1200, "then": 1 }, "stop": { "then": 4 } },
  { "key": "Odd", "display": "Odd Replies", "state": 4, "replies": {
      "ControlService": [ { "state": 9 }, { "error": 4242, "state": 4 }, { "state": 3, "check_point": 1, "wait_hint": 20000 } ],
      "QueryServiceStatus": [ { "state": 4 }, { "state": 3 }, { "error": 1053, "state": 3 }, { "state": 0 } ],
      "StartServiceA": [ { "error": 1069, "advance_ms": 300 } ] } },
  { "key": "Hinted", "display": "Hinted", "start": { "pending_ms": 100000, "step_ms": 0, "wait_hint": 120000 } } ] }';
// The wait that follows the service's own report: no end but the harness's budget.
$endless = '{ "clock": "virtual", "services": [ { "key": "Endless", "display": "Endless Start",
  "start": { "pending_ms": 4503599627370496, "wait_hint": 4294967295 } } ] }';

$raw_calls = open_manager(0)
    . key_of(0, 1, 0) . key_of(0, 1, 5) . key_of(0, 1, 8) . key_of(0, 1, 0xFE) . key_of(0, 1, 0xFF) . display_of(0, 0x80, 0xF0)
    . key_of(0, 4, 0xF0) . key_of(NULL_HANDLE, 1, 0xF0) . key_of(BOGUS_HANDLE, 1, 0xF0)
    . open_service(0, 0, 2, 1) . open_service(0, 0, 1, 1) . open_service(0, 0x80, 1 | 4 | 8, 2) . open_service(0, 5, 1, 3)
    . start(2) . query(2) . query(2) . query(2) . interrogate(2) . control_stop(2) . control_stop(2) . op(6, 2, 2) . op(5, 2, 0x40)
    . open_service(0, 2, 15, 3) . query(3) . interrogate(3) . control_stop(3) . start(0)
    . close_handle(2) . close_handle(2) . close_handle(0) . query(3) . close_handle(3) . close_handle(BOGUS_HANDLE)
    . sleep_for(7) . tick() . sleep_for(15) . tick()
    . implode('', array_map('system_text', range(0, 25))) . system_text(0x80) . op(16, 14);

$seeds = [
    'builtin' => $database(raw_text("$root/simulator/simulated_database.cpp", 'default_database'), 0,
        $routines(1, 3, 5, 7, 9, 11) . start_routine(0x81) . stop_routine(3)),
    'documented-example' => $database($documented_example, SHARED | TRACE, $raw_calls . $routines(1, 3)),
    'raw-calls-private' => $database($documented_example, 0, $raw_calls),
    'dependencies' => $database($dependencies, SHARED | TRACE, start_routine(1) . stop_routine(3) . stop_routine(5)
        . start_routine(7) . stop_routine(1) . stop_routine(3) . reset_machine() . state_query(1) . $routines(5, 9)),
    'dependencies-private' => $database($dependencies, 0, start_routine(1) . stop_routine(5) . start_routine(7)),
    'real-clock' => $database($real_clock, SHARED | TRACE, $routines(1, 3) . sleep_for(14) . open_manager(0)
        . open_service(0, 2, 15, 1) . start(1) . query(1) . sleep_for(12) . query(1)
        // The dependency's start is waited out with the machine let go: another process resets it meanwhile.
        . stop_routine(3) . stop_routine(1) . meanwhile(0) . start_routine(3) . state_query(3)),
    'real-clock-private' => $database($real_clock, TRACE, $routines(3)),
    'every-state' => $database($every_state, TRACE, $routines(1, 3, 5, 7, 9, 11, 13) . state_query(15) . start_routine(15)
        . stop_routine(15) . stop_routine(17)),
    'endless-wait' => $database($endless, TRACE, start_routine(1) . sleep_for(7) . state_query(1)),
    'refused-trailing-bytes' => $database('{"services": []} []', 0, $routines(1)),
    'refused-member-twice' => $database('{"services": [{"key": "A", "display": "B", "key": "C"}]}', 0, state_query(1)),
    'refused-cycle' => $database('{"services": [{"key": "A", "display": "A", "depends_on": ["b"]},
        {"key": "B", "display": "B", "depends_on": ["a"]}]}', SHARED, state_query(1)),
    'refused-deep-path' => $database('{"services": [{"key": "A", "display": "A", "replies": {"ControlService": [{"state": -1}]}}]}',
        0, state_query(1)),
    // Found by fuzzing: a number beyond any double stopped the reader with the parser's own exception.
    'found-number-beyond-double' => $database('1e316', SHARED, open_manager(0)),
    // Found by fuzzing: before a shared machine was made, GetTickCount counted from 1970.
    'found-tick-before-machine' => $database('{"services": 1}', SHARED, tick() . open_manager(0) . tick()),
    // Found by fuzzing: with every file refused, a shared machine names its state and a private one its database.
    'found-both-files-refused' => $database('{"services": [{"key": "B", "display": "B"}]}', SHARED | REFUSE, state_query(1) . key_of(0, 1, 0)),
    'about-and-no-stop' => $database('{"about": {"machine": "M", "left_out": [{"key": "x", "why": null}, 1.5, true]},
        "services": [{"key": "A", "display": "A", "state": 4, "accepts_stop": false}]}', SHARED, stop_routine(1) . state_query(1)),
    'manager-error' => $database('{"manager_error": 1722, "services": [{"key": "A", "display": "A"}]}', SHARED | TRACE_TO_STDERR, $routines(1)),
];
write_seeds(__DIR__ . '/seeds/database', $seeds);

// ------------------------------------------------------------------- state
// A state, then the operations, then their count (state_target.cpp).
$text = raw_text(__DIR__ . '/state_target.cpp', 'database_text');
$state_input = function (string $state, int $mode, string $operations): string {
    $operations = chr($mode) . $operations;
    strlen($operations) <= 255 or die("too many operation bytes\n");
    return $state . $operations . chr(strlen($operations));
};
$work = sys_get_temp_dir() . '/talvo-seeds-' . bin2hex(random_bytes(4));
mkdir($work);
// Runs PHP code in an engine on a shared machine; returns the state it leaves.
$machine = function (string $database, string $code, ?string $state = null) use ($work, $module): string {
    file_put_contents("$work/database.json", $database);
    $state === null ? @unlink("$work/state") : file_put_contents("$work/state", $state);
    $env = ['TALVO_SCM_DATABASE' => "$work/database.json", 'TALVO_SCM_STATE' => "$work/state", 'PATH' => getenv('PATH')];
    $process = proc_open([PHP_BINARY, '-n', '-d', "extension=$module", '-r', $code], [1 => ['file', '/dev/null', 'w']], $pipes, $work, $env);
    proc_close($process) === 0 or die("the engine failed\n");
    return file_get_contents("$work/state");
};
// Byte places of the state's header (simulated_state.cpp).
$u64 = fn (string $bytes, int $at) => unpack('P', $bytes, $at)[1];
$set64 = fn (string $bytes, int $at, int $value) => substr_replace($bytes, pack('P', $value), $at, 8);
// Made at the fake clock's time 0, so that a real clock starts at once; one
// machine id, so that the seeds come out the same each time.
$at_fake_epoch = fn (string $state) => $set64($set64($state, 32, 1700000000000), 24, 0x5EED);

$fresh = $at_fake_epoch($machine($text, 'talvo_service_status("Print Spooler");'));
$worked = $at_fake_epoch($machine($text, '
    talvo_start_service("Shop Web", false);
    talvo_service_status("Scripted Service");
    talvo_stop_service("Print Spooler", false);
    talvo_start_service("Turned Off", false);'));
// The last commit's entry is newer than the header says: the next lock applies it again.
$replay = $set64($worked, 56, $u64($worked, 56) - 1);
$torn = substr_replace($replay, chr(ord($replay[128 + 48 + 8]) ^ 0x10), 128 + 48 + 8, 1);
$unfinished = $set64($fresh, 16, 0);
$real = $at_fake_epoch($machine(str_replace('"clock": "virtual"', '"clock": "real"', $text), '
    talvo_stop_service("Shop Queue", false);
    talvo_start_service("Print Spooler", false);'));

// Names: 0/1 Spooler, 2/3 ShopWeb, 4/5 ShopQueue, 6/7 Off, 8/9 Scripted.
$walk = state_query(1) . start_routine(3) . state_query(5) . stop_routine(5) . stop_routine(3) . start_routine(7)
    . state_query(9) . stop_routine(9) . start_routine(9);
$raw = open_manager(0) . open_service(0, 8, 15, 1) . open_service(0, 8, 15, 2) . query(1) . query(1) . control_stop(1)
    . interrogate(1) . start(1) . open_service(0, 0, 15, 3) . start(3) . query(3) . sleep_for(12) . query(3) . close_handle(1)
    . close_handle(3) . close_handle(0);
$seeds = [
    'fresh' => $state_input($fresh, TRACE, $walk),
    'worked' => $state_input($worked, 0, $walk . $raw),
    'journal-replay' => $state_input($replay, TRACE, state_query(3) . $raw),
    'journal-torn' => $state_input($torn, 0, state_query(3) . stop_routine(3)),
    'unfinished' => $state_input($unfinished, 0, state_query(1) . start_routine(3)),
    'real-clock' => $state_input($real, TRACE, $walk . sleep_for(14) . state_query(5)
        . stop_routine(3) . stop_routine(1) . meanwhile(2, $u64($real, 104) + 64, 3) . start_routine(3)),
    'spoilt-between-calls' => $state_input($worked, 0, open_manager(0) . open_service(0, 2, 15, 1) . query(1)
        . other_process(2, $u64($worked, 104), 9) . query(1) . other_process(1, 100) . query(1) . reset_machine() . query(1)
        . state_query(3) . other_process(2, 3000) . start_routine(1)),
    'reset' => $state_input($worked, 0, reset_machine() . $walk),
    'full-disk' => $state_input($worked, TRACE, open_manager(0) . open_service(0, 2, 15, 1) . other_process(5, 0, 2)
        . control_stop(1) . query(1) . stop_routine(3) . other_process(5, 0, 0x10) . start_routine(3) . state_query(9)
        . other_process(5, 0, 5) . sleep_for(7) . query(1) . meanwhile(5, 0, 15) . start_routine(1) . reset_machine()
        . other_process(5, 0, 1) . state_query(1) . state_query(1)),
    'other-process' => $state_input($worked, TRACE, open_manager(0) . open_service(0, 2, 15, 1) . query(1)
        . other_process(3, 1 | 20 << 8, 2 | 1 << 3) . query(1) . sleep_for(7) . query(1) . state_query(1)
        . other_process(3, 2, 0) . query(1) . other_process(4) . start_routine(1) . state_query(5) . query(1)),
];
write_seeds(__DIR__ . '/seeds/state', $seeds);

// ------------------------------------------------------------- definitions
// The definitions a state keeps, after their 12-byte head
// (definitions_target.cpp): they begin at the first multiple of 8 after the
// database text, and end where the header says.
$definitions = fn (string $state) => substr($state, 12 + (($u64($state, 88) + $u64($state, 96) + 7) & ~7),
    $u64($state, 120) - 12);
$seeds = ['state-target' => $definitions($fresh)];
foreach (['documented-example' => $documented_example, 'dependencies' => $dependencies, 'real-clock' => $real_clock,
          'every-state' => $every_state, 'no-services' => '{ "services": [] }',
          'a-user' => '{ "caller": "user", "manager_error": 1115, "services": [ { "key": "A", "display": "B", "allow": ["start"] } ] }']
         as $name => $database) {
    $seeds[$name] = $definitions($machine($database, 'ob_start(); talvo_service_status("Nothing"); ob_end_clean();'));
}
write_seeds(__DIR__ . '/seeds/definitions', $seeds);
array_map('unlink', glob("$work/*"));
rmdir($work);
