<?php
/*
 * The cost of a machine shared through TALVO_SCM_STATE: nanoseconds per call
 * of the state query, the start and the stop, on a machine of the process's
 * own and on a shared one, both of 300 services, side by side. The two kinds
 * run in child engines by turns, three rounds, and each figure is the best
 * of its rounds. Exits 1 when a state query on the shared machine costs more
 * than 20 times one on the private machine, or when a call gave a wrong result.
 *
 * Usage: php machine.php MODULE [CALLS]   (run by bench/run; MODULE: the talvo.so to load)
 *        machine.php measure CALLS         (one child's part)
 */
const SERVICES = 300;
const BOUND = 20;
const ROUNDS = 3;

function measure(int $calls): array
{
    $displays = [];
    for ($s = 0; $s < SERVICES; $s++) {
        $displays[] = "Bench Service $s";
    }
    $not_running = ['code' => 1, 'string' => 'The service is not running.'];
    $wrong = 0;
    // A first short pass: the machine is read, the engine's caches filled.
    for ($i = 0; $i < SERVICES; $i++) {
        talvo_service_status($displays[$i]);
    }

    $t = hrtime(true);
    for ($i = 0; $i < $calls; $i++) {
        $r = talvo_service_status($displays[$i % SERVICES]);
    }
    $status_ns = hrtime(true) - $t;
    $wrong += $r !== $not_running;

    $start_ns = $stop_ns = 0;
    for ($done = 0; $done < $calls; $done += SERVICES) {
        $t = hrtime(true);
        for ($s = 0; $s < SERVICES; $s++) {
            $wrong += talvo_start_service($displays[$s], false) === false;
        }
        $u = hrtime(true);
        for ($s = 0; $s < SERVICES; $s++) {
            $wrong += talvo_stop_service($displays[$s], false) === false;
        }
        $stop_ns += hrtime(true) - $u;
        $start_ns += $u - $t;
    }
    $pairs = intdiv($calls + SERVICES - 1, SERVICES) * SERVICES;
    return ['status' => $status_ns / $calls, 'start' => $start_ns / $pairs, 'stop' => $stop_ns / $pairs,
            'wrong' => $wrong];
}

if (($argv[1] ?? '') === 'measure') {
    echo json_encode(measure((int)$argv[2])), "\n";
    exit(0);
}

$module = $argv[1];
$calls = (int)($argv[2] ?? 30000);
$work = sys_get_temp_dir() . '/talvo-bench-' . bin2hex(random_bytes(4));
mkdir($work);
$services = [];
for ($s = 0; $s < SERVICES; $s++) {
    $services[] = ['key' => "bench$s", 'display' => "Bench Service $s", 'state' => 1,
                   'start' => ['pending_ms' => 0], 'stop' => ['pending_ms' => 0]];
}
file_put_contents("$work/database.json", json_encode(['clock' => 'virtual', 'services' => $services]));

$command = [PHP_BINARY, '-n', '-d', "extension=$module", __FILE__, 'measure', (string)$calls];
$env = ['TALVO_SCM_DATABASE' => "$work/database.json", 'PATH' => getenv('PATH')];

$best = [];
$wrong = 0;
for ($round = 0; $round < ROUNDS; $round++) {
    foreach (['private' => [], 'shared' => ['TALVO_SCM_STATE' => "$work/state"]] as $kind => $extra) {
        @unlink("$work/state");
        $process = proc_open($command, [1 => ['pipe', 'w']], $pipes, $work, $env + $extra);
        $out = stream_get_contents($pipes[1]);
        fclose($pipes[1]);
        $status = proc_close($process);
        $figures = json_decode($out, true);
        if ($status !== 0 || !is_array($figures)) {
            echo "FAIL: the $kind run ended with $status: $out\n";
            exit(1);
        }
        $wrong += $figures['wrong'];
        foreach (['status', 'start', 'stop'] as $f) {
            $best[$kind][$f] = min($best[$kind][$f] ?? INF, $figures[$f]);
        }
    }
}
@unlink("$work/state");
unlink("$work/database.json");
rmdir($work);

printf("%d services, %d calls a function, best of %d rounds: ns per call\n", SERVICES, $calls, ROUNDS);
printf("%-22s %10s %10s %8s\n", 'function', 'private', 'shared', 'ratio');
$names = ['status' => 'talvo_service_status', 'start' => 'talvo_start_service', 'stop' => 'talvo_stop_service'];
foreach ($names as $f => $name) {
    printf("%-22s %10.0f %10.0f %8.1f\n", $name, $best['private'][$f], $best['shared'][$f],
        $best['shared'][$f] / $best['private'][$f]);
}
$faults = [];
if ($wrong !== 0) {
    $faults[] = "$wrong calls gave a wrong result";
}
$ratio = $best['shared']['status'] / $best['private']['status'];
if ($ratio > BOUND) {
    $faults[] = sprintf('a state query on the shared machine costs %.1f times one on the private machine, more than %d',
        $ratio, BOUND);
}
foreach ($faults as $fault) {
    echo "FAIL: $fault\n";
}
echo $faults ? "bench: shared machine bound broken\n" : "bench: shared machine within bounds\n";
exit($faults ? 1 : 0);
