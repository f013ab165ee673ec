--TEST--
A relative file name while the working folder is gone is reported so, not as outside open_basedir
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
if (PHP_ZTS) die('skip a thread-safe engine keeps its working folder as a name of its own, also when the folder is gone');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$query = 'var_dump(talvo_service_status("Print Spooler"));';
$gone = '$gone = __DIR__ . "/gone"; mkdir($gone); chdir($gone); rmdir($gone); ';
$cases = [
    'a relative database name, the working folder gone' => ['TALVO_SCM_DATABASE' => 'services.json'],
    'a relative state name, the working folder gone' => ['TALVO_SCM_STATE' => 'state'],
];
foreach ($cases as $title => $env) {
    $run = talvo_scenario(null, $gone . $query, $env);
    echo "== $title\n", talvo_visible($run["output"] . $run["stderr"]);
}
?>
--EXPECT--
== a relative database name, the working folder gone
talvo: service database services.json: the name is relative and the working folder cannot be read
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database services.json: the name is relative and the working folder cannot be read
== a relative state name, the working folder gone
talvo: service state state: the name is relative and the working folder cannot be read
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service state state: the name is relative and the working folder cannot be read
