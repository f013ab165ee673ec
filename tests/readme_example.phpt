--TEST--
The example at the top of README.md prints the output the README shows, on the built-in simulated services, and against a machine without "Print Spooler" says so without a warning
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
if (!is_file(__DIR__ . '/../README.md')) {
    die('skip needs the repository: README.md is not beside tests/');
}
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// The first php block and the first text block after it.
$readme = file_get_contents(__DIR__ . '/../README.md');
if (!preg_match('/^```php\n<\?php\n(.*?)^```\n.*?^```text\n(.*?)^```\n/ms', $readme, $m)) {
    exit("README.md has no php block followed by a text block\n");
}
[, $code, $shown] = $m;
$run = talvo_scenario(null, $code);
if ($run['output'] === $shown && $run['stderr'] === '') {
    echo "the output is the README's\n";
} else {
    echo "-- README shows\n", $shown, "-- the example prints\n", $run['output'], $run['stderr'];
}
echo end($run['trace']), "\n";

// Copied to a machine without "Print Spooler", it says so and stops: no
// warning of an index on false.
$run = talvo_scenario(['services' => [['key' => 'Other', 'display' => 'Other Service', 'state' => 1]]], $code);
echo talvo_visible($run['output'] . $run['stderr']);
echo end($run['trace']), "\n";
?>
--EXPECT--
the output is the README's
exit open_handles=0
The specified service does not exist as an installed service.\r

No state for Print Spooler: the line above says why.
exit open_handles=0
