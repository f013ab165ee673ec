<?php
/*
 * The FPM suite's web checks (run by tests/fpm/run), against a pool of one
 * worker that serves three requests, with output_buffering=0, on a machine
 * of its own on the real clock:
 *
 *   web.php database DIR             writes DIR/machine.json
 *   web.php requests DIR PORT        the progress arrives as it is written;
 *                                    a client that goes away mid-wait leaves
 *                                    its worker no open handle, and the
 *                                    worker's next request is answered whole
 *
 * Prints "PASS: [web] ..." or "FAIL: [web] ..." lines.
 */
require __DIR__ . '/fastcgi.php';

function check(bool $ok, string $what, array $details = []): void
{
    echo $ok ? 'PASS' : 'FAIL', ": [web] $what\n";
    if (!$ok) {
        foreach ($details as $line) {
            echo "  $line\n";
        }
    }
}

/* progress.php's request with $query, timed (fcgi_timed_request). */
function timed_request(string $dir, int $port, string $query, callable $stop): array
{
    return fcgi_timed_request($port, "$dir/progress.php", $query, $stop);
}

/* The trace's exit lines, one per worker that has ended. */
function exit_lines(string $dir): array
{
    $lines = is_file("$dir/trace") ? file("$dir/trace", FILE_IGNORE_NEW_LINES) : [];
    return array_values(preg_grep('/^exit /', $lines));
}

function wait_for_exit_lines(string $dir, int $count): array
{
    for ($i = 0; $i < 100 && count(exit_lines($dir)) < $count; $i++) {
        usleep(100000);
    }
    return exit_lines($dir);
}

[, $command, $dir] = $argv;
if ($command === 'database') {
    file_put_contents("$dir/machine.json", json_encode(['services' => [
        // Three sleeps of a second: running after 2.5 s.
        ['key' => 'Shown', 'display' => 'Shown Service',
         'start' => ['pending_ms' => 2500, 'step_ms' => 500, 'wait_hint' => 2000]],
        // Pending for far longer than the client waits, its check point rising.
        ['key' => 'Long', 'display' => 'Long Service',
         'start' => ['pending_ms' => 20000, 'step_ms' => 500, 'wait_hint' => 2000]],
    ]]));
    exit(0);
}

$port = (int)$argv[3];
$pieces = timed_request($dir, $port, 'service=Shown+Service', fn () => false);
$dots = array_values(array_filter($pieces, fn ($piece) => str_contains($piece[1], '.')));
$shown = array_map(fn ($piece) => sprintf('%.2f s: %s', $piece[0], json_encode($piece[1])), $pieces);
echo "  arrivals: ", implode(', ', $shown), "\n";
// A dot before and after each of three sleeps of a second: the first while
// the first sleep has barely begun, the last about three seconds later.
check(count($dots) >= 4 && $dots[0][0] < 0.5 && end($dots)[0] > 2.5
    && str_contains(implode('', array_column($pieces, 1)), "The Shown Service service is starting.......\n"),
    'the dots of a start arrive as they are written, not with the answer', $shown);

$began = microtime(true);
$pieces = timed_request($dir, $port, 'service=Long+Service', fn (string $stdout) => str_contains($stdout, 'starting..'));
$left = $pieces === [] ? 0 : end($pieces)[0];
// The same worker, the pool's only one, serves the next request once the
// aborted one has ended: it must find nothing of that abort left over.
$pieces = timed_request($dir, $port, 'key=Shown+Service', fn () => false);
$answered = implode('', array_column($pieces, 1));
$seconds = microtime(true) - $began;
echo sprintf("  the client left after %.2f s; the next request was answered %.2f s after the aborted one was sent\n",
    $left, $seconds);
check(str_ends_with($answered, "\r\n\r\nstring(5) \"Shown\"\n") && $seconds < 10,
    'a client that goes away mid-wait: its worker ends the wait, and answers its next request whole', [json_encode($answered)]);
$exits = wait_for_exit_lines($dir, 1);
check($exits === ['exit open_handles=0'], 'the worker that served the three requests ended with no open handle', $exits);
