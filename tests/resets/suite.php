<?php
/*
 * Resets of a shared machine while it is at work (run by tests/resets/run).
 * Six engines start and stop a service each, round and round, while the
 * state file is deleted 50 times, then emptied, renamed aside, and put
 * behind a symlink that is re-pointed to an empty file, 50 times each, a few
 * milliseconds apart. A reset may cost each engine one failing call (a
 * handle of the machine before, or one call with the one-line report); then
 * every engine works on one machine made afresh: never a machine refused
 * for good, and every engine on the file the name names at the end (each
 * starts its service last, and a fresh engine finds them all running). The
 * database never changes: no line may say it did.
 *
 * Usage: php suite.php PHP_BINARY MODULE       Ends with "N passed, N failed".
 *        php suite.php worker DIR INDEX        (one engine's part)
 */
const ENGINES = 6;
const RESETS = 50;

if (($argv[1] ?? '') === 'worker') {
    [, , $dir, $index] = $argv;
    $name = "Service $index";
    $calls = $failures = 0;
    $kinds = $failed_at = [];
    $round = function () use ($name, &$calls, &$failures, &$failed_at, &$kinds): bool {
        $all = true;
        // Started on the machine before a reset, the service is stopped on
        // the one after: the stop finds it "not running", and succeeds.
        foreach (['talvo_start_service', 'talvo_stop_service'] as $function) {
            ob_start();
            $ok = $function($name, false) !== false;
            $said = ob_get_clean();
            $calls++;
            if ($ok) {
                continue;
            }
            $all = false;
            $failures++;
            $kind = str_contains($said, 'The handle is invalid.') ? 'a handle of the machine before'
                : (str_contains($said, 'The data is invalid.') ? 'refused (13)' : trim($said));
            $failed_at[] = [hrtime(true), $kind === 'refused (13)'];
            $kinds[$kind] = ($kinds[$kind] ?? 0) + 1;
        }
        return $all;
    };
    touch("$dir/ready.$index");
    while (!file_exists("$dir/go")) {
        usleep(200);
    }
    while (!file_exists("$dir/stop")) {
        $round();
    }
    // Once the resets are over, every call works.
    $after = 0;
    for ($i = 0; $i < 20; $i++) {
        $after += $round() ? 0 : 1;
    }
    ob_start();
    $after += talvo_start_service($name, false) !== false ? 0 : 1;
    ob_end_clean();
    echo json_encode(['calls' => $calls, 'failures' => $failures, 'failed_at' => $failed_at,
                      'kinds' => $kinds, 'failed_after' => $after]), "\n";
    exit(0);
}

[, $php, $module] = $argv;
require __DIR__ . '/../suites/common.inc';

$dir = private_folder('resets');
$services = [];
for ($i = 0; $i < ENGINES; $i++) {
    $services[] = ['key' => "S$i", 'display' => "Service $i", 'state' => 1];
}
file_put_contents("$dir/database.json", json_encode(['clock' => 'virtual', 'services' => $services]));
$env = ['PATH' => getenv('PATH'), 'TALVO_SCM_DATABASE' => "$dir/database.json", 'TALVO_SCM_STATE' => "$dir/state"];

$resets = [
    'deleting' => fn ($state) => @unlink($state),
    'emptying' => fn ($state) => file_put_contents($state, ''),
    'renaming aside' => fn ($state, $r) => @rename($state, "$state.aside.$r"),
    're-pointing a symlink' => function ($state, $r) {
        touch("$state.target.$r");
        symlink("$state.target.$r", "$state.new");
        rename("$state.new", $state);
    },
];
foreach ($resets as $way => $reset) {
    foreach (['go', 'stop', 'state'] as $file) {
        @unlink("$dir/$file");
    }
    array_map('unlink', glob("$dir/state.*"));
    if ($way === 're-pointing a symlink') {
        touch("$dir/state.target");
        symlink("$dir/state.target", "$dir/state");
    }
    array_map('unlink', glob("$dir/ready.*"));
    $engines = [];
    for ($i = 0; $i < ENGINES; $i++) {
        $engines[] = engine([__FILE__, 'worker', $dir, (string)$i], $env);
    }
    $deadline = microtime(true) + 30;
    while (count(glob("$dir/ready.*")) < ENGINES && microtime(true) < $deadline) {
        usleep(1000);
    }
    touch("$dir/go");
    usleep(20000);
    $reset_at = [];
    for ($r = 0; $r < RESETS; $r++) {
        $reset_at[] = hrtime(true);
        $reset("$dir/state", $r);
        usleep(random_int(5000, 20000));
    }
    touch("$dir/stop");
    $wrong = [];
    $calls = $failures = $reports = 0;
    $kinds = [];
    $refused_after = [];
    foreach ($engines as $i => $engine) {
        [$output, $errors] = finish($engine);
        $figures = json_decode($output, true);
        if (!is_array($figures)) {
            $wrong[] = "engine $i: " . trim($output . $errors);
            continue;
        }
        $calls += $figures['calls'];
        $failures += $figures['failures'];
        foreach ($figures['kinds'] as $kind => $count) {
            $kinds[$kind] = ($kinds[$kind] ?? 0) + $count;
        }
        $lines = array_filter(explode("\n", $errors));
        $reports += count($lines);
        $refused = $figures['kinds']['refused (13)'] ?? 0;
        if ($figures['failed_after'] !== 0) {
            $wrong[] = "engine $i: {$figures['failed_after']} rounds failed after the last reset: " . implode(' / ', array_slice($lines, -2));
        }
        // At most one failing call from one reset to the next (the clock
        // is the system's monotonic one, the same in every process).
        $since = array_fill(0, RESETS + 1, 0);
        foreach ($figures['failed_at'] as [$t, $refused_call]) {
            $r = 0;
            while ($r < RESETS && $reset_at[$r] <= $t) {
                $r++;
            }
            $since[$r]++;
            if ($refused_call) {
                $refused_after[$r] = true;
            }
        }
        if ($since[0] !== 0 || max($since) > 1) {
            $wrong[] = "engine $i: {$figures['failures']} calls failed, " . max($since) . ' after one reset'
                . ($since[0] ? ", {$since[0]} before the first" : '');
        }
        if (count($lines) < $refused || preg_grep('/^talvo: service state /', $lines, PREG_GREP_INVERT)
            || preg_grep('/ was made from another text /', $lines)) {
            $wrong[] = "engine $i: $refused calls refused, standard error: " . implode(' / ', array_slice($lines, 0, 3));
        }
        $other = array_diff(array_keys($figures['kinds']), ['a handle of the machine before', 'refused (13)']);
        if ($other) {
            $wrong[] = "engine $i failed otherwise: " . implode(' / ', $other);
        }
    }
    // A fresh engine finds one machine: each service as its engine left it, running.
    [$output, $errors] = finish(engine(['-r', 'for ($i = 0; $i < ' . ENGINES . '; $i++) { '
        . 'echo json_encode(talvo_service_status("Service $i")), "\n"; }'], $env));
    $expected = str_repeat('{"code":4,"string":"The service is running."}' . "\n", ENGINES);
    if ($output !== $expected || $errors !== '') {
        $wrong[] = 'a fresh engine afterwards: ' . trim($output . $errors);
    }
    printf("resets by %s: %d resets while %d engines made %d calls; %d calls failed (%s), %d one-line reports; " .
        "%d resets were followed by a refused call\n",
        $way, RESETS, ENGINES, $calls, $failures,
        $kinds ? implode(', ', array_map(fn ($k, $n) => "$n $k", array_keys($kinds), $kinds)) : 'none', $reports,
        count($refused_after));
    foreach (array_slice($wrong, 0, 6) as $line) {
        echo "  $line\n";
    }
    check($wrong === [], "resets by $way while six engines commit: at most one failing call each, then one machine made afresh, every engine on it");
}

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
