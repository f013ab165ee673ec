--TEST--
A wait is a loop of sleeps to the script's signal handlers (pcntl, async signals): they run within a slice and the wait goes on; a handler that throws or exits ends the wait at once, with no further message or control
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

// A child of the script exits 1 s into the start's wait; the no-op handler
// that reaps it must not end the wait.
echo "== a child's exit during a start, reaped by a no-op SIGCHLD handler\n";
$run = talvo_scenario(talvo_one_service(['start' => ['pending_ms' => 3000, 'step_ms' => 1000, 'wait_hint' => 20000]]), <<<'PHP'
pcntl_async_signals(true);
$reaped = 0;
pcntl_signal(SIGCHLD, function () use (&$reaped) { $reaped++; });
$child = proc_open(['sleep', '1'], [], $pipes);
$began = microtime(true);
$result = talvo_start_service('Test Service');
printf("%s", $result);
printf("reaped %d, the call took %s\n", $reaped, microtime(true) - $began > 2.5 ? "its whole wait" : "less than its wait");
PHP);
echo talvo_visible($run['output']);
talvo_print_wait_trace($run['trace']);

// Signals sent by the test during the waits; each handler notes the time.
$service = ['state' => 4, 'start' => ['pending_ms' => 3000, 'step_ms' => 1000, 'wait_hint' => 20000],
    'stop' => ['pending_ms' => 3000, 'step_ms' => 1000, 'wait_hint' => 20000]];
$cases = [
    'a no-op handler, during a start' => [['state' => 1] + $service, 'talvo_start_service', 'null'],
    'a no-op handler, during a stop' => [$service, 'talvo_stop_service', 'null'],
    'a handler that throws, during a start' => [['state' => 1] + $service, 'talvo_start_service', 'throw new RuntimeException("from the handler")'],
    'a handler that throws, during the wait after the stop control' => [$service, 'talvo_stop_service', 'throw new RuntimeException("from the handler")'],
    'a handler that throws, during a pending stop (no control follows)' => [['state' => 3, 'stop' => ['pending_ms' => 60000, 'wait_hint' => 20000]] + $service, 'talvo_stop_service', 'throw new RuntimeException("from the handler")'],
    'a handler that exits, during a start' => [['state' => 1] + $service, 'talvo_start_service', 'exit(3)'],
];
// Under a memory checker the child runs many times slower.
$bound = getenv('TALVO_TEST_CHILD_WRAPPER') ? 1.0 : 0.25;
foreach ($cases as $title => [$state, $call, $action]) {
    echo "== $title\n";
    $sent = [];
    $exit = null;
    // A second signal only where the first leaves the wait going.
    $signals = $action === 'null' ? 2 : 1;
    [$output, $stderr, $status, $trace] = talvo_run_watched(<<<PHP
pcntl_async_signals(true);
register_shutdown_function(function () { echo "shutdown\\n"; });
pcntl_signal(SIGUSR1, function () { echo "handler at ", microtime(true), "\\n"; $action; });
try {
    var_dump($call('Test Service'));
} catch (RuntimeException \$e) {
    echo "caught: ", \$e->getMessage(), "\\n";
}
PHP, function ($child, $pipes, $output) use (&$sent, &$exit, $signals) {
        // Well inside the first sleep (2 s, or 1 s for a stop after its
        // control): 0.3 s into it, and 0.2 s later.
        if ($sent === [] && preg_match('/(starting|stopping)\.\.$/', $output)) {
            for ($i = 0; $i < $signals; $i++) {
                usleep($i === 0 ? 300000 : 200000);
                $sent[] = microtime(true);
                proc_terminate($child, SIGUSR1);
            }
        }
        $now = proc_get_status($child);
        $exit = $now['exitcode'];
        return !$now['running'];
    }, $state);
    preg_match_all('/handler at ([0-9.]+)/', $output, $m);
    $late = array_map(fn ($at, $sent) => (float)$at - $sent, $m[1], array_slice($sent, 0, count($m[1])));
    echo count($late), " handler runs, ", $late !== [] && max($late) < $bound ? "each within its bound" : "late: " . json_encode($late), "\n";
    echo talvo_visible(preg_replace('/handler at [0-9.]+/', 'handler at T', $output)), "exit status $exit\n";
    talvo_print_wait_trace($trace);
}
?>
--EXPECT--
== a child's exit during a start, reaped by a no-op SIGCHLD handler
The Test Service service is starting.....
The Test Service service was started successfully.
reaped 1, the call took its whole wait
  QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
  Sleep 2000
  QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=20000
  Sleep 2000
  QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== a no-op handler, during a start
2 handler runs, each within its bound
The Test Service service is starting..handler at T
handler at T
...
string(51) "The Test Service service was started successfully.
"
shutdown
exit status 0
  QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
  Sleep 2000
  QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=20000
  Sleep 2000
  QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== a no-op handler, during a stop
2 handler runs, each within its bound
The Test Service service is stopping..handler at T
handler at T
.....
string(51) "The Test Service service was stopped successfully.
"
shutdown
exit status 0
  QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
  ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=20000
  Sleep 1000
  QueryServiceStatus H2 -> 1 state=3 check_point=2 wait_hint=20000
  Sleep 1000
  QueryServiceStatus H2 -> 1 state=3 check_point=3 wait_hint=20000
  Sleep 1000
  QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== a handler that throws, during a start
1 handler runs, each within its bound
The Test Service service is starting..handler at T
caught: from the handler
shutdown
exit status 0
  QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
  Sleep 2000
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== a handler that throws, during the wait after the stop control
1 handler runs, each within its bound
The Test Service service is stopping..handler at T
caught: from the handler
shutdown
exit status 0
  QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
  ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=20000
  Sleep 1000
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== a handler that throws, during a pending stop (no control follows)
1 handler runs, each within its bound
The Test Service service is stopping..handler at T
caught: from the handler
shutdown
exit status 0
  QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
  Sleep 1000
  CloseServiceHandle H2 -> 1
  exit open_handles=0
== a handler that exits, during a start
1 handler runs, each within its bound
The Test Service service is starting..handler at T
shutdown
exit status 3
  QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
  Sleep 2000
  CloseServiceHandle H2 -> 1
  exit open_handles=0