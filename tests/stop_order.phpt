--TEST--
talvo_stop_service prints each message right after the call it reports, and closes the handle after the last one
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

/* The trace goes to the child's own output, so calls and printing show
 * interleaved. A message that begins with a line break shows as an empty
 * line after the trace line before it. */
function stop_in_order(string $title, array $service): void
{
    $run = talvo_scenario(talvo_one_service($service, ['clock' => 'virtual']),
        'var_dump(talvo_stop_service("Test Service"));', ['TALVO_SCM_TRACE' => '/dev/stdout']);
    $output = preg_replace('/^.*(OpenSCManagerW|GetServiceKeyNameW|OpenServiceW|CloseServiceHandle H1 ).*\n/m', '',
        $run['output']);
    echo "== $title\n", talvo_visible($output), talvo_visible($run['stderr']);
}

stop_in_order('stopped after the control', ['state' => 4, 'stop' => ['pending_ms' => 1500]]);
stop_in_order('query fails while stop pending, control refused', ['state' => 4, 'replies' => [
    'QueryServiceStatus' => [['state' => 3], ['error' => 6]], 'ControlService' => [['error' => 1052]]]]);
stop_in_order('query fails after the control', ['state' => 4, 'stop' => ['pending_ms' => 5000],
    'replies' => ['QueryServiceStatus' => [['state' => 4], ['error' => 6]]]]);
stop_in_order('timeout after the control', ['state' => 4, 'wait_hint' => 100000, 'stop' => ['pending_ms' => 60000]]);
?>
--EXPECT--
== stopped after the control
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
The Test Service service is stopping.ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=0
.Sleep 1000
.QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0
.Sleep 1000
.QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0

CloseServiceHandle H2 -> 1
string(51) "The Test Service service was stopped successfully.
"
exit open_handles=0
== query fails while stop pending, control refused
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
The Test Service service is stopping..Sleep 1000
.QueryServiceStatus H2 -> 0 error=6 state=0 check_point=0 wait_hint=0

Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r
ControlService H2 control=1 -> 0 error=1052 state=0 check_point=0 wait_hint=0

Cannot send stop control to the Test Service service!
The System Returned:
The requested control is not valid for this service.\r
CloseServiceHandle H2 -> 1
bool(false)
exit open_handles=0
== query fails after the control
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
The Test Service service is stopping.ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=0
.Sleep 1000
.QueryServiceStatus H2 -> 0 error=6 state=0 check_point=0 wait_hint=0

Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r

CloseServiceHandle H2 -> 1
bool(false)
exit open_handles=0
== timeout after the control
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=100000
The Test Service service is stopping.ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=0
.Sleep 10000
.QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0
.Sleep 10000
.QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0

Timeout detected, the service status is 3
CloseServiceHandle H2 -> 1
bool(false)
exit open_handles=0
