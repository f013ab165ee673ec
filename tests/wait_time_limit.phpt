--TEST--
max_execution_time counts CPU time away from Windows: a start that sleeps 3 s under a limit of 1 s succeeds
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip on Windows the limit counts wall-clock time');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

talvo_show('Print Spooler on the real clock, under a limit of 1 s', null, <<<'PHP'
set_time_limit(1);
$began = microtime(true);
var_dump(talvo_start_service('Print Spooler', false));
$seconds = microtime(true) - $began;
echo $seconds >= 2.9 ? "waited about 3 s" : "waited $seconds s", ' under a limit of ', ini_get('max_execution_time'), " s\n";
PHP, null);
?>
--EXPECT--
== Print Spooler on the real clock, under a limit of 1 s
string(52) "The Print Spooler service was started successfully.
"
waited about 3 s under a limit of 1 s
exit open_handles=0
