<?php
/*
 * One call of a scenario through the PHP module, printed as talvo-driver.exe
 * prints it: what the function prints, then "=> " and the result as JSON.
 * FUNCTION TALVO_VERSION prints the constant.
 * Usage: php -d extension=talvo call.php FUNCTION [NAME [VERBOSE]]
 */
$function = $argv[1];
if ($function === 'TALVO_VERSION') {
    $result = TALVO_VERSION;
} else {
    $arguments = [$argv[2]];
    if (isset($argv[3])) {
        $arguments[] = $argv[3] === '1';
    }
    $result = $function(...$arguments);
}
echo '=> ', json_encode($result, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE), "\n";
