--TEST--
talvo_service_status passes odd display names to the SCM as they are, up to a zero byte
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
    // A key name that cannot fit the lookup's 256-byte buffer.
    ['key' => str_repeat('k', 300), 'display' => 'Long Key', 'state' => 4],
]];
$lookups = '/^GetServiceKeyNameA/';

talvo_show('format characters', $database, 'echo json_encode(talvo_service_status("100%s %n %% Service")), "\n";', $lookups);
talvo_show('zero byte inside', $database, 'echo json_encode(talvo_service_status("100%s %n %% Service\0ignored")), "\n";', $lookups);
talvo_show('empty name', $database, 'echo json_encode(talvo_service_status("")), "\n";', $lookups);
talvo_show('key name too long for the buffer', $database, 'var_dump(talvo_service_status("Long Key"));', $lookups);
foreach ([300, 5000] as $length) {
    $run = talvo_scenario($database, "var_dump(talvo_service_status(str_repeat('n', $length)));");
    echo "== $length-byte name\n", talvo_visible($run['output']);
    var_dump(str_contains($run['trace'][1], ' "' . str_repeat('n', $length) . '" size=256 -> 0 error=1060'), end($run['trace']));
}
?>
--EXPECT--
== format characters
{"code":4,"string":"The service is running."}
-- trace
GetServiceKeyNameA H1 "100%s %n %% Service" size=256 -> 1 "pct"
exit open_handles=0
== zero byte inside
{"code":4,"string":"The service is running."}
-- trace
GetServiceKeyNameA H1 "100%s %n %% Service" size=256 -> 1 "pct"
exit open_handles=0
== empty name
The specified service does not exist as an installed service.\r

false
-- trace
GetServiceKeyNameA H1 "" size=256 -> 0 error=1060
exit open_handles=0
== key name too long for the buffer
The data area passed to a system call is too small.\r

bool(false)
-- trace
GetServiceKeyNameA H1 "Long Key" size=256 -> 0 error=122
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
