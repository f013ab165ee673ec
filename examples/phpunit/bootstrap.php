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

require_once __DIR__ . '/deploy.php';
