--TEST--
A machine started afresh by another process is taken up as that process made it: its services when it was made from another database, every service's status when it was made from the same one
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-again-' . bin2hex(random_bytes(6));
mkdir($dir);
$state = "$dir/state";
$first = ['clock' => 'virtual', 'services' => [
    ['key' => 'Svc', 'display' => 'Test Service', 'state' => 1],
    ['key' => 'Two', 'display' => 'Second Service', 'state' => 4],
]];
file_put_contents("$dir/first.json", json_encode($first));
// As many services, other names: a copy kept by their count alone shows.
file_put_contents("$dir/other.json", json_encode(['clock' => 'virtual', 'services' => [
    ['key' => 'Svc', 'display' => 'Renamed Service', 'state' => 4],
    ['key' => 'New', 'display' => 'New Service', 'state' => 1],
]]));

// The other process deletes the state and makes it anew from $database,
// then starts Svc; this one then asks again.
$cases = [
    'made here, then made again from the same text, Svc started there' => ["$dir/first.json", true],
    'taken up, then made again from the same text' => ["$dir/first.json", false],
    'taken up, then made from another text' => ["$dir/other.json", false],
];
// A service's state, or 0 when the machine has no such service (the
// function's own line about it is left out).
$status = fn (string $name) => "ob_start(); \$r = talvo_service_status('$name'); ob_end_clean();"
    . " echo '$name: ', \$r['code'] ?? 0, \"\\n\";";
foreach ($cases as $title => [$database, $start]) {
    // Any call makes it; the name need not be found.
    $other = 'unlink(getenv("TALVO_SCM_STATE")); ob_start(); talvo_service_status("Svc"); ob_end_clean();'
        . ($start ? 'talvo_start_service("Test Service", false);' : '');
    $command = var_export(talvo_child_command(['-r', $other]), true);
    $env = var_export(talvo_child_env(['TALVO_SCM_STATE' => $state, 'TALVO_SCM_DATABASE' => $database]), true);
    talvo_show($title, $first,
        $status('Test Service')
        . "proc_close(proc_open($command, [], \$pipes, null, $env));"
        . $status('Test Service') . $status('Second Service') . $status('Renamed Service') . $status('New Service'),
        null, ['TALVO_SCM_STATE' => $state]);
}
unlink($state);
unlink("$dir/first.json");
unlink("$dir/other.json");
rmdir($dir);
?>
--EXPECTF--
== made here, then made again from the same text, Svc started there
Test Service: 1
Test Service: 4
Second Service: 4
Renamed Service: 0
New Service: 0
exit open_handles=0
== taken up, then made again from the same text
Test Service: 4
Test Service: 1
Second Service: 4
Renamed Service: 0
New Service: 0
exit open_handles=0
== taken up, then made from another text
Test Service: 1
Test Service: 0
Second Service: 0
Renamed Service: 4
New Service: 1
-- stderr
talvo: service state %s/state was made from another text than the database %s/database.json holds now; it is used as it is: delete or empty %s/state to start afresh from the database
exit open_handles=0
