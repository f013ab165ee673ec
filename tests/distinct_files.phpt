--TEST--
The database, the state and the trace must be three files, compared by device and inode: one named twice, also through a link, is refused with one line that names both
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-distinct-' . bin2hex(random_bytes(6));
mkdir($dir);
$database = json_encode(talvo_one_service(['state' => 4]));
$query = 'var_dump(talvo_service_status("Test Service")["code"] ?? false); var_dump(talvo_key("Test Service"));';

foreach ([
    'the trace is the state' => [['TALVO_SCM_STATE' => 'state', 'TALVO_SCM_TRACE' => 'state'], []],
    'the trace is a symlink to the state' => [['TALVO_SCM_STATE' => 'state', 'TALVO_SCM_TRACE' => 'link'], ['link' => 'state']],
    'the state is the database' => [['TALVO_SCM_DATABASE' => 'db.json', 'TALVO_SCM_STATE' => 'db.json'], []],
    'the trace is the database' => [['TALVO_SCM_DATABASE' => 'db.json', 'TALVO_SCM_TRACE' => 'db.json'], []],
    'the trace is a hard link to the database' => [['TALVO_SCM_DATABASE' => 'db.json', 'TALVO_SCM_TRACE' => 'hard'], ['hard' => 'db.json']],
    'three files' => [['TALVO_SCM_DATABASE' => 'db.json', 'TALVO_SCM_STATE' => 'state', 'TALVO_SCM_TRACE' => 'trace'], []],
] as $title => [$names, $links]) {
    file_put_contents("$dir/db.json", $database);
    foreach ($links as $link => $target) {
        str_starts_with($title, 'the trace is a symlink') ? symlink("$dir/$target", "$dir/$link") : link("$dir/$target", "$dir/$link");
    }
    $env = array_map(fn ($name) => "$dir/$name", $names + ['TALVO_SCM_DATABASE' => 'db.json']);
    $run = talvo_scenario(null, $query, $env);
    echo "== $title\n", str_replace($dir, 'DIR', talvo_visible($run['output']) . $run['stderr']);
    echo 'database unchanged: ', json_encode(file_get_contents("$dir/db.json") === $database), "\n";
    // A process that makes no call writes its trace's last line at its end.
    if (isset($names['TALVO_SCM_STATE'])) {
        $before = @file_get_contents("$dir/state");
        $run = talvo_scenario(null, '', $env);
        echo "-- a process that makes no call\n", str_replace($dir, 'DIR', $run['stderr']);
        echo 'state unchanged: ', json_encode(@file_get_contents("$dir/state") === $before), "\n";
    }
    array_map('unlink', glob("$dir/*"));
}
rmdir($dir);
?>
--EXPECT--
== the trace is the state
talvo: service state DIR/state: is the same file as the trace DIR/state
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service state DIR/state: is the same file as the trace DIR/state
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service state DIR/state: is the same file as the trace DIR/state
database unchanged: true
-- a process that makes no call
talvo: trace DIR/state: is the same file as the service state DIR/state
state unchanged: true
== the trace is a symlink to the state
talvo: service state DIR/state: is the same file as the trace DIR/link
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service state DIR/state: is the same file as the trace DIR/link
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service state DIR/state: is the same file as the trace DIR/link
database unchanged: true
-- a process that makes no call
talvo: trace DIR/link: is the same file as the service state DIR/state
state unchanged: true
== the state is the database
talvo: service state DIR/db.json: is the same file as the service database DIR/db.json
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service state DIR/db.json: is the same file as the service database DIR/db.json
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service state DIR/db.json: is the same file as the service database DIR/db.json
database unchanged: true
-- a process that makes no call
state unchanged: true
== the trace is the database
talvo: service database DIR/db.json: is the same file as the trace DIR/db.json
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database DIR/db.json: is the same file as the trace DIR/db.json
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database DIR/db.json: is the same file as the trace DIR/db.json
database unchanged: true
== the trace is a hard link to the database
talvo: service database DIR/db.json: is the same file as the trace DIR/hard
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database DIR/db.json: is the same file as the trace DIR/hard
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database DIR/db.json: is the same file as the trace DIR/hard
database unchanged: true
== three files
int(4)
string(3) "Svc"
database unchanged: true
-- a process that makes no call
state unchanged: true
