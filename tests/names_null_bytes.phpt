--TEST--
Every function refuses a name holding a zero byte with the engine's ValueError, before any SCM call
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$run = talvo_scenario(null, <<<'PHP'
foreach (['talvo_service_status', 'talvo_start_service', 'talvo_stop_service', 'talvo_key', 'talvo_display'] as $function) {
    foreach (["Print Spooler\0x", "\0", "Spooler\0"] as $name) {
        try {
            var_dump($function($name));
        } catch (ValueError $e) {
            echo get_class($e), ': ', $e->getMessage(), "\n";
        }
    }
}
PHP);
echo $run['output'], implode("\n", $run['trace']), "\n";
?>
--EXPECT--
ValueError: talvo_service_status(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_service_status(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_service_status(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_start_service(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_start_service(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_start_service(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_stop_service(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_stop_service(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_stop_service(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_key(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_key(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_key(): Argument #1 ($display_name) must not contain any null bytes
ValueError: talvo_display(): Argument #1 ($key_name) must not contain any null bytes
ValueError: talvo_display(): Argument #1 ($key_name) must not contain any null bytes
ValueError: talvo_display(): Argument #1 ($key_name) must not contain any null bytes
exit open_handles=0
