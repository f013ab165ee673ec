--TEST--
Against Windows' SCM: max_execution_time running out ends a start's wait at once, with no further message, and afterwards a start in a shutdown function waits for its service as in any other request
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY !== 'Windows') die('skip needs Windows and its SCM');
if (!is_file(__DIR__ . '/../../build/windows/talvo-test-service.exe')) die('skip needs tests/windows/build');
?>
--INI--
hard_timeout=30
--FILE--
<?php
$helper = function (string ...$arguments): void {
    exec(implode(' ', array_map('escapeshellarg', [__DIR__ . '/../../build/windows/talvo-test-service.exe', ...$arguments])) . ' 2>&1');
};
// Start pending, its check point rising, for 6 s and for 1.5 s.
$services = ['TalvoBeforeTimeout' => ['Talvo Before Timeout', '6000'], 'TalvoAfterTimeout' => ['Talvo After Timeout', '1500']];
foreach ($services as $key => [$display, $pending]) {
    $helper('unregister', bin2hex($key));
    $helper('register', bin2hex($key), bin2hex($display), '--start-pending', $pending, '--start-step', '500', '--start-hint', '2000');
}
register_shutdown_function(function () use ($helper, $services) {
    printf("\nthe first wait ended %s\n", hrtime(true) - $GLOBALS['began'] < 4e9 ? 'at the time limit' : 'with the start');
    $began = hrtime(true);
    var_dump(talvo_start_service('Talvo After Timeout'));
    printf("waited %s\n", hrtime(true) - $began >= 1.5e9 ? 'for the service' : 'less than its start');
    var_dump(talvo_service_status('Talvo After Timeout')['code'] ?? null);
    // Ended whatever state the waits left them in.
    foreach ($services as $key => $service) {
        $helper('end', $key);
        $helper('unregister', bin2hex($key));
    }
});
// Wall-clock time on Windows: the wait counts.
set_time_limit(1);
$began = hrtime(true);
talvo_start_service('Talvo Before Timeout');
echo "not reached\n";
?>
--EXPECTF--
The Talvo Before Timeout service is starting%r\.*%r
Fatal error: Maximum execution time of 1 second exceeded in %s on line %d

the first wait ended at the time limit
The Talvo After Timeout service is starting%r\.+%r
string(%d) "The Talvo After Timeout service was started successfully.
"
waited for the service
int(4)
