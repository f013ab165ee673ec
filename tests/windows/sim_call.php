<?php
/*
 * The PHP module's side of a scenario: calls one script function as the
 * driver does and prints its result the same way.
 * Usage: php -d extension=talvo sim_call.php FUNCTION NAME [VERBOSE]
 */
[, $function, $name] = $argv;
$arguments = [$name];
if (isset($argv[3])) {
    $arguments[] = $argv[3] === '1';
}
$result = $function(...$arguments);
echo '=> ', json_encode($result, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE), "\n";
