<?php
/*
 * What expected.php, scm-check.php and the Wine suite share: running
 * commands side by side, showing two outputs side by side, and counting
 * checks in the caller's global $passed and $failed. Runs under Windows' PHP
 * as well as Linux's.
 */

/* Counts a check and prints PASS, FAIL or (for null) NOTE with its details. */
function report(?bool $ok, string $title, string $details = ''): void
{
    global $passed, $failed;
    if ($ok === true) {
        $passed++;
    } elseif ($ok === false) {
        $failed++;
    }
    echo $ok === null ? 'NOTE' : ($ok ? 'PASS' : 'FAIL'), "  $title\n";
    if ($details !== '') {
        echo preg_replace('/^/m', '      ', rtrim($details, "\n")), "\n";
    }
}

/* Counts a check and prints it only when it failed. */
function check(bool $ok, string $what, string $details = ''): void
{
    global $passed, $failed;
    $ok ? $passed++ : $failed++;
    if (!$ok) {
        echo "FAIL  $what\n", $details !== '' ? preg_replace('/^/m', '      ', rtrim($details)) . "\n" : '';
    }
}

/*
 * Output goes to files, not pipes: Windows' PHP cannot wait on pipes without
 * blocking, and the first Wine process of a prefix hands its handles on to
 * the SCM it starts, which outlives it.
 *
 * Runs the commands (key => [command, environment, lane]; command an array of
 * arguments) all at once, except that those of one lane run one after
 * another, and no more than $at_most at a time when it is given. Returns per
 * key: out, err, rc, seconds.
 */
function run_all(array $commands, ?int $at_most = null): array
{
    $scratch = sys_get_temp_dir() . DIRECTORY_SEPARATOR . 'talvo-run-' . getmypid() . '-' . mt_rand();
    mkdir($scratch);
    $results = [];
    $waiting = $commands;
    $running = [];
    $number = 0;
    try {
        while ($waiting || $running) {
            $busy = array_column($running, 'lane');
            foreach ($waiting as $key => $entry) {
                if ($at_most !== null && count($running) >= $at_most) {
                    break;
                }
                [$command, $env, $lane] = $entry + [1 => [], 2 => null];
                if ($lane !== null && in_array($lane, $busy, true)) {
                    continue;
                }
                $busy[] = $lane;
                unset($waiting[$key]);
                $files = [1 => "$scratch/" . ++$number . '.out', 2 => "$scratch/$number.err"];
                $process = proc_open($command, [0 => ['file', PHP_OS_FAMILY === 'Windows' ? 'NUL' : '/dev/null', 'r'],
                                                1 => ['file', $files[1], 'w'], 2 => ['file', $files[2], 'w']],
                                     $pipes, null, $env + getenv());
                if ($process === false) {
                    $results[$key] = ['out' => '', 'err' => "cannot run {$command[0]}\n", 'rc' => -1, 'seconds' => 0];
                    continue;
                }
                $running[$key] = ['process' => $process, 'files' => $files, 'lane' => $lane, 'began' => microtime(true)];
            }
            usleep(20000);
            foreach ($running as $key => $job) {
                $status = proc_get_status($job['process']);
                if ($status['running']) {
                    continue;
                }
                // Only the first call after the end knows the exit code.
                $rc = $status['exitcode'];
                $closed = proc_close($job['process']);
                $results[$key] = ['out' => (string)file_get_contents($job['files'][1]),
                                  'err' => (string)file_get_contents($job['files'][2]),
                                  'rc' => $rc >= 0 ? $rc : $closed,
                                  'seconds' => microtime(true) - $job['began']];
                unset($running[$key]);
            }
        }
    } finally {
        array_map('unlink', glob("$scratch/*"));
        rmdir($scratch);
    }
    return $results;
}

/* Runs one command; returns out, err, rc. */
function run_one(array $command, array $env = []): array
{
    return run_all([[$command, $env]])[0];
}

/* A text with its carriage returns shown, so that a lost \r is seen. */
function visible(string $text): string
{
    return str_replace("\r", '\r', $text);
}

/*
 * Two outputs in two columns, line by line, headed by their names; "!" marks
 * the lines that differ.
 */
function side_by_side(string $left, string $right, string $left_name = 'expected', string $right_name = 'actual'): string
{
    $split = fn (string $text) => $text === '' ? [] : explode("\n", rtrim(visible($text), "\n") . (str_ends_with($text, "\n") ? '' : ' (no newline)'));
    $lines_left = $split($left);
    $lines_right = $split($right);
    $width = max(20, strlen($left_name), ...array_map('strlen', $lines_left ?: ['']));
    $width = min($width, 70);
    $out = sprintf("  %-{$width}s | %s\n", $left_name, $right_name);
    for ($i = 0; $i < max(count($lines_left), count($lines_right)); $i++) {
        $a = $lines_left[$i] ?? '';
        $b = $lines_right[$i] ?? '';
        $same = isset($lines_left[$i], $lines_right[$i]) && $a === $b;
        $out .= sprintf("%s %-{$width}s | %s\n", $same ? ' ' : '!', $a, $b);
    }
    return $out;
}

/*
 * Whether the output is what the scenario expects, its system texts filled
 * with the machine's own and, on a real SCM, its rules applied.
 */
function matches(string $expect, array $rules, array $texts, string $actual): bool
{
    $parts = preg_split('/(<error \d+>)/', $expect, -1, PREG_SPLIT_DELIM_CAPTURE);
    $last_text = max(array_keys(array_filter($parts, fn ($part) => str_starts_with($part, '<error '))) ?: [-1]);
    $pattern = '';
    foreach ($parts as $i => $part) {
        if (preg_match('/^<error (\d+)>$/', $part, $m)) {
            $pattern .= in_array('any text', $rules, true) && $i === $last_text
                ? '(?s:.*?)\r\n' : preg_quote($texts[$m[1]] ?? "<no text for {$m[1]}>", '/');
            continue;
        }
        $quoted = preg_quote($part, '/');
        if (in_array('dots', $rules, true)) {
            $quoted = preg_replace_callback('/(is (?:starting|stopping)\\\\\.)((?:\\\\\.\\\\\.)*)/',
                function ($m) {
                    $tests = intdiv(strlen($m[2]), 4);
                    return $m[1] . '(?:\.\.){' . max(0, $tests - 1) . ',' . ($tests + 1) . '}';
                }, $quoted);
        }
        $pattern .= $quoted;
    }
    return preg_match("/^$pattern\$/D", $actual) === 1;
}
