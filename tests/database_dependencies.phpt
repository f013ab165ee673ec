--TEST--
A database whose dependencies name no service or form a cycle, or with an unknown start type, is refused with the JSON path
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// Each database is refused whole, with the JSON path of what breaks the rules.
$three = fn (array $a, array $b = [], array $c = []) => ['services' => [
    $a + ['key' => 'A', 'display' => 'Alpha'],
    $b + ['key' => 'B', 'display' => 'Beta'],
    $c + ['key' => 'C', 'display' => 'Gamma'],
]];
foreach ([
    ['an unknown key', $three(['depends_on' => ['B', 'Nope']])],
    ['a display name is not a key', $three(['depends_on' => ['Beta']])],
    ['not a list', $three(['depends_on' => 'B'])],
    ['not a name', $three(['depends_on' => [2]])],
    ['depends on itself', $three([], ['depends_on' => ['b']])],
    ['a cycle of three', $three(['depends_on' => ['B']], ['depends_on' => ['C']], ['depends_on' => ['A']])],
    ['an unknown start type', $three([], [], ['start_type' => 'boot'])],
] as [$title, $database]) {
    talvo_show($title, $database, 'var_dump(talvo_service_status("Alpha"));', null);
}
?>
--EXPECTF--
== an unknown key
talvo: service database %s/database.json: $.services[0].depends_on[1]: "Nope" is the key of no service
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[0].depends_on[1]: "Nope" is the key of no service
exit open_handles=0
== a display name is not a key
talvo: service database %s/database.json: $.services[0].depends_on[0]: "Beta" is the key of no service
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[0].depends_on[0]: "Beta" is the key of no service
exit open_handles=0
== not a list
talvo: service database %s/database.json: $.services[0].depends_on: must be an array
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[0].depends_on: must be an array
exit open_handles=0
== not a name
talvo: service database %s/database.json: $.services[0].depends_on[0]: must be a string
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[0].depends_on[0]: must be a string
exit open_handles=0
== depends on itself
talvo: service database %s/database.json: $.services[1].depends_on[0]: the dependencies form a cycle: "B" -> "B"
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[1].depends_on[0]: the dependencies form a cycle: "B" -> "B"
exit open_handles=0
== a cycle of three
talvo: service database %s/database.json: $.services[2].depends_on[0]: the dependencies form a cycle: "A" -> "B" -> "C" -> "A"
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[2].depends_on[0]: the dependencies form a cycle: "A" -> "B" -> "C" -> "A"
exit open_handles=0
== an unknown start type
talvo: service database %s/database.json: $.services[2].start_type: must be "demand", "auto" or "disabled"
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: $.services[2].start_type: must be "demand", "auto" or "disabled"
exit open_handles=0
