<?php
/*
 * The machine as the CLI sees it, for the FPM suite: the status of each
 * service named on the command line, as JSON, and what the module printed.
 */
ob_start();
$states = [];
foreach (array_slice($argv, 1) as $name) {
    $states[$name] = talvo_service_status($name);
}
echo json_encode(['states' => $states, 'output' => ob_get_clean()]), "\n";
