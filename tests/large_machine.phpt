--TEST--
On a machine of 20,000 services every name is found, ASCII case ignored, and a name used twice is refused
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
for ($s = 0; $s < 20000; $s++) {
    $services[] = ['key' => "svc$s", 'display' => "Service Number $s", 'state' => 1 + $s % 7];
}
// One deep in the list scripts a refused interrogation: no state (a
// continue pending service otherwise).
$services[12345]['replies'] = ['ControlService' => [['error' => 5]]];

$code = <<<'PHP'
foreach ([0, 1, 9999, 12345, 19998, 19999] as $s) {
    echo $s, ': ', talvo_key("SERVICE number $s"), ' ', talvo_display("SVC$s"), ' ',
        json_encode(talvo_service_status("service NUMBER $s")), "\n";
}
var_dump(talvo_key('Service Number 20000'), talvo_display('svc-1'));
PHP;
$run = talvo_scenario(['services' => $services], $code);
echo talvo_visible($run['output']), $run['stderr'], end($run['trace']), "\n";

// The last service takes the display name of the first, in other letters.
$services[19999]['display'] = 'SERVICE NUMBER 0';
talvo_show('a name used twice', ['services' => $services], 'var_dump(talvo_key("Service Number 1"));', null);
$services[19999]['display'] = 'Service Number 19999';
$services[19999]['key'] = 'SVC19998';
talvo_show('a key used twice', ['services' => $services], 'var_dump(talvo_key("Service Number 1"));', null);
?>
--EXPECTF--
0: svc0 Service Number 0 {"code":1,"string":"The service is not running."}
1: svc1 Service Number 1 {"code":2,"string":"The service is starting."}
9999: svc9999 Service Number 9999 {"code":4,"string":"The service is running."}
12345: svc12345 Service Number 12345 false
19998: svc19998 Service Number 19998 {"code":7,"string":"The service is paused."}
19999: svc19999 Service Number 19999 {"code":1,"string":"The service is not running."}
string(20) "Service Number 20000"
string(5) "svc-1"
exit open_handles=0
== a name used twice
talvo: service database %s/database.json: $.services[19999].display: "SERVICE NUMBER 0" is used twice
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[19999].display: "SERVICE NUMBER 0" is used twice
exit open_handles=0
== a key used twice
talvo: service database %s/database.json: $.services[19999].key: "SVC19998" is used twice
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[19999].key: "SVC19998" is used twice
exit open_handles=0
