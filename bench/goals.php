<?php
/*
 * The shared machine's figures, each a ratio of two sides measured in one
 * run: the sides run by turns, round after round, and each figure is the
 * median of its rounds, so that a slow moment of the computer moves one
 * round, not the figure.
 *
 *   - a machine shared through TALVO_SCM_STATE against one of the process's
 *     own, 300 services: a start+stop pair, talvo_service_status, talvo_key,
 *     talvo_display (ns per call);
 *   - a process querying states while another starts and stops services on
 *     the same machine, against the same process alone;
 *   - 64 processes against 1 on one machine, a mix of state queries, starts
 *     and stops: calls per second of them all;
 *   - 1,000,000 services on a machine of the process's own: the first call,
 *     which reads the database, and the process's peak resident size;
 *   - a 1,000,000-service state taken up: by a new engine, and by an engine
 *     whose machine another process made again from the same database,
 *     each against the engine that made it.
 *
 * The calls and the large machine are timed in the engine's CPU time, the
 * reader and the mix on the wall clock (they wait for other processes).
 *
 * Fails when a call gave a wrong result or an engine failed, and on these
 * bounds only: a shared state query at most 20 private ones; the 1,000,000
 * services at most 400 MB at their peak; a state taken up again at most half
 * the time of making it. The other figures are printed beside their goals.
 *
 * Usage: php goals.php MODULE [ROUNDS]   (run by bench/run; MODULE: the talvo.so to load)
 * The engines it starts run it again as: goals.php CHILD-MODE ARGUMENTS...
 */
require __DIR__ . '/rounds.inc';

const SERVICES = 300;
const LARGE = 1000000;
const SHARED_STATUS_BOUND = 20;
const LARGE_PEAK_BOUND_MB = 400;
const AGAIN_BOUND = 0.5;

function displays(): array
{
    return array_map(fn (int $s) => "Bench Service $s", range(0, SERVICES - 1));
}

function peak_mb(): float
{
    return preg_match('/^VmHWM:\s+(\d+) kB/m', (string)file_get_contents('/proc/self/status'), $m)
        ? (int)$m[1] / 1024 : 0.0;
}

/* The states of a call that went right: stopped before a start, and after a stop. */
const NOT_RUNNING = ['code' => 1, 'string' => 'The service is not running.'];

/* ns per call of each function over $calls calls, after a pass that reads the machine. */
function child_calls(int $calls): array
{
    $displays = displays();
    $wrong = 0;
    foreach ($displays as $display) {
        $wrong += talvo_service_status($display) !== NOT_RUNNING;
    }
    $ns = [];
    $t = cpu_ns();
    for ($i = 0; $i < $calls; $i++) {
        $r = talvo_service_status($displays[$i % SERVICES]);
    }
    $ns['status'] = (cpu_ns() - $t) / $calls;
    $wrong += $r !== NOT_RUNNING;
    $t = cpu_ns();
    for ($i = 0; $i < $calls; $i++) {
        $r = talvo_key($displays[$i % SERVICES]);
    }
    $ns['key'] = (cpu_ns() - $t) / $calls;
    $wrong += $r !== 'bench' . (($calls - 1) % SERVICES);
    $t = cpu_ns();
    for ($i = 0; $i < $calls; $i++) {
        $r = talvo_display('bench' . ($i % SERVICES));
    }
    $ns['display'] = (cpu_ns() - $t) / $calls;
    $wrong += $r !== $displays[($calls - 1) % SERVICES];
    $pairs = 0;
    $t = cpu_ns();
    while ($pairs < $calls) {
        foreach ($displays as $display) {
            $wrong += talvo_start_service($display, false) === false;
            $wrong += talvo_stop_service($display, false) === false;
        }
        $pairs += SERVICES;
    }
    $ns['pair'] = (cpu_ns() - $t) / $pairs;
    return ['ns' => $ns, 'wrong' => $wrong];
}

/* ns per state query over $ms milliseconds. */
function child_reader(int $ms): array
{
    $displays = displays();
    $wrong = 0;
    talvo_service_status($displays[0]);
    $calls = 0;
    $t = hrtime(true);
    $until = $t + $ms * 1000000;
    do {
        for ($i = 0; $i < 100; $i++) {
            $r = talvo_service_status($displays[($calls + $i) % SERVICES]);
            $wrong += !is_array($r);
        }
        $calls += 100;
        $now = hrtime(true);
    } while ($now < $until);
    return ['ns' => ($now - $t) / $calls, 'wrong' => $wrong];
}

/* Starts and stops services until the file $stop exists; says when it has begun. */
function child_writer(string $stop): array
{
    $displays = displays();
    $wrong = 0;
    talvo_start_service($displays[0], false);
    talvo_stop_service($displays[0], false);
    echo "ready\n";
    fflush(STDOUT);
    for ($s = 1; $s % 64 !== 0 || !file_exists($stop); $s++) {
        $wrong += talvo_start_service($displays[$s % SERVICES], false) === false;
        $wrong += talvo_stop_service($displays[$s % SERVICES], false) === false;
    }
    return ['wrong' => $wrong];
}

/* From hrtime $start on, for $ms milliseconds: calls of the mix done. */
function child_mix(int $start, int $ms, int $seed): array
{
    $displays = displays();
    while (hrtime(true) < $start) {
        usleep(1000);
    }
    $until = $start + $ms * 1000000;
    $calls = $wrong = 0;
    // A state query, a start and a stop of one service; the services taken
    // in an order of the process's own. Another process may have started or
    // stopped the service first: a start or stop may fail, a query may not.
    // What a failing call prints is let go.
    ob_start(fn () => '', 4096);
    for ($s = $seed % SERVICES; hrtime(true) < $until; $s = ($s + 7) % SERVICES) {
        $wrong += !is_array(talvo_service_status($displays[$s]));
        talvo_start_service($displays[$s], false);
        talvo_stop_service($displays[$s], false);
        $calls += 3;
    }
    ob_end_clean();
    return ['calls' => $calls, 'wrong' => $wrong];
}

/* The first call on the large machine (the database or the state is read
 * then), the peak resident size, and a start that shows the machine works. */
function child_large(): array
{
    $t = cpu_ns();
    $first = talvo_service_status('Bench Service 0');
    $ns = cpu_ns() - $t;
    $wrong = $first !== NOT_RUNNING || talvo_service_status('Bench Service ' . (LARGE - 1)) !== NOT_RUNNING;
    return ['ns' => $ns, 'peak_mb' => peak_mb(), 'wrong' => (int)$wrong];
}

/* Makes the large shared machine again: deletes the state, then the first call. */
function child_remake(): array
{
    unlink(getenv('TALVO_SCM_STATE'));
    return child_large();
}

/* On a large shared machine: the first call, then another process makes the
 * machine again from the same database, then this one's next call, which
 * takes it up again; that call and the making, in ns. */
function child_again(string $module): array
{
    $first = child_large();
    $env = ['PATH' => getenv('PATH'), 'TALVO_SCM_DATABASE' => getenv('TALVO_SCM_DATABASE'),
            'TALVO_SCM_STATE' => getenv('TALVO_SCM_STATE')];
    $made = run_child([PHP_BINARY, '-n', '-d', "extension=$module", __FILE__, 'remake'], $env);
    $t = cpu_ns();
    $again = talvo_service_status('Bench Service 1');
    $ns = cpu_ns() - $t;
    $wrong = $first['wrong'] + ($made === null ? 1 : $made['wrong']) + (int)($again !== NOT_RUNNING);
    return ['ns' => $ns, 'made_ns' => $made['ns'] ?? 0, 'wrong' => $wrong];
}

/* Runs a child engine to its end; its figures, or null when it failed, with
 * how in $failure. */
function run_child(array $command, array $env, ?string &$failure = null): ?array
{
    $process = proc_open($command, [1 => ['pipe', 'w']], $pipes, null, $env);
    $output = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    $status = proc_close($process);
    $figures = json_decode($output, true);
    if ($status === 0 && is_array($figures)) {
        return $figures;
    }
    $failure = "exit status $status, output " . json_encode(substr($output, 0, 300));
    return null;
}

$modes = ['calls' => 'child_calls', 'reader' => 'child_reader', 'writer' => 'child_writer', 'mix' => 'child_mix',
          'large' => 'child_large', 'remake' => 'child_remake', 'again' => 'child_again'];
if (isset($modes[$argv[1] ?? ''])) {
    $arguments = array_slice($argv, 2);
    echo json_encode($modes[$argv[1]](...array_map(fn ($a) => is_numeric($a) ? (int)$a : $a, $arguments))), "\n";
    exit(0);
}

$module = $argv[1] ?? null;
if ($module === null) {
    fwrite(STDERR, "usage: php goals.php MODULE [ROUNDS]\n");
    exit(2);
}
$rounds = (int)($argv[2] ?? 5);
$work = sys_get_temp_dir() . '/talvo-goals-' . bin2hex(random_bytes(6));
mkdir($work);
$faults = [];

/* A database of $count services that start and stop at once, on the virtual
 * clock, written a part at a time. */
function write_database(string $path, int $count, bool $transitions): void
{
    $file = fopen($path, 'w');
    fwrite($file, '{"clock":"virtual","services":[');
    for ($from = 0; $from < $count; $from += 10000) {
        $part = [];
        for ($s = $from; $s < min($count, $from + 10000); $s++) {
            $part[] = ['key' => "bench$s", 'display' => "Bench Service $s"]
                + ($transitions ? ['state' => 1, 'start' => ['pending_ms' => 0], 'stop' => ['pending_ms' => 0]] : []);
        }
        fwrite($file, ($from > 0 ? ',' : '') . substr(json_encode($part), 1, -1));
    }
    fwrite($file, ']}');
    fclose($file);
}

write_database("$work/database.json", SERVICES, true);
write_database("$work/large.json", LARGE, false);
$base_env = ['PATH' => getenv('PATH'), 'TALVO_SCM_DATABASE' => "$work/database.json"];
$shared_env = $base_env + ['TALVO_SCM_STATE' => "$work/state"];
$large_env = ['PATH' => getenv('PATH'), 'TALVO_SCM_DATABASE' => "$work/large.json"];
$command = fn (string ...$arguments) => array_merge([PHP_BINARY, '-n', '-d', "extension=$module", __FILE__], $arguments);

/* A child's figures, counting its wrong results; null when it failed. */
function child(array $command, array $env, string $what, array &$faults): ?array
{
    $figures = run_child($command, $env, $failure);
    if ($figures === null) {
        $faults[] = "$what: the engine failed ($failure)";
    } elseif ($figures['wrong'] !== 0) {
        $faults[] = "$what: $figures[wrong] calls gave a wrong result";
    }
    return $figures;
}

$ratios = [];
$figures = [];
for ($round = 0; $round < $rounds; $round++) {
    // Shared against private, which side first by turns.
    $sides = $round % 2 ? ['shared' => $shared_env, 'private' => $base_env] : ['private' => $base_env, 'shared' => $shared_env];
    $ns = [];
    foreach ($sides as $kind => $env) {
        @unlink("$work/state");
        $ns[$kind] = child($command('calls', '30000'), $env, "$kind calls", $faults)['ns'] ?? null;
    }
    if ($ns['shared'] !== null && $ns['private'] !== null) {
        foreach ($ns['shared'] as $f => $shared) {
            $ratios["shared $f"][] = $shared / $ns['private'][$f];
        }
    }

    // A reader alone, and beside a writer that starts before it and ends after it.
    @unlink("$work/state");
    $alone = child($command('reader', '300'), $shared_env, 'a reader alone', $faults);
    @unlink("$work/stop");
    $writer = proc_open($command('writer', "$work/stop"), [1 => ['pipe', 'w']], $pipes, null, $shared_env);
    fgets($pipes[1]);
    $beside = child($command('reader', '300'), $shared_env, 'a reader beside a writer', $faults);
    touch("$work/stop");
    $written = json_decode((string)stream_get_contents($pipes[1]), true);
    fclose($pipes[1]);
    if (proc_close($writer) !== 0 || !is_array($written) || $written['wrong'] !== 0) {
        $faults[] = 'the writer beside a reader failed or gave a wrong result';
    }
    if ($alone !== null && $beside !== null) {
        $ratios['reader'][] = $beside['ns'] / $alone['ns'];
    }

    // 64 processes and 1 on one machine, the mix, for a second each.
    $rate = [];
    foreach ($round % 2 ? [64, 1] : [1, 64] as $processes) {
        @unlink("$work/state");
        child($command('reader', '1'), $shared_env, 'making the machine', $faults);
        $start = hrtime(true) + (int)(0.5e9 + $processes * 20e6);
        $running = [];
        for ($p = 0; $p < $processes; $p++) {
            $process = proc_open($command('mix', (string)$start, '1000', (string)$p), [1 => ['pipe', 'w']], $pipes, null,
                $shared_env);
            $running[] = [$process, $pipes[1]];
        }
        $calls = 0;
        foreach ($running as [$process, $out]) {
            $done = json_decode((string)stream_get_contents($out), true);
            fclose($out);
            if (proc_close($process) !== 0 || !is_array($done) || $done['wrong'] !== 0) {
                $faults[] = "the mix in $processes processes failed or gave a wrong result";
                continue;
            }
            $calls += $done['calls'];
        }
        $rate[$processes] = $calls;
    }
    $figures['mix 1'][] = $rate[1];
    $figures['mix 64'][] = $rate[64];
    $ratios['processes'][] = $rate[64] / max(1, $rate[1]);
}

// The large machine: three rounds, its own and the shared one by turns.
for ($round = 0; $round < 3; $round++) {
    $own = child($command('large'), $large_env, '1,000,000 services', $faults);
    @unlink("$work/state");
    $large_shared = $large_env + ['TALVO_SCM_STATE' => "$work/state"];
    $made = child($command('large'), $large_shared, 'making a 1,000,000-service state', $faults);
    $joined = child($command('large'), $large_shared, 'a new engine taking it up', $faults);
    $again = child($command('again', $module), $large_shared, 'an engine taking it up again', $faults);
    if ($own !== null) {
        $figures['large load'][] = $own['ns'] / 1e9;
        $figures['large peak'][] = $own['peak_mb'];
    }
    if ($made !== null && $joined !== null) {
        $figures['made'][] = $made['ns'] / 1e9;
        $ratios['joined'][] = $joined['ns'] / $made['ns'];
    }
    if ($again !== null && $again['made_ns'] > 0) {
        $ratios['again'][] = $again['ns'] / $again['made_ns'];
    }
}
@unlink("$work/state");
array_map('unlink', glob("$work/*"));
rmdir($work);

$m = fn (string $name, array $of) => median($of[$name] ?? []);
$rows = [
    ['shared start+stop pair vs private', sprintf('%.1fx', $m('shared pair', $ratios)), '<= 15x', $m('shared pair', $ratios) <= 15],
];
foreach (['status', 'key', 'display'] as $f) {
    $rows[] = ["shared $f vs private", sprintf('%.1fx', $m("shared $f", $ratios)), '<= 5x', $m("shared $f", $ratios) <= 5];
}
$rows[] = ['a status reader beside a busy writer vs alone', sprintf('%.2fx', $m('reader', $ratios)), '<= 1.5x',
    $m('reader', $ratios) <= 1.5];
$rows[] = ['64 processes vs 1, the mix', sprintf('%.2fx (%.0fk vs %.0fk calls/s)', $m('processes', $ratios),
    $m('mix 64', $figures) / 1e3, $m('mix 1', $figures) / 1e3), '>= 1.5x', $m('processes', $ratios) >= 1.5];
$rows[] = ['1M services: load, peak RSS', sprintf('%.2f s, %.0f MB', $m('large load', $figures), $m('large peak', $figures)),
    '<= 1.0 s, <= 400 MB', $m('large load', $figures) <= 1.0 && $m('large peak', $figures) <= LARGE_PEAK_BOUND_MB];
$rows[] = ['adopting an existing 1M state vs making it (a new engine)', sprintf('%.2fx (making: %.2f s)',
    $m('joined', $ratios), $m('made', $figures)), '<= 0.5x', $m('joined', $ratios) <= 0.5];
$rows[] = ['the same, an engine whose machine was made again', sprintf('%.2fx', $m('again', $ratios)), '<= 0.5x',
    $m('again', $ratios) <= AGAIN_BOUND];

printf("goals: medians of %d rounds (the 1M rows: 3), each side run by turns\n", $rounds);
printf("%-58s %-30s %-20s %s\n", 'measure', 'figure', 'goal', '');
foreach ($rows as [$measure, $figure, $goal, $met]) {
    printf("%-58s %-30s %-20s %s\n", $measure, $figure, $goal, $met ? 'met' : 'not met');
}

if ($m('shared status', $ratios) > SHARED_STATUS_BOUND) {
    $faults[] = sprintf('a state query on the shared machine costs %.1f times one on the private machine, more than %d',
        $m('shared status', $ratios), SHARED_STATUS_BOUND);
}
if ($m('large peak', $figures) > LARGE_PEAK_BOUND_MB) {
    $faults[] = sprintf('1,000,000 services take %.0f MB at their peak, more than %d', $m('large peak', $figures),
        LARGE_PEAK_BOUND_MB);
}
if ($m('again', $ratios) > AGAIN_BOUND) {
    $faults[] = sprintf('taking up a 1,000,000-service state made again from the same database takes %.2f times making it,'
        . ' more than %.1f', $m('again', $ratios), AGAIN_BOUND);
}
foreach ($faults as $fault) {
    echo "FAIL: $fault\n";
}
echo $faults ? "goals: bounds broken\n" : "goals: within bounds\n";
exit($faults ? 1 : 0);
