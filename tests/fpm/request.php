<?php
/*
 * One request of the FPM suite (tests/fpm/run), served by a pool worker:
 * ?op=start|stop|status&service=DISPLAY NAME. Answers with JSON: the worker's
 * pid, the function's result and what it printed.
 */
$operations = [
    'start' => fn (string $name) => talvo_start_service($name, false),
    'stop' => fn (string $name) => talvo_stop_service($name, false),
    'status' => fn (string $name) => talvo_service_status($name),
];
$op = $_GET['op'] ?? '';
$service = $_GET['service'] ?? '';
if (!isset($operations[$op]) || !is_string($service)) {
    http_response_code(400);
    exit;
}
ob_start();
$result = $operations[$op]($service);
$output = ob_get_clean();
header('Content-Type: application/json');
echo json_encode(['pid' => getmypid(), 'result' => $result, 'output' => $output]);
