--TEST--
The simulated SCM opens its database and its trace only within open_basedir, when it opens them
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// Files outside the scenario's folder, to which each script limits itself
// before its first call.
$outside = sys_get_temp_dir() . '/talvo-outside-' . bin2hex(random_bytes(6));
mkdir($outside);
$database = talvo_one_service(['state' => 4]);
file_put_contents("$outside/database.json", json_encode($database));
$limit = 'ini_set("open_basedir", getcwd());';
$query = 'var_dump(talvo_service_status("Test Service")["code"] ?? false);';

/* Runs $code against $database, or against the database that $env names. */
function show(string $title, ?array $database, string $code, array $env, string $outside): void
{
    $run = talvo_scenario($database, $code, $env);
    echo "== $title\n", str_replace($outside, 'OUTSIDE', talvo_visible($run['output']) . $run['stderr']);
    echo $run['trace'] ? implode("\n", $run['trace']) . "\n" : "(no trace)\n";
}

show('both inside', $database, $limit . $query, [], $outside);
show('database outside', null, $limit . $query, ['TALVO_SCM_DATABASE' => "$outside/database.json"], $outside);
show('trace outside', $database, $limit . $query, ['TALVO_SCM_TRACE' => "$outside/trace"], $outside);
var_dump(file_exists("$outside/trace"));
show('both outside, unlimited', null, $query,
    ['TALVO_SCM_DATABASE' => "$outside/database.json", 'TALVO_SCM_TRACE' => "$outside/trace"], $outside);
var_dump(file_exists("$outside/trace"));
unlink("$outside/trace");

// Files chosen with putenv() before the first call: the rule holds for
// them, and one within the limit is used.
show('putenv to a file outside', $database, $limit . 'putenv("TALVO_SCM_DATABASE=/etc/passwd");' . $query, [], $outside);
show('putenv to files inside', $database, $limit . 'rename("database.json", "moved.json");'
    . 'putenv("TALVO_SCM_DATABASE=moved.json"); putenv("TALVO_SCM_TRACE=moved-trace");' . $query
    . 'echo file_get_contents("moved-trace"); unlink("moved-trace");', [], $outside);

unlink("$outside/database.json");
rmdir($outside);
?>
--EXPECT--
== both inside
int(4)
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x80 -> H2
CloseServiceHandle H1 -> 1
ControlService H2 control=4 -> 1 state=4 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== database outside
talvo: service database OUTSIDE/database.json: not within open_basedir
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database OUTSIDE/database.json: not within open_basedir
OpenSCManagerW access=0x1 -> 0 error=13
exit open_handles=0
== trace outside
int(4)
talvo: trace OUTSIDE/trace: not within open_basedir
(no trace)
bool(false)
== both outside, unlimited
int(4)
(no trace)
bool(true)
== putenv to a file outside
talvo: service database /etc/passwd: not within open_basedir
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database /etc/passwd: not within open_basedir
OpenSCManagerW access=0x1 -> 0 error=13
exit open_handles=0
== putenv to files inside
int(4)
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x80 -> H2
CloseServiceHandle H1 -> 1
ControlService H2 control=4 -> 1 state=4 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
(no trace)
