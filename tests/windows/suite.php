<?php
/*
 * The Wine suite proper; tests/windows/run prepares the Wine prefix and
 * calls it. At once: checks that expected.json is still what the PHP module
 * prints on the simulated SCM, runs the tables of the real-SCM rules
 * (rules.php), of the builder's zips (builds.php) and of the names
 * outside ASCII (names.php, the job's names-check.php), and runs
 * scm-check.php, the release workflow's own Windows check, against Wine's
 * SCM with talvo-driver.exe in place of php.exe and the DLL, every output
 * compared exactly. Then takes the measurements.
 *
 * Usage: php -n suite.php WINE BUILD_DIR SERVICE_PATH MODULE_SO
 * (SERVICE_PATH: talvo-test-service.exe as Wine's SCM sees it; WINEPREFIX
 * and WINEDEBUG come from the environment.)
 */
require __DIR__ . '/lib.php';

[, $wine, $build, $service_path, $module] = $argv;
$passed = 0;
$failed = 0;

/* Counts a step and prints PASS or FAIL, with its details only when it failed. */
function report_step(bool $ok, string $title, string $details = ''): void
{
    global $passed, $failed;
    $ok ? $passed++ : $failed++;
    echo $ok ? 'PASS' : 'FAIL', "  $title\n";
    if (!$ok && $details !== '') {
        echo preg_replace('/^/m', '      ', rtrim($details, "\n")), "\n";
    }
}

$runs = run_all([
    'expected' => [[PHP_BINARY, '-n', __DIR__ . '/expected.php', '--check', $module]],
    'rules' => [[PHP_BINARY, '-n', __DIR__ . '/rules.php']],
    'builds' => [[PHP_BINARY, '-n', __DIR__ . '/builds.php']],
    'names' => [[PHP_BINARY, '-n', __DIR__ . '/names.php', $module]],
    'wine' => [[PHP_BINARY, '-n', __DIR__ . '/scm-check.php', '--wine', $wine, '--exact',
                '--service-exe', "$build/talvo-test-service.exe", '--service-path', $service_path,
                '--driver', "$build/talvo-driver.exe"]],
]);

report_step($runs['expected']['rc'] === 0, 'expected.json is what the module prints on the simulated SCM',
       $runs['expected']['out'] . $runs['expected']['err']);

$rules = $runs['rules'];
report_step($rules['rc'] === 0 && $rules['err'] === '',
       "the release job's real-SCM rules take and refuse what they should (rules.php: "
       . trim((string)strrchr("\n" . trim($rules['out']), "\n")) . ')', $rules['out'] . $rules['err']);

$builds = $runs['builds'];
report_step($builds['rc'] === 0 && $builds['err'] === '',
       "the release job finds the build in the builder's zips and checks the PHP against it (builds.php: "
       . trim((string)strrchr("\n" . trim($builds['out']), "\n")) . ')', $builds['out'] . $builds['err']);

$names = $runs['names'];
report_step($names['rc'] === 0 && $names['err'] === '',
       "the release job's names-check.php passes and fails what it should on the simulated SCM (names.php: "
       . trim((string)strrchr("\n" . trim($names['out']), "\n")) . ')', $names['out'] . $names['err']);

// The job's script under Wine: its lines as they are, its counts added in.
$wine_run = $runs['wine'];
$lines = explode("\n", rtrim($wine_run['out'], "\n"));
$last = array_pop($lines);
echo $lines ? implode("\n", $lines) . "\n" : '';
if (preg_match('/^(\d+) passed, (\d+) failed$/', (string)$last, $m)) {
    $passed += (int)$m[1];
    $failed += (int)$m[2];
}
if (!isset($m[0]) || $wine_run['rc'] !== ($m[2] === '0' ? 0 : 1) || $wine_run['err'] !== '') {
    report_step(false, 'scm-check.php under Wine', "$last\n" . $wine_run['err'] . "exit code {$wine_run['rc']}");
}

// The measurements, alone so that nothing else loads the SCM.
$bench = run_one([$wine, "$build/talvo-bench.exe", 'Plug and Play Service', 'PlugPlay', '1000', '20']);
$figures = [];
foreach (explode("\n", trim($bench['out'])) as $line) {
    [$name, $value] = explode(' ', $line, 2) + [1 => null];
    $figures[$name] = $value;
}
if ($bench['rc'] !== 0 || !isset($figures['overhead_percent'])) {
    report_step(false, 'measurements', $bench['out'] . $bench['err']);
} else {
    echo "measure: 1000 state queries through the service routines, one process: {$figures['routine_ms_each']} ms each\n";
    echo "measure: 20 runs of sc query, each its own process: {$figures['sc_ms_each']} ms each"
        . " ({$figures['sc_to_routine_ratio']} times as long)\n";
    echo "measure: 1000 bare Win32 call sequences: {$figures['bare_ms_each']} ms each\n";
    report_step((float)$figures['overhead_percent'] <= 5.0,
           "state query overhead over the bare Win32 calls: {$figures['overhead_percent']} % (at most 5 %;"
           . " median of 50 alternating blocks, {$figures['overhead_of_totals_percent']} % on the totals)");
}

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
