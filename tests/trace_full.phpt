--TEST--
A trace that cannot be written (a file size limit, as a full disk) says so once on standard error, wherever it strikes, and ends there; the calls go on
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
exec('command -v prlimit && env --ignore-signal=XFSZ true', $ignored, $status);
if ($status !== 0) die('skip needs prlimit (util-linux) and env --ignore-signal (coreutils 8.31)');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-trace-full-' . bin2hex(random_bytes(6));
mkdir($dir);
file_put_contents("$dir/database.json", json_encode(['clock' => 'virtual', 'services' => [
    ['key' => 'Svc', 'display' => 'Test Service', 'start' => ['pending_ms' => 1500, 'step_ms' => 500, 'wait_hint' => 2000]]]]));
$code = 'echo talvo_start_service("Test Service", false); echo json_encode(talvo_service_status("Test Service")), "\n";';

/* Starts an engine whose files may grow to $limit bytes (null: no limit),
 * with SIGXFSZ ignored, so that a write beyond the limit fails as on a full
 * disk. The limit is set once the engine (and a checker in front of it) has
 * started and said so, before the script's first call. */
function engine(string $dir, string $code, ?int $limit): array
{
    $trace = "$dir/trace-" . ($limit ?? 'whole');
    // env goes right before the engine, after any checker, which would not
    // start under a checker of the test's own.
    $command = talvo_child_command(['-r', 'echo "ready\n"; fgets(STDIN);' . $code]);
    array_splice($command, array_search(PHP_BINARY, $command, true), 0, ['env', '--ignore-signal=XFSZ']);
    $env = talvo_child_env(['TALVO_SCM_DATABASE' => "$dir/database.json", 'TALVO_SCM_TRACE' => $trace]);
    $process = proc_open($command, [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir, $env);
    fgets($pipes[1]);
    if ($limit !== null) {
        exec('prlimit --pid ' . proc_get_status($process)['pid'] . " --fsize=$limit", $ignored, $status);
        $status === 0 or die("prlimit failed\n");
    }
    fwrite($pipes[0], "go\n");
    fclose($pipes[0]);
    return [$process, [1 => $pipes[1], 2 => $pipes[2]], $trace];
}

function finish(array $engine): array
{
    [$process, $pipes, $trace] = $engine;
    $output = stream_get_contents($pipes[1]);
    $stderr = stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    proc_close($process);
    $written = (string)@file_get_contents($trace);
    @unlink($trace);
    return [$output, $stderr, $written];
}

[$output, $stderr, $whole] = finish(engine($dir, $code, null));
echo $output, $stderr, $whole;

// The limit at each line's start (the line is not written at all) and one
// byte on (it is cut short), for every line, and at the end (no fault).
$limits = [strlen($whole)];
for ($start = 0; $start < strlen($whole); $start = strpos($whole, "\n", $start) + 1) {
    array_push($limits, $start, $start + 1);
}
$wrong = [];
foreach (array_chunk($limits, 16) as $chunk) {
    $engines = [];
    foreach ($chunk as $limit) {
        $engines[$limit] = engine($dir, $code, $limit);
    }
    foreach ($engines as $limit => $engine) {
        [$got_output, $got_stderr, $written] = finish($engine);
        $said = $limit < strlen($whole) ? "talvo: trace $dir/trace-$limit: cannot be written: File too large\n" : '';
        if ($got_output !== $output || $got_stderr !== $said || $written !== substr($whole, 0, $limit)) {
            $wrong[] = "at $limit bytes: " . json_encode([$got_output, $got_stderr, $written]);
        }
    }
}
echo $wrong ? implode("\n", array_slice($wrong, 0, 3)) . "\n" . count($wrong) . " limits went wrong\n"
    : count($limits) . " limits, at each line and within it: said once, the calls unchanged\n";
unlink("$dir/database.json");
rmdir($dir);
?>
--EXPECT--
The Test Service service was started successfully.
{"code":4,"string":"The service is running."}
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x14 -> H2
CloseServiceHandle H1 -> 1
StartServiceW H2 args=0 -> 1
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
OpenSCManagerW access=0x1 -> H3
GetServiceKeyNameW H3 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H3 "Svc" access=0x80 -> H4
CloseServiceHandle H3 -> 1
ControlService H4 control=4 -> 1 state=4 check_point=0 wait_hint=0
CloseServiceHandle H4 -> 1
exit open_handles=0
37 limits, at each line and within it: said once, the calls unchanged
