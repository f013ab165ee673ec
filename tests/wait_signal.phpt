--TEST--
A wait ends within 100 ms of a signal: a SIGTERM handler (pcntl, async signals) runs within 0.2 s, and the start or stop ends as when its wait runs out, with that path's messages
--EXTENSIONS--
talvo
pcntl
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$cases = [
    'start' => ["talvo_start_service('Test Service')", []],
    'stop' => ["talvo_stop_service('Test Service')", ['state' => 4, 'stop' => ['pending_ms' => 60000, 'wait_hint' => 20000]]],
];
foreach ($cases as $title => [$call, $service]) {
    echo "== SIGTERM during the wait of a $title\n";
    $sent = null;
    [$output, $stderr, $status, $trace] = talvo_run_watched(<<<PHP
pcntl_async_signals(true);
pcntl_signal(SIGTERM, function () { echo "handler at ", microtime(true), "\\n"; });
\$result = $call;
var_dump(\$result);
PHP, function ($child, $pipes, $output) use (&$sent) {
        // Well inside the first sleep (2 s for the start, 1 s for the stop).
        if ($sent === null && preg_match('/(starting|stopping)\.\.$/', $output)) {
            usleep(300000);
            $sent = microtime(true);
            proc_terminate($child, SIGTERM);
        }
        return $sent !== null && str_contains($output, 'bool(false)');
    }, $service);
    $handled = preg_match('/handler at ([0-9.]+)/', $output, $m) ? (float)$m[1] - $sent : null;
    echo $handled !== null && $handled < 0.2 ? "handler ran within 0.2 s\n" : "handler ran after " . var_export($handled, true) . " s\n";
    echo talvo_visible(preg_replace('/handler at [0-9.]+/', 'handler at T', $output)), "status $status\n";
    talvo_print_wait_trace($trace);
}
?>
--EXPECT--
== SIGTERM during the wait of a start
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
== SIGTERM during the wait of a stop
handler ran within 0.2 s
The Test Service service is stopping...
Timeout detected, the service status is 3
handler at T
bool(false)
status 0
  QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
  ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=20000
  Sleep 1000
  QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=20000
  CloseServiceHandle H2 -> 1
  exit open_handles=0
