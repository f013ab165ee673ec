--TEST--
A start that let go of the lock to wait for a dependency starts the service only if every dependency still runs (else 1068), with another process acting meanwhile on the real clock
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// G depends on F, which starts at once, and on B1 and B2, start pending for
// 1 s and 2 s. While one process waits for B2, another one acts on F or B1,
// which G's start has already passed.
$machine = ['services' => [
    ['key' => 'G', 'display' => 'Svc G', 'depends_on' => ['F', 'B1', 'B2']],
    ['key' => 'F', 'display' => 'Svc F'],
    ['key' => 'B1', 'display' => 'Svc B1', 'start' => ['pending_ms' => 1000]],
    ['key' => 'B2', 'display' => 'Svc B2', 'start' => ['pending_ms' => 2000]],
    // W's start reaches M, which depends on F and B2, only after waiting for B2.
    ['key' => 'W', 'display' => 'Svc W', 'depends_on' => ['M']],
    ['key' => 'M', 'display' => 'Svc M', 'depends_on' => ['F', 'B2']],
]];
$wait_for_b2 = '$until = microtime(true) + 10;'
    . ' while (talvo_service_status("Svc B2")["code"] !== 2 && microtime(true) < $until) { usleep(10000); }';
$cases = [
    'F, started at once, is stopped' => ['G', 'echo talvo_stop_service("Svc F", false);'],
    'B1, waited for, is stopped' => ['G', 'echo talvo_stop_service("Svc B1", false);'],
    'F is stopped and started again' => ['G', 'echo talvo_stop_service("Svc F", false), talvo_start_service("Svc F", false);'],
    'nothing is done' => ['G', ''],
    // M, not yet begun, must not start on a stopped F.
    'F is stopped before the start reaches M' => ['W', 'echo talvo_stop_service("Svc F", false);'],
];

function engine(string $dir, string $code): array
{
    $env = talvo_child_env(['TALVO_SCM_DATABASE' => "$dir/database.json", 'TALVO_SCM_STATE' => "$dir/state"]);
    $process = proc_open(talvo_child_command(['-r', $code]), [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir, $env);
    return [$process, $pipes];
}

function finish(array $engine): string
{
    [$process, $pipes] = $engine;
    $output = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    proc_close($process);
    return str_replace("\r", '\r', $output);
}

// The cases run at once, each on a machine of its own.
$runs = [];
foreach ($cases as $title => [$started, $meanwhile]) {
    $dir = sys_get_temp_dir() . '/talvo-race-' . bin2hex(random_bytes(6));
    mkdir($dir);
    file_put_contents("$dir/database.json", json_encode($machine));
    $starter = engine($dir, "echo talvo_start_service(\"Svc $started\", false);");
    $other = engine($dir, $wait_for_b2 . $meanwhile);
    $runs[$title] = [$dir, $starter, $other];
}
foreach ($runs as $title => [$dir, $starter, $other]) {
    echo "== $title\n-- meanwhile\n", finish($other), "-- the start\n", finish($starter), "-- then\n";
    echo finish(engine($dir, 'foreach (["G", "F", "B1", "B2", "M", "W"] as $s) { echo "$s: ", talvo_service_status("Svc $s")["code"], "\n"; }'));
    array_map('unlink', glob("$dir/*"));
    rmdir($dir);
}
?>
--EXPECT--
== F, started at once, is stopped
-- meanwhile
The Svc F service was stopped successfully.
-- the start
Cannot start the Svc G service!
The System Returned:
The dependency service or group failed to start.\r
-- then
G: 1
F: 1
B1: 4
B2: 4
M: 1
W: 1
== B1, waited for, is stopped
-- meanwhile
The Svc B1 service was stopped successfully.
-- the start
Cannot start the Svc G service!
The System Returned:
The dependency service or group failed to start.\r
-- then
G: 1
F: 4
B1: 1
B2: 4
M: 1
W: 1
== F is stopped and started again
-- meanwhile
The Svc F service was stopped successfully.
The Svc F service was started successfully.
-- the start
The Svc G service was started successfully.
-- then
G: 4
F: 4
B1: 4
B2: 4
M: 1
W: 1
== nothing is done
-- meanwhile
-- the start
The Svc G service was started successfully.
-- then
G: 4
F: 4
B1: 4
B2: 4
M: 1
W: 1
== F is stopped before the start reaches M
-- meanwhile
The Svc F service was stopped successfully.
-- the start
Cannot start the Svc W service!
The System Returned:
The dependency service or group failed to start.\r
-- then
G: 1
F: 1
B1: 1
B2: 4
M: 1
W: 1
