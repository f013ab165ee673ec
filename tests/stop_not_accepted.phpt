--TEST--
A service whose database says "accepts_stop": false refuses the stop control with 1052 while it runs, its status still answering; stopped it answers 1062 as any service; the field must be a boolean
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$stop = 'var_dump(talvo_stop_service("Test Service")); var_dump(($s = talvo_service_status("Test Service")) ? $s["code"] : false);';
foreach ([
    ['running, accepts no stop', ['state' => 4, 'accepts_stop' => false]],
    ['paused, accepts no stop', ['state' => 7, 'accepts_stop' => false]],
    ['stopped, accepts no stop', ['state' => 1, 'accepts_stop' => false]],
    ['running, accepts the stop as said', ['state' => 4, 'accepts_stop' => true]],
    ['not a boolean', ['state' => 4, 'accepts_stop' => 0]],
] as [$title, $service]) {
    talvo_show($title, talvo_one_service($service), $stop, '/^ControlService/');
}
?>
--EXPECTF--
== running, accepts no stop
The Test Service service is stopping.
Cannot send stop control to the Test Service service!
The System Returned:
The requested control is not valid for this service.\r
bool(false)
int(4)
-- trace
ControlService H2 control=1 -> 0 error=1052 state=4 check_point=0 wait_hint=0
ControlService H4 control=4 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== paused, accepts no stop
The Test Service service is stopping.
Cannot send stop control to the Test Service service!
The System Returned:
The requested control is not valid for this service.\r
bool(false)
int(7)
-- trace
ControlService H2 control=1 -> 0 error=1052 state=7 check_point=0 wait_hint=0
ControlService H4 control=4 -> 1 state=7 check_point=0 wait_hint=0
exit open_handles=0
== stopped, accepts no stop
string(41) "The Test Service service is not running.
"
int(1)
-- trace
ControlService H4 control=4 -> 0 error=1062 state=1 check_point=0 wait_hint=0
exit open_handles=0
== running, accepts the stop as said
The Test Service service is stopping.
string(51) "The Test Service service was stopped successfully.
"
int(1)
-- trace
ControlService H2 control=1 -> 1 state=1 check_point=0 wait_hint=0
ControlService H4 control=4 -> 0 error=1062 state=1 check_point=0 wait_hint=0
exit open_handles=0
== not a boolean
talvo: service database %s/database.json: $.services[0].accepts_stop: must be true or false
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database %s/database.json: $.services[0].accepts_stop: must be true or false
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[0].accepts_stop: must be true or false
-- trace
exit open_handles=0
