--TEST--
The state's name decides the machine: a file renamed aside, a symlink deleted or re-pointed, a hard link's other name removed are noticed at the next call; open_basedir is asked at each call; no trace is written into a state; garbage after the magic is malformed
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-name-' . bin2hex(random_bytes(6));
mkdir($dir);
$database = talvo_one_service([]);
$status = 'echo json_encode(talvo_service_status("Test Service")), "\n";';

// One engine starts the service, the name is changed under it, and its
// next call must find the machine the name names now: made afresh, stopped.
$ways = [
    'renamed aside' => 'rename($state, "$state.aside");',
    'a symlink deleted' => 'unlink($state);',
    'a symlink re-pointed' => 'touch("$state.other"); unlink($state); symlink("$state.other", $state);',
    'one of two hard links removed' => 'unlink($state);',
];
foreach ($ways as $title => $change) {
    $state = "$dir/" . str_replace(' ', '-', $title);
    if (str_contains($title, 'symlink')) {
        symlink("$state.target", $state);
    }
    $code = '$state = getenv("TALVO_SCM_STATE");'
        . ' talvo_start_service("Test Service", false);' . $status
        . (str_contains($title, 'hard') ? ' link($state, "$state.kept");' : '')
        . $change . $status;
    talvo_show($title, $database, $code, null, ['TALVO_SCM_STATE' => $state]);
}

// An engine's open_basedir narrowed after its first call: the state stays
// open, but the next call may not use it.
talvo_show('open_basedir narrowed after the first call', $database,
    $status . 'ini_set("open_basedir", getcwd());' . $status, null, ['TALVO_SCM_STATE' => "$dir/narrowed"]);

// One engine's state named as another engine's trace: not written into.
$shared = "$dir/shared";
talvo_scenario($database, $status, ['TALVO_SCM_STATE' => $shared]);
$before = file_get_contents($shared);
$run = talvo_scenario($database, $status, ['TALVO_SCM_TRACE' => $shared]);
echo "== a state named as a trace\n", $run['output'], $run['stderr'];
echo 'the state is as it was: ', file_get_contents($shared) === $before ? 'yes' : 'no', "\n";
talvo_show('and is still used', $database, $status, null, ['TALVO_SCM_STATE' => $shared]);

// TALVOSCM and then no header at all: malformed, never a version.
file_put_contents("$dir/garbage", 'TALVOSCM' . str_repeat('garbage!', 40));
talvo_show('garbage after the magic', $database, $status, null, ['TALVO_SCM_STATE' => "$dir/garbage"]);

foreach (glob("$dir/*") as $file) {
    unlink($file);
}
rmdir($dir);
?>
--EXPECTF--
== renamed aside
{"code":4,"string":"The service is running."}
{"code":1,"string":"The service is not running."}
exit open_handles=0
== a symlink deleted
{"code":4,"string":"The service is running."}
{"code":1,"string":"The service is not running."}
exit open_handles=0
== a symlink re-pointed
{"code":4,"string":"The service is running."}
{"code":1,"string":"The service is not running."}
exit open_handles=0
== one of two hard links removed
{"code":4,"string":"The service is running."}
{"code":1,"string":"The service is not running."}
exit open_handles=0
== open_basedir narrowed after the first call
{"code":1,"string":"The service is not running."}
talvo: service state %s/narrowed: not within open_basedir
Connection to SCM failed:
The data is invalid.\r

false
-- stderr
talvo: service state %s/narrowed: not within open_basedir
exit open_handles=0
== a state named as a trace
{"code":1,"string":"The service is not running."}
talvo: trace %s/shared: is a service state file: no trace is written into it
the state is as it was: yes
== and is still used
{"code":1,"string":"The service is not running."}
exit open_handles=0
== garbage after the magic
talvo: service state %s/garbage: malformed: not a simulated machine's state (what follows TALVOSCM is no header)
Connection to SCM failed:
The data is invalid.\r

false
-- stderr
talvo: service state %s/garbage: malformed: not a simulated machine's state (what follows TALVOSCM is no header)
exit open_handles=0
