<?php
/*
 * A request of the FPM suite's web checks (tests/fpm/web.php): starts the
 * service whose display name ?service= gives, with its progress shown, as a
 * page that reports a deployment would.
 */
$result = talvo_start_service((string)($_GET['service'] ?? ''));
echo "\n", $result === false ? "false\n" : $result;
