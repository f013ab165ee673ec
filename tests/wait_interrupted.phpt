--TEST--
A client that goes away during a wait leaves no handle open: the bailout of the write is caught, the wait ends and the bailout is raised again (under ignore_user_abort the call goes on); ob_start() still captures the progress
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$cases = [
    'the reader goes away' => <<<'PHP'
register_shutdown_function(function () { fwrite(STDERR, "shutdown ran, connection status " . connection_status() . "\n"); });
talvo_start_service('Test Service');
fwrite(STDERR, "not reached\n");
PHP,
    // Running after 3 s: the call is let run to its end.
    'the reader goes away, and the script ignores it' => <<<'PHP'
ignore_user_abort(true);
$result = talvo_start_service('Test Service');
fwrite(STDERR, "went on: $result");
PHP,
];
$service = ['start' => ['pending_ms' => 3000, 'step_ms' => 1000, 'wait_hint' => 20000]];
foreach ($cases as $title => $code) {
    echo "== $title\n";
    $closed = false;
    $exit = null;
    [$output, $stderr, $status, $trace] = talvo_run_watched($code, function ($child, $pipes, $output) use (&$closed, &$exit) {
        if (!$closed && str_ends_with($output, 'starting..')) {
            fclose($pipes[1]);
            $closed = true;
        }
        $now = proc_get_status($child);
        $exit = $now['exitcode'];
        return $closed && !$now['running'];
    }, $service);
    // The CLI's 255 for a failed write, or a leak checker's own code.
    echo $stderr, $exit !== 0 ? "exit status not 0\n" : "exit status 0\n";
    talvo_print_wait_trace($trace);
}

echo "== ob_start() captures the progress\n";
talvo_show('captured', talvo_one_service(['start' => ['pending_ms' => 2500, 'step_ms' => 500, 'wait_hint' => 2000]], ['clock' => 'virtual']), <<<'PHP'
ob_start();
$result = talvo_start_service('Test Service');
$captured = ob_get_clean();
echo "captured: ", json_encode($captured), "\n", $result;
PHP, null);
?>
--EXPECT--
== the reader goes away
shutdown ran, connection status 1
exit status not 0
  QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
  Sleep 2000
  QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=20000
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== the reader goes away, and the script ignores it
went on: The Test Service service was started successfully.
exit status not 0
  QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
  Sleep 2000
  QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=20000
  Sleep 2000
  QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== ob_start() captures the progress
== captured
captured: "The Test Service service is starting.......\n"
The Test Service service was started successfully.
exit open_handles=0
