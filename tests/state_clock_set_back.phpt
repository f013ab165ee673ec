--TEST--
A shared machine on the real clock whose wall clock reads before the state was made: a start that waits for a pending dependency still ends
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-clock-' . bin2hex(random_bytes(6));
mkdir($dir);
$shared = ['TALVO_SCM_STATE' => "$dir/state"];
$machine = ['services' => [
    ['key' => 'Dep', 'display' => 'Dependency', 'start' => ['pending_ms' => 300]],
    ['key' => 'Top', 'display' => 'Top', 'depends_on' => ['Dep']],
]];

// The state is made, then its creation time is moved a year ahead of the
// wall clock, as a clock set back after the machine was made would leave it.
talvo_show('the machine is made', $machine, "echo talvo_service_status('Top')['string'], \"\\n\";", null, $shared);
$state = fopen("$dir/state", 'r+');
fseek($state, 32);
fwrite($state, pack('P', (int)(microtime(true) * 1000) + 365 * 86400 * 1000));
fclose($state);
talvo_show('a clock set back', $machine, "echo talvo_start_service('Top', false), talvo_service_status('Dependency')['string'], \"\\n\";",
    null, $shared);

unlink("$dir/state");
rmdir($dir);
?>
--EXPECT--
== the machine is made
The service is not running.
exit open_handles=0
== a clock set back
The Top service was started successfully.
The service is running.
exit open_handles=0
