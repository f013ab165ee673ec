<?php
/*
 * The page php-cgi.exe serves in the FastCGI suite (tests/windows-cgi/run):
 * ?do=names|status|start|stop for the service whose display name ?service=
 * gives, as a web panel would call talvo. Each answer ends with the process
 * id, so the client sees which php-cgi.exe served it.
 */
$display = (string)($_GET['service'] ?? '');
switch ($_GET['do'] ?? '') {
case 'names':
    $key = talvo_key($display);
    echo 'key: ', var_export($key, true), "\n";
    echo 'display: ', var_export($key === false ? false : talvo_display($key), true), "\n";
    break;
case 'status':
    $status = talvo_service_status($display);
    echo 'status: ', $status === false ? 'false' : json_encode($status), "\n";
    break;
case 'start':
    $result = talvo_start_service($display);
    echo "\nstart: ", $result === false ? "false\n" : $result;
    break;
case 'stop':
    $result = talvo_stop_service($display);
    echo "\nstop: ", $result === false ? "false\n" : $result;
    break;
}
echo 'pid: ', getmypid(), "\n";
