<?php
/*
 * What a start that waits 10 s on the real clock costs: wall and CPU time of
 * the call, and how often it queries the service with a wait hint of 0.
 *
 * Run from the tree's root after scripts/build:
 *   php -n -d extension_dir="$PWD/modules" bench/start-wait.php
 * Exits nonzero when the call uses 1% of its wall time in CPU or more, or
 * queries more than once a second.
 */
require __DIR__ . '/../tests/scenario.inc';

// Start pending for 10 s, the check point rising every second, hint 0.
$database = talvo_one_service(['start' => ['pending_ms' => 10000, 'step_ms' => 1000, 'wait_hint' => 0]]);

$run = talvo_scenario($database, <<<'PHP'
$cpu = fn(array $usage) => $usage['ru_utime.tv_sec'] + $usage['ru_stime.tv_sec']
    + ($usage['ru_utime.tv_usec'] + $usage['ru_stime.tv_usec']) / 1e6;
$before = getrusage();
$began = microtime(true);
$result = talvo_start_service('Test Service');
$wall = microtime(true) - $began;
$used = $cpu(getrusage()) - $cpu($before);
echo json_encode(['result' => $result, 'wall' => $wall, 'cpu' => $used]), "\n";
PHP);

$lines = explode("\n", rtrim($run['output'], "\n"));
$figures = json_decode(end($lines), true);
if (!is_array($figures) || $figures['result'] === false) {
    fwrite(STDERR, "the start did not succeed:\n" . $run['output'] . $run['stderr']);
    exit(1);
}
$queries = count(preg_grep('/^QueryServiceStatus /', $run['trace']));
$sleeps = preg_grep('/^Sleep /', $run['trace']);
// The first query comes before the wait; each later one follows a sleep.
$per_second = ($queries - 1) / $figures['wall'];
$ratio = $figures['cpu'] / $figures['wall'];

echo $lines[0], "\n";
printf("wall %.3f s, CPU %.4f s, CPU/wall %.4f%%\n", $figures['wall'], $figures['cpu'], 100 * $ratio);
$sleep_counts = [];
foreach (array_count_values($sleeps) as $line => $count) {
    $sleep_counts[] = "$count x $line";
}
printf("QueryServiceStatus %d (1 before the wait, %d in it: %.2f per second); sleeps: %s\n",
    $queries, $queries - 1, $per_second, implode(', ', $sleep_counts));
echo end($run['trace']), "\n";
exit($ratio < 0.01 && $per_second <= 1.0 ? 0 : 1);
