<?php
// One simulated machine for the whole run, shared by the tests and by the
// scripts they start; each test resets it (DeployTest::setUp).
// The state lives in a folder of the run's own: the file is opened through
// symbolic links, so no fixed name in a folder that others may write to.
$machine = sys_get_temp_dir() . '/talvo-shop-example-' . bin2hex(random_bytes(8));
mkdir($machine, 0700);
putenv("TALVO_SCM_STATE=$machine/state");
register_shutdown_function(function () use ($machine) {
    @unlink("$machine/state");
    @rmdir($machine);
});

/**
 * The command that starts a script in an engine of its own, loading talvo the
 * way this process did. A plain `php` would be whatever engine is first on
 * the PATH, and it loads only what its php.ini names: where the module is not
 * installed, the script fails with "Call to undefined function". So the child
 * is this engine (PHP_BINARY) with the same `-d extension=` that phpunit was
 * started with, which examples/phpunit/run hands on in TALVO_MODULE.
 */
function php_command(string $script, string ...$arguments): array
{
    $command = [PHP_BINARY];
    if (getenv('TALVO_MODULE')) {
        array_push($command, '-d', 'extension=' . getenv('TALVO_MODULE'));
    }
    return [...$command, $script, ...$arguments];
}

require_once __DIR__ . '/deploy.php';
