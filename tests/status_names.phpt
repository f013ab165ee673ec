--TEST--
talvo_service_status passes odd display names to the SCM as they are, and finds a key name of any length
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$database = ['services' => [
    ['key' => 'pct', 'display' => '100%s %n %% Service', 'state' => 4],
    // A key name longer than the 256 characters Windows allows.
    ['key' => str_repeat('k', 300), 'display' => 'Long Key', 'state' => 4],
]];
$lookups = '/^GetServiceKeyNameW/';

talvo_show('format characters', $database, 'echo json_encode(talvo_service_status("100%s %n %% Service")), "\n";', $lookups);
talvo_show('empty name', $database, 'echo json_encode(talvo_service_status("")), "\n";', $lookups);
talvo_show('key name longer than the first buffer', $database, 'var_dump(talvo_service_status("Long Key"));', $lookups);
foreach ([300, 5000] as $length) {
    $run = talvo_scenario($database, "var_dump(talvo_service_status(str_repeat('n', $length)));");
    echo "== $length-byte name\n", talvo_visible($run['output']);
    var_dump(str_contains($run['trace'][1], ' "' . str_repeat('n', $length) . '" size=257 -> 0 error=1060'), end($run['trace']));
}
?>
--EXPECT--
== format characters
{"code":4,"string":"The service is running."}
-- trace
GetServiceKeyNameW H1 "100%s %n %% Service" size=257 -> 1 "pct"
exit open_handles=0
== empty name
The specified service does not exist as an installed service.\r

false
-- trace
GetServiceKeyNameW H1 "" size=257 -> 0 error=1060
exit open_handles=0
== key name longer than the first buffer
array(2) {
  ["code"]=>
  int(4)
  ["string"]=>
  string(23) "The service is running."
}
-- trace
GetServiceKeyNameW H1 "Long Key" size=257 -> 0 error=122
GetServiceKeyNameW H1 "Long Key" size=301 -> 1 "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"
exit open_handles=0
== 300-byte name
The specified service does not exist as an installed service.\r

bool(false)
bool(true)
string(19) "exit open_handles=0"
== 5000-byte name
The specified service does not exist as an installed service.\r

bool(false)
bool(true)
string(19) "exit open_handles=0"
