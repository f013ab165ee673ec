--TEST--
A state file of another account: refused by its permissions, the line that names it and the reason is in the script's output at each refused connection, and on standard error once; made beforehand with a mode that both accounts may write, it is one machine for both
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
if (trim((string)shell_exec('id -u')) === '0' && !is_executable('/usr/bin/setpriv')) {
    die('skip run as root, needs setpriv (util-linux) to run the child without the right to override permissions');
}
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-account-' . bin2hex(random_bytes(6));
mkdir($dir);
$database = talvo_one_service(['state' => 1, 'start' => ['pending_ms' => 0]]);
$root = trim((string)shell_exec('id -u')) === '0';
// The other account's files: as root, files of nobody's, and an engine run as
// root without the capabilities that override permissions; otherwise this
// account's files of mode 0444, which refuse it as another's would. The
// memory checker's wrapper stays out: under valgrind the test's own checker
// follows setpriv and the engine (and writes its log, which is root's).
$wrapper = (string)getenv('TALVO_TEST_CHILD_WRAPPER');
$no_override = '-dac_override,-dac_read_search';
$as_other = $root ? ['TALVO_TEST_CHILD_WRAPPER' => "setpriv --inh-caps=$no_override --bounding-set=$no_override"] : [];
$owned_by_other = fn (string $file) => $root ? chown($file, 65534) : true;
$other = function (string $code, string $state) use ($database, $as_other, $wrapper): void {
    foreach ($as_other as $name => $value) {
        putenv("$name=$value");
    }
    $run = talvo_scenario($database, $code, ['TALVO_SCM_STATE' => $state, 'TALVO_SCM_TRACE' => '']);
    putenv("TALVO_TEST_CHILD_WRAPPER=$wrapper");
    echo str_replace([dirname($state), "\r"], ['DIR', '\r'], $run['output']),
        "-- stderr\n", str_replace(dirname($state), 'DIR', $run['stderr']);
};
$status = 'var_dump(talvo_service_status("Test Service")["code"] ?? false);';

echo "== another account's, mode 0644\n";
talvo_scenario($database, $status, ['TALVO_SCM_STATE' => "$dir/state"]);
$owned_by_other("$dir/state");
chmod("$dir/state", $root ? 0644 : 0444);
$other($status . 'var_dump(talvo_key("Test Service"));', "$dir/state");

echo "== another account's, made beforehand, empty, mode 0666\n";
touch("$dir/shared");
$owned_by_other("$dir/shared");
chmod("$dir/shared", 0666);
$other('echo talvo_start_service("Test Service", false);', "$dir/shared");
echo "this account: ";
echo talvo_scenario($database, $status, ['TALVO_SCM_STATE' => "$dir/shared"])['output'];

foreach (glob("$dir/*") as $file) {
    unlink($file);
}
rmdir($dir);
?>
--EXPECT--
== another account's, mode 0644
talvo: service state DIR/state: cannot be opened: Permission denied
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service state DIR/state: cannot be opened: Permission denied
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state DIR/state: cannot be opened: Permission denied
== another account's, made beforehand, empty, mode 0666
The Test Service service was started successfully.
-- stderr
this account: int(4)
