--TEST--
talvo_service_status reports each of the seven states, and false for a reply without one
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$services = [];
foreach (range(1, 7) as $state) {
    $services[] = ['key' => "s$state", 'display' => "State $state", 'state' => $state,
                   'check_point' => 3, 'wait_hint' => 5000];
}
// The SCM refuses the interrogation yet fills in a stopped state.
$services[] = ['key' => 'refused', 'display' => 'Refused Stopped',
               'replies' => ['ControlService' => [['error' => 1062, 'state' => 1]]]];
// Replies that hold no state: a refusal that fills nothing, and a state out of range.
$services[] = ['key' => 'empty', 'display' => 'No State', 'state' => 4,
               'replies' => ['ControlService' => [['error' => 1061], ['state' => 8]]]];

talvo_show('states', ['services' => $services], <<<'PHP'
foreach (range(1, 7) as $state) {
    $result = talvo_service_status("State $state");
    echo $state, ': ', json_encode($result), "\n";
}
echo json_encode(talvo_service_status('Refused Stopped')), "\n";
var_dump(talvo_service_status('No State'), talvo_service_status('No State'));
foreach (talvo_service_status('State 4') as $key => $value) {
    var_dump($key, $value);
}
PHP, '/^(OpenServiceW|ControlService) H\d+ "(s1|s4|refused|empty)"|ControlService/');
?>
--EXPECT--
== states
1: {"code":1,"string":"The service is not running."}
2: {"code":2,"string":"The service is starting."}
3: {"code":3,"string":"The service is stopping."}
4: {"code":4,"string":"The service is running."}
5: {"code":5,"string":"The service continue is pending."}
6: {"code":6,"string":"The service pause is pending."}
7: {"code":7,"string":"The service is paused."}
{"code":1,"string":"The service is not running."}
bool(false)
bool(false)
string(4) "code"
int(4)
string(6) "string"
string(23) "The service is running."
-- trace
OpenServiceW H1 "s1" access=0x80 -> H2
ControlService H2 control=4 -> 0 error=1062 state=1 check_point=3 wait_hint=5000
ControlService H4 control=4 -> 1 state=2 check_point=3 wait_hint=5000
ControlService H6 control=4 -> 1 state=3 check_point=3 wait_hint=5000
OpenServiceW H7 "s4" access=0x80 -> H8
ControlService H8 control=4 -> 1 state=4 check_point=3 wait_hint=5000
ControlService H10 control=4 -> 1 state=5 check_point=3 wait_hint=5000
ControlService H12 control=4 -> 1 state=6 check_point=3 wait_hint=5000
ControlService H14 control=4 -> 1 state=7 check_point=3 wait_hint=5000
OpenServiceW H15 "refused" access=0x80 -> H16
ControlService H16 control=4 -> 0 error=1062 state=1 check_point=0 wait_hint=0
OpenServiceW H17 "empty" access=0x80 -> H18
ControlService H18 control=4 -> 0 error=1061 state=0 check_point=0 wait_hint=0
OpenServiceW H19 "empty" access=0x80 -> H20
ControlService H20 control=4 -> 1 state=8 check_point=0 wait_hint=0
OpenServiceW H21 "s4" access=0x80 -> H22
ControlService H22 control=4 -> 1 state=4 check_point=3 wait_hint=5000
exit open_handles=0
