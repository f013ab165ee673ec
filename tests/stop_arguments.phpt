--TEST--
talvo_stop_service: the engine's argument errors make no SCM call; verbose defaults to true
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$running = talvo_one_service(['state' => 4, 'stop' => ['pending_ms' => 0]], ['clock' => 'virtual']);

$refused = <<<'PHP'
foreach ([[], ['Test Service', true, 1], [[]], ['Test Service', []]] as $arguments) {
    try {
        var_dump(talvo_stop_service(...$arguments));
    } catch (Error $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}
PHP;
talvo_show('arguments refused', $running, $refused);
// Nothing reads the machine before the arguments are parsed: a database
// that cannot be read says nothing.
talvo_show('arguments refused, beside a database that cannot be read', '{', $refused, null);
talvo_show('verbose omitted', $running, 'var_dump(talvo_stop_service("Test Service"));', null);
?>
--EXPECT--
== arguments refused
ArgumentCountError: talvo_stop_service() expects at least 1 argument, 0 given
ArgumentCountError: talvo_stop_service() expects at most 2 arguments, 3 given
TypeError: talvo_stop_service(): Argument #1 ($display_name) must be of type string, array given
TypeError: talvo_stop_service(): Argument #2 ($verbose) must be of type bool, array given
-- trace
exit open_handles=0
== arguments refused, beside a database that cannot be read
ArgumentCountError: talvo_stop_service() expects at least 1 argument, 0 given
ArgumentCountError: talvo_stop_service() expects at most 2 arguments, 3 given
TypeError: talvo_stop_service(): Argument #1 ($display_name) must be of type string, array given
TypeError: talvo_stop_service(): Argument #2 ($verbose) must be of type bool, array given
exit open_handles=0
== verbose omitted
The Test Service service is stopping.
string(51) "The Test Service service was stopped successfully.
"
exit open_handles=0
