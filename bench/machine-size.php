<?php
/*
 * What the size of the simulated machine costs: for each number of services,
 * the time of the first call (the database is read then), the resident memory
 * that the loaded machine holds, and the cost of a state query on the first,
 * middle and last service. Each size runs in an engine of its own.
 *
 * Every time is the engine's CPU time.
 *
 * Then fan-in: one service that depends on 100,000 others, loaded and
 * started (which starts the 100,000 first), against 100,000 services
 * without dependencies, loaded and one of them started; the median of five
 * rounds' ratios.
 *
 * Usage: php machine-size.php PHP_BINARY MODULE_DIR [SERVICES...]
 *        (default sizes 10 300 3000 30000 100000; the bounds are checked at
 *        30000 against 10 when both are measured: those two run by turns in
 *        ROUNDS rounds, and the bounds hold the median of the rounds' ratios
 *        and load times). Exits 1 when a bound is broken.
 * The engines it starts run it again as: php machine-size.php --child SERVICES
 * or, for the service that depends on all others: --fan-in SERVICES
 */
require __DIR__ . '/rounds.inc';

const LOAD_BOUND_MS = 100;        // 30,000 services load in at most this
const QUERY_BOUND = 1.5;          // a query on 30,000 costs at most this many times one on 10
const MEMORY_BOUND = 512;         // bytes per loaded service beyond its names
const BOUND_SIZE = 30000;
const BASE_SIZE = 10;
const FAN_IN_SIZE = 100000;       // dependencies of the one service
const FAN_IN_BOUND = 2.0;         // its load and start cost at most this many times FAN_IN_SIZE plain ones
const ROUNDS = 9;                 // rounds of each comparison, their median kept

function resident_bytes(): int
{
    return preg_match('/^VmRSS:\s+(\d+) kB/m', (string)file_get_contents('/proc/self/status'), $m)
        ? (int)$m[1] * 1024 : 0;
}

function display_name(int $s): string { return "Bench Service $s"; }
function key_name(int $s): string { return "bench$s"; }

/* Nanoseconds of one state query on $display: the best of five timed batches. */
function query_ns(string $display): float
{
    $calls = 1;
    do {
        $calls *= 2;
        $t = cpu_ns();
        for ($i = 0; $i < $calls; $i++) {
            talvo_service_status($display);
        }
        $batch = cpu_ns() - $t;
    } while ($batch < 10e6 && $calls < (1 << 20));
    $best = $batch / $calls;
    for ($round = 0; $round < 5; $round++) {
        $t = cpu_ns();
        for ($i = 0; $i < $calls; $i++) {
            talvo_service_status($display);
        }
        $best = min($best, (cpu_ns() - $t) / $calls);
    }
    return $best;
}

if (($argv[1] ?? '') === '--child') {
    $services = (int)$argv[2];
    $positions = ['first' => 0, 'middle' => intdiv($services, 2), 'last' => $services - 1];
    $expected = ['code' => 1, 'string' => 'The service is not running.'];
    $resident_before = resident_bytes();
    $t = cpu_ns();
    $first = talvo_service_status(display_name(0));
    $first_ns = cpu_ns() - $t;
    $resident_after = resident_bytes();
    $result = ['first_call_ns' => $first_ns, 'resident' => $resident_after - $resident_before, 'query_ns' => []];
    $wrong = $first !== $expected;
    foreach ($positions as $name => $s) {
        $wrong = $wrong || talvo_service_status(display_name($s)) !== $expected;
        $result['query_ns'][$name] = query_ns(display_name($s));
    }
    $t = cpu_ns();
    $started = talvo_start_service(display_name(0), false);
    $result['start_ns'] = cpu_ns() - $t;
    $result['wrong'] = $wrong || $started !== 'The ' . display_name(0) . " service was started successfully.\n";
    echo json_encode($result), "\n";
    exit(0);
}
if (($argv[1] ?? '') === '--fan-in') {
    // The service that depends on all others is the last one.
    $services = (int)$argv[2];
    $t = cpu_ns();
    $first = talvo_service_status(display_name($services));
    $load_ns = cpu_ns() - $t;
    $t = cpu_ns();
    $started = talvo_start_service(display_name($services), false);
    $start_ns = cpu_ns() - $t;
    $wrong = $first['code'] !== 1 || $started !== 'The ' . display_name($services) . " service was started successfully.\n"
        || talvo_service_status(display_name($services - 1))['code'] !== 4;
    echo json_encode(['load_ns' => $load_ns, 'start_ns' => $start_ns, 'wrong' => $wrong]), "\n";
    exit(0);
}

[, $php, $module_dir] = $argv + [null, null, null];
if ($php === null || $module_dir === null) {
    fwrite(STDERR, "usage: php machine-size.php PHP_BINARY MODULE_DIR [SERVICES...]\n");
    exit(2);
}
$sizes = array_map('intval', array_slice($argv, 3)) ?: [10, 300, 3000, 30000, 100000];

$work = sys_get_temp_dir() . '/talvo-size-' . bin2hex(random_bytes(6));
mkdir($work);
$faults = [];

/* This script in an engine of its own, in `$mode`, on the database; the
 * figures it prints, or null when it failed. */
function run_child(string $php, string $module_dir, string $database, string $mode, int $size): ?array
{
    $command = [$php, '-n', '-d', "extension=$module_dir/talvo.so", __FILE__, $mode, (string)$size];
    $env = ['TALVO_SCM_DATABASE' => $database, 'PATH' => getenv('PATH')];
    $process = proc_open($command, [1 => ['pipe', 'w']], $pipes, null, $env);
    $output = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    $figure = json_decode($output, true);
    return proc_close($process) === 0 && is_array($figure) ? $figure : null;
}

/* Runs an engine against a machine of $size services; null when it failed. */
function measure(int $size, string $php, string $module_dir, string $work, array &$faults): ?array
{
    // Stopped services on the virtual clock that start and stop at once, as
    // the calls benchmark has them.
    $database = "$work/database-$size.json";
    if (!is_file($database)) {
        $list = [];
        for ($s = 0; $s < $size; $s++) {
            $list[] = ['key' => key_name($s), 'display' => display_name($s), 'state' => 1,
                       'start' => ['pending_ms' => 0], 'stop' => ['pending_ms' => 0]];
        }
        file_put_contents($database, json_encode(['clock' => 'virtual', 'services' => $list]));
    }
    $figure = run_child($php, $module_dir, $database, '--child', $size);
    if ($figure === null) {
        $faults[] = "the engine with $size services failed";
        return null;
    }
    if ($figure['wrong']) {
        $faults[] = "a state query on $size services gave a wrong result";
    }
    // The first call less one more query: the time the database took.
    $figure['load_ms'] = ($figure['first_call_ns'] - $figure['query_ns']['first']) / 1e6;
    $figure['names'] = 0;
    for ($s = 0; $s < $size; $s++) {
        $figure['names'] += strlen(key_name($s)) + strlen(display_name($s));
    }
    return $figure;
}

$figures = [];
foreach ($sizes as $size) {
    $figure = measure($size, $php, $module_dir, $work, $faults);
    if ($figure !== null) {
        $figures[$size] = $figure;
    }
}
// The bounds compare two engines run at different moments: run both by
// turns, round after round, and keep the median of the rounds, so that a slow
// moment of the computer moves one round and not the figure.
$query_ratios = [];
$bound_loads = [];
if (isset($figures[BASE_SIZE], $figures[BOUND_SIZE])) {
    for ($round = 0; $round < ROUNDS; $round++) {
        $pair = [];
        foreach ($round % 2 ? [BOUND_SIZE, BASE_SIZE] : [BASE_SIZE, BOUND_SIZE] as $size) {
            $pair[$size] = measure($size, $php, $module_dir, $work, $faults);
        }
        if ($pair[BASE_SIZE] === null || $pair[BOUND_SIZE] === null) {
            continue;
        }
        foreach ($pair[BOUND_SIZE]['query_ns'] as $position => $ns) {
            $query_ratios[$position][] = $ns / $pair[BASE_SIZE]['query_ns'][$position];
        }
        $bound_loads[] = $pair[BOUND_SIZE]['load_ms'];
    }
}

/* An engine on $size services without dependencies and one more that
 * depends on all of them: its load and start; null when it failed. */
function measure_fan_in(int $size, string $php, string $module_dir, string $work, array &$faults): ?array
{
    $database = "$work/fan-in-$size.json";
    if (!is_file($database)) {
        $list = [];
        for ($s = 0; $s < $size; $s++) {
            $list[] = ['key' => key_name($s), 'display' => display_name($s), 'state' => 1,
                       'start' => ['pending_ms' => 0], 'stop' => ['pending_ms' => 0]];
        }
        $list[] = ['key' => key_name($size), 'display' => display_name($size), 'state' => 1,
                   'start' => ['pending_ms' => 0], 'depends_on' => array_map('key_name', range(0, $size - 1))];
        file_put_contents($database, json_encode(['clock' => 'virtual', 'services' => $list]));
    }
    $figure = run_child($php, $module_dir, $database, '--fan-in', $size);
    if ($figure === null) {
        $faults[] = "the engine with a service of $size dependencies failed";
        return null;
    }
    if ($figure['wrong']) {
        $faults[] = "the service of $size dependencies did not start as it should";
    }
    return $figure;
}

$fan_in_ratios = [];
$fan_in = $plain = null;
for ($round = 0; $round < 5; $round++) {
    $one = measure_fan_in(FAN_IN_SIZE, $php, $module_dir, $work, $faults);
    $other = measure(FAN_IN_SIZE, $php, $module_dir, $work, $faults);
    if ($one !== null && $other !== null) {
        $fan_in_ratios[] = ($one['load_ns'] + $one['start_ns']) / ($other['first_call_ns'] + $other['start_ns']);
        [$fan_in, $plain] = [$one, $other];
    }
}
array_map('unlink', glob("$work/*"));
rmdir($work);

printf("%9s %10s %14s %14s %11s %11s %11s\n", 'services', 'load ms', 'resident KB', 'B/service', 'first ns', 'middle ns',
    'last ns');
$base = $figures[BASE_SIZE] ?? null;
$per_service = [];
foreach ($figures as $size => $figure) {
    // Beyond what a machine of BASE_SIZE holds, and beyond the names' bytes.
    $per_service[$size] = $base !== null && $size > BASE_SIZE
        ? ($figure['resident'] - $base['resident'] - ($figure['names'] - $base['names'])) / ($size - BASE_SIZE)
        : null;
    printf("%9d %10.2f %14.0f %14s %11.0f %11.0f %11.0f\n", $size, $figure['load_ms'], $figure['resident'] / 1024,
        $per_service[$size] === null ? '-' : sprintf('%.0f', $per_service[$size]),
        $figure['query_ns']['first'], $figure['query_ns']['middle'], $figure['query_ns']['last']);
}

if ($query_ratios) {
    foreach (['first', 'middle', 'last'] as $position) {
        $ratio = median($query_ratios[$position]);
        printf("state query on the %s of %d: %.2f x the same on %d (median of %d rounds)\n", $position, BOUND_SIZE,
            $ratio, BASE_SIZE, count($query_ratios[$position]));
        if ($ratio > QUERY_BOUND) {
            $faults[] = sprintf('a state query on the %s of %d services costs %.2f times one on %d, more than %.1f',
                $position, BOUND_SIZE, $ratio, BASE_SIZE, QUERY_BOUND);
        }
    }
    $load_ms = median($bound_loads);
    if ($load_ms > LOAD_BOUND_MS) {
        $faults[] = sprintf('%d services take %.1f ms to load, more than %d', BOUND_SIZE, $load_ms, LOAD_BOUND_MS);
    }
    if ($per_service[BOUND_SIZE] > MEMORY_BOUND) {
        $faults[] = sprintf('a loaded service holds %.0f bytes beyond its names, more than %d',
            $per_service[BOUND_SIZE], MEMORY_BOUND);
    }
}
if ($fan_in_ratios) {
    // The first call of each includes the load; the last round's figures shown.
    $ratio = median($fan_in_ratios);
    printf("fan-in: one service on %d dependencies loads in %.1f ms and starts in %.1f ms;"
        . " %d services without dependencies load in %.1f ms, one starts in %.2f ms: %.2f x (median of %d rounds)\n",
        FAN_IN_SIZE, $fan_in['load_ns'] / 1e6, $fan_in['start_ns'] / 1e6, FAN_IN_SIZE,
        $plain['first_call_ns'] / 1e6, $plain['start_ns'] / 1e6, $ratio, count($fan_in_ratios));
    if ($ratio > FAN_IN_BOUND) {
        $faults[] = sprintf('a service on %d dependencies takes %.2f times as long to load and start as %d without'
            . ' dependencies, more than %.1f', FAN_IN_SIZE, $ratio, FAN_IN_SIZE, FAN_IN_BOUND);
    }
}
foreach ($faults as $fault) {
    echo "FAIL: $fault\n";
}
echo $faults ? "machine size: bounds broken\n" : "machine size: within bounds\n";
exit($faults ? 1 : 0);
