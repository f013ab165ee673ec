<?php
/*
 * The FastCGI suite's client (run by tests/windows-cgi/run with Debian's
 * php), as IIS drives php-cgi.exe: one process serving request after
 * request on 127.0.0.1:PORT, with PHP_FCGI_MAX_REQUESTS=MAX.
 *
 *   client.php PORT PAGE MAX SERVICE_EXE
 *
 * PAGE as php-cgi.exe names it; SERVICE_EXE the test program, which Wine
 * ($WINE, in the prefix of WINEPREFIX) runs to end and delete a service.
 *
 * Prints each request's reply, "PASS: ..." or "FAIL: ..." lines.
 */
require __DIR__ . '/../fpm/fastcgi.php';

[, $port, $page, $max, $service_exe] = $argv;
$port = (int)$port;
$max = (int)$max;

function check(bool $ok, string $what, array $details = []): void
{
    echo $ok ? 'PASS' : 'FAIL', ": $what\n";
    foreach ($ok ? [] : $details as $line) {
        echo "  $line\n";
    }
}

/* A Windows program under Wine; its output's lines, and its exit status in $status. */
function windows(array $command, ?int &$status = null): array
{
    exec(implode(' ', array_map('escapeshellarg', [getenv('WINE') ?: 'wine', ...$command])) . ' 2>&1', $lines, $status);
    return $lines;
}

/* One request, read to its end; its body and the pid that served it. */
function ask(int $port, string $page, array $query): array
{
    $pieces = fcgi_timed_request($port, $page, http_build_query($query), fn () => false);
    $stdout = implode('', array_column($pieces, 1));
    [, $body] = array_pad(explode("\r\n\r\n", $stdout, 2), 2, '');
    $pid = preg_match('/^pid: (\d+)$/m', $body, $m) ? (int)$m[1] : 0;
    echo '  ', json_encode($query), ' -> ', json_encode($body), "\n";
    return [$body, $pid, $pieces];
}

$shown = 'Talvo Cgi Shown';
$long = 'Talvo Cgi Long';

// 1-3: the five functions, each in a request of the same process.
[$names, $pid] = ask($port, $page, ['do' => 'names', 'service' => $shown]);
check(str_contains($names, "key: 'TalvoCgiShown'\ndisplay: 'Talvo Cgi Shown'\n"),
    'talvo_key and talvo_display answer in a request', [$names]);
[$started, $pid2, $pieces] = ask($port, $page, ['do' => 'start', 'service' => $shown]);
$dots = array_values(array_filter($pieces, fn ($piece) => str_contains($piece[1], '.')));
$arrivals = array_map(fn ($piece) => sprintf('%.2f s: %s', $piece[0], json_encode($piece[1])), $pieces);
echo '  arrivals: ', implode(', ', $arrivals), "\n";
check(str_contains($started, "The Talvo Cgi Shown service is starting") && str_contains($started, "was started successfully")
    && count($dots) >= 2 && $dots[0][0] < 1.0 && end($pieces)[0] - $dots[0][0] > 1.5,
    "talvo_start_service's dots reach the client while it waits, before the answer", $arrivals);
[$status, $pid3] = ask($port, $page, ['do' => 'status', 'service' => $shown]);
check(str_contains($status, 'status: {"code":4'), 'talvo_service_status answers in a request: running', [$status]);

// 4: a client that goes away in the middle of a start's wait.
$began = microtime(true);
$pieces = fcgi_timed_request($port, $page, http_build_query(['do' => 'start', 'service' => $long]),
    fn (string $stdout) => str_contains($stdout, 'starting..'));
$left = microtime(true) - $began;
[$stopped, $pid4] = ask($port, $page, ['do' => 'stop', 'service' => $shown]);
// The long start pends for 20 s: an answer well before shows the wait ended.
$answered = microtime(true) - $began;
printf("  the client left after %.2f s; the next request was answered %.2f s after the first was sent\n", $left, $answered);
check($pieces !== [] && str_contains($stopped, 'was stopped successfully') && $pid4 === $pid && $answered < 10,
    'after a client went away mid-wait, its wait ends and talvo_stop_service answers the next request in the same process',
    [$stopped, "pids $pid, $pid4", sprintf('answered after %.2f s', $answered)]);

// The SCM deletes a service once no handle to it is open: with the long
// start's process ended and the service deleted, a handle that the request
// whose client went away left open would keep it (1072, marked for
// deletion); with none the next request finds no such service (1060).
windows([$service_exe, 'end', 'TalvoCgiLong']);
for ($i = 0; $i < 50 && !preg_grep('/STATE\s*:\s*1\s/', windows(['sc', 'query', 'TalvoCgiLong'])); $i++) {
    usleep(100000);
}
windows([$service_exe, 'unregister', bin2hex('TalvoCgiLong')], $deleted);
[$gone, $pid5] = ask($port, $page, ['do' => 'status', 'service' => $long]);
// The system's texts for both codes, as this Windows words them.
$texts = [];
foreach (windows([$service_exe, 'texts', '1060', '1072']) as $line) {
    [$code, $text] = explode("\t", $line, 2) + [1 => ''];
    $texts[$code] = strtr($text, ['\\r' => "\r", '\\n' => "\n", '\\\\' => '\\']);
}
check($deleted === 0 && ($texts['1060'] ?? '') !== '' && str_starts_with($gone, $texts['1060']) && $pid5 === $pid,
    'no handle of the request whose client went away stays open: the service it started, once deleted, is gone (1060)',
    [$gone, "unregister exit $deleted", 'texts: ' . json_encode($texts)]);
check(count(array_unique([$pid, $pid2, $pid3, $pid4, $pid5])) === 1 && $pid !== 0,
    'one php-cgi.exe served the six requests', ["pids $pid $pid2 $pid3 $pid4 $pid5"]);

// 5: up to the process's last request, then it ends (PHP_FCGI_MAX_REQUESTS;
// the request whose client went away counts).
for ($served = 7; $served <= $max; $served++) {
    [$body, $last] = ask($port, $page, ['do' => 'status', 'service' => $shown]);
}
check($last === $pid, "the process serves $max requests", ["pid $last"]);
