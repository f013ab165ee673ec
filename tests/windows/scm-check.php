<?php
/*
 * The scenarios against a real SCM: the release workflow's Windows job runs
 * this with php.exe and the builder's zip of php_talvo; the Wine suite runs
 * it under Wine's SCM with talvo-driver.exe in their place.
 *
 * With --build, takes the one zip of the wanted PHP from the builder's
 * artifacts (release-build.php), the DLL in it by its real name, installs it
 * as the README says (php_talvo.dll in an extension folder, extension=talvo)
 * and checks that the PHP under test is the one the zip is built for.
 * Registers the services of scenarios.php with "sc create", starts those
 * that run from the outset, runs every scenario of expected.json, compares
 * each with what expected.json holds (by its real-SCM rules, or exactly with
 * --exact), and deletes the services again on every path. Prints PASS, FAIL
 * or NOTE for each, expected and actual output side by side, and a last line
 * "N passed, N failed"; exits 1 on any failure.
 *
 * Usage:
 *   php scm-check.php --service-exe EXE [--service-path PATH] [--wine WINE] [--exact] [--show-all]
 *                     (--php PHP (--build ZIP_OR_FOLDER | --extension DLL) [--expect-php 8.4-ts-x64] | --driver EXE)
 *   php scm-check.php --php PHP --build ZIP_OR_FOLDER [--expect-php 8.4-ts-x64] --build-only
 * --service-exe is talvo-test-service.exe as this process runs it, and
 * --service-path the same file as the SCM sees it (under Wine its Z:\ path).
 * With --wine, every Windows program runs through it. --build-only stops
 * after the build is found, installed and loaded. --parallel N runs at most
 * N scenarios at once (under Wine, php.exe's CreateProcess fails now and then
 * with error 1359 beyond some 10 processes).
 */
require __DIR__ . '/lib.php';
require __DIR__ . '/release-build.php';

$options = getopt('', ['service-exe:', 'service-path:', 'wine:', 'exact', 'show-all',
                       'php:', 'extension:', 'build:', 'build-only', 'expect-php:', 'driver:', 'parallel:']);
$build_only = isset($options['build-only']);
$php_given = isset($options['php']) && (isset($options['extension']) xor isset($options['build']));
if (!($build_only ? $php_given && isset($options['build']) : isset($options['service-exe']) && ($php_given xor isset($options['driver'])))) {
    fwrite(STDERR, "usage: php scm-check.php --service-exe EXE [--service-path PATH] [--wine WINE] [--exact]"
        . " [--show-all] (--php PHP (--build ZIP_OR_FOLDER | --extension DLL) [--expect-php MINOR-TS-ARCH] | --driver EXE)\n"
        . "       php scm-check.php --php PHP --build ZIP_OR_FOLDER [--expect-php MINOR-TS-ARCH] --build-only\n");
    exit(2);
}
$exact = isset($options['exact']);
$show_all = isset($options['show-all']);
$service_exe = $options['service-exe'] ?? '';
$service_path = $options['service-path'] ?? $service_exe;
$windows = fn (string ...$command) => isset($options['wine']) ? array_merge([$options['wine']], $command) : $command;
$wanted = $options['expect-php'] ?? null;

['services' => $services] = require __DIR__ . '/scenarios.php';
$expected = json_decode((string)file_get_contents(__DIR__ . '/expected.json'), true);
if (!is_array($expected) || !isset($expected['scenarios'], $expected['texts'], $expected['real_scm'])) {
    fwrite(STDERR, "scm-check: cannot read expected.json\n");
    exit(1);
}

$passed = 0;
$failed = 0;
$finished = false;
function finish(): never
{
    global $passed, $failed, $finished;
    $finished = true;
    echo "$passed passed, $failed failed\n";
    exit($failed === 0 ? 0 : 1);
}

// The build: its DLL as users install it, in an extension folder of its own.
$load = [];
$build = null;
if (isset($options['build'])) {
    $found = find_build($options['build'], $wanted);
    if (isset($found['faults'])) {
        report(false, "the build of php_talvo in {$options['build']}", implode("\n", $found['faults']));
        finish();
    }
    $build = $found['build'];
    $load = install_build($found);
    report(true, basename($found['zip']) . " holds {$found['dll']}, installed as php_talvo.dll");
} elseif (isset($options['extension'])) {
    $load = ['-d', "extension={$options['extension']}"];
}
$call = isset($options['driver'])
    ? fn (array $arguments) => $windows($options['driver'], ...$arguments)
    : fn (array $arguments) => array_merge([$options['php'], '-n'], $load, [__DIR__ . '/call.php'], $arguments);

// The PHP and the DLL, before anything is registered. A DLL that does not
// load is a startup warning and no talvo, not a failed run.
if (isset($options['php'])) {
    $probe = run_one(array_merge([$options['php'], '-n'], $load, ['-r', PROBE_CODE]));
    $php = parse_probe($probe['out']);
    if ($php === null) {
        $faults = ['no probe line'];
    } elseif ($build !== null) {
        $faults = platform_faults($php, $build, $wanted);
    } else {
        $faults = $wanted !== null && $php['flavour'] !== $wanted ? ["this PHP is {$php['flavour']}, the job wants $wanted"] : [];
    }
    $clean = $probe['rc'] === 0 && $probe['err'] === '' && $php !== null && substr_count($probe['out'], "\n") === 1;
    $loaded = $php !== null && $php['talvo'] !== '-';
    $ok = $clean && $loaded && !$faults;
    $title = $php === null ? 'the PHP under test answers the probe'
        : "PHP {$php['version']} ({$php['flavour']}" . ($php['compiler'] !== '' ? ", {$php['compiler']}" : '')
          . ') loads talvo: ' . ($loaded ? "talvo {$php['talvo']}" : 'talvo not loaded');
    report($ok, $title, $ok ? '' : $probe['out'] . $probe['err'] . implode("\n", $faults));
    if (!$ok || $build_only) {
        finish();
    }
}

// The machine's own texts for the codes that expected.json names.
$codes = array_map('strval', array_keys($expected['texts']));
$result = run_one($windows($service_exe, 'texts', ...$codes));
$texts = [];
foreach (explode("\n", trim($result['out'])) as $line) {
    [$code, $text] = explode("\t", $line, 2) + [1 => ''];
    $texts[$code] = stripcslashes($text);
}
if ($result['rc'] !== 0 || array_keys($texts) != $codes) {
    report(false, 'the system texts of this machine', $result['out'] . $result['err']);
    finish();
}
if (!$exact) {
    // The simulated SCM words its texts as Windows does; shown, not judged.
    foreach ($expected['texts'] as $code => $text) {
        if ($texts[$code] !== $text) {
            report(null, "this machine words error $code otherwise than the simulated SCM",
                   side_by_side($text, $texts[$code], 'simulated SCM', 'this machine'));
        }
    }
}

// The services, one after another: Wine's SCM loses services created at the
// same time and refuses a start while another is under way. Only what this
// run created is ever ended or deleted.
$created = [];
$cleanup = function () use (&$created, $windows, $service_exe) {
    if (!$created) {
        return;
    }
    $left = [];
    $began = microtime(true);
    $ends = run_all(array_combine($created, array_map(fn ($key) => [$windows($service_exe, 'end', $key)], $created)));
    foreach ($created as $key) {
        $delete = run_one($windows('sc', 'delete', $key));
        if ($ends[$key]['rc'] !== 0 || $delete['rc'] !== 0) {
            $left[] = "$key: " . trim($ends[$key]['err'] . $delete['out'] . $delete['err']);
        }
    }
    // A deleted service goes once its last handle is closed.
    foreach ($created as $key) {
        while (run_one($windows('sc', 'query', $key))['rc'] === 0) {
            if (microtime(true) - $began > 10) {
                $left[] = "$key: still registered";
                break;
            }
            usleep(200000);
        }
    }
    $count = count($created);
    $created = [];
    report(!$left, sprintf('the %d services are ended and deleted (%.1f s)', $count, microtime(true) - $began),
           implode("\n", $left));
};
// A run that dies on the way still deletes its services, and says so.
register_shutdown_function(function () use ($cleanup) {
    global $finished;
    $cleanup();
    if (!$finished) {
        report(false, 'the run ended before all its scenarios were compared');
        finish();
    }
});

$ready = true;
$began = microtime(true);
foreach ($services as $service) {
    $command = '"' . $service_path . '" service ' . $service['key'] . ($service['options'] !== '' ? ' ' . $service['options'] : '');
    $result = run_one($windows('sc', 'create', $service['key'], 'binPath=', $command,
                               'DisplayName=', $service['display'], 'start=', 'demand'));
    if ($result['rc'] !== 0) {
        report(false, "sc create {$service['key']}", $result['out'] . $result['err'] . "exit code {$result['rc']}\n");
        $ready = false;
        break;
    }
    $created[] = $service['key'];
}
foreach ($ready ? $services : [] as $service) {
    if ($service['running'] ?? false) {
        $result = run_one($windows($service_exe, 'start', $service['key']));
        if ($result['rc'] !== 0) {
            report(false, "start {$service['key']}", $result['out'] . $result['err']);
            $ready = false;
        }
    }
}
if (!$ready) {
    $cleanup();
    finish();
}

printf("registering and starting the services took %.1f s\n", microtime(true) - $began);

// The scenarios side by side in time; the starts wait for each other.
$calls = [];
foreach ($expected['scenarios'] as $i => $scenario) {
    $calls[$i] = [$call($scenario['call']), [], $scenario['call'][0] === 'talvo_start_service' ? 'start' : null];
}
$began = microtime(true);
$outputs = run_all($calls, isset($options['parallel']) ? (int)$options['parallel'] : null);
$seconds = microtime(true) - $began;
foreach ($expected['scenarios'] as $i => $scenario) {
    $result = $outputs[$i];
    $rules = $exact ? [] : $scenario['real_scm'];
    $filled = preg_replace_callback('/<error (\d+)>/', fn ($m) => $texts[$m[1]] ?? "<no text for {$m[1]}>",
                                    $scenario['expect']);
    $ok = $result['rc'] === 0 && $result['err'] === '' && matches($scenario['expect'], $rules, $texts, $result['out']);
    $details = side_by_side($filled, $result['out'])
        . ($result['err'] !== '' ? "standard error:\n" . visible($result['err']) : '')
        . ($result['rc'] !== 0 ? "exit code {$result['rc']}\n" : '');
    $shown = $rules ? ' [real SCM: ' . implode(', ', $rules) . ']' : '';
    if (in_array('report only', $rules, true)) {
        report(null, "{$scenario['title']}$shown: " . ($ok ? 'as under Wine' : 'not as under Wine'), $details);
    } else {
        report($ok, $scenario['title'] . $shown, $ok && !$show_all ? '' : $details);
    }
}
printf("scenarios took %.1f s\n", $seconds);
$cleanup();
finish();
