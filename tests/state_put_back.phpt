--TEST--
A state file put back from a copy saved earlier is read as the file it is, also once its change count comes back to the one a process last read
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-put-back-' . bin2hex(random_bytes(6));
mkdir($dir);
$state = "$dir/state";
$machine = ['clock' => 'virtual', 'services' => [
    ['key' => 'Svc', 'display' => 'Test Service', 'state' => 1],
    ['key' => 'Two', 'display' => 'Second Service', 'state' => 4],
]];
$env = var_export(talvo_child_env(['TALVO_SCM_STATE' => $state, 'TALVO_SCM_DATABASE' => "$dir/database.json"]), true);
file_put_contents("$dir/database.json", json_encode($machine));
// Another process's routine.
$other = fn (string $code) => 'proc_close(proc_open(' . var_export(talvo_child_command(['-r', $code]), true)
    . ", [], \$pipes, null, $env));";
$status = fn (string $name) => "echo '$name: ', talvo_service_status('$name')['code'], \"\\n\";";
// Saved with no commit made, put back after one (copy() writes into the same
// file), then one commit of another service: the count is the one this
// process read, the file is another. This process then queries the file
// first, or commits first (with the lock), then queries.
$cases = [
    'put back, then as many commits, then a query' => '',
    'put back, then as many commits, then a start here' => 'talvo_start_service("Second Service", false);',
];
foreach ($cases as $title => $here) {
    @unlink($state);
    talvo_show($title, $machine,
        $status('Test Service') . "copy('$state', '$dir/saved');"
        . $other('talvo_start_service("Test Service", false);') . $status('Test Service')
        . "copy('$dir/saved', '$state');" . $other('talvo_stop_service("Second Service", false);')
        . $here . $status('Test Service') . $status('Second Service')
        . $other("echo 'a fresh process: ', talvo_service_status('Test Service')['code'], \"\\n\";"),
        null, ['TALVO_SCM_STATE' => $state]);
}
foreach (['state', 'saved', 'database.json'] as $file) {
    unlink("$dir/$file");
}
rmdir($dir);
?>
--EXPECT--
== put back, then as many commits, then a query
Test Service: 1
Test Service: 4
Test Service: 1
Second Service: 1
a fresh process: 1
exit open_handles=0
== put back, then as many commits, then a start here
Test Service: 1
Test Service: 4
Test Service: 1
Second Service: 4
a fresh process: 1
exit open_handles=0
