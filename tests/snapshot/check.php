<?php
/*
 * Checks a snapshot of the suite's fixture machine (tests/snapshot/run):
 * exactly the expected warnings, each fixture service as registered (the
 * measured timings within 250 ms), the one left out listed in "about", the
 * services sorted by key. Prints PASS or FAIL for each check and ends with
 * "N passed, N failed".
 *
 * Usage: php check.php DATABASE STDERR VERSION
 */
[, $database_file, $stderr_file, $version] = $argv;
$passed = 0;
$failed = 0;
function check(bool $ok, string $title, string $detail = ''): void
{
    global $passed, $failed;
    echo $ok ? "PASS: $title\n" : "FAIL: $title\n" . ($detail === '' ? '' : preg_replace('/^/m', '  ', rtrim($detail)) . "\n");
    $ok ? $passed++ : $failed++;
}

$text = file_get_contents($database_file);
$database = json_decode($text, true);
check(is_array($database), 'the snapshot is JSON', (string)$text);
if (!is_array($database)) {
    echo "$passed passed, $failed failed\n";
    exit(1);
}
$services = [];
foreach ($database['services'] as $service) {
    $services[$service['key']] = $service;
}

$expected_warnings = [
    'talvo-snapshot: note: QueryServiceConfigW names no dependencies where the registry holds some (as Wine\'s does); they are read from each service\'s DependOnService and DependOnGroup',
    'talvo-snapshot: warning: "TalvoSnapEmpty": left out: its display name is empty',
    'talvo-snapshot: warning: "winehid": left out: interrogated, it answers error 1061 and a record that holds no service state',
    'talvo-snapshot: warning: "TalvoSnapGroup": its dependency on "TalvoSnapMissing" is left out: no such service',
    'talvo-snapshot: warning: "TalvoSnapGroup": its dependency on the group "TalvoGroup" is left out: the simulator has no groups',
    'talvo-snapshot: warning: "TalvoSnapCycleB": its dependency on "TalvoSnapCycleA" is left out: it closes a cycle',
];
$lines = explode("\n", rtrim(str_replace("\r", '', file_get_contents($stderr_file)), "\n"));
$summary = array_pop($lines);
check($lines === $expected_warnings, 'exactly the expected warnings, in order',
    "got:\n" . implode("\n", $lines) . "\nexpected:\n" . implode("\n", $expected_warnings));
$count = count($services);
check((bool)preg_match('/^talvo-snapshot: ' . $count . ' services written to "[^"]+" \(' . strlen($text)
    . ' bytes\), 2 left out, 5 warnings; as an administrator, \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/', $summary),
    'the summary line counts what was written', $summary);

// What CreateServiceW registered, as the database must say it; a timing
// given as [expected] is compared within 250 ms.
$fixture = [
    'TalvoSnapBase' => ['display' => 'Talvo Snapshot Base', 'state' => 1,
        'start' => ['pending_ms' => [600], 'step_ms' => [200], 'wait_hint' => 3000, 'then' => 4],
        'stop' => ['pending_ms' => [400], 'step_ms' => [0], 'wait_hint' => 2000, 'then' => 1]],
    'TalvoSnapRun' => ['display' => 'Talvo Snapshot Running', 'state' => 4, 'start_type' => 'auto',
        'start' => ['pending_ms' => [300], 'step_ms' => [0], 'wait_hint' => 2500, 'then' => 4],
        'stop' => ['pending_ms' => [700], 'step_ms' => [250], 'wait_hint' => 4000, 'then' => 1]],
    'TalvoSnapWeb' => ['display' => 'Service de données', 'state' => 1, 'depends_on' => ['TalvoSnapBase', 'MountMgr']],
    'TalvoSnapOff' => ['display' => 'Usługa wyłączona', 'state' => 1, 'start_type' => 'disabled'],
    'TalvoSnapÉté' => ['display' => 'テストサービス', 'state' => 1],
    'TalvoSnapGroup' => ['display' => 'Talvo Snapshot Group', 'state' => 1],
    'TalvoSnapCycleA' => ['display' => 'Talvo Snapshot Cycle A', 'state' => 1, 'depends_on' => ['TalvoSnapCycleB']],
    'TalvoSnapCycleB' => ['display' => 'Talvo Snapshot Cycle B', 'state' => 1],
    'TalvoSnapSteady' => ['display' => 'Talvo "Snapshot" Steady\\Still', 'state' => 4, 'accepts_stop' => false],
];
/* $got as $want says, timings within 250 ms; "" when it is, else why not. */
function differs(array $want, array $got, string $at = ''): string
{
    $why = '';
    foreach (array_unique(array_merge(array_keys($want), array_keys($got))) as $field) {
        if ($field === 'key') {
            continue;
        }
        $w = $want[$field] ?? null;
        $g = $got[$field] ?? null;
        if (is_array($w) && array_is_list($w) && count($w) === 1 && is_int($w[0])) {
            if (!is_int($g) || abs($g - $w[0]) > 250) {
                $why .= "$at$field: " . json_encode($g) . ", not within 250 ms of {$w[0]}\n";
            }
        } elseif (is_array($w) && !array_is_list($w) && is_array($g)) {
            $why .= differs($w, $g, "$at$field.");
        } elseif ($w !== $g) {
            $why .= "$at$field: " . json_encode($g, JSON_UNESCAPED_UNICODE) . ', not ' . json_encode($w, JSON_UNESCAPED_UNICODE) . "\n";
        }
    }
    return $why;
}
foreach ($fixture as $key => $want) {
    $why = isset($services[$key]) ? differs($want, $services[$key]) : "missing\n";
    check($why === '', "$key as registered", $why . json_encode($services[$key] ?? null, JSON_UNESCAPED_UNICODE));
}
check(!isset($services['TalvoSnapEmpty']) && in_array(['key' => 'TalvoSnapEmpty', 'why' => 'its display name is empty'],
    $database['about']['left_out'] ?? [], true), 'the service without a display name is left out, and "about" says so',
    json_encode($database['about'] ?? null));
check(($database['about']['version'] ?? null) === $version && ($database['caller'] ?? null) === 'administrator',
    "\"about\" names the tool's version $version; the caller is an administrator", json_encode($database['about'] ?? null));
$keys = array_keys($services);
$sorted = $keys;
usort($sorted, fn ($a, $b) => strcmp(strtolower($a), strtolower($b)) ?: strcmp($a, $b));
check($keys === $sorted, 'the services are sorted by key, ASCII case ignored', implode(' ', $keys));
echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
