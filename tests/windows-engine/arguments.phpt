--TEST--
On Windows, the engine's argument errors for each function, before any call reaches the SCM
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY !== 'Windows') die('skip needs Windows and its SCM');
?>
--FILE--
<?php
$calls = [
    'talvo_service_status()' => fn () => talvo_service_status(),
    'talvo_service_status([])' => fn () => talvo_service_status([]),
    'talvo_start_service("a", true, 1)' => fn () => talvo_start_service('a', true, 1),
    'talvo_start_service("a", [])' => fn () => talvo_start_service('a', []),
    'talvo_stop_service(new stdClass)' => fn () => talvo_stop_service(new stdClass),
    'talvo_stop_service()' => fn () => talvo_stop_service(),
    'talvo_key(1.5, 2)' => fn () => talvo_key(1.5, 2),
    'talvo_display([])' => fn () => talvo_display([]),
];
foreach ($calls as $call => $function) {
    ob_start();
    try {
        $function();
        $thrown = 'nothing thrown';
    } catch (Throwable $e) {
        $thrown = get_class($e) . ': ' . $e->getMessage();
    }
    $printed = ob_get_clean();
    echo "$call: $thrown", $printed === '' ? '' : " (printed '$printed')", "\n";
}
?>
--EXPECT--
talvo_service_status(): ArgumentCountError: talvo_service_status() expects exactly 1 argument, 0 given
talvo_service_status([]): TypeError: talvo_service_status(): Argument #1 ($display_name) must be of type string, array given
talvo_start_service("a", true, 1): ArgumentCountError: talvo_start_service() expects at most 2 arguments, 3 given
talvo_start_service("a", []): TypeError: talvo_start_service(): Argument #2 ($verbose) must be of type bool, array given
talvo_stop_service(new stdClass): TypeError: talvo_stop_service(): Argument #1 ($display_name) must be of type string, stdClass given
talvo_stop_service(): ArgumentCountError: talvo_stop_service() expects at least 1 argument, 0 given
talvo_key(1.5, 2): ArgumentCountError: talvo_key() expects exactly 1 argument, 2 given
talvo_display([]): TypeError: talvo_display(): Argument #1 ($key_name) must be of type string, array given
