--TEST--
talvo_service_status prints the system's reason when the lookup fails and returns false
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$query = 'var_dump(talvo_service_status("Test Service"));';
$lines = '/^(OpenSCManagerW|GetServiceKeyNameW|OpenServiceW|CloseServiceHandle|ControlService)/';

talvo_show('unknown name', talvo_one_service([]), 'var_dump(talvo_service_status("No Such Service"));', $lines);
talvo_show('interrogation right denied', talvo_one_service(['deny' => ['interrogate']]), $query, $lines);
talvo_show('other rights denied', talvo_one_service(['state' => 4, 'deny' => ['start', 'stop', 'query']]), $query, null);
// Scripted by the A name or by the W name the trace shows: one operation.
foreach (['OpenServiceA', 'OpenServiceW'] as $name) {
    talvo_show("opening refused by the SCM, scripted as $name", talvo_one_service(['replies' => [$name => [['error' => 1072]]]]), $query, $lines);
}
talvo_show('connection refused', talvo_one_service([], ['manager_error' => 5]), $query, $lines);
talvo_show('error without a system text', talvo_one_service([], ['manager_error' => 4242]), $query, null);
talvo_show('database that does not parse', '{"services": [', $query, $lines);
talvo_show('database that breaks a rule', talvo_one_service(['state' => 9]), $query, null);
talvo_show('database naming a service twice', ['services' => [
    ['key' => 'a', 'display' => 'Same'], ['key' => 'b', 'display' => 'SAME']]], $query, null);
?>
--EXPECTF--
== unknown name
The specified service does not exist as an installed service.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "No Such Service" size=257 -> 0 error=1060
CloseServiceHandle H1 -> 1
exit open_handles=0
== interrogation right denied
Access is denied.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x80 -> 0 error=5
CloseServiceHandle H1 -> 1
exit open_handles=0
== other rights denied
array(2) {
  ["code"]=>
  int(4)
  ["string"]=>
  string(23) "The service is running."
}
exit open_handles=0
== opening refused by the SCM, scripted as OpenServiceA
The specified service has been marked for deletion.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x80 -> 0 error=1072
CloseServiceHandle H1 -> 1
exit open_handles=0
== opening refused by the SCM, scripted as OpenServiceW
The specified service has been marked for deletion.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x80 -> 0 error=1072
CloseServiceHandle H1 -> 1
exit open_handles=0
== connection refused
Connection to SCM failed:
Access is denied.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> 0 error=5
exit open_handles=0
== error without a system text
Connection to SCM failed:
Unknown error 4242.\r

bool(false)
exit open_handles=0
== database that does not parse
talvo: service database %s/database.json: parse error at line 1, column 15: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: parse error at line 1, column 15: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal
-- trace
OpenSCManagerW access=0x1 -> 0 error=13
exit open_handles=0
== database that breaks a rule
talvo: service database %s/database.json: $.services[0].state: must be a service state from 1 to 7
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[0].state: must be a service state from 1 to 7
exit open_handles=0
== database naming a service twice
talvo: service database %s/database.json: $.services[1].display: "SAME" is used twice
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[1].display: "SAME" is used twice
exit open_handles=0
