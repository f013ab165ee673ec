--TEST--
A caller who is not an administrator ("caller": "user") connects and queries; a start or stop the service's security does not allow is refused at the service, one it allows goes ahead
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$user = fn (array $service) => talvo_one_service($service + ['start' => ['pending_ms' => 0]], ['clock' => 'virtual', 'caller' => 'user']);
$calls = '/^(OpenSCManagerW|OpenServiceW|StartServiceW|ControlService H\d+ control=1)/';

talvo_show('state query and names, default security', $user(['state' => 4]), <<<'PHP'
var_dump(talvo_service_status('Test Service')['code'], talvo_key('Test Service'), talvo_display('Svc'));
PHP, '/^(OpenSCManagerW|OpenServiceW)/');
talvo_show('start and stop, default security', $user(['state' => 1]), <<<'PHP'
var_dump(talvo_start_service('Test Service'));
var_dump(talvo_stop_service('Test Service'));
PHP, $calls);
talvo_show('start and stop that the service allows', $user(['state' => 1, 'allow' => ['start', 'stop']]), <<<'PHP'
var_dump(talvo_start_service('Test Service', false));
var_dump(talvo_stop_service('Test Service', false));
PHP, $calls);
talvo_show('allowed, but denied as well', $user(['state' => 1, 'allow' => ['start'], 'deny' => ['start']]),
    "var_dump(talvo_start_service('Test Service'));", $calls);
talvo_show('an administrator needs no allow', talvo_one_service(['state' => 1], ['clock' => 'virtual', 'caller' => 'administrator']),
    "var_dump(talvo_start_service('Test Service', false));", $calls);
foreach ([['caller' => 'guest'], ['services' => [['key' => 'Svc', 'display' => 'Test Service', 'allow' => ['delete']]]]] as $wrong) {
    talvo_show('refused: ' . json_encode($wrong), $wrong + talvo_one_service([]), "var_dump(talvo_service_status('Test Service'));", null);
}
?>
--EXPECTF--
== state query and names, default security
int(4)
string(3) "Svc"
string(12) "Test Service"
-- trace
OpenSCManagerW access=0x1 -> H1
OpenServiceW H1 "Svc" access=0x80 -> H2
OpenSCManagerW access=0x1 -> H3
OpenSCManagerW access=0x1 -> H4
exit open_handles=0
== start and stop, default security
Access is denied.\r

bool(false)
Access is denied.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
OpenServiceW H1 "Svc" access=0x14 -> 0 error=5
OpenSCManagerW access=0x1 -> H2
OpenServiceW H2 "Svc" access=0xA4 -> 0 error=5
exit open_handles=0
== start and stop that the service allows
string(51) "The Test Service service was started successfully.
"
string(51) "The Test Service service was stopped successfully.
"
-- trace
OpenSCManagerW access=0x1 -> H1
OpenServiceW H1 "Svc" access=0x14 -> H2
StartServiceW H2 args=0 -> 1
OpenSCManagerW access=0x1 -> H3
OpenServiceW H3 "Svc" access=0xA4 -> H4
ControlService H4 control=1 -> 1 state=1 check_point=0 wait_hint=0
exit open_handles=0
== allowed, but denied as well
Access is denied.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> H1
OpenServiceW H1 "Svc" access=0x14 -> 0 error=5
exit open_handles=0
== an administrator needs no allow
string(51) "The Test Service service was started successfully.
"
-- trace
OpenSCManagerW access=0x1 -> H1
OpenServiceW H1 "Svc" access=0x14 -> H2
StartServiceW H2 args=0 -> 1
exit open_handles=0
== refused: {"caller":"guest"}
talvo: service database %s/database.json: $.caller: must be "administrator" or "user"
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.caller: must be "administrator" or "user"
exit open_handles=0
== refused: {"services":[{"key":"Svc","display":"Test Service","allow":["delete"]}]}
talvo: service database %s/database.json: $.services[0].allow[0]: must be one of "start", "stop", "query", "interrogate"
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[0].allow[0]: must be one of "start", "stop", "query", "interrogate"
exit open_handles=0
