<?php
/*
 * A fault at every write of the shared machine's state file (run by
 * tests/faults/run). For each kind of operation, one engine makes it while
 * shim.so (preloaded) strikes at its write N, for every N: the write fails
 * with ENOSPC, with EIO, or puts half its bytes (and the next one fails), the
 * disk is full from that write on, it fails with EIO whether or not it put its
 * bytes and reading them back fails too (the commit's fate is unknown), or
 * the engine is killed with SIGKILL just before it, halfway through it or
 * just after it. Then a fresh engine takes up the state, and the state must
 * be whole and agree with what the call that wrote answered (its trace
 * line): the change there after a success, not there after a failure,
 * either when the engine was killed before the line or the fate is unknown.
 * A failure is 112 or 1117, or 1726 when the fate is unknown (and the next
 * call of that engine then finds what a fresh engine finds), the routine's
 * message gives its system text, no handle is refused, and standard error
 * has the one-line report once.
 *
 *
 * Then the same operations find the lock held by another process, at each
 * lock they take in turn, for longer than the 5 s an operation waits: that
 * call fails with 13 and the one-line report, and the engine keeps its
 * machine, its handles and every clock step it owes (the machine's clock
 * moves by the sum of the engine's sleeps).
 *
 * Last, a reader that another process's commit has left behind queries the
 * services of a start with dependencies, round and round, while that start
 * pauses after each of its writes in turn: it never waits for the lock, and
 * it never sees a state that was never committed (once it has seen one
 * service changed by the start, every later read shows it).
 *
 * And an engine that joins a machine pauses after each lock it lets go of,
 * while the file is emptied and another engine makes a machine there from
 * another database: once on the machine of its own database, it never says
 * that its machine was made from another text (it compares them with the
 * lock held).
 *
 * And a query paused after each of its readings of the file's header, while
 * the file is emptied and made afresh in place from a database of the same
 * layout in which its service runs: it never answers with that machine's
 * record as the record of the machine it began on; and while another engine
 * starts the service after its dependency on the virtual clock, in one commit:
 * the query never finds it running before its time.
 *
 * Usage: php suite.php PHP_BINARY MODULE SHIM   Ends with "N passed, N failed".
 */
[, $php, $module, $shim] = $argv;
require __DIR__ . '/../suites/common.inc';

$dir = private_folder('faults');
$state = "$dir/state";

/* Runs PHP code in an engine on the shared machine; `fault` adds the shim. */
function run_code(string $code, array $fault = []): array
{
    global $php, $module, $shim, $dir, $state;
    file_put_contents("$dir/script.php", "<?php\n$code\n");
    @unlink("$dir/trace");
    $env = ['PATH' => getenv('PATH'), 'TALVO_SCM_DATABASE' => "$dir/database.json",
            'TALVO_SCM_STATE' => $state, 'TALVO_SCM_TRACE' => "$dir/trace"];
    if ($fault) {
        $env += ['LD_PRELOAD' => $shim, 'TALVO_FAULT_PATH' => $state] + $fault;
    }
    $process = proc_open([$php, '-n', '-d', "extension=$module", "$dir/script.php"],
        [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir, $env);
    // An engine that hangs is stopped after 10 s and counts as a failure.
    $output = $errors = '';
    $deadline = microtime(true) + 10;
    stream_set_blocking($pipes[1], false);
    stream_set_blocking($pipes[2], false);
    while (!feof($pipes[1]) || !feof($pipes[2])) {
        $read = [$pipes[1], $pipes[2]];
        $none = null;
        if (microtime(true) > $deadline) {
            proc_terminate($process, 9);
            $errors .= "(hung: stopped after 10 s)\n";
            break;
        }
        if (stream_select($read, $none, $none, 0, 100000)) {
            foreach ($read as $pipe) {
                // Of an engine that runs wild, the first 64 KiB are enough.
                $got = (string)fread($pipe, 65536);
                if ($pipe === $pipes[1]) {
                    $output .= strlen($output) < 65536 ? $got : '';
                } else {
                    $errors .= strlen($errors) < 65536 ? $got : '';
                }
            }
        }
    }
    fclose($pipes[1]);
    fclose($pipes[2]);
    proc_close($process);
    $trace = is_file("$dir/trace") ? explode("\n", rtrim(file_get_contents("$dir/trace", false, null, 0, 1 << 20))) : [];
    return ['output' => $output, 'stderr' => $errors, 'trace' => $trace];
}

/*
 * The state file as the format describes it: null when there is none to
 * speak of (missing, empty, shorter than a header or without its marker:
 * the next operation makes it afresh), else whether it is whole, what is
 * wrong if not, and what a state is compared by.
 */
function read_state(): ?array
{
    global $state;
    $bytes = is_file($state) ? file_get_contents($state) : '';
    if (strlen($bytes) < 128 || substr($bytes, 0, 8) !== 'TALVOSCM') {
        return null;
    }
    $h = unpack('Vversion/Vheader/Pwhole/Pid/Pcreated/Pvms/Pchanges/Pcommitted/Psize/Pjournal/Pcapacity/'
        . 'Pdatabase/Pdatabase_size/Precords/Vcount/Vrecord_size', $bytes, 8);
    if ($h['whole'] !== 0x454C4F4857) {
        return null;
    }
    $problem = null;
    if ($h['size'] !== strlen($bytes) || $h['records'] + 64 * $h['count'] !== $h['size']) {
        $problem = 'sizes that do not fit';
    } elseif (unpack('P', $bytes, 128)[1] === $h['committed'] + 1 && whole_entry($bytes, $h['count'])) {
        $problem = 'a whole journal entry not applied';
    } else {
        for ($i = 0; $i < $h['count']; $i++) {
            $s = unpack('V', $bytes, $h['records'] + 64 * $i)[1];
            if ($s < 1 || $s > 7) {
                $problem = "service record $i holds state $s";
            }
        }
    }
    // Each record's status without its stamp, whose check is of the machine id.
    $statuses = '';
    for ($i = 0; $i < $h['count']; $i++) {
        $statuses .= substr($bytes, $h['records'] + 64 * $i, 40);
    }
    return ['problem' => $problem, 'vms' => $h['vms'], 'changes' => $h['changes'],
            'records' => bin2hex(substr($bytes, $h['records'])), 'statuses' => bin2hex($statuses)];
}

/* Whether the journal entry holds its checksum (FNV-1a over it, that field 0). */
function whole_entry(string $bytes, int $records): bool
{
    $count = unpack('V', $bytes, 128 + 16)[1];
    if ($count > $records) {
        return false;
    }
    $entry = substr($bytes, 128, 48 + 48 * $count);
    $stored = substr($entry, 8, 8);
    return strrev(hex2bin(hash('fnv1a64', substr_replace($entry, str_repeat("\0", 8), 8, 8)))) === $stored;
}

/* The state $bytes with a whole journal entry, not yet applied, that gives
 * record $index the state, check point, wait hint and transition $fields,
 * begun at the machine's present. */
function with_pending_record(string $bytes, int $index, array $fields): string
{
    $u64 = fn (int $at) => unpack('P', $bytes, $at)[1];
    $entry = pack('PPVVPPP', $u64(56) + 1, 0, 1, 0, $u64(40), $u64(48) + 1, 0)
        . pack('VV', $index, 0) . pack('VVVVP', ...$fields, ...[$u64(40)]) . str_repeat("\0", 16);
    $entry = substr_replace($entry, strrev(hex2bin(hash('fnv1a64', $entry))), 8, 8);
    return substr_replace($bytes, $entry, 128, strlen($entry));
}

/* What a state is compared by: the machine's clock, change count and records. */
function key_of(?array $s): string
{
    return $s === null ? 'none' : "clock {$s['vms']} changes {$s['changes']} records {$s['records']}";
}

$result = fn (string $call, string $ok) => "\$r = $call; echo \$r === false ? \"RESULT failed\\n\" : ($ok ? \"RESULT ok\\n\" : \"RESULT wrong\\n\");";
$running = ['key' => 'Svc', 'display' => 'Test Service', 'state' => 4];
$operations = [
    // The first call finds no state and makes it.
    'create' => [
        'services' => [$running],
        'prepare' => null,
        'code' => $result('talvo_service_status("Test Service")', '$r["code"] === 4'),
        'call' => '/^OpenSCManagerW /m',
    ],
    // The same with more records than one write of them takes.
    'create, its records in two writes' => [
        'services' => array_merge([$running],
            array_map(fn (int $i) => ['key' => "S$i", 'display' => "Service $i"], range(1, 4096))),
        'prepare' => null,
        'code' => $result('talvo_service_status("Test Service")', '$r["code"] === 4'),
        'call' => '/^OpenSCManagerW /m',
        // Its locks are those of the one before.
        'locks' => false,
    ],
    // The start of a service whose two dependencies start first; the
    // virtual clock moves on while they are pending. One commit.
    'start with dependencies' => [
        'services' => [['key' => 'Top', 'display' => 'Test Service', 'depends_on' => ['Mid']],
                       ['key' => 'Mid', 'display' => 'Mid', 'depends_on' => ['Low'], 'start' => ['pending_ms' => 500]],
                       ['key' => 'Low', 'display' => 'Low', 'start' => ['pending_ms' => 500]]],
        'prepare' => 'talvo_key("Test Service");',
        'code' => $result('talvo_start_service("Test Service", false)', 'true'),
        'call' => '/^StartServiceW /m',
    ],
    'stop' => [
        'services' => [$running],
        'prepare' => 'talvo_key("Test Service");',
        'code' => $result('talvo_stop_service("Test Service", false)', 'true'),
        'call' => '/^ControlService H\d+ control=1 /m',
    ],
    // The state query takes a scripted reply: "paused".
    'a scripted reply' => [
        'services' => [$running + ['replies' => ['ControlService' => [['state' => 7], ['state' => 6]]]]],
        'prepare' => 'talvo_key("Test Service");',
        'code' => $result('talvo_service_status("Test Service")', '$r["code"] === 7'),
        'call' => '/^ControlService H\d+ control=4 /m',
        // A failed interrogation leaves no state in the record: false, without a message.
        'says why' => false,
    ],
    // A stop that finds the service stop pending sleeps once, a step of the
    // machine's clock, and then finds it stopped.
    'a clock step' => [
        'services' => [$running + ['stop' => ['pending_ms' => 1000]]],
        'prepare' => 'talvo_key("Test Service");',
        'stop pending' => true,
        'code' => $result('talvo_stop_service("Test Service", false)', 'true'),
        // Sleep answers nothing: the query after it tells. It found the
        // service stopped only with the step written; it may fail when the
        // step is written, but not yet in place (a full disk).
        'call' => '/^QueryServiceStatus H\d+ -> [^\n]*\nSleep \d+\nQueryServiceStatus /m',
        'failed means' => 'either',
    ],
];
$modes = ['enospc', 'eio', 'short', 'full', 'eio-unread', 'eio-put-unread', 'kill-before', 'kill-half', 'kill-after'];
$texts = [112 => 'There is not enough space on the disk.',
          1117 => 'The request could not be performed because of an I/O device error.',
          1726 => 'The remote procedure call failed.'];
$errors = ['enospc' => [112], 'short' => [112], 'full' => [112], 'eio' => [1117],
           'eio-unread' => [1117, 1726], 'eio-put-unread' => [1117, 1726]];
$status_now = 'echo "NOW ", json_encode(talvo_service_status("Test Service")), "\n";';
$probe = 'echo talvo_key("Test Service") === false ? "refused\n" : "works\n";';

$points = $cases = 0;
foreach ($operations as $name => $operation) {
    file_put_contents("$dir/database.json", json_encode(['clock' => 'virtual', 'services' => $operation['services']]));
    @unlink($state);
    if ($operation['prepare'] !== null) {
        run_code($operation['prepare']);
        if (!empty($operation['stop pending'])) {
            // A stop under way since the clock's present: a journal entry,
            // which the next engine puts in place with the record's stamp.
            file_put_contents($state, with_pending_record(file_get_contents($state), 0, [3, 1, 0, 2]));
            run_code($operation['prepare']);
        }
    }
    $prepared = is_file($state) ? file_get_contents($state) : null;
    $before = read_state();
    $restore = function () use ($prepared, $state) {
        $prepared === null ? @unlink($state) : file_put_contents($state, $prepared);
    };

    // Without a fault: the writes it makes, and the state it leaves.
    $restore();
    @unlink("$dir/count");
    $reference = run_code($operation['code'], ['TALVO_FAULT_COUNT' => "$dir/count"]);
    [$writes, $locks] = array_map('intval', explode(' ', trim((string)@file_get_contents("$dir/count"))) + [0, 0]);
    $after = read_state();
    if (!str_contains($reference['output'], "RESULT ok\n") || $reference['stderr'] !== '' || $writes === 0
        || key_of($before) === key_of($after)) {
        check(false, "$name without a fault: $writes writes, " . trim($reference['output'] . $reference['stderr']));
        continue;
    }
    $points += $writes;

    $wrong = [];
    for ($n = 1; $n <= $writes; $n++) {
        foreach ($modes as $mode) {
            $cases++;
            $case = "write $n of $writes, $mode";
            $restore();
            // Once a commit's fate is unknown, the engine's next call finds the truth.
            $unread = str_ends_with($mode, 'unread') && !str_starts_with($name, 'create') && !isset($operation['says why']);
            $run = run_code($operation['code'] . ($unread ? "\n$status_now" : ''),
                ['TALVO_FAULT_AT' => (string)$n, 'TALVO_FAULT_MODE' => $mode]);
            preg_match('/^RESULT (\w+)$/m', $run['output'], $m);
            $routine = $m[1] ?? 'killed';
            $killed = str_starts_with($mode, 'kill');
            // What the call that wrote answered, from its line in the trace.
            $answer = 'killed';
            if (preg_match($operation['call'], implode("\n", $run['trace']) . "\n", $line, PREG_OFFSET_CAPTURE)) {
                $rest = substr(implode("\n", $run['trace']), $line[0][1] + strlen($line[0][0]));
                $answer = preg_match('/\A[^\n]*?-> (0 error=(112|1117|1726)|1|H\d+)(?=[ \n]|\z)/', $rest, $r)
                    ? ($r[1][0] === '0' ? (($r[2] ?? '') === '1726' ? 'unknown' : 'failed') : 'ok') : 'wrong';
            }
            $made = read_state();
            $taken_up = run_code($probe);
            $found = read_state();
            $problems = [];
            if ($unread && ($answer === 'unknown' || $routine === 'failed')) {
                $truth = run_code($status_now)['output'];
                preg_match('/^NOW .*$/m', $run['output'], $now);
                if (($now[0] ?? '') . "\n" !== $truth) {
                    $problems[] = 'its next call found ' . ($now[0] ?? 'nothing') . ', a fresh engine ' . trim($truth);
                }
            }
            if ($routine === 'wrong' || ($routine === 'killed') !== $killed || $answer === 'wrong'
                || ($answer === 'killed' && !$killed)) {
                $problems[] = "answered $answer ($routine): " . implode(' / ', $run['trace']) . ' ' . trim($run['output']);
            }
            if ($taken_up['output'] !== "works\n" || $taken_up['stderr'] !== '') {
                $problems[] = 'the next engine: ' . trim($taken_up['output'] . $taken_up['stderr']);
            }
            if ($found === null || $found['problem'] !== null) {
                $problems[] = 'the state taken up is not whole: ' . ($found['problem'] ?? 'none');
            }
            if (str_starts_with($name, 'create')) {
                // Made whole or not at all; the next engine makes the same machine.
                if ($answer === 'ok' && $made === null) {
                    $problems[] = 'answered ok, and no whole state was made';
                }
                if ($answer === 'failed' && $made !== null) {
                    $problems[] = 'answered failed, and a whole state was made';
                }
                if ($found !== null && $found['statuses'] !== $after['statuses']) {
                    $problems[] = 'the machine made afresh is not the database\'s';
                }
            } else {
                $key = key_of($found);
                $either = [key_of($before), key_of($after)];
                $expected = ['ok' => [key_of($after)], 'killed' => $either, 'unknown' => $either,
                             'failed' => ($operation['failed means'] ?? '') === 'either' ? $either : [key_of($before)]][$answer] ?? [];
                if (!in_array($key, $expected, true)) {
                    $problems[] = "answered $answer, and the state found is " .
                        ($key === key_of($before) ? 'the one before' : ($key === key_of($after) ? 'the one after' : $key));
                }
            }
            if (!$killed) {
                $reports = preg_match_all('/^talvo: service state .*: cannot be written: /m', $run['stderr']);
                $lines = substr_count($run['stderr'], "\n");
                $failing = $answer === 'failed' || $answer === 'unknown' || $routine === 'failed';
                if ($lines > 1 || $lines !== $reports || ($failing && $reports !== 1)
                    || ($answer === 'unknown' || !str_ends_with($mode, 'unread'))
                       && ($answer === 'unknown') !== str_contains($run['stderr'], '; the change may have been made')) {
                    $problems[] = 'standard error: ' . trim($run['stderr']);
                }
                if ($routine === 'failed') {
                    $codes = implode('|', $errors[$mode]);
                    $code = preg_match("/ -> 0 error=($codes)( |\$)/m", implode("\n", $run['trace']), $c) ? (int)$c[1] : 0;
                    if ($code === 0) {
                        $problems[] = "the trace shows no call failing with $codes";
                    } elseif (($operation['says why'] ?? true) && !str_contains($run['output'], $texts[$code])) {
                        $problems[] = 'the message does not say "' . $texts[$code] . '": ' . trim($run['output']);
                    }
                }
            }
            // A failed write leaves the process's handles valid.
            if (preg_grep('/ error=6( |$)/', $run['trace'])) {
                $problems[] = 'a handle was refused: ' . implode(' / ', preg_grep('/ error=6( |$)/', $run['trace']));
            }
            // A reply shown is a reply taken: no other engine gets it again.
            if (preg_grep('/^ControlService H\d+ control=4 -> 1 state=7 /', $run['trace']) && key_of($found) !== key_of($after)) {
                $problems[] = 'the scripted reply was shown and is not taken';
            }
            if ($problems) {
                $wrong[] = "$case: " . implode('; ', $problems);
            }
            $outcomes[$name][$answer] = ($outcomes[$name][$answer] ?? 0) + 1;
        }
    }
    $seen = implode(', ', array_map(fn ($a, $c) => "$c $a", array_keys($outcomes[$name]), $outcomes[$name]));
    printf("%s: %d writes x %d faults (%s), %d cases wrong\n", $name, $writes, count($modes), $seen, count($wrong));
    foreach (array_slice($wrong, 0, 6) as $line) {
        echo "  $line\n";
    }
    check($wrong === [], "$name: after a fault at any of its writes, the state is whole and agrees with the answer");
    if (!($operation['locks'] ?? true)) {
        continue;
    }

    $wrong = [];
    for ($n = 1; $n <= $locks; $n++) {
        $restore();
        $run = run_code($operation['code'], ['TALVO_FAULT_LOCK_AT' => (string)$n]);
        $found = read_state();
        $trace = implode("\n", $run['trace']);
        $problems = [];
        $refused = preg_match_all('/ -> 0 error=13$/m', $trace);
        if (!preg_match('/^RESULT (ok|failed)$/m', $run['output'], $m) || $refused > 1
            || ($m[1] === 'failed') !== ($refused === 1) || preg_match('/ error=6( |$)/m', $trace)) {
            $problems[] = 'answered ' . trim($run['output']) . ': ' . implode(' / ', $run['trace']);
        }
        // Said once; a call without a result of its own (GetTickCount, Sleep) may be the one.
        $line = "talvo: service state $state: stayed locked by another process for more than 5 s\n";
        if ($run['stderr'] !== $line && ($refused || $run['stderr'] !== '')) {
            $problems[] = 'standard error: ' . trim($run['stderr']);
        }
        $expected = ($m[1] ?? '') === 'ok' ? key_of($after) : key_of($before);
        if (key_of($found) !== $expected) {
            $problems[] = 'the state found is ' . key_of($found);
        }
        // Every sleep the engine made moved the machine's clock.
        preg_match_all('/^Sleep (\d+)$/m', $trace, $sleeps);
        if ($name !== 'start with dependencies' && $found !== null && $before !== null
            && $found['vms'] - $before['vms'] !== array_sum(array_map('intval', $sleeps[1]))) {
            $problems[] = "the clock moved by " . ($found['vms'] - $before['vms']) . ' ms for sleeps of '
                . array_sum(array_map('intval', $sleeps[1])) . ' ms';
        }
        if ($problems) {
            $wrong[] = "lock $n of $locks: " . implode('; ', $problems);
        }
    }
    printf("%s: %d locks, each held by another process for 5.5 s, %d cases wrong\n", $name, $locks, count($wrong));
    foreach (array_slice($wrong, 0, 6) as $line) {
        echo "  $line\n";
    }
    check($locks > 0 && $wrong === [], "$name: a lock held too long fails that call alone; the engine keeps its machine, handles and clock steps");
}
printf("%d write points, %d cases\n", $points, $cases);

// A reader beside a commit that pauses after each of its writes.
$chain = $operations['start with dependencies']['services'];
$chain[] = ['key' => 'Other', 'display' => 'Other', 'state' => 4];
file_put_contents("$dir/database.json", json_encode(['clock' => 'virtual', 'services' => $chain]));
file_put_contents("$dir/reader.php", '<?php
$dir = $argv[1];
talvo_key("Low");
touch("$dir/ready");
while (!file_exists("$dir/go")) { usleep(200); }
$seen = "";
while (!file_exists("$dir/done")) {
    foreach (["Low", "Mid", "Test Service"] as $name) {
        $seen .= (talvo_service_status($name)["code"] ?? 0) === 1 ? "-" : "+";
    }
}
echo $seen, "\n";
');
$wrong = [];
$writes = 0;
for ($n = 1; $writes === 0 || $n <= $writes; $n++) {
    foreach (['ready', 'go', 'done', 'count'] as $file) {
        @unlink("$dir/$file");
    }
    @unlink($state);
    run_code('talvo_key("Test Service");');
    $reader = proc_open([$php, '-n', '-d', "extension=$module", "$dir/reader.php", $dir],
        [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir,
        ['PATH' => getenv('PATH'), 'TALVO_SCM_DATABASE' => "$dir/database.json", 'TALVO_SCM_STATE' => $state]);
    for ($t = 0; $t < 10000 && !file_exists("$dir/ready"); $t++) {
        usleep(1000);
    }
    // Another process's commit: every record the reader holds is old.
    run_code('talvo_stop_service("Other", false);');
    touch("$dir/go");
    $run = run_code($operations['start with dependencies']['code'],
        ['TALVO_FAULT_AT' => (string)$n, 'TALVO_FAULT_MODE' => 'pause', 'TALVO_FAULT_COUNT' => "$dir/count"]);
    $writes = $writes ?: (int)@file_get_contents("$dir/count");
    touch("$dir/done");
    $seen = trim(stream_get_contents($pipes[1]));
    $errors = stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    proc_close($reader);
    // Unchanged, then changed: once one read shows the start, every later one does.
    if (!preg_match('/^-*\+*$/', $seen) || $errors !== '' || !str_contains($run['output'], "RESULT ok\n")) {
        $at = max(0, (int)(strcspn($seen, '+') / 3) * 3 - 12);
        $wrong[] = "paused after write $n of $writes: the reader saw ..." . preg_replace('/(.{3})/', '$1 ', substr($seen, $at, 60))
            . trim(" $errors " . $run['output']);
    }
    $rounds[$n] = strlen($seen) / 3;
}
printf("a reader beside a start that pauses after each of its %d writes: %s rounds; %d cases wrong\n", $writes,
    implode(', ', $rounds), count($wrong));
foreach (array_slice($wrong, 0, 6) as $line) {
    echo "  $line\n";
}
check($writes > 0 && $wrong === [], 'a reader never sees a state that was never committed');

/*
 * Runs $code in an engine paused after each of its unlocks in turn, while the
 * file is emptied and another engine makes a machine there from $remade.
 * Returns how many unlocks the engine makes, and per unlock N the paused
 * engine's output and standard error.
 */
function paused_at_each_unlock(string $code, string $remade): array
{
    global $php, $module, $shim, $dir, $state;
    $runs = [];
    $unlocks = 0;
    for ($n = 1; $n <= max(1, min($unlocks, 10)); $n++) {
        @unlink($state);
        @unlink("$dir/count");
        run_code('talvo_key("Test Service");');
        file_put_contents("$dir/paused.php", "<?php $code");
        $paused = proc_open([$php, '-n', '-d', "extension=$module", "$dir/paused.php"],
            [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir,
            ['PATH' => getenv('PATH'), 'TALVO_SCM_DATABASE' => "$dir/database.json", 'TALVO_SCM_STATE' => $state,
             'LD_PRELOAD' => $shim, 'TALVO_FAULT_PATH' => $state, 'TALVO_FAULT_UNLOCK_PAUSE_AT' => (string)$n,
             'TALVO_FAULT_COUNT' => "$dir/count"]);
        usleep(250000);
        file_put_contents($state, '');
        run_code('putenv("TALVO_SCM_DATABASE=' . $remade . '"); talvo_key("Test Service");');
        $errors = stream_get_contents($pipes[2]);
        $output = stream_get_contents($pipes[1]);
        fclose($pipes[1]);
        fclose($pipes[2]);
        proc_close($paused);
        $unlocks = $unlocks ?: (int)(explode(' ', trim((string)@file_get_contents("$dir/count")))[2] ?? 0);
        $runs[$n] = [$output, $errors];
    }
    return [$unlocks, $runs];
}

// The database comparison, and a reset between a lock and what follows it.
file_put_contents("$dir/database.json", json_encode(['clock' => 'virtual', 'services' => [$running]]));
file_put_contents("$dir/other.json", json_encode(['clock' => 'virtual', 'services' => [['display' => 'Other Service'] + $running]]));
// Its call finds the service on the machine of its own database, or fails on the other one.
[$unlocks, $runs] = paused_at_each_unlock(
    'ob_start(); $key = talvo_key("Test Service"); ob_end_clean(); echo $key === "Svc" ? "own\n" : "other\n";',
    "$dir/other.json");
$wrong = [];
$ended = [];
foreach ($runs as $n => [$machine, $errors]) {
    // On its own database's machine, a line that says otherwise is false.
    if (str_contains($machine, "own\n") && $errors !== '') {
        $wrong[] = "paused after letting go of lock $n: " . trim($errors);
    }
    $ended[trim($machine)] = ($ended[trim($machine)] ?? 0) + 1;
}
printf("an engine joining, paused after each of its %d unlocks while the machine is made afresh from another database "
    . "(it ended on %s): %d cases wrong\n", $unlocks,
    implode(', ', array_map(fn ($k, $v) => "$v its $k", array_keys($ended), $ended)), count($wrong));
foreach (array_slice($wrong, 0, 3) as $line) {
    echo "  $line\n";
}
check($unlocks > 0 && $wrong === [], 'no changed-database line for a machine that was made from the database');

// A stop paused after each of its unlocks while the file is emptied and made
// afresh in place, of another size: the stop's write trusts its connection's
// look at the name only while the file holds the machine it looked at.
file_put_contents("$dir/larger.json", json_encode(['clock' => 'virtual', 'services' => [$running,
    ['key' => 'More', 'display' => 'One more service']]]));
[$unlocks, $runs] = paused_at_each_unlock(
    'ob_start(); $r = talvo_stop_service("Test Service", false); ob_end_clean(); var_export($r !== false);',
    "$dir/larger.json");
$wrong = [];
foreach ($runs as $n => [$said, $errors]) {
    // The stop may fail on the machine made afresh (its handle is of the one
    // before), but no machine is refused.
    if (!in_array($said, ['true', 'false'], true) || str_contains($errors, 'malformed')) {
        $wrong[] = "paused after letting go of lock $n: " . trim($said . ' ' . $errors);
    }
}
printf("a stop paused after each of its %d unlocks while the file is emptied and made afresh in place: %d cases wrong\n",
    $unlocks, count($wrong));
foreach (array_slice($wrong, 0, 3) as $line) {
    echo "  $line\n";
}
check($unlocks > 0 && $wrong === [], 'a write finds the file made afresh in place after its connection looked at it');

/*
 * Runs a query of "Test Service" in an engine that joined the machine before
 * another process's commit (so that its copy of the record is old), paused
 * after each of its readings of the file's header in turn, while $meanwhile
 * runs. Returns how many readings the query makes, and per reading N (0: no
 * pause, and nothing meanwhile) what it answered: the state's code.
 */
function paused_at_each_header_read(callable $meanwhile): array
{
    global $php, $module, $shim, $dir, $state;
    file_put_contents("$dir/query.php", '<?php
$dir = $argv[1];
talvo_key("Test Service");
touch("$dir/joined");
while (!file_exists("$dir/query")) { usleep(200); }
ob_start();
$status = talvo_service_status("Test Service");
ob_end_clean();
echo is_array($status) ? $status["code"] : var_export($status, true), "\n";
');
    $answers = [];
    $reads = 0;
    for ($n = 0; $n <= $reads; $n++) {
        foreach (['joined', 'query', 'count'] as $file) {
            @unlink("$dir/$file");
        }
        @unlink($state);
        run_code('talvo_key("Test Service");');
        $query = proc_open([$php, '-n', '-d', "extension=$module", "$dir/query.php", $dir],
            [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir,
            ['PATH' => getenv('PATH'), 'TALVO_SCM_DATABASE' => "$dir/database.json", 'TALVO_SCM_STATE' => $state,
             'LD_PRELOAD' => $shim, 'TALVO_FAULT_PATH' => $state, 'TALVO_FAULT_READ_PAUSE_AT' => (string)$n,
             'TALVO_FAULT_COUNT' => "$dir/count"]);
        for ($t = 0; $t < 10000 && !file_exists("$dir/joined"); $t++) {
            usleep(1000);
        }
        run_code('talvo_stop_service("Other", false);');
        touch("$dir/query");
        if ($n > 0) {
            usleep(250000);
            $meanwhile();
        }
        $answers[$n] = trim(stream_get_contents($pipes[1]));
        fclose($pipes[1]);
        fclose($pipes[2]);
        proc_close($query);
        // The first run counts the readings.
        $reads = $reads ?: (int)(explode(' ', trim((string)@file_get_contents("$dir/count")))[3] ?? 0);
    }
    return [$reads, $answers];
}

/* Prints the answers of paused_at_each_header_read() and checks that each is allowed. */
function check_paused_answers(string $what, int $reads, array $answers, array $allowed, string $promise): void
{
    $wrong = [];
    $counted = [];
    foreach ($answers as $n => $said) {
        $counted[$said] = ($counted[$said] ?? 0) + 1;
        if (!in_array($said, $n === 0 ? ['1'] : $allowed, true)) {
            $wrong[] = "paused after reading the header $n times: the query said " . ($said === '' ? 'nothing' : $said);
        }
    }
    printf("a query paused after each of its %d readings of the header while %s (answers: %s): %d cases wrong\n",
        $reads, $what, implode(', ', array_map(fn ($k, $v) => "$v times $k", array_keys($counted), $counted)),
        count($wrong));
    foreach (array_slice($wrong, 0, 3) as $line) {
        echo "  $line\n";
    }
    check($reads > 0 && $wrong === [], $promise);
}

// Meanwhile the file is emptied and made afresh in place from a database of
// the same layout in which the service runs: the query answers as the machine
// it began on stood (stopped), or fails, but never with the other machine's
// record as its own.
$stopped = ['key' => 'Svc', 'display' => 'Test Service', 'state' => 1];
$other = ['key' => 'Other', 'display' => 'Other', 'state' => 4];
file_put_contents("$dir/database.json", json_encode(['clock' => 'virtual', 'services' => [$stopped, $other]]));
file_put_contents("$dir/runs.json", json_encode(['clock' => 'virtual', 'services' => [['state' => 4] + $stopped, $other]]));
[$reads, $answers] = paused_at_each_header_read(function () use ($dir, $state) {
    file_put_contents($state, '');
    run_code('putenv("TALVO_SCM_DATABASE=' . "$dir/runs.json" . '"); talvo_key("Test Service");');
});
check_paused_answers('the file is made afresh from another database', $reads, $answers, ['1', 'false'],
    "a query never answers with another machine's record as its own");

// Meanwhile another engine starts the service, which waits for its
// dependency on the virtual clock first: one commit, whose clock is later than
// the one the query read. The query finds the service stopped or start
// pending, never running: its record is taken with the clock of the commit
// that wrote it.
file_put_contents("$dir/database.json", json_encode(['clock' => 'virtual', 'services' => [
    $stopped + ['depends_on' => ['Dep'], 'start' => ['pending_ms' => 1000]],
    ['key' => 'Dep', 'display' => 'Dep', 'start' => ['pending_ms' => 500]], $other]]));
[$reads, $answers] = paused_at_each_header_read(function () {
    run_code('talvo_start_service("Test Service", false);');
});
check_paused_answers('another engine starts the service, its dependency first', $reads, $answers, ['1', '2'],
    'a query takes a record with the clock of the commit that wrote it');

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
