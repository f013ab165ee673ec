--TEST--
talvo_stop_service: each way a stop can end, with verbose on and off
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

/* Stops "Test Service" once verbose and once quiet, on the virtual clock.
 * Both runs must make the same calls; only the verbose output may differ. */
function stop_both(string $title, array $service, string $filter = '//'): void
{
    $database = talvo_one_service($service, ['clock' => 'virtual']);
    $runs = [];
    foreach (['verbose' => 'true', 'quiet' => 'false'] as $label => $verbose) {
        $runs[$label] = talvo_scenario($database, "var_dump(talvo_stop_service('Test Service', $verbose));");
    }
    echo "== $title\n";
    foreach ($runs as $label => $run) {
        echo "-- $label\n", talvo_visible($run['output']), talvo_visible($run['stderr']);
    }
    echo "-- trace\n";
    $last = array_pop($runs['verbose']['trace']);
    foreach ($runs['verbose']['trace'] as $line) {
        if (preg_match($filter, $line)) {
            echo $line, "\n";
        }
    }
    echo $last, "\n";
    array_pop($runs['quiet']['trace']);
    if ($runs['quiet']['trace'] !== $runs['verbose']['trace']) {
        echo "(the quiet run made other calls)\n";
    }
}

$after_lookup = '/^(QueryServiceStatus|ControlService|Sleep|CloseServiceHandle H2)/';

// The stop asks for the interrogation right too, although it never interrogates.
stop_both('lookup gives no handle', ['state' => 4, 'deny' => ['interrogate']]);
// The failed query's record reads stopped; the failure counts.
stop_both('first query fails', ['state' => 4, 'replies' => ['QueryServiceStatus' => [['error' => 6, 'state' => 1]]]]);
stop_both('already stopped', ['state' => 1], $after_lookup);
stop_both('stopped during the pending wait', ['state' => 4, 'replies' => ['QueryServiceStatus' => [
    ['state' => 3], ['state' => 3], ['state' => 1]]]], $after_lookup);
stop_both('stopped after the control', ['state' => 4, 'stop' => ['pending_ms' => 1500, 'wait_hint' => 3000]],
    $after_lookup);
stop_both("control's reply shows it stopped", ['state' => 7, 'stop' => ['pending_ms' => 0]], $after_lookup);
stop_both('control refused', ['state' => 4, 'replies' => ['ControlService' => [['error' => 1052]]]], $after_lookup);
stop_both('control refused while start pending', ['state' => 2], $after_lookup);
stop_both('query fails after the control', ['state' => 4, 'stop' => ['pending_ms' => 5000],
    'replies' => ['QueryServiceStatus' => [['state' => 4], ['state' => 3], ['error' => 6]]]], $after_lookup);
// Poll interval 10000 ms: tests at 10 s and 20 s. The stop falls back to
// running, and the wait goes on through it until the budget is spent.
stop_both('post-control timeout', ['state' => 4, 'wait_hint' => 100000, 'stop' => ['pending_ms' => 5000, 'then' => 4]],
    $after_lookup);
?>
--EXPECT--
== lookup gives no handle
-- verbose
Access is denied.\r

bool(false)
-- quiet
Access is denied.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0xA4 -> 0 error=5
CloseServiceHandle H1 -> 1
exit open_handles=0
== first query fails
-- verbose
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r
bool(false)
-- quiet
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r
bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0xA4 -> H2
CloseServiceHandle H1 -> 1
QueryServiceStatus H2 -> 0 error=6 state=1 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== already stopped
-- verbose
string(41) "The Test Service service is not running.
"
-- quiet
string(41) "The Test Service service is not running.
"
-- trace
QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== stopped during the pending wait
-- verbose
The Test Service service is stopping.....
string(51) "The Test Service service was stopped successfully.
"
-- quiet
string(51) "The Test Service service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== stopped after the control
-- verbose
The Test Service service is stopping.....
string(51) "The Test Service service was stopped successfully.
"
-- quiet
string(51) "The Test Service service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== control's reply shows it stopped
-- verbose
The Test Service service is stopping.
string(51) "The Test Service service was stopped successfully.
"
-- quiet
string(51) "The Test Service service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=7 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=1 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== control refused
-- verbose
The Test Service service is stopping.
Cannot send stop control to the Test Service service!
The System Returned:
The requested control is not valid for this service.\r
bool(false)
-- quiet

Cannot send stop control to the Test Service service!
The System Returned:
The requested control is not valid for this service.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
ControlService H2 control=1 -> 0 error=1052 state=0 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== control refused while start pending
-- verbose
The Test Service service is stopping.
Cannot send stop control to the Test Service service!
The System Returned:
The service cannot accept control messages at this time.\r
bool(false)
-- quiet

Cannot send stop control to the Test Service service!
The System Returned:
The service cannot accept control messages at this time.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=0 wait_hint=0
ControlService H2 control=1 -> 0 error=1061 state=2 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== query fails after the control
-- verbose
The Test Service service is stopping.....
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r

bool(false)
-- quiet

Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r

bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 0 error=6 state=0 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== post-control timeout
-- verbose
The Test Service service is stopping.....
Timeout detected, the service status is 4
bool(false)
-- quiet

Timeout detected, the service status is 4
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=100000
ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=0
Sleep 10000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
Sleep 10000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
