--TEST--
An output handler that exits, throws or runs out of memory while a wait writes its dots ends the wait at once: no further message, no stop control after the script has gone
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// The handler acts at the wait's first dot; the stop's service is stop
// pending, so a control would follow a wait that went on.
$database = ['clock' => 'virtual', 'services' => [
    ['key' => 'Svc', 'display' => 'Test Service', 'start' => ['pending_ms' => 6000, 'step_ms' => 1000, 'wait_hint' => 20000]],
    ['key' => 'Pend', 'display' => 'Pending Service', 'state' => 3, 'stop' => ['pending_ms' => 6000, 'wait_hint' => 20000]],
]];
$handlers = [
    'exits' => 'exit(0)',
    'throws' => 'throw new RuntimeException("from the output handler")',
    'runs out of memory' => 'ini_set("memory_limit", "4M"); str_repeat("x", 8 << 20)',
];
$calls = ["talvo_start_service('Test Service')", "talvo_stop_service('Pending Service')"];
foreach ($handlers as $title => $action) {
    foreach ($calls as $call) {
        talvo_show("an output handler that $title, during $call", $database, <<<PHP
register_shutdown_function(function () { fwrite(STDERR, "shutdown\\n"); });
ob_start(function (string \$text) {
    if (\$text === '.') {
        fwrite(STDERR, "handler acts\\n");
        $action;
    }
    return \$text;
}, 1);
try {
    \$result = $call;
    fwrite(STDERR, "returned " . var_export(\$result, true) . "\\n");
} catch (RuntimeException \$e) {
    fwrite(STDERR, "caught: " . \$e->getMessage() . "\\n");
}
PHP, '/^(Sleep|QueryServiceStatus|ControlService)/');
    }
}
?>
--EXPECTF--
== an output handler that exits, during talvo_start_service('Test Service')
The Test Service service is starting..-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
exit open_handles=0
== an output handler that exits, during talvo_stop_service('Pending Service')
The Pending Service service is stopping..-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
exit open_handles=0
== an output handler that throws, during talvo_start_service('Test Service')
The Test Service service is starting..-- stderr
handler acts
caught: from the output handler
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
exit open_handles=0
== an output handler that throws, during talvo_stop_service('Pending Service')
The Pending Service service is stopping..-- stderr
handler acts
caught: from the output handler
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
exit open_handles=0
== an output handler that runs out of memory, during talvo_start_service('Test Service')
The Test Service service is starting..
Fatal error: Allowed memory size of 4194304 bytes exhausted (tried to allocate 8392704 bytes) in %s on line 6
-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
exit open_handles=0
== an output handler that runs out of memory, during talvo_stop_service('Pending Service')
The Pending Service service is stopping..
Fatal error: Allowed memory size of 4194304 bytes exhausted (tried to allocate 8392704 bytes) in %s on line 6
-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
exit open_handles=0