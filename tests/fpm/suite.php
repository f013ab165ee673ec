<?php
/*
 * The machine, the burst and the checks of the FPM suite (run by tests/fpm/run).
 *
 *   suite.php prepare DIR SEED        writes DIR/machine.json and the plan of requests
 *   suite.php burst DIR MODE PORT PHP MODULE MASTER_PID
 *                                     sends the plan's rounds to the pool; after
 *                                     each round checks the machine from the CLI
 *   suite.php logs DIR MODE           once FPM has stopped: its logs and the
 *                                     workers' error log
 *
 * MODE is "env" (the workers name the machine) or "preload" (the master
 * does, before it forks them). Each step prints "PASS: [MODE] ..." or
 * "FAIL: [MODE] ..." lines; the run counts them.
 */
require __DIR__ . '/fastcgi.php';

/*
 * The machine, on the real clock: key => [display name, dependencies].
 * "Slow" starts in 20 ms, so that a start of "Application Service" (or of
 * "Web Front Service") lets go of the machine while it waits for it, and
 * other workers act meanwhile on the dependencies it has started already.
 * Nothing starts "Slow" directly: talvo_start_service would poll it for a
 * second. "Legacy" is disabled, so "Bridge" never starts, though its start
 * starts "Base" first. "Report" has scripted StartServiceA replies: unknown
 * error codes, one per reply, that its starts show in their answers.
 */
const SERVICES = [
    'Base' => ['Base Service', []],
    'Net' => ['Network Service', ['Base']],
    'Store' => ['Storage Service', ['Base']],
    'App' => ['Application Service', ['Net', 'Store', 'Slow']],
    'Web' => ['Web Front Service', ['App']],
    'Report' => ['Report Service', ['Store']],
    'Legacy' => ['Legacy Service', []],
    'Bridge' => ['Bridge Service', ['Base', 'Legacy']],
    'Slow' => ['Slow Service', []],
];
const STARTED = ['Base', 'Net', 'Store', 'App', 'Web', 'Report', 'Bridge'];
const STOPPED = ['Base', 'Slow', 'Net', 'Store', 'App', 'Web', 'Report'];
/* Small rounds, each checked: a start that lost a dependency while it
 * waited is seen before a later request mends the machine. */
const ROUNDS = 50;
const PER_ROUND = 100;
const IN_FLIGHT = 32;
const FIRST_TAG = 70001;

const TEXTS = [
    'An instance of the service is already running.' => 1056,
    'The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.' => 1058,
    'The dependency service or group failed to start.' => 1068,
    'A stop control has been sent to a service that other running services are dependent on.' => 1051,
    'The service cannot accept control messages at this time.' => 1061,
    'The service has not been started.' => 1062,
];

$mode = '';

function check(bool $ok, string $what, array $details = []): void
{
    global $mode;
    echo $ok ? 'PASS' : 'FAIL', ": [$mode] $what\n";
    if (!$ok) {
        foreach (array_slice($details, 0, 5) as $line) {
            echo "  $line\n";
        }
    }
}

function display(string $key): string
{
    return SERVICES[$key][0];
}

/* The plan: ROUNDS lists of [op, key], the same for the same seed. */
function plan(int $seed): array
{
    mt_srand($seed);
    $rounds = [];
    for ($r = 0; $r < ROUNDS; $r++) {
        $round = [];
        for ($i = 0; $i < PER_ROUND; $i++) {
            $pick = mt_rand(0, 9);
            if ($pick < 4) {
                $round[] = ['start', STARTED[mt_rand(0, count(STARTED) - 1)]];
            } elseif ($pick < 8) {
                $round[] = ['stop', STOPPED[mt_rand(0, count(STOPPED) - 1)]];
            } else {
                $keys = array_keys(SERVICES);
                $round[] = ['status', $keys[mt_rand(0, count($keys) - 1)]];
            }
        }
        $rounds[] = $round;
    }
    return $rounds;
}

/* As many scripted replies as "Report" is started, less some, so that the
 * model answers the last starts. */
function scripted_replies(array $rounds): int
{
    $starts = 0;
    foreach ($rounds as $round) {
        foreach ($round as [$op, $key]) {
            $starts += $op === 'start' && $key === 'Report';
        }
    }
    return max(1, $starts - 40);
}

function prepare(string $dir, int $seed): void
{
    $rounds = plan($seed);
    $replies = scripted_replies($rounds);
    $services = [];
    foreach (SERVICES as $key => [$display, $dependencies]) {
        $service = ['key' => $key, 'display' => $display] + ($dependencies ? ['depends_on' => $dependencies] : []);
        if ($key === 'Slow') {
            $service['start'] = ['pending_ms' => 20, 'wait_hint' => 1000];
        } elseif ($key === 'Legacy') {
            $service['start_type'] = 'disabled';
        } elseif ($key === 'Report') {
            for ($i = 0; $i < $replies; $i++) {
                $service['replies']['StartServiceA'][] = ['error' => FIRST_TAG + $i];
            }
        }
        $services[] = $service;
    }
    file_put_contents("$dir/machine.json", json_encode(['services' => $services], JSON_PRETTY_PRINT));
    file_put_contents("$dir/plan.json", json_encode(['seed' => $seed, 'replies' => $replies, 'rounds' => $rounds]));
}

/*
 * What an answer means: 'started', 'stopped', 'not running', 'state N',
 * 'error N', or null for an answer that is none of these.
 */
function outcome(string $op, string $key, array $answer): ?string
{
    $name = display($key);
    $result = $answer['result'] ?? null;
    $output = $answer['output'] ?? null;
    if ($op === 'status') {
        return is_array($result) && $output === '' ? 'state ' . $result['code'] : null;
    }
    if ($op === 'start' && $result === "The $name service was started successfully.\n" && $output === '') {
        return 'started';
    }
    if ($op === 'stop' && $result === "The $name service was stopped successfully.\n" && $output === '') {
        return 'stopped';
    }
    if ($op === 'stop' && $result === "The $name service is not running.\n" && $output === '') {
        return 'not running';
    }
    $failure = $op === 'start' ? "Cannot start the $name service!" : "\nCannot send stop control to the $name service!";
    if ($result !== false || !preg_match('/^' . preg_quote($failure, '/') . "\nThe System Returned:\n(.*)\r\n\$/", (string)$output, $m)) {
        return null;
    }
    if (preg_match('/^Unknown error (\d+)\.$/', $m[1], $code)) {
        return 'error ' . $code[1];
    }
    return isset(TEXTS[$m[1]]) ? 'error ' . TEXTS[$m[1]] : null;
}

/* Whether the machine's rules allow this outcome of this request. */
function allowed(string $op, string $key, string $outcome, int $replies): bool
{
    $has_dependencies = SERVICES[$key][1] !== [];
    if ($op === 'status') {
        return in_array($outcome, ['state 1', 'state 4'], true) || ($key === 'Slow' && $outcome === 'state 2');
    }
    if ($op === 'stop') {
        /* 1062: another worker stopped it between the query and the control. */
        return in_array($outcome, ['stopped', 'not running', 'error 1051', 'error 1062'], true)
            || ($key === 'Slow' && $outcome === 'error 1061');
    }
    if ($key === 'Bridge') {
        return $outcome === 'error 1068';
    }
    if (preg_match('/^error (\d+)$/', $outcome, $m) && (int)$m[1] >= FIRST_TAG) {
        return $key === 'Report' && (int)$m[1] < FIRST_TAG + $replies;
    }
    return in_array($outcome, ['started', 'error 1056'], true) || ($has_dependencies && $outcome === 'error 1068');
}

/* Each service's status as a CLI engine with the module sees it; asked
 * again while a start under way ends, which takes 20 ms. */
function cli_states(string $dir, string $php, string $module): array
{
    for ($try = 0; $try < 10; $try++) {
        $states = cli_states_once($dir, $php, $module);
        if (isset($states['error']) || !in_array(2, $states, true)) {
            break;
        }
        usleep(50000);
    }
    return $states;
}

function cli_states_once(string $dir, string $php, string $module): array
{
    $names = array_map('display', array_keys(SERVICES));
    $command = array_merge([$php, '-n', '-d', "extension=$module", __DIR__ . '/check.php'], $names);
    $env = ['TALVO_SCM_DATABASE' => "$dir/machine.json", 'TALVO_SCM_STATE' => "$dir/machine.state",
            'PATH' => getenv('PATH')];
    $process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']],
        $pipes, null, $env);
    $output = stream_get_contents($pipes[1]);
    $errors = stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    $status = proc_close($process);
    $answer = json_decode($output, true);
    if ($status !== 0 || $errors !== '' || !is_array($answer) || $answer['output'] !== '') {
        return ['error' => "the CLI check ended with $status: " . trim($output . $errors)];
    }
    $states = [];
    foreach (array_keys(SERVICES) as $key) {
        $states[$key] = $answer['states'][display($key)]['code'] ?? 0;
    }
    return $states;
}

/* What is wrong with the machine's states: each fault, one line. */
function inconsistencies(array $states): array
{
    $faults = [];
    foreach (SERVICES as $key => [, $dependencies]) {
        if (!in_array($states[$key], [1, 4], true)) {
            $faults[] = "$key is in state {$states[$key]}";
        }
        if ($states[$key] === 1) {
            continue;
        }
        foreach ($dependencies as $dependency) {
            if ($states[$dependency] !== 4) {
                $faults[] = "$key is in state {$states[$key]} while $dependency, which it depends on, is in state {$states[$dependency]}";
            }
        }
    }
    foreach (['Legacy', 'Bridge'] as $key) {
        if ($states[$key] !== 1) {
            $faults[] = "$key, which cannot start, is in state {$states[$key]}";
        }
    }
    return $faults;
}

/* The scripted replies taken so far, per service, from the state file:
 * StartServiceA, QueryServiceStatus, ControlService, OpenServiceA. */
function replies_taken(string $path): array
{
    $state = (string)@file_get_contents($path);
    if (strlen($state) < 128 || substr($state, 0, 8) !== 'TALVOSCM') {
        return [];
    }
    $head = unpack('Qrecords/Lcount/Lsize', $state, 104);
    $taken = [];
    foreach (array_keys(SERVICES) as $index => $key) {
        $taken[$key] = array_values(unpack('L4', $state, $head['records'] + $index * ($head['size'] + 24) + 24));
    }
    return $taken;
}

function burst(string $dir, int $port, string $php, string $module, int $master): void
{
    $plan = json_decode(file_get_contents("$dir/plan.json"), true);
    $replies = $plan['replies'];
    $script = "$dir/request.php";

    global $mode;
    $preload = json_decode((string)@file_get_contents("$dir/preload.json"), true);
    if ($mode === 'preload') {
        check(is_array($preload) && $preload['pid'] === $master && ($preload['status']['code'] ?? 0) === 1,
            'FPM\'s master took up the machine before it forked its workers (the preloaded script found ' .
            '"Base Service" stopped)', [json_encode($preload)]);
    }

    $bad_replies = $unexpected = $faults = [];
    $pids = [];
    $tags = [];
    $counts = [];
    $sent = 0;
    $seconds = 0.0;
    foreach ($plan['rounds'] as $r => $round) {
        $queries = array_map(fn ($request) => http_build_query(['op' => $request[0], 'service' => display($request[1])],
            '', '&', PHP_QUERY_RFC3986), $round);
        $began = microtime(true);
        $answers = fcgi_burst($port, $script, $queries, IN_FLIGHT, $began + 30);
        $seconds += microtime(true) - $began;
        $sent += count($queries);
        foreach ($round as $i => [$op, $key]) {
            $reply = $answers[$i] ?? ['error' => 'no reply'];
            $answer = isset($reply['body']) ? json_decode($reply['body'], true) : null;
            if (isset($reply['error']) || $reply['status'] !== 200 || $reply['stderr'] !== '' || !is_array($answer)) {
                $bad_replies[] = "round $r, $op $key: " . json_encode($reply);
                continue;
            }
            $pids[$answer['pid']] = true;
            $outcome = outcome($op, $key, $answer);
            if ($outcome === null || !allowed($op, $key, $outcome, $replies)) {
                $unexpected[] = "round $r, $op $key: " . json_encode($answer);
                continue;
            }
            $counts["$op $key: $outcome"] = ($counts["$op $key: $outcome"] ?? 0) + 1;
            if ($key === 'Report' && preg_match('/^error (\d+)$/', $outcome, $m) && (int)$m[1] >= FIRST_TAG) {
                $tags[(int)$m[1]] = ($tags[(int)$m[1]] ?? 0) + 1;
            }
        }
        $states = cli_states($dir, $php, $module);
        foreach (isset($states['error']) ? [$states['error']] : inconsistencies($states) as $fault) {
            $faults[] = "after round $r: $fault";
        }
    }
    printf("[%s] %d requests in %d rounds of %d, %d in flight, to a pool of 8 workers: %.2f s, %.0f requests per second\n",
        $mode, $sent, ROUNDS, PER_ROUND, IN_FLIGHT, $seconds, $sent / $seconds);
    ksort($counts);
    $summary = [];
    foreach ($counts as $what => $count) {
        [$request, $outcome] = explode(': ', preg_replace('/error 7\d{4}$/', 'scripted error', $what));
        $summary[$request][$outcome] = ($summary[$request][$outcome] ?? 0) + $count;
    }
    foreach ($summary as $request => $outcomes) {
        echo "  $request: ", implode(', ', array_map(fn ($o, $n) => "$o $n", array_keys($outcomes), $outcomes)), "\n";
    }

    check($bad_replies === [], "every one of the $sent requests was answered with HTTP 200, a JSON body and no stderr",
        $bad_replies);
    check($unexpected === [], 'every answer is one that the machine\'s rules allow for its request', $unexpected);
    preg_match('/^pm\.max_requests = (\d+)$/m', file_get_contents("$dir/php-fpm.conf"), $m);
    $max_requests = (int)$m[1];
    $forked = (int)ceil($sent / $max_requests);
    $by_master = isset($pids[$master]);
    check(!$by_master && count($pids) >= $forked, 'the requests were served by ' . count($pids) . ' workers, none ' .
        "the master: the first 8 and those forked in their place after $max_requests requests each");
    check($faults === [], 'after each round the CLI finds every state consistent: nothing runs while a service it ' .
        'depends on does not run, nothing is left pending, the disabled service and its dependent stay stopped', $faults);

    $twice = array_keys(array_filter($tags, fn ($n) => $n > 1));
    $never = array_diff(range(FIRST_TAG, FIRST_TAG + $replies - 1), array_keys($tags));
    $taken = replies_taken("$dir/machine.state");
    $expected = [];
    foreach (array_keys(SERVICES) as $key) {
        $expected[$key] = $key === 'Report' ? [$replies, 0, 0, 0] : [0, 0, 0, 0];
    }
    check($twice === [] && $never === [], "each of the $replies scripted StartServiceA replies was taken by exactly " .
        'one request', array_merge(array_map(fn ($t) => "$t taken {$tags[$t]} times", $twice),
        array_map(fn ($t) => "$t never taken", array_slice($never, 0, 5))));
    check($taken === $expected, 'the state file counts the scripted replies taken: all of them, once',
        [json_encode($taken)]);
    $next = fcgi_burst($port, $script, [http_build_query(['op' => 'start', 'service' => 'Report Service'],
        '', '&', PHP_QUERY_RFC3986)], 1, microtime(true) + 10)[0];
    $answer = json_decode($next['body'] ?? '', true);
    $outcome = is_array($answer) ? outcome('start', 'Report', $answer) : null;
    check(in_array($outcome, ['started', 'error 1056'], true),
        'the next start of "Report Service" finds the script used up, and the model answers', [json_encode($next)]);
}

/* FPM's log and the workers' error log, once FPM has stopped. */
function logs(string $dir): void
{
    $fpm_log = @file_get_contents("$dir/fpm.log") . @file_get_contents("$dir/fpm.out");
    $php_log = (string)@file_get_contents("$dir/php-errors.log");
    $talvo = preg_grep('/talvo:/', explode("\n", $fpm_log . $php_log));
    check($talvo === [], 'no line of FPM\'s log or the workers\' error log is a report of the module ("talvo: ...")', $talvo);
    check(trim($php_log) === '', 'the workers\' error log is empty', explode("\n", $php_log));
    $ended = preg_grep('/exited on signal|exited with code [1-9]|ERROR|ALERT/', explode("\n", $fpm_log));
    check($ended === [], 'every worker ended with code 0: none killed by a signal, no error in FPM\'s log', $ended);
}

[, $step] = $argv + [1 => ''];
if ($step === 'prepare') {
    prepare($argv[2], (int)$argv[3]);
} elseif ($step === 'burst') {
    $mode = $argv[3];
    burst($argv[2], (int)$argv[4], $argv[5], $argv[6], (int)$argv[7]);
} elseif ($step === 'logs') {
    $mode = $argv[3];
    logs($argv[2]);
} else {
    fwrite(STDERR, "usage: suite.php prepare|burst|logs ...\n");
    exit(2);
}
