--TEST--
talvo_stop_service waits out a stop already under way, then sends the control in every case but stopped
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$stop = 'var_dump(talvo_stop_service("Test Service"));';
$after_lookup = '/^(QueryServiceStatus|ControlService|Sleep)/';
$pending = fn(array $service) => talvo_one_service($service, ['clock' => 'virtual']);

// Stop pending from the start and for good (the SCM then refuses the control);
// a wait hint of 100000 makes the poll interval 10000 ms: no timeout at 10 s, one at 20 s.
talvo_show('stays stop pending, control refused', $pending(['state' => 3, 'wait_hint' => 100000]), $stop, $after_lookup);

// The same timeout, with the control accepted: exactly one more cycle decides.
$accepted = ['ControlService' => [['state' => 3]]];
$first = ['state' => 3, 'wait_hint' => 100000];
talvo_show('pending timeout, then stopped', $pending(['state' => 3, 'replies' => $accepted + [
    'QueryServiceStatus' => [$first, ['state' => 3], ['state' => 3], ['state' => 1]]]]), $stop, $after_lookup);
talvo_show('pending timeout, then the query fails', $pending(['state' => 3, 'replies' => $accepted + [
    'QueryServiceStatus' => [$first, ['state' => 3], ['state' => 3], ['error' => 6]]]]), $stop, $after_lookup);
talvo_show('pending timeout, then still pending', $pending(['state' => 3, 'replies' => $accepted + [
    'QueryServiceStatus' => [$first]]]), $stop, $after_lookup);
talvo_show('pending timeout, then still pending, quiet', $pending(['state' => 3, 'replies' => $accepted + [
    'QueryServiceStatus' => [$first]]]), 'var_dump(talvo_stop_service("Test Service", false));', null);

// Leaving stop pending for another state sends the control without a message.
talvo_show('stop pending turns into running', $pending(['state' => 4, 'stop' => ['pending_ms' => 0],
    'replies' => ['QueryServiceStatus' => [['state' => 3], ['state' => 4]]]]), $stop, $after_lookup);

// A failed query ends the pending wait, even when its record reads stopped;
// its message has no closing line break, so what the control step prints
// follows straight on.
$query_fails = ['QueryServiceStatus' => [['state' => 3], ['error' => 6, 'state' => 1]]];
talvo_show('query fails, control stops it at once', $pending(['state' => 4, 'stop' => ['pending_ms' => 0],
    'replies' => $query_fails]), $stop, $after_lookup);
talvo_show('query fails, control refused', $pending(['state' => 4,
    'replies' => $query_fails + ['ControlService' => [['error' => 1051]]]]), $stop, $after_lookup);
talvo_show('query fails, control then waits', $pending(['state' => 4, 'stop' => ['pending_ms' => 1500],
    'replies' => $query_fails]), $stop, $after_lookup);

// Only stop pending is waited out: the other pending states get the control at once.
talvo_show('continue pending and pause pending', ['clock' => 'virtual', 'services' => [
    ['key' => 'c', 'display' => 'Continuing', 'state' => 5, 'stop' => ['pending_ms' => 0]],
    ['key' => 'p', 'display' => 'Pausing', 'state' => 6, 'stop' => ['pending_ms' => 0]]]],
    'var_dump(talvo_stop_service("Continuing"), talvo_stop_service("Pausing"));', $after_lookup);
?>
--EXPECT--
== stays stop pending, control refused
The Test Service service is stopping.....
Timeout while the service is stop pending, the status is 3.

Cannot send stop control to the Test Service service!
The System Returned:
The service cannot accept control messages at this time.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=100000
Sleep 10000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=100000
Sleep 10000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=100000
ControlService H2 control=1 -> 0 error=1061 state=3 check_point=0 wait_hint=100000
exit open_handles=0
== pending timeout, then stopped
The Test Service service is stopping.....
Timeout while the service is stop pending, the status is 3.
..
string(51) "The Test Service service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=100000
Sleep 10000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 10000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=3 check_point=0 wait_hint=0
Sleep 10000
QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0
exit open_handles=0
== pending timeout, then the query fails
The Test Service service is stopping.....
Timeout while the service is stop pending, the status is 3.
..
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r

bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=100000
Sleep 10000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 10000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=3 check_point=0 wait_hint=0
Sleep 10000
QueryServiceStatus H2 -> 0 error=6 state=0 check_point=0 wait_hint=0
exit open_handles=0
== pending timeout, then still pending
The Test Service service is stopping.....
Timeout while the service is stop pending, the status is 3.
..
Timeout detected, the service status is 3
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=100000
Sleep 10000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 10000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=3 check_point=0 wait_hint=0
Sleep 10000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
exit open_handles=0
== pending timeout, then still pending, quiet

Timeout while the service is stop pending, the status is 3.

Timeout detected, the service status is 3
bool(false)
exit open_handles=0
== stop pending turns into running
The Test Service service is stopping...
string(51) "The Test Service service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=1 check_point=0 wait_hint=0
exit open_handles=0
== query fails, control stops it at once
The Test Service service is stopping...
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r

string(51) "The Test Service service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 0 error=6 state=1 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=1 check_point=0 wait_hint=0
exit open_handles=0
== query fails, control refused
The Test Service service is stopping...
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r

Cannot send stop control to the Test Service service!
The System Returned:
A stop control has been sent to a service that other running services are dependent on.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 0 error=6 state=1 check_point=0 wait_hint=0
ControlService H2 control=1 -> 0 error=1051 state=0 check_point=0 wait_hint=0
exit open_handles=0
== query fails, control then waits
The Test Service service is stopping...
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r
....
string(51) "The Test Service service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 0 error=6 state=1 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0
exit open_handles=0
== continue pending and pause pending
The Continuing service is stopping.
The Pausing service is stopping.
string(49) "The Continuing service was stopped successfully.
"
string(46) "The Pausing service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=5 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=1 check_point=0 wait_hint=0
QueryServiceStatus H4 -> 1 state=6 check_point=0 wait_hint=0
ControlService H4 control=1 -> 1 state=1 check_point=0 wait_hint=0
exit open_handles=0
