<?php
/*
 * The Wine suite proper; tests/windows/run prepares the Wine prefix and
 * calls it. Registers the test services, runs every scenario through
 * talvo-driver.exe under Wine and, side by side, through the PHP module with
 * a simulated database of the same services, compares both with the
 * expected output, then takes the measurements.
 *
 * Usage: php -n suite.php WINE BUILD_DIR MODULE_SO
 * (WINEPREFIX and WINEDEBUG come from the environment.)
 */

[, $wine, $build, $module] = $argv;
['services' => $services, 'scenarios' => $scenarios] = require __DIR__ . '/scenarios.php';

$passed = 0;
$failed = 0;

/*
 * Runs the commands (key => [command, environment, lane]) all at once, except
 * that those of one lane run one after another. Returns per key: output,
 * standard error, exit code.
 */
function run_all(array $commands): array
{
    $results = [];
    $waiting = $commands;
    $running = [];
    while ($waiting || $running) {
        $busy = array_column($running, 'lane');
        foreach ($waiting as $key => $entry) {
            [$command, $env, $lane] = $entry + [1 => [], 2 => null];
            if ($lane !== null && in_array($lane, $busy, true)) {
                continue;
            }
            $busy[] = $lane;
            unset($waiting[$key]);
            $process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']],
                                 $pipes, null, $env + getenv());
            stream_set_blocking($pipes[1], false);
            stream_set_blocking($pipes[2], false);
            $running[$key] = ['process' => $process, 'pipes' => $pipes, 'out' => '', 'err' => '', 'lane' => $lane];
        }
        // A job ends with the end of its output. A Wine process that is the
        // first to start the SCM hands its pipes on to it, so a process gone
        // for a while ends its job as well.
        $streams = [];
        foreach ($running as $job) {
            foreach ([1, 2] as $fd) {
                if (!feof($job['pipes'][$fd])) {
                    $streams[] = $job['pipes'][$fd];
                }
            }
        }
        $none = null;
        if ($streams) {
            stream_select($streams, $none, $none, 0, 50000);
        }
        foreach ($running as $key => &$job) {
            $job['out'] .= stream_get_contents($job['pipes'][1]);
            $job['err'] .= stream_get_contents($job['pipes'][2]);
            $status = proc_get_status($job['process']);
            if (!$status['running'] && $status['exitcode'] >= 0 && !isset($job['exit'])) {
                $job['exit'] = [$status['exitcode'], microtime(true)];
            }
            $ended = feof($job['pipes'][1]) && feof($job['pipes'][2]);
            if (!$ended && !(isset($job['exit']) && microtime(true) - $job['exit'][1] > 2)) {
                continue;
            }
            fclose($job['pipes'][1]);
            fclose($job['pipes'][2]);
            $rc = proc_close($job['process']);
            $results[$key] = ['out' => $job['out'], 'err' => $job['err'], 'rc' => $job['exit'][0] ?? $rc];
            unset($running[$key]);
        }
        unset($job);
        if (!$streams) {
            usleep(50000);
        }
    }
    return $results;
}

function visible(string $text): string
{
    return str_replace("\r", '\r', $text);
}

function report(bool $ok, string $title, string $details = ''): void
{
    global $passed, $failed;
    $ok ? $passed++ : $failed++;
    echo $ok ? 'PASS' : 'FAIL', "  $title\n";
    if (!$ok && $details !== '') {
        echo preg_replace('/^/m', '      ', rtrim($details, "\n")), "\n";
    }
}

/* Fills an expected output's <error N> with the side's texts. */
function filled(string $expect, array $texts): string
{
    return preg_replace_callback('/<error (\d+)>/', fn ($m) => $texts[$m[1]] ?? "<no text for {$m[1]}>", $expect);
}


$php_module = [PHP_BINARY, '-n', '-d', "extension=$module"];
$wine_command = fn (string $program, string ...$arguments) => array_merge([$wine, "$build/$program"], $arguments);

// The system texts of both sides, for the error codes that the expected outputs name.
preg_match_all('/<error (\d+)>/', implode('', array_column($scenarios, 'expect')), $found);
$codes = array_values(array_unique($found[1]));
$database_dir = sys_get_temp_dir() . '/talvo-wine-suite-' . getmypid();
@mkdir($database_dir);
$texts_database = "$database_dir/texts.json";
// Each simulated text comes through the module, from a start refused with
// the code. No call fails with 0: its text is Windows' own, as the simulated
// SCM documents it.
$failing_codes = array_values(array_diff($codes, ['0']));
file_put_contents($texts_database, json_encode(['services' => array_map(
    fn ($code) => ['key' => "E$code", 'display' => "E$code", 'replies' => ['StartServiceA' => [['error' => (int)$code]]]],
    $failing_codes)]));
$texts_code = 'foreach (array_slice($argv, 1) as $code) { ob_start(); talvo_start_service("E$code", false);'
    . ' $texts[$code] = substr(ob_get_clean(), strlen("Cannot start the E$code service!\nThe System Returned:\n")); }'
    . ' echo json_encode($texts);';
$texts = run_all([
    'wine' => [$wine_command('talvo-test-service.exe', 'texts', ...$codes)],
    'simulated' => [array_merge($php_module, ['-r', $texts_code, '--'], $failing_codes),
                    ['TALVO_SCM_DATABASE' => $texts_database]],
]);
$wine_texts = [];
foreach (explode("\n", trim($texts['wine']['out'])) as $line) {
    [$code, $text] = explode("\t", $line, 2) + [1 => ''];
    $wine_texts[$code] = stripcslashes($text);
}
$simulated_texts = json_decode($texts['simulated']['out'], true);
if (is_array($simulated_texts) && in_array('0', $codes, true)) {
    $simulated_texts['0'] = "The operation completed successfully.\r\n";
}
if (!is_array($simulated_texts) || count($wine_texts) !== count($codes) || count($simulated_texts) !== count($codes)) {
    fwrite(STDERR, "suite: cannot read the system texts\n" . $texts['wine']['err'] . $texts['simulated']['err']);
    exit(1);
}

// The machine: register the test services under Wine, then start those that
// run from the outset; the same services make the simulated database.
$installs = [];
$starts = [];
$database = ['services' => []];
foreach ($services as $service) {
    ['key' => $key, 'display' => $display] = $service;
    $running = $service['running'] ?? false;
    if ($service['options'] !== null) {
        $options = preg_split('/ +/', $service['options'], -1, PREG_SPLIT_NO_EMPTY);
        $installs[$key] = [$wine_command('talvo-test-service.exe', 'install', $key, $display, ...$options)];
        if ($running) {
            $starts[$key] = [$wine_command('talvo-test-service.exe', 'start', $key)];
        }
    }
    $database['services'][] = ['key' => $key, 'display' => $display] + ($running ? ['state' => 4] : [])
        + $service['simulated'];
}
$machine_database = "$database_dir/machine.json";
file_put_contents($machine_database, json_encode($database, JSON_UNESCAPED_SLASHES | JSON_PRETTY_PRINT));
// Wine's SCM turns away a start while another is under way (error 1055),
// and loses services created at the same time: one thing after another.
foreach ([$installs, $starts] as $step) {
    foreach (run_all(array_map(fn ($entry) => $entry + [1 => [], 2 => 'setup'], $step)) as $key => $result) {
        if ($result['rc'] !== 0) {
            report(false, "register $key", $result['err']);
        }
    }
}

// The scenarios, each under Wine and through the module at once. Each has
// a service of its own, so they run side by side in time as well; only the
// starts under Wine wait for each other.
$calls = [];
foreach ($scenarios as $i => $scenario) {
    $lane = $scenario['call'][0] === 'talvo_start_service' ? 'start' : null;
    $calls["wine $i"] = [$wine_command('talvo-driver.exe', ...$scenario['call']), [], $lane];
    $calls["simulated $i"] = [array_merge($php_module, [__DIR__ . '/sim_call.php'], $scenario['call']),
                              ['TALVO_SCM_DATABASE' => $machine_database]];
}
$outputs = run_all($calls);
foreach ($scenarios as $i => $scenario) {
    $details = '';
    foreach (['wine' => $wine_texts, 'simulated' => $simulated_texts] as $side => $side_texts) {
        $result = $outputs["$side $i"];
        if (filled($scenario['expect'], $side_texts) !== $result['out']) {
            $details .= "$side: expected\n" . visible(filled($scenario['expect'], $side_texts))
                . "$side: got\n" . visible($result['out']) . visible($result['err'])
                . ($result['rc'] !== 0 ? "$side: exit code {$result['rc']}\n" : '');
        }
    }
    report($details === '', $scenario['title'], $details);
}

// The measurements, alone so that nothing else loads the SCM.
$bench = run_all([[$wine_command('talvo-bench.exe', 'Plug and Play Service', 'PlugPlay', '1000', '20')]])[0];
$figures = [];
foreach (explode("\n", trim($bench['out'])) as $line) {
    [$name, $value] = explode(' ', $line, 2) + [1 => null];
    $figures[$name] = $value;
}
if ($bench['rc'] !== 0 || !isset($figures['overhead_percent'])) {
    report(false, 'measurements', $bench['out'] . $bench['err']);
} else {
    echo "measure: 1000 state queries through the service routines, one process: {$figures['routine_ms_each']} ms each\n";
    echo "measure: 20 runs of sc query, each its own process: {$figures['sc_ms_each']} ms each"
        . " ({$figures['sc_to_routine_ratio']} times as long)\n";
    echo "measure: 1000 bare Win32 call sequences: {$figures['bare_ms_each']} ms each\n";
    report((float)$figures['overhead_percent'] <= 5.0,
           "state query overhead over the bare Win32 calls: {$figures['overhead_percent']} % (at most 5 %;"
           . " median of 50 alternating blocks, {$figures['overhead_of_totals_percent']} % on the totals)");
}

array_map('unlink', glob("$database_dir/*"));
rmdir($database_dir);
echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
