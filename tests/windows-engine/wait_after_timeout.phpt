--TEST--
Against Windows' SCM: after max_execution_time ran out, a start in a shutdown function waits for the service as in any other request, the timeout being over
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY !== 'Windows') die('skip needs Windows and its SCM');
if (!is_file(__DIR__ . '/../../build/windows/talvo-test-service.exe')) die('skip needs tests/windows/build');
?>
--INI--
max_execution_time=1
hard_timeout=30
--FILE--
<?php
// Start pending for 1.5 s, so the wait polls twice.
$helper = function (string ...$arguments): void {
    exec(implode(' ', array_map('escapeshellarg', [__DIR__ . '/../../build/windows/talvo-test-service.exe', ...$arguments])) . ' 2>&1');
};
$helper('unregister', bin2hex('TalvoAfterTimeout'));
$helper('register', bin2hex('TalvoAfterTimeout'), bin2hex('Talvo After Timeout'), '--start-pending', '1500', '--start-hint', '2000');
register_shutdown_function(function () use ($helper) {
    echo "\nshutdown function:\n";
    $began = hrtime(true);
    var_dump(talvo_start_service('Talvo After Timeout'));
    printf("waited %s\n", hrtime(true) - $began >= 1.5e9 ? 'for the service' : 'less than its start');
    var_dump(talvo_service_status('Talvo After Timeout')['code'] ?? null);
    // Ended whatever state the wait left it in.
    $helper('end', 'TalvoAfterTimeout');
    $helper('unregister', bin2hex('TalvoAfterTimeout'));
});
// Wall-clock time on Windows: sleeping counts.
for (;;) {
    usleep(10000);
}
?>
--EXPECTF--
Fatal error: Maximum execution time of 1 second exceeded in %s on line %d

shutdown function:
The Talvo After Timeout service is starting%r\.+%r
string(%d) "The Talvo After Timeout service was started successfully.
"
waited for the service
int(4)
