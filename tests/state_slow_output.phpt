--TEST--
On the virtual clock, a routine on a shared machine lets the state go while its output is written: a slow output handler holds up no other process
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$database = ['clock' => 'virtual', 'services' => [
    ['key' => 'Svc', 'display' => 'Test Service', 'start' => ['pending_ms' => 4000, 'step_ms' => 1000, 'wait_hint' => 20000]],
    ['key' => 'Other', 'display' => 'Other Service', 'state' => 4],
]];
// At the start's first dot, the output handler has another process ask for
// the other service's state, and waits up to 10 s for its answer.
$other = var_export(talvo_child_command(['-r', 'var_dump(talvo_service_status("Other Service")["code"]);']), true);
$state = sys_get_temp_dir() . '/talvo-state-' . bin2hex(random_bytes(6));
talvo_show('a slow output handler during a start', $database, <<<PHP
\$asked = false;
ob_start(function (string \$text) use (&\$asked) {
    if (\$text === '.' && !\$asked) {
        \$asked = true;
        \$began = microtime(true);
        \$other = proc_open($other, [1 => ['pipe', 'w']], \$pipes);
        while (proc_get_status(\$other)['running'] && microtime(true) - \$began < 10) {
            usleep(10000);
        }
        \$answered = !proc_get_status(\$other)['running'];
        fwrite(STDERR, \$answered ? "the other process answered within 10 s: " . stream_get_contents(\$pipes[1])
                                  : "the other process waited\\n");
    }
    return \$text;
}, 1);
echo talvo_start_service('Test Service');
ob_end_flush();
PHP, null, ['TALVO_SCM_STATE' => $state]);
@unlink($state);
?>
--EXPECT--
== a slow output handler during a start
The Test Service service is starting.....
The Test Service service was started successfully.
-- stderr
the other process answered within 10 s: int(4)
exit open_handles=0