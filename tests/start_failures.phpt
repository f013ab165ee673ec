--TEST--
talvo_start_service: a failed lookup, a refused start, failed queries and a service that ends up not running
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$virtual = ['clock' => 'virtual'];
$start = 'var_dump(talvo_start_service("Test Service"));';
$start_quiet = 'var_dump(talvo_start_service("Test Service", false));';
$calls = '/^(StartServiceW|QueryServiceStatus|Sleep|CloseServiceHandle H2)/';
$failing_third_query = talvo_one_service(['replies' => ['QueryServiceStatus' => [
    ['state' => 2, 'check_point' => 1, 'wait_hint' => 3000],
    ['state' => 2, 'check_point' => 2, 'wait_hint' => 3000],
    // The failed call fills in a running state, which must not count.
    ['error' => 1722, 'state' => 4],
]]], $virtual);
$ends_stopped = talvo_one_service(['start' => ['then' => 1]], $virtual);

foreach ([
    ['unknown name', talvo_one_service([], $virtual), 'var_dump(talvo_start_service("No Such Service"));', '//'],
    ['query right denied', talvo_one_service(['deny' => ['query']], $virtual), $start, '//'],
    ['stop right denied: not asked for', talvo_one_service(['deny' => ['stop', 'interrogate']], $virtual), $start, '/^OpenServiceW/'],
    ['already running', talvo_one_service(['state' => 4], $virtual), $start, '/^(Open|Start|Query|Sleep|Close)/'],
    ['already running, verbose off', talvo_one_service(['state' => 4], $virtual), $start_quiet, $calls],
    ['start refused with a scripted error', talvo_one_service(['replies' => ['StartServiceA' => [['error' => 1058]]]], $virtual), $start, $calls],
    ['start refused, scripted by the W name', talvo_one_service(['replies' => ['StartServiceW' => [['error' => 1058]]]], $virtual), $start, $calls],
    ['first query fails', talvo_one_service(['replies' => ['QueryServiceStatus' => [['error' => 6]]]], $virtual), $start, $calls],
    ['first query fails, verbose off', talvo_one_service(['replies' => ['QueryServiceStatus' => [['error' => 6]]]], $virtual), $start_quiet, null],
    ['stopped at the first query', $ends_stopped, $start, $calls],
    ['stopped at the first query, verbose off', $ends_stopped, $start_quiet, null],
    ['paused at the first query', talvo_one_service(['start' => ['then' => 7]], $virtual), $start, $calls],
    ['not running: the error code left by an earlier call', $ends_stopped,
        'talvo_start_service("No Such Service"); ' . $start_quiet, null],
    ['query fails in the second cycle', $failing_third_query, $start, $calls],
    ['query fails in the second cycle, verbose off', $failing_third_query, $start_quiet, null],
    ['format characters in the name', ['services' => [['key' => 'pct', 'display' => '100%s %n Sure', 'state' => 4]]] + $virtual,
        'var_dump(talvo_start_service("100%s %n Sure"));', null],
] as [$title, $database, $code, $filter]) {
    talvo_show($title, $database, $code, $filter);
}
?>
--EXPECT--
== unknown name
The specified service does not exist as an installed service.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "No Such Service" size=257 -> 0 error=1060
CloseServiceHandle H1 -> 1
exit open_handles=0
== query right denied
Access is denied.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x14 -> 0 error=5
CloseServiceHandle H1 -> 1
exit open_handles=0
== stop right denied: not asked for
The Test Service service is starting.
string(51) "The Test Service service was started successfully.
"
-- trace
OpenServiceW H1 "Svc" access=0x14 -> H2
exit open_handles=0
== already running
Cannot start the Test Service service!
The System Returned:
An instance of the service is already running.\r
bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
OpenServiceW H1 "Svc" access=0x14 -> H2
CloseServiceHandle H1 -> 1
StartServiceW H2 args=0 -> 0 error=1056
CloseServiceHandle H2 -> 1
exit open_handles=0
== already running, verbose off
Cannot start the Test Service service!
The System Returned:
An instance of the service is already running.\r
bool(false)
-- trace
StartServiceW H2 args=0 -> 0 error=1056
CloseServiceHandle H2 -> 1
exit open_handles=0
== start refused with a scripted error
Cannot start the Test Service service!
The System Returned:
The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.\r
bool(false)
-- trace
StartServiceW H2 args=0 -> 0 error=1058
CloseServiceHandle H2 -> 1
exit open_handles=0
== start refused, scripted by the W name
Cannot start the Test Service service!
The System Returned:
The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.\r
bool(false)
-- trace
StartServiceW H2 args=0 -> 0 error=1058
CloseServiceHandle H2 -> 1
exit open_handles=0
== first query fails
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r
bool(false)
-- trace
StartServiceW H2 args=0 -> 1
QueryServiceStatus H2 -> 0 error=6 state=0 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== first query fails, verbose off
Cannot query the Test Service service!
The System Returned:
The handle is invalid.\r
bool(false)
exit open_handles=0
== stopped at the first query
The Test Service service is starting.
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
bool(false)
-- trace
StartServiceW H2 args=0 -> 1
QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== stopped at the first query, verbose off
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
bool(false)
exit open_handles=0
== paused at the first query
The Test Service service is starting.
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
bool(false)
-- trace
StartServiceW H2 args=0 -> 1
QueryServiceStatus H2 -> 1 state=7 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== not running: the error code left by an earlier call
The specified service does not exist as an installed service.\r

Unable to start the Test Service service!
The System Returned:
The specified service does not exist as an installed service.\r
bool(false)
exit open_handles=0
== query fails in the second cycle
The Test Service service is starting.....
Cannot query the Test Service service for the second time!
The System Returned:
The RPC server is unavailable.\r

Unable to start the Test Service service!
The System Returned:
The RPC server is unavailable.\r
bool(false)
-- trace
StartServiceW H2 args=0 -> 1
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=2 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 0 error=1722 state=4 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== query fails in the second cycle, verbose off

Cannot query the Test Service service for the second time!
The System Returned:
The RPC server is unavailable.\r
Unable to start the Test Service service!
The System Returned:
The RPC server is unavailable.\r
bool(false)
exit open_handles=0
== format characters in the name
Cannot start the 100%s %n Sure service!
The System Returned:
An instance of the service is already running.\r
bool(false)
exit open_handles=0
