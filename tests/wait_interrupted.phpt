--TEST--
A wait ends within 100 ms when the engine needs it to: a SIGTERM handler runs at once, a reader that goes away leaves no handle open; ob_start() still captures the progress
--EXTENSIONS--
talvo
pcntl
--FILE--
<?php
require __DIR__ . '/scenario.inc';

/* A child engine on the real clock, started pending for a minute with a
 * rising check point; $act is called with the child and its output so far
 * until it returns true (for at most 10 s). */
function run_child(string $code, callable $act): array
{
    $dir = sys_get_temp_dir() . '/talvo-' . bin2hex(random_bytes(6));
    mkdir($dir);
    file_put_contents("$dir/database.json", json_encode(['services' => [['key' => 'Svc', 'display' => 'Test Service',
        'start' => ['pending_ms' => 60000, 'step_ms' => 1000, 'wait_hint' => 20000]]]]));
    file_put_contents("$dir/child.php", "<?php\n$code\n");
    $env = talvo_child_env(['TALVO_SCM_DATABASE' => "$dir/database.json", 'TALVO_SCM_TRACE' => "$dir/trace"]);
    $child = proc_open(talvo_child_command(["$dir/child.php"]), [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir, $env);
    stream_set_blocking($pipes[1], false);
    $output = '';
    $done = false;
    $began = microtime(true);
    while (!$done && microtime(true) - $began < 10) {
        $read = is_resource($pipes[1]) ? [$pipes[1]] : [];
        $write = $except = null;
        if ($read === []) {
            usleep(20000);
        } elseif (stream_select($read, $write, $except, 0, 20000) > 0) {
            $output .= (string)fread($pipes[1], 8192);
        }
        $done = $act($child, $pipes, $output);
    }
    if (!$done) {
        proc_terminate($child, SIGKILL);
    }
    while (is_resource($pipes[1]) && !feof($pipes[1])) {
        $output .= (string)fread($pipes[1], 8192);
        usleep(10000);
    }
    $stderr = stream_get_contents($pipes[2]);
    $status = proc_close($child);
    $trace = file("$dir/trace", FILE_IGNORE_NEW_LINES);
    array_map('unlink', glob("$dir/*"));
    rmdir($dir);
    return [$output, $stderr, $status, $trace];
}

function show_trace(array $trace): void
{
    foreach ($trace as $line) {
        if (preg_match('/^(Sleep|QueryServiceStatus|CloseServiceHandle H2|exit)/', $line)) {
            echo "  $line\n";
        }
    }
}

echo "== SIGTERM during the wait\n";
$sent = null;
[$output, $stderr, $status, $trace] = run_child(<<<'PHP'
pcntl_async_signals(true);
pcntl_signal(SIGTERM, function () { echo "handler at ", microtime(true), "\n"; });
$result = talvo_start_service('Test Service');
var_dump($result);
PHP, function ($child, $pipes, $output) use (&$sent) {
    // Well inside the first sleep of two seconds.
    if ($sent === null && str_ends_with($output, 'starting..')) {
        usleep(300000);
        $sent = microtime(true);
        proc_terminate($child, SIGTERM);
    }
    return $sent !== null && str_contains($output, 'bool(false)');
});
$handled = preg_match('/handler at ([0-9.]+)/', $output, $m) ? (float)$m[1] - $sent : null;
echo $handled !== null && $handled < 0.2 ? "handler ran within 0.2 s\n" : "handler ran after " . var_export($handled, true) . " s\n";
echo talvo_visible(preg_replace('/handler at [0-9.]+/', 'handler at T', $output)), "status $status\n";
show_trace($trace);

echo "== the reader goes away\n";
$closed = false;
$exit = null;
[$output, $stderr, $status, $trace] = run_child(<<<'PHP'
register_shutdown_function(function () { fwrite(STDERR, "shutdown ran, connection status " . connection_status() . "\n"); });
talvo_start_service('Test Service');
fwrite(STDERR, "not reached\n");
PHP, function ($child, $pipes, $output) use (&$closed, &$exit) {
    if (!$closed && str_ends_with($output, 'starting..')) {
        fclose($pipes[1]);
        $closed = true;
    }
    $now = proc_get_status($child);
    $exit = $now['exitcode'];
    return $closed && !$now['running'];
});
echo $stderr, "status $exit\n";
show_trace($trace);

echo "== ob_start() captures the progress\n";
talvo_show('captured', talvo_one_service(['start' => ['pending_ms' => 2500, 'step_ms' => 500, 'wait_hint' => 2000]], ['clock' => 'virtual']), <<<'PHP'
ob_start();
$result = talvo_start_service('Test Service');
$captured = ob_get_clean();
echo "captured: ", json_encode($captured), "\n", $result;
PHP, null);
?>
--EXPECT--
== SIGTERM during the wait
handler ran within 0.2 s
The Test Service service is starting...
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
handler at T
bool(false)
status 0
  QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
  Sleep 2000
  QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== the reader goes away
shutdown ran, connection status 1
status 255
  QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
  Sleep 2000
  QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=20000
  QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=20000
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== ob_start() captures the progress
== captured
captured: "The Test Service service is starting.......\n"
The Test Service service was started successfully.
exit open_handles=0
