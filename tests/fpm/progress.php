<?php
/*
 * A request of the FPM suite's web checks (tests/fpm/web.php): starts the
 * service whose display name ?service= gives, with its progress shown, as a
 * page that reports a deployment would; or, given ?key=, shows the key name
 * of that display name.
 */
if (isset($_GET['key'])) {
    var_dump(talvo_key((string)$_GET['key']));
    exit;
}
$result = talvo_start_service((string)($_GET['service'] ?? ''));
echo "\n", $result === false ? "false\n" : $result;
