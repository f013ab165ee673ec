--TEST--
A file name the host refuses is reported with its cause: outside open_basedir, or too long to be made absolute (tests/file_name_folder_gone.phpt: relative while the working folder is gone)
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$query = 'var_dump(talvo_service_status("Print Spooler"));';
$long = str_repeat('folder/', 600) . 'state';
$cases = [
    'a database outside open_basedir' => ['ini_set("open_basedir", __DIR__); ' . $query, ['TALVO_SCM_DATABASE' => '/etc/hostname']],
    'a state name too long to be made absolute' => [$query, ['TALVO_SCM_STATE' => $long]],
];
foreach ($cases as $title => [$code, $env]) {
    $run = talvo_scenario(null, $code, $env);
    echo "== $title\n", talvo_visible(str_replace($long, "LONG", $run["output"] . $run["stderr"]));
}
?>
--EXPECT--
== a database outside open_basedir
talvo: service database /etc/hostname: not within open_basedir
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database /etc/hostname: not within open_basedir
== a state name too long to be made absolute
talvo: service state LONG: the name is too long to be made absolute
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service state LONG: the name is too long to be made absolute
