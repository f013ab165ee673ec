--TEST--
A machine shared through TALVO_SCM_STATE: its services, scripted replies and clocks are the machine's; handles stay each process's; deleting or emptying the file starts it afresh
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-shared-' . bin2hex(random_bytes(6));
mkdir($dir);
$state = "$dir/state";
$shared = ['TALVO_SCM_STATE' => $state];
$status = fn (string $name) => "echo \"$name: \", json_encode(talvo_service_status(\"$name\")), \"\\n\";";

// One process starts the service; the next ones (naming the same database
// text) find it running, stop it, find it stopped. Handles and the trace's
// last line stay each process's own.
$machine = ['clock' => 'virtual', 'services' => [
    ['key' => 'Svc', 'display' => 'Test Service', 'start' => ['pending_ms' => 3000, 'step_ms' => 1000, 'wait_hint' => 2000]],
    // Scripted replies are taken once for the machine, by whichever process calls.
    ['key' => 'Counted', 'display' => 'Counted', 'state' => 4,
     'replies' => ['ControlService' => [['state' => 4, 'check_point' => 1], ['state' => 4, 'check_point' => 2]]]],
    // Its first status query fails, so that a start does not wait for it.
    ['key' => 'Slow', 'display' => 'Slow', 'start' => ['pending_ms' => 5000],
     'replies' => ['QueryServiceStatus' => [['error' => 6]]]],
    ['key' => 'Other', 'display' => 'Other', 'state' => 4, 'stop' => ['pending_ms' => 6000, 'wait_hint' => 3000]],
]];
talvo_show('first process starts it', $machine, 'echo talvo_start_service("Test Service", false);' . $status('Counted'),
    '/^(OpenSCManagerW|ControlService)/', $shared);
talvo_show('the next one finds it running', $machine, $status('Test Service') . $status('Counted'), '/^ControlService/', $shared);
talvo_show('and stops it', $machine, 'echo talvo_stop_service("Test Service", false);' . $status('Counted'), null, $shared);
talvo_show('and the next finds it stopped', $machine, $status('Test Service'), null, $shared);

// The virtual clock is the machine's: the sleeps of one process's stop move
// it on for the start that another left pending.
talvo_show('a start left pending', $machine, 'talvo_start_service("Slow", false);' . $status('Slow'), null, $shared);
talvo_show('another process waits for a stop', $machine, 'echo talvo_stop_service("Other", false);', '/^Sleep/', $shared);
talvo_show('the start is over', $machine, $status('Slow'), null, $shared);

// On the real clock transitions go on while no process runs.
$real = ['services' => [['key' => 'Svc', 'display' => 'Test Service', 'start' => ['pending_ms' => 2000],
    'replies' => ['QueryServiceStatus' => [['error' => 6]]]]]];
unlink($state);
talvo_show('real clock: a start left pending', $real, 'talvo_start_service("Test Service", false);' . $status('Test Service'), null, $shared);
$began = hrtime(true);
usleep(max(0, (int)(2200000 - (hrtime(true) - $began) / 1000)));
talvo_show('real clock: running 2 s later', $real, $status('Test Service'), null, $shared);

// Deleting the file or emptying it starts the machine afresh, within one
// process too, from the database named at that moment.
$second = "$dir/second.json";
file_put_contents($second, json_encode(['services' => [['key' => 'New', 'display' => 'New Service', 'state' => 4]]]));
unlink($state);
talvo_show('a reset within one process', $machine,
    '$first = getenv("TALVO_SCM_DATABASE"); echo talvo_start_service("Test Service", false);' . $status('Test Service')
    . ' unlink(getenv("TALVO_SCM_STATE")); putenv("TALVO_SCM_DATABASE=' . $second . '");'
    . $status('New Service') . ' var_dump(talvo_key("Test Service"));'
    . ' putenv("TALVO_SCM_DATABASE=$first"); file_put_contents(getenv("TALVO_SCM_STATE"), "");'
    . $status('Test Service'),
    '/^OpenSCManagerW/', $shared);
unlink($state);
unlink($second);
rmdir($dir);
?>
--EXPECT--
== first process starts it
The Test Service service was started successfully.
Counted: {"code":4,"string":"The service is running."}
-- trace
OpenSCManagerW access=0x1 -> H1
OpenSCManagerW access=0x1 -> H3
ControlService H4 control=4 -> 1 state=4 check_point=1 wait_hint=0
exit open_handles=0
== the next one finds it running
Test Service: {"code":4,"string":"The service is running."}
Counted: {"code":4,"string":"The service is running."}
-- trace
ControlService H2 control=4 -> 1 state=4 check_point=0 wait_hint=0
ControlService H4 control=4 -> 1 state=4 check_point=2 wait_hint=0
exit open_handles=0
== and stops it
The Test Service service was stopped successfully.
Counted: {"code":4,"string":"The service is running."}
exit open_handles=0
== and the next finds it stopped
Test Service: {"code":1,"string":"The service is not running."}
exit open_handles=0
== a start left pending
Cannot query the Slow service!
The System Returned:
The handle is invalid.\r
Slow: {"code":2,"string":"The service is starting."}
exit open_handles=0
== another process waits for a stop
The Other service was stopped successfully.
-- trace
Sleep 1000
Sleep 1000
Sleep 1000
Sleep 1000
Sleep 1000
Sleep 1000
exit open_handles=0
== the start is over
Slow: {"code":4,"string":"The service is running."}
exit open_handles=0
== real clock: a start left pending
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r
Test Service: {"code":2,"string":"The service is starting."}
exit open_handles=0
== real clock: running 2 s later
Test Service: {"code":4,"string":"The service is running."}
exit open_handles=0
== a reset within one process
The Test Service service was started successfully.
Test Service: {"code":4,"string":"The service is running."}
New Service: {"code":4,"string":"The service is running."}
string(12) "Test Service"
Test Service: {"code":1,"string":"The service is not running."}
-- trace
OpenSCManagerW access=0x1 -> H1
OpenSCManagerW access=0x1 -> H3
OpenSCManagerW access=0x1 -> H5
OpenSCManagerW access=0x1 -> H7
OpenSCManagerW access=0x1 -> H8
exit open_handles=0
