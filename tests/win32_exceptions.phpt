--TEST--
No C++ exception leaves the simulated SCM: one raised inside a call (TALVO_SCM_BAD_ALLOC) is that call's failure with error 8; the engine goes on and the routines close their handles (a close that fails leaves its handle open)
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$database = talvo_one_service(['state' => 1, 'start' => ['pending_ms' => 0]], ['clock' => 'virtual']);
$running = talvo_one_service(['state' => 4], ['clock' => 'virtual']);
foreach ([
    ['OpenSCManagerW', $database, 'var_dump(talvo_service_status("Test Service"));'],
    ['GetServiceKeyNameW', $database, 'var_dump(talvo_service_status("Test Service"), talvo_key("Test Service"));'],
    ['GetServiceDisplayNameW', $database, 'var_dump(talvo_display("Svc"));'],
    ['OpenServiceW', $database, 'var_dump(talvo_service_status("Test Service"));'],
    ['StartServiceW', $database, 'var_dump(talvo_start_service("Test Service"));'],
    ['QueryServiceStatus', $database, 'var_dump(talvo_start_service("Test Service"));'],
    ['ControlService', $running, 'var_dump(talvo_stop_service("Test Service"));'],
    ['FormatMessageW', $database, 'var_dump(talvo_key("Test Service"), talvo_service_status("Nope"));'],
    ['CloseServiceHandle', $database, 'var_dump(talvo_key("Test Service"));'],
] as [$call, $machine, $code]) {
    talvo_show($call, $machine, $code . ' echo "engine goes on\n";', '/^(?!OpenSCManagerW|CloseServiceHandle)/',
        ['TALVO_SCM_BAD_ALLOC' => $call]);
}
// A name of no call that can run out (a misspelling, one without its A or W)
// is said and ignored.
foreach (['StartService', 'LocalFree'] as $call) {
    talvo_show("$call, no such call", $database, 'var_dump(talvo_key("Test Service"));', null, ['TALVO_SCM_BAD_ALLOC' => $call]);
}
?>
--EXPECT--
== OpenSCManagerW
Connection to SCM failed:
Not enough memory resources are available to process this command.\r

bool(false)
engine goes on
-- trace
exit open_handles=0
== GetServiceKeyNameW
Not enough memory resources are available to process this command.\r

Not enough memory resources are available to process this command.\r

bool(false)
bool(false)
engine goes on
-- trace
exit open_handles=0
== GetServiceDisplayNameW
Not enough memory resources are available to process this command.\r

bool(false)
engine goes on
-- trace
exit open_handles=0
== OpenServiceW
Not enough memory resources are available to process this command.\r

bool(false)
engine goes on
-- trace
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
exit open_handles=0
== StartServiceW
Cannot start the Test Service service!
The System Returned:
Not enough memory resources are available to process this command.\r
bool(false)
engine goes on
-- trace
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x14 -> H2
exit open_handles=0
== QueryServiceStatus
Cannot query the Test Service service!
The System Returned:
Not enough memory resources are available to process this command.\r
bool(false)
engine goes on
-- trace
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x14 -> H2
StartServiceW H2 args=0 -> 1
exit open_handles=0
== ControlService
The Test Service service is stopping.
Cannot send stop control to the Test Service service!
The System Returned:
Not enough memory resources are available to process this command.\r
bool(false)
engine goes on
-- trace
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0xA4 -> H2
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== FormatMessageW
Unknown error 1060.\r

string(3) "Svc"
bool(false)
engine goes on
-- trace
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
GetServiceKeyNameW H2 "Nope" size=257 -> 0 error=1060
exit open_handles=0
== CloseServiceHandle
string(3) "Svc"
engine goes on
-- trace
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
exit open_handles=1
== StartService, no such call
string(3) "Svc"
-- stderr
talvo: TALVO_SCM_BAD_ALLOC "StartService" names no call that can run out of memory; it is ignored
exit open_handles=0
== LocalFree, no such call
string(3) "Svc"
-- stderr
talvo: TALVO_SCM_BAD_ALLOC "LocalFree" names no call that can run out of memory; it is ignored
exit open_handles=0
