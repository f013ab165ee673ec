--TEST--
A database's top-level "about" object is kept and never interpreted, whatever it holds; it must be an object, and any other unknown field is still refused with its JSON path
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$service = ['key' => 'Svc', 'display' => 'Test Service', 'state' => 4];
// Fields that would break the rules anywhere else: inside about they are only text.
$about = '{"machine": "BUILD-07", "taken": "2027-01-04T01:00:00Z", "tool": {"name": "talvo-snapshot", "version": "1.0"},'
    . ' "left_out": [{"key": "caf\u00e9", "why": "a display name used twice"}], "services": "none", "state": 99,'
    . ' "numbers": [-1, 0.5, 1e3, 18446744073709551616], "flags": [true, false, null], "nested": {"a": {"b": [[{}]]}}, "": {}}';
$status = 'var_dump(($s = talvo_service_status("Test Service")) ? $s["code"] : false);';
foreach ([
    ['about first, holding anything', '{"about": ' . $about . ', "services": [' . json_encode($service) . ']}'],
    ['about last, and empty', '{"services": [' . json_encode($service) . '], "about": {}}'],
    ['about not an object', json_encode(['about' => ['a', 'b'], 'services' => [$service]])],
    ['about given twice', '{"about": {}, "services": [], "about": {}}'],
    ['a number no double holds, inside about', '{"about": {"big": 1e400}, "services": []}'],
    ['another unknown field at the top', json_encode(['origin' => 'x', 'services' => [$service]])],
    ['about inside a service', json_encode(['services' => [$service + ['about' => []]]])],
] as [$title, $text]) {
    talvo_show($title, $text, $status, null);
}
?>
--EXPECTF--
== about first, holding anything
int(4)
exit open_handles=0
== about last, and empty
int(4)
exit open_handles=0
== about not an object
talvo: service database %s/database.json: $.about: must be an object
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.about: must be an object
exit open_handles=0
== about given twice
talvo: service database %s/database.json: $.about: given twice
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.about: given twice
exit open_handles=0
== a number no double holds, inside about
talvo: service database %s/database.json: $.about: holds a number out of range
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.about: holds a number out of range
exit open_handles=0
== another unknown field at the top
talvo: service database %s/database.json: $.origin: unknown field
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.origin: unknown field
exit open_handles=0
== about inside a service
talvo: service database %s/database.json: $.services[0].about: unknown field
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[0].about: unknown field
exit open_handles=0
