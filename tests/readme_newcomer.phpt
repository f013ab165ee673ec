--TEST--
README.md: its first screen says what scripts/test costs and points to the quick tier; the start function's wait says that max_execution_time does not end it away from Windows
--SKIPIF--
<?php
if (!is_file(__DIR__ . '/../README.md')) {
    die('skip needs the repository: README.md is not beside tests/');
}
?>
--FILE--
<?php
$readme = file_get_contents(__DIR__ . '/../README.md');
$first = substr($readme, 0, strpos($readme, "\n## "));
$start = preg_match('/^### `talvo_start_service.*?(?=^### )/ms', $readme, $m) ? $m[0] : '';
// Words joined again across the README's line breaks.
$flat = fn (string $text) => preg_replace('/\s+/', ' ', $text);
$checks = [
    'the first screen names scripts/test --quick' => str_contains($first, 'scripts/test --quick'),
    'the first screen gives the full suite\'s minutes and GB' => (bool) preg_match('/scripts\/test` is .*\d+ minutes.*\d+ GB/s', $flat($first)),
    'the first screen names Wine, clang and valgrind' => str_contains($first, 'Wine') && str_contains($first, 'clang') && str_contains($first, 'valgrind'),
    'the start\'s wait: max_execution_time counts CPU time' => str_contains($flat($start), '`max_execution_time` does not end this wait') && str_contains($flat($start), 'CPU time'),
];
foreach ($checks as $what => $holds) {
    echo $holds ? 'yes' : 'NO', ": $what\n";
}
?>
--EXPECT--
yes: the first screen names scripts/test --quick
yes: the first screen gives the full suite's minutes and GB
yes: the first screen names Wine, clang and valgrind
yes: the start's wait: max_execution_time counts CPU time
