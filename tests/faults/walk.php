<?php
/*
 * A fault at every read and every write of the state file that a routine
 * makes (run by tests/faults/run), on both clocks: making the state, a start
 * that starts a dependency and waits (a routine that commits more than once),
 * a stop that waits, a status query and a scripted reply. shim.so (preloaded)
 * makes read N fail with EIO, give half its bytes or give nothing (once, or
 * from then on), or write N
 * fail with EIO or ENOSPC, put nothing, put half (the next one failing), fail
 * with EIO after it landed, or fail with its read back failing too.
 *
 * After each, a fresh engine takes the state up. It must be whole and of the
 * same machine (a fault never makes a machine anew, except the one that makes
 * it), and a routine that answered success must find every service as it is
 * without a fault: no commit it reported is lost. One that failed says why
 * with the system's text of 112, 1117, 1726 or 13.
 *
 * Cases run a few at a time: on the real clock a routine that waits sleeps.
 * Usage: php walk.php PHP_BINARY MODULE SHIM   Ends with "N passed, N failed".
 */
[, $php, $module, $shim] = $argv;
require __DIR__ . '/../suites/common.inc';

$dir = private_folder('walk');

/* The parts of the state file that a case is judged by; null when there is no whole state. */
function state_of(string $file): ?array
{
    $bytes = is_file($file) ? file_get_contents($file) : '';
    if (strlen($bytes) < 176 || substr($bytes, 0, 8) !== 'TALVOSCM') {
        return null;
    }
    $h = unpack('Pwhole/Pid/Pcreated/Pvms/Pchanges/Pcommitted/Psize', $bytes, 16);
    $records = unpack('P', $bytes, 104)[1];
    $count = unpack('V', $bytes, 112)[1];
    if ($h['whole'] !== 0x454C4F4857 || $h['size'] !== strlen($bytes) || $records + 64 * $count !== strlen($bytes)) {
        return null;
    }
    $statuses = [];
    for ($i = 0; $i < $count; $i++) {
        $statuses[] = bin2hex(substr($bytes, $records + 64 * $i, 40));
    }
    return ['id' => $h['id'], 'vms' => $h['vms'], 'statuses' => $statuses];
}

/* What a routine's answer is compared by: each service's state and replies
 * taken, and on the virtual clock the whole record and the clock. */
function outcome(?array $state, bool $virtual): string
{
    if ($state === null) {
        return 'none';
    }
    $parts = array_map(fn (string $s) => $virtual ? $s : substr($s, 0, 8) . substr($s, 48), $state['statuses']);
    return implode(' ', $parts) . ($virtual ? " clock {$state['vms']}" : '');
}

$services = fn (string $clock) => ['clock' => $clock, 'services' => [
    ['key' => 'Web', 'display' => 'Web', 'depends_on' => ['Dep'],
     'start' => ['pending_ms' => 100, 'wait_hint' => 100], 'stop' => ['pending_ms' => 100, 'wait_hint' => 100]],
    ['key' => 'Dep', 'display' => 'Dep', 'start' => ['pending_ms' => 50]],
    ['key' => 'Rep', 'display' => 'Rep', 'state' => 4, 'replies' => ['ControlService' => [['state' => 7]]]],
]];
// Each routine prints OK or FAILED; the state is prepared by the code before it.
$answer = fn (string $call) => "ob_start(); \$r = $call; \$said = ob_get_clean(); echo \$r === false ? \"FAILED \$said\" : \"OK\\n\";";
$routines = [
    'make' => [null, $answer('talvo_service_status("Web")')],
    'start' => ['talvo_key("Web");', $answer('talvo_start_service("Web")')],
    'stop' => ['talvo_start_service("Web", false);', $answer('talvo_stop_service("Web")')],
    'status' => ['talvo_start_service("Web", false);', $answer('talvo_service_status("Web")')],
    'reply' => ['talvo_key("Web");', $answer('talvo_service_status("Rep")')],
];
$write_modes = ['eio', 'enospc', 'zero', 'short', 'eio-put', 'eio-unread'];
$read_modes = ['eio', 'short', 'zero', 'short-on', 'zero-on'];
$texts = ['There is not enough space on the disk.', 'The request could not be performed because of an I/O device error.',
          'The remote procedure call failed.', 'The data is invalid.'];

/* Starts an engine on $folder's state with $env added; returns what engine() returns. */
function start_in(string $folder, string $code, array $env = []): array
{
    global $shim;
    file_put_contents("$folder/script.php", "<?php\n$code\n");
    if (($env['TALVO_SCM_TRACE'] ?? '') === 'trace') {
        $env['TALVO_SCM_TRACE'] = "$folder/trace";
    }
    $env = ['PATH' => getenv('PATH'), 'TALVO_SCM_DATABASE' => "$folder/database.json",
            'TALVO_SCM_STATE' => "$folder/state"] + $env;
    if (isset($env['TALVO_FAULT_MODE']) || isset($env['TALVO_FAULT_READ_MODE']) || isset($env['TALVO_FAULT_COUNT'])) {
        $env += ['LD_PRELOAD' => $shim, 'TALVO_FAULT_PATH' => "$folder/state"];
    }
    return engine(["$folder/script.php"], $env);
}

function run_in(string $folder, string $code, array $env = []): array
{
    return finish(start_in($folder, $code, $env));
}

$probe = 'echo talvo_key("Web") === "Web" ? "works\n" : "refused\n";';
$cases = [];
$plans = [];
foreach (['virtual', 'real'] as $clock) {
    foreach ($routines as $name => [$prepare, $code]) {
        $plan = "$dir/$clock-$name";
        mkdir($plan);
        file_put_contents("$plan/database.json", json_encode($services($clock)));
        if ($prepare !== null) {
            run_in($plan, $prepare);
        }
        $prepared = is_file("$plan/state") ? file_get_contents("$plan/state") : null;
        $before = outcome(state_of("$plan/state"), $clock === 'virtual');
        [$output] = run_in($plan, $code, ['TALVO_FAULT_COUNT' => "$plan/count"]);
        $counts = explode(' ', trim((string)@file_get_contents("$plan/count")));
        $writes = (int)$counts[0];
        $reads = (int)($counts[4] ?? 0);
        $after = state_of("$plan/state");
        check($output === "OK\n" && $after !== null && $writes + $reads > 0,
            "$clock clock, $name without a fault: $writes writes, $reads reads, " . trim($output));
        $plans["$clock $name"] = ['prepared' => $prepared, 'before' => $before,
            'after' => outcome($after, $clock === 'virtual'), 'id' => $prepared === null ? null : unpack('P', $prepared, 24)[1],
            'writes' => $writes, 'reads' => $reads, 'struck' => 0, 'wrong' => []];
        for ($n = 1; $n <= $writes; $n++) {
            foreach ($write_modes as $mode) {
                $cases[] = [$clock, $name, $code, "write $n $mode", ['TALVO_FAULT_AT' => (string)$n, 'TALVO_FAULT_MODE' => $mode]];
            }
        }
        for ($n = 1; $n <= $reads; $n++) {
            foreach ($read_modes as $mode) {
                $cases[] = [$clock, $name, $code, "read $n $mode", ['TALVO_FAULT_READ_AT' => (string)$n, 'TALVO_FAULT_READ_MODE' => $mode]];
            }
        }
    }
}

// A stop that sleeps three times while its Sleep's step cannot be written
// once (ENOSPC at write N), and one read fails with EIO (at read M), so that
// a later call forgets the machine and takes it up again: every step is
// written in the end, for the same machine. Two calls after it write what is
// still owed.
$owed = "$dir/virtual-owed";
mkdir($owed);
file_put_contents("$owed/database.json", json_encode(['clock' => 'virtual', 'services' => [
    ['key' => 'Web', 'display' => 'Web', 'state' => 4, 'stop' => ['pending_ms' => 3000, 'wait_hint' => 1000]]]]));
$owed_code = $answer('talvo_stop_service("Web")') . ' talvo_key("Web"); talvo_key("Web");';
run_in($owed, 'talvo_key("Web");');
$prepared = file_get_contents("$owed/state");
run_in($owed, $owed_code, ['TALVO_FAULT_COUNT' => "$owed/count", 'TALVO_SCM_TRACE' => "$owed/trace"]);
[$writes, , , , $reads] = array_map('intval', explode(' ', trim((string)@file_get_contents("$owed/count"))));
preg_match_all('/^Sleep (\d+)$/m', (string)@file_get_contents("$owed/trace"), $sleeps);
check(array_sum($sleeps[1]) === 3000 && state_of("$owed/state")['vms'] === 3000,
    'a stop that sleeps three times without a fault moves the clock by 3000 ms');
$plans['virtual owed'] = ['prepared' => $prepared, 'before' => '', 'after' => '', 'id' => unpack('P', $prepared, 24)[1],
    'writes' => $writes, 'reads' => $reads, 'struck' => 0, 'wrong' => []];
for ($n = 1; $n <= $writes; $n++) {
    for ($m = 1; $m <= $reads; $m++) {
        $cases[] = ['virtual', 'owed', $owed_code, "write $n enospc, read $m eio",
            ['TALVO_FAULT_AT' => (string)$n, 'TALVO_FAULT_MODE' => 'enospc', 'TALVO_FAULT_READ_AT' => (string)$m,
             'TALVO_FAULT_READ_MODE' => 'eio', 'TALVO_SCM_TRACE' => 'trace']];
    }
}

/* Judges a case once its engine ended. */
function judge(array $case, string $folder, string $output, string $errors): void
{
    global $plans, $probe, $texts;
    [$clock, $name, , $fault] = $case;
    $plan = &$plans["$clock $name"];
    $virtual = $clock === 'virtual';
    // Struck: the faulty engine made at least that many of that kind.
    $counts = explode(' ', trim((string)@file_get_contents("$folder/count")));
    [$kind, $n] = explode(' ', $fault);
    if ((int)($kind === 'write' ? $counts[0] : ($counts[4] ?? 0)) >= (int)$n) {
        $plan['struck']++;
    }
    if ($name === 'owed') {
        preg_match_all('/^Sleep (\d+)$/m', (string)@file_get_contents("$folder/trace"), $sleeps);
        [$taken] = run_in($folder, $probe);
        $found = state_of("$folder/state");
        // A step whose write may have been made, though it could not be read
        // back, is not written again: one may be missing then.
        $slept = array_sum($sleeps[1]);
        $allowed = str_contains($errors, '; the change may have been made') ? [$slept, $slept - 1000] : [$slept];
        if ($taken !== "works\n" || $found === null || $found['id'] !== $plan['id'] || !in_array($found['vms'], $allowed, true)) {
            $plan['kinds']['a clock step lost'] = ($plan['kinds']['a clock step lost'] ?? 0) + 1;
            $plan['wrong'][] = "$fault: the clock is at " . ($found['vms'] ?? 'none') . ' ms after sleeps of '
                . array_sum($sleeps[1]) . ' ms' . ($found !== null && $found['id'] !== $plan['id'] ? ', another machine' : '');
        }
        return;
    }
    [$taken] = run_in($folder, $probe);
    $found = state_of("$folder/state");
    $problems = [];
    if ($taken !== "works\n" || $found === null) {
        $problems[] = 'the state taken up is not whole: ' . trim($taken);
    } elseif ($plan['id'] !== null && $found['id'] !== $plan['id']) {
        $problems[] = 'the machine was made anew';
    }
    if ($output === "OK\n") {
        if ($found !== null && outcome($found, $virtual) !== $plan['after']) {
            $problems[] = 'answered success, and the state found is ' . outcome($found, $virtual) . ', not ' . $plan['after'];
        }
    } elseif (!str_starts_with($output, 'FAILED ') || str_contains($output, 'completed successfully')
              // A query whose own call fails says nothing.
              || ($output !== 'FAILED ' || $name !== 'reply') && array_filter($texts, fn ($t) => str_contains($output, $t)) === []) {
        $problems[] = 'answered ' . trim($output);
    } elseif ($name === 'reply' && $found !== null && outcome($found, $virtual) !== $plan['before']) {
        $problems[] = 'failed, and the reply was taken: ' . outcome($found, $virtual);
    }
    foreach ($problems as $problem) {
        $kind = str_starts_with($problem, 'answered success') ? 'a commit answered lost'
            : ($problem === 'the machine was made anew' ? 'a machine made anew' : 'other');
        $plan['kinds'][$kind] = ($plan['kinds'][$kind] ?? 0) + 1;
    }
    if ($problems) {
        $plan['wrong'][] = "$fault: " . implode('; ', $problems) . ($errors !== '' ? ' (' . trim($errors) . ')' : '');
    }
}

$started = microtime(true);
$running = [];
$next = 0;
while ($next < count($cases) || $running) {
    while ($next < count($cases) && count($running) < 8) {
        $case = $cases[$next];
        $folder = "$dir/case-$next";
        mkdir($folder);
        copy("$dir/{$case[0]}-{$case[1]}/database.json", "$folder/database.json");
        $prepared = $plans["$case[0] $case[1]"]['prepared'];
        if ($prepared !== null) {
            file_put_contents("$folder/state", $prepared);
        }
        $running[$next] = [$case, $folder, start_in($folder, $case[2], $case[4] + ['TALVO_FAULT_COUNT' => "$folder/count"])];
        $next++;
    }
    foreach ($running as $i => [$case, $folder, $engine]) {
        if (!proc_get_status($engine[0])['running']) {
            [$output, $errors] = finish($engine);
            judge($case, $folder, $output, $errors);
            array_map('unlink', glob("$folder/*"));
            rmdir($folder);
            unset($running[$i]);
        }
    }
    usleep(2000);
}

$routines['owed'] = null;
foreach (['virtual', 'real'] as $clock) {
    $total = $struck = $wrong = 0;
    $kinds = [];
    foreach ($routines as $name => $routine) {
        if (!isset($plans["$clock $name"])) {
            continue;
        }
        $plan = $plans["$clock $name"];
        $count = $name === 'owed' ? $plan['writes'] * $plan['reads']
            : $plan['writes'] * count($write_modes) + $plan['reads'] * count($read_modes);
        printf("%s clock, %s: %d writes, %d reads, %d cases, %d struck, %d wrong\n", $clock, $name, $plan['writes'],
            $plan['reads'], $count, $plan['struck'], count($plan['wrong']));
        foreach (array_slice($plan['wrong'], 0, 4) as $line) {
            echo "  $line\n";
        }
        $total += $count;
        $struck += $plan['struck'];
        $wrong += count($plan['wrong']);
        foreach ($plan['kinds'] ?? [] as $kind => $n) {
            $kinds[$kind] = ($kinds[$kind] ?? 0) + $n;
        }
    }
    printf("%s clock: %d cases, %d faults struck, %d violations%s\n", $clock, $total, $struck, $wrong,
        $kinds ? ' (' . implode(', ', array_map(fn ($k, $n) => "$n $k", array_keys($kinds), $kinds)) . ')' : '');
    check($wrong === 0, "$clock clock: after a fault at any read or write, every commit answered is kept and no machine is made anew");
}
printf("the walk took %.1f s\n", microtime(true) - $started);
foreach (array_keys($plans) as $plan) {
    $folder = $dir . '/' . str_replace(' ', '-', $plan);
    array_map('unlink', glob("$folder/*"));
    rmdir($folder);
}
echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
