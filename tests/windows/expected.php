<?php
/*
 * Writes or checks expected.json: what every scenario of scenarios.php
 * prints, taken from the PHP module on a simulated SCM whose database holds
 * the same services. System texts become <error N>, so that each SCM is held
 * to the code and not to its wording.
 *
 * Usage: php -n expected.php --write|--check MODULE_SO
 * --check exits 1 when expected.json is not what the simulator prints now,
 * and shows each scenario that differs side by side.
 */
require __DIR__ . '/lib.php';

[, $mode, $module] = $argv + [null, null, null];
if (!in_array($mode, ['--write', '--check'], true) || $module === null) {
    fwrite(STDERR, "usage: php -n expected.php --write|--check MODULE_SO\n");
    exit(2);
}
['services' => $services, 'scenarios' => $scenarios, 'texts' => $codes] = require __DIR__ . '/scenarios.php';
$path = __DIR__ . '/expected.json';

// How a real Windows SCM is compared where it may differ from Wine's; the
// scenarios name these.
$rules = [
    'texts' => 'Every <error N> is filled with the text that the machine itself gives for error N'
        . ' (FormatMessageA, through talvo-test-service.exe texts): the wording is the system\'s, and Wine\'s'
        . ' is not Windows\' ("Service does not exist." against "The specified service does not exist as an'
        . ' installed service."). What is held is the code and where its text stands. Applies everywhere.',
    'dots' => 'The dots after "is starting." or "is stopping." may be one test (two dots) more or fewer.'
        . ' The module tests the state about once a second; where a pending phase or the 12000 ms budget'
        . ' ends close to a test, the side it falls on depends on when the SCM starts the service\'s process'
        . ' and on the 15.6 ms steps of Windows\' tick count, which Wine does not share. Under Wine the'
        . ' suite counts them exactly.',
    'any text' => 'The text after the last "The System Returned:" may be any system text: no call on that'
        . ' path has failed, and the module prints the text for whatever code the thread holds; Wine leaves'
        . ' 0 there, Windows\' calls may leave another.',
    'report only' => 'Shown with what was expected, and counted neither way: Wine reports this stop control'
        . ' as sent while the service keeps running; what Windows\' ControlService answers when the handler'
        . ' returns ERROR_CALL_NOT_IMPLEMENTED the Win32 reference does not say. Under Wine it is compared.',
];

$scratch = sys_get_temp_dir() . '/talvo-expected-' . getmypid();
mkdir($scratch);
$php_module = [PHP_BINARY, '-n', '-d', "extension=$module"];

// The simulated texts come through the module, each from a start refused
// with the code. No call fails with 0: its text is Windows' own, as the
// simulated SCM documents it.
$failing = array_values(array_diff($codes, [0]));
file_put_contents("$scratch/texts.json", json_encode(['services' => array_map(
    fn ($code) => ['key' => "E$code", 'display' => "E$code", 'replies' => ['StartServiceA' => [['error' => $code]]]],
    $failing)]));
$texts_code = 'foreach (array_slice($argv, 1) as $code) { ob_start(); talvo_start_service("E$code", false);'
    . ' $texts[$code] = substr(ob_get_clean(), strlen("Cannot start the E$code service!\nThe System Returned:\n")); }'
    . ' echo json_encode($texts);';

$database = ['services' => []];
foreach ($services as $service) {
    $database['services'][] = ['key' => $service['key'], 'display' => $service['display']]
        + (($service['running'] ?? false) ? ['state' => 4] : []) + $service['simulated'];
}
file_put_contents("$scratch/machine.json", json_encode($database, JSON_UNESCAPED_SLASHES | JSON_PRETTY_PRINT));

$commands = ['texts' => [array_merge($php_module, ['-r', $texts_code, '--'], $failing),
                         ['TALVO_SCM_DATABASE' => "$scratch/texts.json"]]];
foreach ($scenarios as $i => $scenario) {
    $commands[$i] = [array_merge($php_module, [__DIR__ . '/call.php'], $scenario['call']),
                     ['TALVO_SCM_DATABASE' => "$scratch/machine.json"]];
}
$results = run_all($commands);
array_map('unlink', glob("$scratch/*"));
rmdir($scratch);

$texts = json_decode($results['texts']['out'], true);
if (!is_array($texts) || count($texts) !== count($failing)) {
    fwrite(STDERR, "expected.php: cannot read the simulated system texts\n" . $results['texts']['err']);
    exit(1);
}
if (in_array(0, $codes, true)) {
    $texts[0] = "The operation completed successfully.\r\n";
}
// Longest first, so that no text is taken for a part of another.
uksort($texts, fn ($a, $b) => strlen($texts[$b]) <=> strlen($texts[$a]));
$markers = [];
foreach ($texts as $code => $text) {
    $markers[$text] = "<error $code>";
}

$document = ['about' => 'What each scenario of tests/windows/scenarios.php prints, as the PHP module prints it on'
    . ' the simulated SCM. Written by tests/windows/expected.php --write; the Wine suite checks on every run that'
    . ' it is still what the simulator prints, and holds Wine\'s SCM to it; the release workflow\'s Windows job'
    . ' holds each DLL to it on a real SCM.',
    'real_scm' => $rules, 'texts' => [], 'scenarios' => []];
ksort($texts);
foreach ($texts as $code => $text) {
    $document['texts'][(string)$code] = $text;
}
$faults = [];
foreach ($scenarios as $i => $scenario) {
    $result = $results[$i];
    if ($result['rc'] !== 0 || $result['err'] !== '') {
        $faults[] = "{$scenario['title']}: exit code {$result['rc']}\n" . $result['err'];
    }
    foreach ($scenario['real_scm'] ?? [] as $rule) {
        if (!isset($rules[$rule])) {
            $faults[] = "{$scenario['title']}: no rule \"$rule\"";
        }
    }
    $document['scenarios'][] = ['title' => $scenario['title'], 'call' => $scenario['call'],
                                'expect' => strtr($result['out'], $markers), 'real_scm' => $scenario['real_scm'] ?? []];
}
if ($faults) {
    fwrite(STDERR, "expected.php: the simulated run failed\n" . implode("\n", $faults) . "\n");
    exit(1);
}
$json = json_encode($document, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE) . "\n";

if ($mode === '--write') {
    file_put_contents($path, $json);
    echo "wrote tests/windows/expected.json: ", count($document['scenarios']), " scenarios\n";
    exit(0);
}

// --check: name what differs, scenario by scenario.
$committed = json_decode((string)@file_get_contents($path), true);
if (!is_array($committed)) {
    echo "tests/windows/expected.json is missing or not JSON\n";
    exit(1);
}
if ($committed === $document) {
    exit(0);
}
$old = [];
foreach ($committed['scenarios'] ?? [] as $entry) {
    $old[$entry['title'] ?? ''] = $entry;
}
foreach ($document['scenarios'] as $entry) {
    $before = $old[$entry['title']] ?? null;
    unset($old[$entry['title']]);
    if ($before === null) {
        echo "not in expected.json: {$entry['title']}\n";
    } elseif ($before !== $entry) {
        echo "stale in expected.json: {$entry['title']}\n";
        if (($before['expect'] ?? null) !== $entry['expect']) {
            echo side_by_side((string)($before['expect'] ?? ''), $entry['expect'], 'expected.json', 'the simulated SCM');
        } else {
            echo "  its call or its real-SCM rules differ from scenarios.php\n";
        }
    }
}
foreach (array_keys($old) as $title) {
    echo "in expected.json, not in scenarios.php: $title\n";
}
foreach (['about', 'real_scm', 'texts'] as $part) {
    if (($committed[$part] ?? null) !== $document[$part]) {
        echo "expected.json's \"$part\" is not what expected.php writes\n";
    }
}
echo "(php -n tests/windows/expected.php --write modules/talvo.so rewrites it from the simulator; review the diff)\n";
exit(1);
