--TEST--
Loading the module prints nothing, and the state query reports the engine's argument errors
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// Missing argument information would show as start-up warnings here.
$run = talvo_scenario(null, '');
var_dump($run['output'], $run['stderr']);

// The engine rejects bad arguments before any SCM call is made.
$run = talvo_scenario(null, <<<'PHP'
foreach ([[], ['a', 'b'], [[]]] as $arguments) {
    try {
        var_dump(talvo_service_status(...$arguments));
    } catch (Error $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}
PHP);
echo $run['output'];
var_dump($run['trace']);
?>
--EXPECT--
string(0) ""
string(0) ""
ArgumentCountError: talvo_service_status() expects exactly 1 argument, 0 given
ArgumentCountError: talvo_service_status() expects exactly 1 argument, 2 given
TypeError: talvo_service_status(): Argument #1 ($display_name) must be of type string, array given
array(1) {
  [0]=>
  string(19) "exit open_handles=0"
}
