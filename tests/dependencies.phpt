--TEST--
Start types and dependencies: disabled services, dependencies started first (1068 when one cannot be), no stop while a dependent runs (1051)
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// "App" depends on "Db", which depends on "Disk"; each start takes its time
// on the virtual clock. "Clock" is start pending for 2500 ms (its first
// status query fails, so the script does not wait for it): that it runs once
// App started, with no sleep of the script's, shows that the dependencies'
// starts moved the clock on (1000 + 2000 ms).
$machine = fn (array $db = [], array $disk = [], array $app = []) => ['clock' => 'virtual', 'services' => [
    $app + ['key' => 'App', 'display' => 'App', 'depends_on' => ['db'], 'start' => ['pending_ms' => 0]],
    $db + ['key' => 'Db', 'display' => 'Database', 'depends_on' => ['Disk'], 'start' => ['pending_ms' => 2000, 'wait_hint' => 3000]],
    $disk + ['key' => 'Disk', 'display' => 'Disk', 'start' => ['pending_ms' => 1000, 'step_ms' => 100]],
    ['key' => 'Clock', 'display' => 'Clock', 'start' => ['pending_ms' => 2500],
     'replies' => ['QueryServiceStatus' => [['error' => 6]]]],
]];
$states = 'foreach (["App", "Database", "Disk"] as $name) { echo "$name: ", talvo_service_status($name)["code"], "\n"; }';
$start_app = 'var_dump(talvo_start_service("App", false));';
$calls = '/^(StartServiceW|Sleep)/';

foreach ([
    ['dependencies started first, deepest first, in their own time', $machine(),
        'talvo_start_service("Clock", false);'
        . ' $before = talvo_service_status("Clock")["code"];'
        . $start_app . ' echo "Clock: $before, then ", talvo_service_status("Clock")["code"], "\n";' . $states, $calls],
    ['a dependency that runs already is left alone', $machine(['state' => 4], ['state' => 4]), $start_app . $states, $calls],
    ['disabled', $machine([], [], ['start_type' => 'disabled']), $start_app . $states, $calls],
    // The checks come in this order: the start right, stopped, disabled, then the dependencies.
    ['disabled, without the start right', $machine([], [], ['start_type' => 'disabled', 'deny' => ['start']]), $start_app, null],
    ['disabled and running', $machine([], [], ['start_type' => 'disabled', 'state' => 4]), $start_app, $calls],
    ['"demand" and "auto" start', $machine(['start_type' => 'auto'], ['start_type' => 'demand']), $start_app . $states, null],
    ['a dependency down the chain is disabled', $machine([], ['start_type' => 'disabled']), $start_app . $states, $calls],
    ['a dependency answers with a scripted error', $machine(['replies' => ['StartServiceA' => [['error' => 1069]]]]), $start_app . $states, $calls],
    ['a dependency\'s start ends stopped', $machine([], ['start' => ['then' => 1]]), $start_app . $states, null],
    ['a dependency is paused', $machine(['state' => 7]), $start_app . $states, null],
    ['a scripted start of the service itself comes before every rule', $machine([], ['start_type' => 'disabled'],
        ['replies' => ['StartServiceA' => [['advance_ms' => 0]]]]), $start_app . $states, $calls],
] as [$title, $database, $code, $filter]) {
    talvo_show($title, $database, $code, $filter);
}

// On the real clock the start lasts as long as its dependencies take.
talvo_show('the dependencies\' time on the real clock', ['services' => [
    ['key' => 'App', 'display' => 'App', 'depends_on' => ['Db']],
    ['key' => 'Db', 'display' => 'Database', 'depends_on' => ['Disk'], 'start' => ['pending_ms' => 300]],
    ['key' => 'Disk', 'display' => 'Disk', 'start' => ['pending_ms' => 200]]]],
    '$t = hrtime(true); var_dump(talvo_start_service("App", false));'
    . ' echo "took 0.5 s or more: ", hrtime(true) - $t >= 500e6 ? "yes" : "no", "\n";' . $states, $calls);

// A service cannot be stopped while one that depends on it, directly or not,
// runs or is pending; the refusal changes nothing.
$running = fn (int $app, int $db = 4) => ['clock' => 'virtual', 'services' => [
    ['key' => 'App', 'display' => 'App', 'state' => $app, 'depends_on' => ['Db']],
    ['key' => 'Db', 'display' => 'Database', 'state' => $db, 'depends_on' => ['Disk']],
    ['key' => 'Disk', 'display' => 'Disk', 'state' => 4],
]];
$stop_disk = 'var_dump(talvo_stop_service("Disk", false));' . $states;
foreach ([
    ['stop while a dependent runs', $running(4), 'var_dump(talvo_stop_service("Database", false));' . $states, '/^ControlService/'],
    ['stop while a dependent of a dependent runs', $running(4, 1), $stop_disk, '/^ControlService/'],
    ['stop while a dependent is start pending', $running(2, 1), $stop_disk, null],
    ['stop once the dependents are stopped', $running(1, 1), $stop_disk, '/^ControlService/'],
    ['stop from the top down', $running(4),
        'foreach (["App", "Database", "Disk"] as $name) { talvo_stop_service($name, false) !== false || print("no\n"); }' . $states, null],
] as [$title, $database, $code, $filter]) {
    talvo_show($title, $database, $code, $filter);
}
?>
--EXPECT--
== dependencies started first, deepest first, in their own time
Cannot query the Clock service!
The System Returned:
The handle is invalid.\r
string(42) "The App service was started successfully.
"
Clock: 2, then 4
App: 4
Database: 4
Disk: 4
-- trace
StartServiceW H2 args=0 -> 1
StartServiceW H6 args=0 -> 1
exit open_handles=0
== a dependency that runs already is left alone
string(42) "The App service was started successfully.
"
App: 4
Database: 4
Disk: 4
-- trace
StartServiceW H2 args=0 -> 1
exit open_handles=0
== disabled
Cannot start the App service!
The System Returned:
The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.\r
bool(false)
App: 1
Database: 1
Disk: 1
-- trace
StartServiceW H2 args=0 -> 0 error=1058
exit open_handles=0
== disabled, without the start right
Access is denied.\r

bool(false)
exit open_handles=0
== disabled and running
Cannot start the App service!
The System Returned:
An instance of the service is already running.\r
bool(false)
-- trace
StartServiceW H2 args=0 -> 0 error=1056
exit open_handles=0
== "demand" and "auto" start
string(42) "The App service was started successfully.
"
App: 4
Database: 4
Disk: 4
exit open_handles=0
== a dependency down the chain is disabled
Cannot start the App service!
The System Returned:
The dependency service or group failed to start.\r
bool(false)
App: 1
Database: 1
Disk: 1
-- trace
StartServiceW H2 args=0 -> 0 error=1068
exit open_handles=0
== a dependency answers with a scripted error
Cannot start the App service!
The System Returned:
The dependency service or group failed to start.\r
bool(false)
App: 1
Database: 1
Disk: 4
-- trace
StartServiceW H2 args=0 -> 0 error=1068
exit open_handles=0
== a dependency's start ends stopped
Cannot start the App service!
The System Returned:
The dependency service or group failed to start.\r
bool(false)
App: 1
Database: 1
Disk: 1
exit open_handles=0
== a dependency is paused
Cannot start the App service!
The System Returned:
The dependency service or group failed to start.\r
bool(false)
App: 1
Database: 7
Disk: 4
exit open_handles=0
== a scripted start of the service itself comes before every rule
Unable to start the App service!
The System Returned:
The operation completed successfully.\r
bool(false)
App: 1
Database: 1
Disk: 1
-- trace
StartServiceW H2 args=0 -> 1
exit open_handles=0
== the dependencies' time on the real clock
string(42) "The App service was started successfully.
"
took 0.5 s or more: yes
App: 4
Database: 4
Disk: 4
-- trace
StartServiceW H2 args=0 -> 1
exit open_handles=0
== stop while a dependent runs

Cannot send stop control to the Database service!
The System Returned:
A stop control has been sent to a service that other running services are dependent on.\r
bool(false)
App: 4
Database: 4
Disk: 4
-- trace
ControlService H2 control=1 -> 0 error=1051 state=4 check_point=0 wait_hint=0
ControlService H4 control=4 -> 1 state=4 check_point=0 wait_hint=0
ControlService H6 control=4 -> 1 state=4 check_point=0 wait_hint=0
ControlService H8 control=4 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== stop while a dependent of a dependent runs

Cannot send stop control to the Disk service!
The System Returned:
A stop control has been sent to a service that other running services are dependent on.\r
bool(false)
App: 4
Database: 1
Disk: 4
-- trace
ControlService H2 control=1 -> 0 error=1051 state=4 check_point=0 wait_hint=0
ControlService H4 control=4 -> 1 state=4 check_point=0 wait_hint=0
ControlService H6 control=4 -> 0 error=1062 state=1 check_point=0 wait_hint=0
ControlService H8 control=4 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== stop while a dependent is start pending

Cannot send stop control to the Disk service!
The System Returned:
A stop control has been sent to a service that other running services are dependent on.\r
bool(false)
App: 2
Database: 1
Disk: 4
exit open_handles=0
== stop once the dependents are stopped
string(43) "The Disk service was stopped successfully.
"
App: 1
Database: 1
Disk: 1
-- trace
ControlService H2 control=1 -> 1 state=1 check_point=0 wait_hint=0
ControlService H4 control=4 -> 0 error=1062 state=1 check_point=0 wait_hint=0
ControlService H6 control=4 -> 0 error=1062 state=1 check_point=0 wait_hint=0
ControlService H8 control=4 -> 0 error=1062 state=1 check_point=0 wait_hint=0
exit open_handles=0
== stop from the top down
App: 1
Database: 1
Disk: 1
exit open_handles=0
