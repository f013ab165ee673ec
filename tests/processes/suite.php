<?php
/*
 * One simulated machine for many processes (run by tests/processes/run).
 *
 * 1. Four engines at once, 300 state queries each, on a service whose 1,200
 *    scripted ControlService replies carry the check points 1 to 1,200: each
 *    check point must show up in the traces exactly once, and the next query
 *    must find the script used up.
 * 2. An engine that walks a chain of dependent services round and round is
 *    killed with SIGKILL at a random moment, again and again; the next engine
 *    must find the chain whole, where the killed one left it or one step on.
 * 3. On the real clock, one engine starts a service whose two dependencies
 *    take 30 and 60 ms to start, round and round, while another stops the
 *    first whenever it can, also while the start waits for the second: no
 *    start may succeed on a stopped dependency. Then the
 *    state file is deleted 20 times while the first goes on: its last start
 *    must be on the machine the name names. Last, the file is renamed aside
 *    while a start waits for a dependency: the start must not write into it;
 *    and a stop waiting out a pending stop must see the service started
 *    again meanwhile.
 * 4. 64 engines join a machine of 100,000 services at once: none may fail
 *    (none waits 5 s for a lock held while others read the database).
 *
 * Usage: php suite.php PHP_BINARY MODULE   Ends with "N passed, N failed".
 */
[, $php, $module] = $argv;
require __DIR__ . '/../suites/common.inc';

$dir = private_folder('processes');

/* Starts an engine on worker.php. */
function worker(array $arguments, array $env): array
{
    return engine(array_merge([__DIR__ . '/worker.php'], $arguments), $env + ['PATH' => getenv('PATH')]);
}

// 1. Four engines, 300 state queries each, 1,200 scripted replies.
$engines = 4;
$queries = 300;
$replies = [];
for ($i = 1; $i <= $engines * $queries; $i++) {
    $replies[] = ['state' => 4, 'check_point' => $i];
}
file_put_contents("$dir/counted.json", json_encode(['clock' => 'virtual', 'services' => [
    ['key' => 'Counted', 'display' => 'Counted Service', 'state' => 4,
     'replies' => ['ControlService' => $replies]]]]));
$env = ['TALVO_SCM_DATABASE' => "$dir/counted.json", 'TALVO_SCM_STATE' => "$dir/counted.state"];
$running = [];
for ($e = 0; $e < $engines; $e++) {
    $running[] = worker(['queries', $dir, (string)$queries], $env + ['TALVO_SCM_TRACE' => "$dir/trace.$e"]);
}
// All four wait at the line until every one is up.
$deadline = microtime(true) + 30;
while (count(glob("$dir/ready.*")) < $engines && microtime(true) < $deadline) {
    usleep(1000);
}
touch("$dir/go");
$spans = [];
$wrong = 0;
foreach ($running as $e => $engine) {
    [$output, $errors, $status] = finish($engine);
    $span = json_decode($output, true);
    if ($status !== 0 || !is_array($span) || $errors !== '') {
        echo "engine $e ended with $status: $output$errors";
        $wrong++;
        continue;
    }
    $spans[] = $span;
    $wrong += $span['wrong'];
}
$seen = [];
foreach (glob("$dir/trace.*") as $trace) {
    foreach (file($trace, FILE_IGNORE_NEW_LINES) as $line) {
        if (preg_match('/^ControlService H\d+ control=4 -> 1 state=4 check_point=(\d+) /', $line, $m)) {
            $seen[(int)$m[1]] = ($seen[(int)$m[1]] ?? 0) + 1;
        }
    }
}
$twice = count(array_filter($seen, fn ($n) => $n > 1));
$never = 0;
for ($i = 1; $i <= $engines * $queries; $i++) {
    $never += !isset($seen[$i]);
}
$began = $spans ? max(array_column($spans, 'began')) : 0;
$ended = $spans ? min(array_column($spans, 'ended')) : 0;
$took = $spans ? (max(array_column($spans, 'ended')) - min(array_column($spans, 'began'))) / 1e6 : 0;
printf("%d engines x %d state queries in %.1f ms (all four at work together for %.1f ms): " .
    "%d replies taken, %d taken twice, %d never\n", $engines, $queries, $took, max(0, $ended - $began) / 1e6,
    array_sum($seen), $twice, $never);
check($wrong === 0 && count($spans) === $engines, 'every query of every engine answered "running"');
check($twice === 0 && $never === 0 && array_sum($seen) === $engines * $queries,
    'each of the 1,200 scripted replies was taken exactly once');
check($began < $ended, 'the four engines were at work at the same time');
[$output, $errors] = finish(worker(['queries', $dir, '1'], $env + ['TALVO_SCM_TRACE' => "$dir/after"]));
check((bool)preg_match('/control=4 -> 1 state=4 check_point=0 /', (string)@file_get_contents("$dir/after")),
    'the next query finds the script used up and the model answers');

// 2. SIGKILL in the middle of a walk round a chain of dependent services.
$links = 12;
$services = [['key' => 'Top', 'display' => 'Top', 'state' => 4, 'depends_on' => ['L1']]];
for ($i = 1; $i <= $links; $i++) {
    $services[] = ['key' => "L$i", 'display' => "Link $i", 'state' => 4]
        + ($i < $links ? ['depends_on' => ['L' . ($i + 1)]] : []);
}
file_put_contents("$dir/chain.json", json_encode(['clock' => 'virtual', 'services' => $services]));
$env = ['TALVO_SCM_DATABASE' => "$dir/chain.json", 'TALVO_SCM_STATE' => "$dir/chain.state",
        'CHAIN_LINKS' => (string)$links];
$positions = $links + 2;
$kills = (int)(getenv('KILLS') ?: 200);
$bad = [];
$steps = $mid_commit = 0;
$expected = null;
$began = microtime(true);
for ($k = 0; $k <= $kills; $k++) {
    @unlink("$dir/walk");
    $engine = worker(['chain'], $env + ['TALVO_SCM_TRACE' => "$dir/walk"]);
    $first = fgets($engine[1]);
    if (!preg_match('/^at (\d+)$/', (string)$first, $m)) {
        $bad[] = "kill $k: the next engine found " . trim((string)$first) . trim(stream_get_contents($engine[2]));
        proc_terminate($engine[0], 9);
        finish($engine);
        break;
    }
    $at = (int)$m[1];
    // Where the killed engine stood, or one step on: its step under way.
    if ($expected !== null && $at !== $expected && $at !== ($expected + 1) % $positions) {
        $bad[] = "kill $k: found the chain at $at, expected $expected or " . ($expected + 1) % $positions;
    }
    if ($k === $kills) {
        proc_terminate($engine[0], 9);
        finish($engine);
        break;
    }
    usleep(random_int(0, 20000));
    proc_terminate($engine[0], 9);
    finish($engine);
    // The steps done are those the trace shows: its line follows the write.
    $done = 0;
    foreach (file("$dir/walk", FILE_IGNORE_NEW_LINES) as $line) {
        $done += (bool)preg_match('/^(StartServiceW H\d+ args=0|ControlService H\d+ control=1) -> 1/', $line);
    }
    $steps += $done;
    $expected = ($at + $done) % $positions;
    // A commit's journal entry newer than the state: killed between the two.
    $head = file_get_contents("$dir/chain.state", false, null, 0, 136);
    if (strlen($head) === 136 && unpack('P', $head, 128)[1] === unpack('P', $head, 56)[1] + 1) {
        $mid_commit++;
    }
}
printf("%d engines killed with SIGKILL after %d steps in all, %.1f s; %d killed between a commit's " .
    "journal entry and its end; %d found the chain anywhere else than before or after the step under way\n",
    $kills, $steps, microtime(true) - $began, $mid_commit, count($bad));
foreach (array_slice($bad, 0, 5) as $line) {
    echo "  $line\n";
}
check($bad === [] && $steps > $kills, 'after each SIGKILL the next engine finds the chain before or after the step under way');

// 3. A dependency stopped while a start waits for it; the file deleted.
file_put_contents("$dir/dependent.json", json_encode(['services' => [
    ['key' => 'Top', 'display' => 'Top', 'depends_on' => ['Dep', 'Slow'], 'start' => ['pending_ms' => 0]],
    ['key' => 'Dep', 'display' => 'Dep', 'start' => ['pending_ms' => 30], 'stop' => ['pending_ms' => 0]],
    ['key' => 'Slow', 'display' => 'Slow', 'start' => ['pending_ms' => 60], 'stop' => ['pending_ms' => 0]]]]));
$env = ['TALVO_SCM_DATABASE' => "$dir/dependent.json", 'TALVO_SCM_STATE' => "$dir/dependent.state"];
$run_pair = function (array $modes, callable $meanwhile) use ($dir, $env): array {
    @unlink("$dir/stop");
    array_map('unlink', glob("$dir/ready.*"));
    $engines = array_map(fn ($mode) => worker([$mode, $dir], $env), $modes);
    $deadline = microtime(true) + 30;
    while (count(glob("$dir/ready.*")) < count($modes) && microtime(true) < $deadline) {
        usleep(1000);
    }
    $meanwhile();
    touch("$dir/stop");
    return array_map(function ($engine) {
        [$output, $errors] = finish($engine);
        return json_decode($output, true) ?? ['said' => trim($output . $errors)];
    }, $engines);
};
[$dependent, $stopper] = $run_pair(['dependent', 'stopper'], fn () => usleep(1500000));
printf("a dependency stopped while starts wait for it: %d starts, %d refused, %d stops of the dependency, " .
    "%d starts on a stopped dependency\n", $dependent['started'] ?? 0, $dependent['refused'] ?? 0,
    $stopper['stops'] ?? 0, $dependent['on a stopped dependency'] ?? -1);
check(($dependent['on a stopped dependency'] ?? 1) === 0 && ($dependent['started'] ?? 0) > 0
    && ($dependent['refused'] ?? 0) > 0, 'no start succeeds on a dependency stopped while it waited');
[$dependent] = $run_pair(['dependent'], function () use ($dir) {
    for ($r = 0; $r < 20; $r++) {
        usleep(random_int(10000, 40000));
        @unlink("$dir/dependent.state");
    }
});
$top = finish(engine(['-r', 'echo json_encode(talvo_service_status("Top")), "\n";'], $env + ['PATH' => getenv('PATH')]))[0];
printf("the state deleted 20 times while an engine starts and stops: its last start %s; a fresh engine finds %s\n",
    !empty($dependent['last start']) ? 'succeeded' : 'failed', trim($top));
check(!empty($dependent['last start']) && $top === '{"code":4,"string":"The service is running."}' . "\n",
    'after the deletions the engine works on the file the name names');

// The file renamed aside while a start waits for a dependency on the real
// clock: after the wait the start finds the machine the name names now, and
// writes nothing into the file aside.
file_put_contents("$dir/waiting.json", json_encode(['services' => [
    ['key' => 'Top', 'display' => 'Top', 'depends_on' => ['Slow'], 'start' => ['pending_ms' => 0]],
    ['key' => 'Slow', 'display' => 'Slow', 'start' => ['pending_ms' => 1000]]]]));
$waiting_env = ['TALVO_SCM_DATABASE' => "$dir/waiting.json", 'TALVO_SCM_STATE' => "$dir/waiting.state",
                'PATH' => getenv('PATH')];
$starter = engine(['-r', 'touch($argv[1]); ob_start(); $r = talvo_start_service("Top", false); ob_end_clean(); var_export($r !== false);', "$dir/waiting.ready"],
    $waiting_env);
for ($deadline = microtime(true) + 30; !file_exists("$dir/waiting.ready") && microtime(true) < $deadline;) {
    usleep(1000);
}
usleep(300000);
rename("$dir/waiting.state", "$dir/waiting.aside");
[$started] = finish($starter);
$aside = finish(engine(['-r', 'echo talvo_service_status("Top")["code"];'],
    ['TALVO_SCM_STATE' => "$dir/waiting.aside"] + $waiting_env))[0];
printf("the state renamed aside while a start waited: the start %s; in the file aside the service's state is %s\n",
    $started === 'true' ? 'succeeded' : 'failed', $aside);
check($started === 'false' && $aside === '1', 'a start that waited on the real clock writes into the file the name names');

// The file renamed aside while a start waits for the lock that another
// process holds: the start is made in the file it waited on, before the
// rename, and the engine's next call works on the machine the name names.
file_put_contents("$dir/locked.json", json_encode(['services' => [
    ['key' => 'L', 'display' => 'L', 'start' => ['pending_ms' => 0]]]]));
$locked_env = ['TALVO_SCM_DATABASE' => "$dir/locked.json", 'TALVO_SCM_STATE' => "$dir/locked.state",
               'PATH' => getenv('PATH')];
$wait_for = function (string $file): void {
    for ($deadline = microtime(true) + 30; !file_exists($file) && microtime(true) < $deadline;) {
        usleep(1000);
    }
};
// The starter joins the machine first, so that its start finds the file open.
$starter = engine(['-r', 'talvo_service_status("L"); touch($argv[1]); while (!file_exists($argv[2])) { usleep(1000); }'
    . ' ob_start(); $r = talvo_start_service("L", false); ob_end_clean();'
    . ' echo var_export($r !== false, true), " ", talvo_service_status("L")["code"];',
    "$dir/locked.joined", "$dir/locked.start"], $locked_env);
$wait_for("$dir/locked.joined");
$holder = engine(['-r', '$f = fopen($argv[1], "r+"); flock($f, LOCK_EX); touch($argv[2]);'
    . ' while (!file_exists($argv[3])) { usleep(1000); } flock($f, LOCK_UN);',
    "$dir/locked.state", "$dir/locked.held", "$dir/locked.go"], $locked_env);
$wait_for("$dir/locked.held");
touch("$dir/locked.start");
usleep(300000);
rename("$dir/locked.state", "$dir/locked.aside");
touch("$dir/locked.go");
finish($holder);
[$said] = finish($starter);
$aside = finish(engine(['-r', 'echo talvo_service_status("L")["code"];'],
    ['TALVO_SCM_STATE' => "$dir/locked.aside"] + $locked_env))[0];
printf("the state renamed aside while a start waited for the lock: the start and the engine's next query say %s;"
    . " in the file aside the service's state is %s\n", $said, $aside);
check($said === 'true 1' && $aside === '4',
    'a start that waited for the lock is made before the rename; the next call works on the file the name names');

// A stop that waits out a pending stop on the real clock reads the service
// afresh after each sleep: started again by another engine meanwhile, it is
// found running and stopped once more.
file_put_contents("$dir/pending.json", json_encode(['services' => [
    ['key' => 'X', 'display' => 'X', 'state' => 4, 'stop' => ['pending_ms' => 3000, 'wait_hint' => 10000]]]]));
$pending_env = ['TALVO_SCM_DATABASE' => "$dir/pending.json", 'TALVO_SCM_STATE' => "$dir/pending.state",
                'PATH' => getenv('PATH')];
$quiet = fn (string $call) => "ob_start(); \$r = $call; ob_end_clean(); var_export(\$r !== false);";
$first = engine(['-r', 'touch($argv[1]); ' . $quiet('talvo_stop_service("X", false)'), "$dir/pending.ready"], $pending_env);
for ($deadline = microtime(true) + 30; !file_exists("$dir/pending.ready") && microtime(true) < $deadline;) {
    usleep(1000);
}
$restarter = engine(['-r', '$until = microtime(true) + 10; while (talvo_service_status("X")["code"] !== 1'
    . ' && microtime(true) < $until) { usleep(5000); } usleep(200000); ' . $quiet('talvo_start_service("X", false)')],
    $pending_env);
usleep(500000);
$second = engine(['-r', $quiet('talvo_stop_service("X", false)')], $pending_env);
$said = array_map(fn ($engine) => finish($engine)[0], [$first, $restarter, $second]);
$x = finish(engine(['-r', 'echo talvo_service_status("X")["code"];'], $pending_env))[0];
printf("a service started again while a stop waited out its pending stop: the stops and the start %s; the service's state is %s\n",
    implode(' ', $said), $x);
check($said === ['true', 'true', 'true'] && $x === '1', 'a stop that waited on the real clock reads the service afresh');

// 4. 64 engines join a large machine at once.
$services = [];
for ($i = 1; $i < 100000; $i++) {
    $services[] = ['key' => "S$i", 'display' => "Service $i"];
}
$services[] = ['key' => 'Counted', 'display' => 'Counted Service', 'state' => 4];
file_put_contents("$dir/large.json", json_encode(['services' => $services]));
unset($services);
$env = ['TALVO_SCM_DATABASE' => "$dir/large.json", 'TALVO_SCM_STATE' => "$dir/large.state"];
// One engine makes the state; the others join it.
touch("$dir/go");
finish(worker(['queries', $dir, '1'], $env));
unlink("$dir/go");
array_map('unlink', glob("$dir/ready.*"));
$joining = [];
for ($e = 0; $e < 64; $e++) {
    $joining[] = worker(['queries', $dir, '1'], $env);
}
$deadline = microtime(true) + 60;
while (count(glob("$dir/ready.*")) < 64 && microtime(true) < $deadline) {
    usleep(1000);
}
$began = microtime(true);
touch("$dir/go");
$failing = [];
foreach ($joining as $e => $engine) {
    [$output, $errors, $status] = finish($engine);
    $span = json_decode($output, true);
    if ($status !== 0 || !is_array($span) || $span['wrong'] !== 0 || $errors !== '') {
        $failing[] = trim($output . $errors);
    }
}
printf("64 engines joined a machine of 100,000 services in %.1f s; %d failed%s\n", microtime(true) - $began,
    count($failing), $failing ? ': ' . $failing[0] : '');
check($failing === [], '64 engines join a machine of 100,000 services at once, none failing');

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
