<?php
/*
 * Calls per second of the five functions on the simulated SCM, and of
 * strtolower on the same names, in one run; and whether 1,000,000 calls (the
 * first of seven passes) left the engine or the process holding more memory;
 * the figures are the medians of the passes.
 * Run by bench/run, which sets up the database (virtual clock; services that
 * start and stop at once). Exits 1 when a bound is broken.
 *
 * Usage: php calls.php SERVICES CALLS_PER_FUNCTION
 */
require __DIR__ . '/rounds.inc';

const STATUS_BOUND = 20;      // a state query costs at most 20 strtolower calls
const RSS_SLACK = 1 << 20;    // allocator noise in the process's resident size

/**
 * $calls calls of each function, in loops of one shape; returns the
 * nanoseconds of each and the number of calls that gave a wrong result.
 */
function measure(array $displays, array $keys, int $calls): array
{
    $services = count($displays);
    $mask = $services - 1;
    $ns = [];
    $wrong = 0;
    $not_running = ['code' => 1, 'string' => 'The service is not running.'];

    $t = hrtime(true);
    for ($i = 0; $i < $calls; $i++) {
        $r = talvo_service_status($displays[$i & $mask]);
    }
    $ns['talvo_service_status'] = hrtime(true) - $t;
    $wrong += $r !== $not_running;

    // Start every service, then stop every one, timing the two kinds apart.
    $start_ns = $stop_ns = $started = $stopped = 0;
    for ($round = 0; $round < $calls; $round += $services) {
        $t = hrtime(true);
        for ($s = 0; $s < $services; $s++) {
            $started += talvo_start_service($displays[$s], false) !== false;
        }
        $u = hrtime(true);
        for ($s = 0; $s < $services; $s++) {
            $stopped += talvo_stop_service($displays[$s], false) !== false;
        }
        $stop_ns += hrtime(true) - $u;
        $start_ns += $u - $t;
    }
    $ns['talvo_start_service'] = $start_ns;
    $ns['talvo_stop_service'] = $stop_ns;
    $wrong += 2 * $calls - $started - $stopped;

    $t = hrtime(true);
    for ($i = 0; $i < $calls; $i++) {
        $r = talvo_key($displays[$i & $mask]);
    }
    $ns['talvo_key'] = hrtime(true) - $t;
    $wrong += $r !== $keys[($calls - 1) & $mask];

    $t = hrtime(true);
    for ($i = 0; $i < $calls; $i++) {
        $r = talvo_display($keys[$i & $mask]);
    }
    $ns['talvo_display'] = hrtime(true) - $t;
    $wrong += $r !== $displays[($calls - 1) & $mask];

    // The same loops around strtolower, on the display names and on the key
    // names (which talvo_display is given).
    $t = hrtime(true);
    for ($i = 0; $i < $calls; $i++) {
        $r = strtolower($displays[$i & $mask]);
    }
    $ns['strtolower'] = hrtime(true) - $t;
    $t = hrtime(true);
    for ($i = 0; $i < $calls; $i++) {
        $r = strtolower($keys[$i & $mask]);
    }
    $ns['strtolower_keys'] = hrtime(true) - $t;

    return ['ns' => $ns, 'wrong' => $wrong];
}

function resident_bytes(): int
{
    return preg_match('/^VmRSS:\s+(\d+) kB/m', (string)file_get_contents('/proc/self/status'), $m)
        ? (int)$m[1] * 1024 : 0;
}

[, $services, $per_function] = $argv + [null, 8, 200000];
$services = (int)$services;
$per_function = (int)$per_function;
if ($services < 1 || ($services & ($services - 1)) !== 0 || $per_function % $services !== 0) {
    fwrite(STDERR, "SERVICES must be a power of two that divides CALLS_PER_FUNCTION\n");
    exit(2);
}
$displays = $keys = [];
for ($s = 0; $s < $services; $s++) {
    $displays[] = "Bench Service $s";
    $keys[] = "bench$s";
}

// A short pass first: the database is read and the engine's caches are filled,
// so that the measured pass starts from where it will end.
$result = measure($displays, $keys, $services);
$resident_before = resident_bytes();
gc_collect_cycles();
$engine_before = memory_get_usage();
$result = measure($displays, $keys, $per_function);
gc_collect_cycles();
$engine_after = memory_get_usage();
$resident_after = resident_bytes();
$calls = 5 * $per_function;

// Each pass times every function and strtolower one after the other; the
// figures are the medians of this pass and PASSES - 1 more, so that a pass
// slowed by whatever else the machine does moves no figure.
const PASSES = 7;
$passes = [$result];
for ($pass = 1; $pass < PASSES; $pass++) {
    $passes[] = measure($displays, $keys, $per_function);
}
$functions = ['talvo_service_status', 'talvo_start_service', 'talvo_stop_service', 'talvo_key', 'talvo_display'];
$ns = $ratios = [];
$result['wrong'] = 0;
foreach ($passes as $one) {
    $result['wrong'] += $one['wrong'];
}
foreach (array_keys($result['ns']) as $f) {
    $ns[$f] = median(array_map(fn (array $one) => $one['ns'][$f], $passes));
}
foreach ($functions as $f) {
    $against = $f === 'talvo_display' ? 'strtolower_keys' : 'strtolower';
    $ratios[$f] = median(array_map(fn (array $one) => $one['ns'][$f] / $one['ns'][$against], $passes));
}
$rate = fn (float $ns): float => $per_function / ($ns / 1e9);
printf("%-22s %14s %12s\n", 'function', 'calls/s', 'x strtolower');
printf("%-22s %14.0f %12s\n", 'strtolower (display)', $rate($ns['strtolower']), '1.0');
printf("%-22s %14.0f %12s\n", 'strtolower (key)', $rate($ns['strtolower_keys']), '1.0');
foreach ($functions as $f) {
    printf("%-22s %14.0f %12.1f\n", $f, $rate($ns[$f]), $ratios[$f]);
}
printf("medians of %d passes\n", PASSES);
echo "x strtolower: how many strtolower calls on the same names (the key names for\n",
    "talvo_display) take as long as one call; the bound for talvo_service_status is ", STATUS_BOUND, ".\n";
printf("engine memory:    %d bytes before, %d after %d calls (%+d)\n",
    $engine_before, $engine_after, $calls, $engine_after - $engine_before);
printf("process resident: %d bytes before, %d after (%+d)\n",
    $resident_before, $resident_after, $resident_after - $resident_before);

$faults = [];
if ($result['wrong'] !== 0) {
    $faults[] = "$result[wrong] calls gave a wrong result";
}
if ($ratios['talvo_service_status'] > STATUS_BOUND) {
    $faults[] = sprintf('a state query costs %.1f strtolower calls, more than %d', $ratios['talvo_service_status'],
        STATUS_BOUND);
}
if ($engine_after > $engine_before) {
    $faults[] = 'the engine memory grew';
}
if ($resident_after - $resident_before > RSS_SLACK) {
    $faults[] = 'the resident size grew by more than ' . RSS_SLACK . ' bytes';
}
foreach ($faults as $fault) {
    echo "FAIL: $fault\n";
}
echo $faults ? "bench: bounds broken\n" : "bench: within bounds\n";
exit($faults ? 1 : 0);
