<?php
/*
 * The longest talvo_stop_service call, on the simulated SCM's real clock:
 * a service that never leaves stop pending. Its first wait hint makes the
 * poll interval 10000 ms, so the call may last up to 12000 ms plus two
 * intervals (32000 ms) plus what the calls themselves take. It reports the
 * wall time and the CPU time (user + system) of each call.
 *
 *     php -n -d extension=$PWD/modules/talvo.so bench/stop-longest.php
 *
 * Takes about a minute; it is not part of the test suite.
 */

const POLL_MS = 10000;
const BOUND_MS = 12000 + 2 * POLL_MS;

if (PHP_OS_FAMILY === 'Windows') {
    fwrite(STDERR, "This measures against the simulated SCM; run it where the module is built against it.\n");
    exit(1);
}

// Stays stop pending; the SCM accepts the control, and the service still does not stop.
$never_stops = ['state' => 3, 'wait_hint' => 100000,
                'replies' => ['ControlService' => [['state' => 3, 'wait_hint' => 100000]]]];
$database = ['clock' => 'real', 'services' => [
    ['key' => 'NeverStops', 'display' => 'Never Stops'] + $never_stops,
    // A lookup that takes just under 2 s puts the tests at about 11990 and
    // 21990 ms: the first finds no timeout, so the call runs the longest.
    ['key' => 'SlowLookup', 'display' => 'Never Stops After A Slow Lookup',
     'replies' => $never_stops['replies'] + ['OpenServiceA' => [['advance_ms' => 1990]]]] + $never_stops,
]];
$file = tempnam(sys_get_temp_dir(), 'talvo-bench-');
file_put_contents($file, json_encode($database));
putenv("TALVO_SCM_DATABASE=$file");

function cpu_ms(): float
{
    $usage = getrusage();
    return ($usage['ru_utime.tv_sec'] + $usage['ru_stime.tv_sec']) * 1000
        + ($usage['ru_utime.tv_usec'] + $usage['ru_stime.tv_usec']) / 1000;
}

$within = true;
foreach (['Never Stops', 'Never Stops After A Slow Lookup'] as $name) {
    $cpu = cpu_ms();
    $wall = hrtime(true);
    $result = talvo_stop_service($name);
    $wall_ms = (hrtime(true) - $wall) / 1e6;
    $cpu_ms = cpu_ms() - $cpu;
    $within = $within && $result === false && $wall_ms <= BOUND_MS + 100 && $cpu_ms < $wall_ms / 100;
    printf("%s: result %s, wall %.1f ms (bound %d ms), CPU %.1f ms (%.3f%% of wall)\n\n",
        $name, var_export($result, true), $wall_ms, BOUND_MS, $cpu_ms, 100 * $cpu_ms / $wall_ms);
}
unlink($file);
echo $within ? "within the bounds\n" : "OUT OF BOUNDS\n";
exit($within ? 0 : 1);
