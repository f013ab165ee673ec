--TEST--
A shared machine whose database file now holds another text: one line once per process names both files and how to start afresh; the state is used as before
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-changed-' . bin2hex(random_bytes(6));
mkdir($dir);
$shared = ['TALVO_SCM_STATE' => "$dir/state"];
$first = talvo_one_service(['state' => 4]);
$changed = talvo_one_service(['state' => 1]);
$twice = 'echo json_encode(talvo_service_status("Test Service")), "\n", json_encode(talvo_service_status("Test Service")), "\n";';

talvo_show('made from the database', $first, $twice, null, $shared);
talvo_show('the same text: nothing said', $first, $twice, null, $shared);
talvo_show('another text: said once, the state used as it is', $changed, $twice, null, $shared);
// Within one process: named anew after the state was taken up, then started afresh.
file_put_contents("$dir/changed.json", json_encode($changed));
talvo_show('named anew within a process', $first,
    'echo json_encode(talvo_service_status("Test Service")), "\n";'
    . 'putenv("TALVO_SCM_DATABASE=' . "$dir/changed.json" . '");' . $twice
    . 'unlink(getenv("TALVO_SCM_STATE"));' . $twice, null, $shared);
unlink("$dir/state");
unlink("$dir/changed.json");
rmdir($dir);
?>
--EXPECTF--
== made from the database
{"code":4,"string":"The service is running."}
{"code":4,"string":"The service is running."}
exit open_handles=0
== the same text: nothing said
{"code":4,"string":"The service is running."}
{"code":4,"string":"The service is running."}
exit open_handles=0
== another text: said once, the state used as it is
{"code":4,"string":"The service is running."}
{"code":4,"string":"The service is running."}
-- stderr
talvo: service state %s/state was made from another text than the database %s/database.json holds now; it is used as it is: delete or empty %s/state to start afresh from the database
exit open_handles=0
== named anew within a process
{"code":4,"string":"The service is running."}
{"code":4,"string":"The service is running."}
{"code":4,"string":"The service is running."}
{"code":1,"string":"The service is not running."}
{"code":1,"string":"The service is not running."}
-- stderr
talvo: service state %s/state was made from another text than the database %s/changed.json holds now; it is used as it is: delete or empty %s/state to start afresh from the database
exit open_handles=0
