<?php
/*
 * Memory per call of a name's way through the module, in php.exe on Windows
 * or under Wine: the names that PHP converts are allocated on the engine's
 * heap and freed by the module, so a module with another C runtime than the
 * engine's loses each (or, on Windows, corrupts the heap).
 *
 *   php.exe -d extension=talvo memory-check.php [CALLS [LIMIT]]
 *
 * For each name: rounds of CALLS calls by that name, interleaved with as many
 * baseline calls that convert no name (an argument the engine refuses
 * before the module sees it), after a warm-up round of each. The process's
 * resident size (from Wine's /proc, else the peak working set that
 * getrusage reports) is read around every round; the bytes per call are the
 * named rounds' growth less the baseline's, over their calls. Fails when
 * they exceed LIMIT (default 16). Ends with "N passed, N failed".
 */
$calls = (int)($argv[1] ?? 500);
$limit = (float)($argv[2] ?? 16);
$rounds = 3;

// Resident bytes: Linux's count for this process when Wine shows it (Z:),
// else what Windows gives PHP.
function resident(): int
{
    $status = @file_get_contents('Z:\\proc\\self\\status');
    if (is_string($status) && preg_match('/^VmRSS:\s+(\d+) kB/m', $status, $m)) {
        return (int)$m[1] * 1024;
    }
    return getrusage()['ru_maxrss'] * 1024;
}

$names = [
    '4,000-character name' => str_repeat('Talvo long name ', 250),
    '"Print Spooler"' => 'Print Spooler',
    'non-ASCII name' => "Syst\u{e8}me d'\u{e9}v\u{e9}nements COM+",
];
$by_name = function (string $name): void {
    talvo_service_status($name);
};
$baseline = function (string $name): void {
    try {
        talvo_service_status("$name\0");
    } catch (ValueError $e) {
    }
};
$round = function (callable $call, string $name) use ($calls): int {
    ob_start();
    $before = resident();
    for ($i = 0; $i < $calls; $i++) {
        $call($name);
    }
    $after = resident();
    ob_end_clean();
    return $after - $before;
};

$passed = $failed = 0;
foreach ($names as $title => $name) {
    $round($by_name, $name);
    $round($baseline, $name);
    $named = $base = 0;
    for ($r = 0; $r < $rounds; $r++) {
        $named += $round($by_name, $name);
        $base += $round($baseline, $name);
    }
    $per_call = ($named - $base) / ($rounds * $calls);
    $ok = $per_call <= $limit;
    $ok ? $passed++ : $failed++;
    printf("%s  %s: %.1f bytes per call (%d calls: %+d bytes; baseline %+d bytes; at most %g)\n",
        $ok ? 'PASS' : 'FAIL', $title, $per_call, $rounds * $calls, $named, $base, $limit);
}
echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
