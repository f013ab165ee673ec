<?php
/*
 * Checks the simulated SCM's trace of a threads run: the SCM saw every
 * connection, each thread's refusals with that thread's own error code, and
 * no handle left open at the end. Usage: php check-trace.php TRACE THREADS ITERATIONS
 */
require __DIR__ . '/services.inc';

[, $file, $threads, $iterations] = $argv;
$threads = (int)$threads;
$iterations = (int)$iterations;

// Lines to count: each thread's refused opens, by service key and code.
$expected = ['OpenSCManagerW' => 3 * $threads * $iterations];
for ($t = 0; $t < $threads; $t++) {
    foreach (thread_cases($t, $iterations) as $index => $case) {
        $entry = $case['entry'];
        $code = isset($case['open_error']) ? $case['open_error'] : (isset($entry['deny']) ? 5 : null);
        if ($code !== null) {
            $expected["OpenServiceW \"{$entry['key']}\" error=$code"] = calls_of_case($index, 5, $iterations);
        }
    }
}

$seen = array_fill_keys(array_keys($expected), 0);
$last = null;
$trace = fopen($file, 'r');
while (($line = fgets($trace)) !== false) {
    $last = rtrim($line, "\n");
    if (str_starts_with($last, 'OpenSCManagerW ')) {
        $seen['OpenSCManagerW']++;
    } elseif (preg_match('/^OpenServiceW H\d+ ("[^"]*") access=0x80 -> 0 (error=\d+)$/', $last, $m)) {
        $name = "OpenServiceW $m[1] $m[2]";
        if (isset($seen[$name])) {
            $seen[$name]++;
        } else {
            $seen[$name] = 1; // a refusal that no thread's case explains
            $expected[$name] = 0;
        }
    }
}
fclose($trace);

$faults = 0;
foreach ($expected as $name => $count) {
    if ($seen[$name] !== $count) {
        echo "trace: $seen[$name] x $name, expected $count\n";
        $faults++;
    }
}
echo "trace: ", count($expected), " kinds of line counted, last line: $last\n";
if ($last !== 'exit open_handles=0') {
    $faults++;
}
exit($faults === 0 ? 0 : 1);
