--TEST--
talvo_start_service really sleeps between queries: the built-in "Print Spooler" takes about 2.5 s to start
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// Running after 2.5 s, so found running by the third one-second sleep.
talvo_show('Print Spooler on the real clock', null, <<<'PHP'
$began = microtime(true);
$result = talvo_start_service('Print Spooler');
$seconds = microtime(true) - $began;
var_dump($result);
echo $seconds >= 2.9 && $seconds < 4.5 ? "waited about 3 s\n" : "waited $seconds s\n";
echo talvo_service_status('Print Spooler')['string'], "\n";
PHP, '/^(StartServiceW|QueryServiceStatus|Sleep)/');
?>
--EXPECT--
== Print Spooler on the real clock
The Print Spooler service is starting.......
string(52) "The Print Spooler service was started successfully.
"
waited about 3 s
The service is running.
-- trace
StartServiceW H2 args=0 -> 1
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=5 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
