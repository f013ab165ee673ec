<?php
/*
 * The environment changed while the module reads it: thread 0 sets and
 * unsets variables with putenv(), which moves the process's environment,
 * while every other thread asks talvo_key, whose machine (shared through a
 * state file) reads its variables at each connection. $thread, $threads
 * and $iterations are set by the host; the summary is worker.php's.
 */
require_once __DIR__ . '/services.inc';

$calls = 0;
$mismatches = 0;
$first = [];

// The threads go through their phases together, told by files beside the
// state: each other thread starts, thread 0 makes the environment large,
// the others make their calls while thread 0 changes it, and all end once
// thread 0 has stopped. Only the calls meet the changes: the engine's own
// start of a request reads the environment without its lock. (getenv()
// reads under the lock; sys_get_temp_dir() would not.)
$folder = dirname(getenv('TALVO_SCM_STATE'));
$mark = fn (string $what, int $t = 0) => touch("$folder/putenv-$what-$t");
$marked = fn (string $what, int $t = 0) => is_file("$folder/putenv-$what-$t");
$others = range(1, (int)$threads - 1);
$all_marked = fn (string $what) => count(array_filter($others, fn ($t) => $marked($what, $t))) === count($others);
$await = function (callable $condition): void {
    while (!$condition()) {
        usleep(1000);
    }
};

if ($thread === 0) {
    $await(fn () => $all_marked('started'));
    // An environment of a size whose growth the C library makes by moving it
    // to new pages and unmapping the old ones, grown and shrunk again; the
    // first 3 * $iterations putenv() calls counted.
    for ($k = 0; $k < 16000; $k++) {
        putenv("TALVO_THREADS_BASE_$k=$k");
    }
    $mark('ready');
    for ($i = 0; ; $i++) {
        for ($j = 0; $j < 3; $j++) {
            putenv('TALVO_THREADS_PUTENV_' . ($i * 3 + $j) % 8000 . "=$i");
            $calls += $i < $iterations ? 1 : 0;
        }
        if ($i % 2667 === 2666) {
            for ($k = 0; $k < 8000; $k++) {
                putenv("TALVO_THREADS_PUTENV_$k");
            }
        }
        if ($i % 100 === 99 && $i >= $iterations && $all_marked('done')) {
            break;
        }
        // The lock is no queue: let the readers have it now and then.
        if ($i % 10 === 9) {
            usleep(1);
        }
    }
    $mark('stopped');
} else {
    $mark('started', $thread);
    $await(fn () => $marked('ready'));
    $cases = thread_cases($thread, $iterations);
    for ($i = 0; $i < $iterations; $i++) {
        $case = $cases[$i % count($cases)];
        for ($j = 0; $j < 3; $j++) {
            ob_start();
            $result = talvo_key($case['key_name']);
            $output = ob_get_clean();
            $calls++;
            if ($result !== $case['key_result'] || $output !== '') {
                $mismatches++;
                if (count($first) < 3) {
                    $first[] = sprintf('talvo_key(%s) gave %s with output %s, expected %s', json_encode($case['key_name']),
                        json_encode($result), json_encode($output), json_encode($case['key_result']));
                }
            }
        }
    }
    $mark('done', $thread);
    $await(fn () => $marked('stopped'));
}

$GLOBALS['summary'] = "thread=$thread calls=$calls mismatches=$mismatches"
    . implode('', array_map(fn ($line) => "\n  $line", $first));
