<?php
// One simulated machine for the whole run, shared by the tests and by the
// scripts they start; each test resets it (DeployTest::setUp).
putenv('TALVO_SCM_STATE=' . sys_get_temp_dir() . '/talvo-shop-example-' . getmypid() . '.state');
register_shutdown_function(fn () => @unlink(getenv('TALVO_SCM_STATE')));

require_once __DIR__ . '/deploy.php';
