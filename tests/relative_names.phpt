--TEST--
Relative names of the database, state and trace are made absolute at first use against the engine's working folder, checked by open_basedir as resolved and opened as resolved; a state deleted after a chdir() is made again where it was first named
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-names-' . bin2hex(random_bytes(6));
mkdir("$dir/allowed/sub", 0777, true);
$machine = fn (string $display) => json_encode(['services' => [['key' => 'K', 'display' => $display]]]);
// The same relative name outside the allowed folder and inside it.
file_put_contents("$dir/secret.json", $machine('Secret'));
file_put_contents("$dir/allowed/secret.json", $machine('Allowed'));

/* Runs $code in an engine started in $dir; prints its output and the files then under $dir. */
function run(string $title, string $dir, string $code): void
{
    $process = proc_open(talvo_child_command(['-r', $code]), [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir,
        talvo_child_env([]));
    $output = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    proc_close($process);
    echo "== $title\n", str_replace($dir, 'DIR', $output), "-- files\n";
    $files = new RecursiveIteratorIterator(new RecursiveDirectoryIterator($dir, FilesystemIterator::SKIP_DOTS));
    $names = [];
    foreach ($files as $file) {
        $names[] = substr($file->getPathname(), strlen($dir) + 1);
    }
    sort($names);
    echo implode("\n", $names), "\n";
}

function clean(string $dir, array $names): void
{
    foreach ($names as $name) {
        @unlink("$dir/$name");
    }
}

$limited = 'ini_set("open_basedir", getcwd() . "/allowed"); chdir("allowed");';
foreach ([
    'a private machine' => 'putenv("TALVO_SCM_DATABASE=secret.json"); putenv("TALVO_SCM_TRACE=trace");',
    'a shared machine' => 'putenv("TALVO_SCM_DATABASE=secret.json"); putenv("TALVO_SCM_STATE=state");'
        . ' putenv("TALVO_SCM_TRACE=trace");',
] as $title => $names) {
    run("within open_basedir, after chdir(): $title", $dir, $limited . $names . ' var_dump(talvo_display("K"));');
    clean($dir, ['allowed/trace', 'allowed/state', 'trace', 'state']);
}
run('a name that leads out of open_basedir', $dir,
    $limited . 'putenv("TALVO_SCM_DATABASE=../secret.json"); var_dump(talvo_display("K"));');

// The state is made in DIR; deleted after a chdir(), it is made again there,
// from the database as first named, and the next process finds that machine.
file_put_contents("$dir/database.json", json_encode(['clock' => 'virtual', 'services' => [
    ['key' => 'K', 'display' => 'Svc K'], ['key' => 'L', 'display' => 'Svc L']]]));
$names = 'putenv("TALVO_SCM_DATABASE=database.json"); putenv("TALVO_SCM_STATE=state");';
run('a state deleted after chdir()', $dir, $names . ' echo talvo_start_service("Svc K", false);'
    . ' chdir("allowed/sub"); unlink("../../state"); file_put_contents("database.json", "not read");'
    . ' echo talvo_start_service("Svc L", false);');
run('the next process', $dir, $names
    . ' foreach (["Svc K", "Svc L"] as $name) { echo "$name: ", talvo_service_status($name)["code"], "\n"; }');
clean($dir, ['state', 'database.json', 'allowed/sub/database.json', 'secret.json', 'allowed/secret.json']);
rmdir("$dir/allowed/sub");
rmdir("$dir/allowed");
rmdir($dir);
?>
--EXPECT--
== within open_basedir, after chdir(): a private machine
string(7) "Allowed"
-- files
allowed/secret.json
allowed/trace
secret.json
== within open_basedir, after chdir(): a shared machine
string(7) "Allowed"
-- files
allowed/secret.json
allowed/state
allowed/trace
secret.json
== a name that leads out of open_basedir
talvo: service database ../secret.json: not within open_basedir
Connection to SCM failed:
The data is invalid.

bool(false)
talvo: service database ../secret.json: not within open_basedir
-- files
allowed/secret.json
secret.json
== a state deleted after chdir()
The Svc K service was started successfully.
The Svc L service was started successfully.
-- files
allowed/secret.json
allowed/sub/database.json
database.json
secret.json
state
== the next process
Svc K: 1
Svc L: 4
-- files
allowed/secret.json
allowed/sub/database.json
database.json
secret.json
state
