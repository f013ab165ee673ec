<?php
/*
 * The real-SCM rules of expected.json, which only the release job applies
 * (the Wine suite compares exactly): a table of outputs each rule must take
 * and must refuse. Ends with "N passed, N failed".
 */
require __DIR__ . '/lib.php';

$texts = ['0' => "The operation completed successfully.\r\n", '1052' => "The requested control is not valid.\r\n"];
$start = "The Talvo Rising service is starting......\n=> \"The Talvo Rising service was started successfully.\\n\"\n";
$quits = "The Talvo Quits service is starting....\nUnable to start the Talvo Quits service!\nThe System Returned:\n<error 0>=> false\n";
$timeout = 'The Talvo Hung service is stopping.' . str_repeat('..', 12) . "\nTimeout detected, the service status is 3\n=> false\n";
$refused = "The Talvo Stubborn service is stopping.\nCannot send stop control to the Talvo Stubborn service!\n"
    . "The System Returned:\n<error 1052>=> false\n";
$dots = fn (string $text, int $from, int $to) => str_replace(str_repeat('..', $from) . "\n", str_repeat('..', $to) . "\n", $text);
$filled = fn (string $text) => strtr($text, ['<error 0>' => $texts['0'], '<error 1052>' => $texts['1052']]);

// [what, expected, rules, actual, taken]
$cases = [
    ['no rule: the same output', $start, [], $start, true],
    ['no rule: one test more', $start, [], $dots($start, 3, 4), false],
    ['dots: one test fewer', $start, ['dots'], $dots($start, 3, 2), true],
    ['dots: one test more', $start, ['dots'], $dots($start, 3, 4), true],
    ['dots: two tests more', $start, ['dots'], $dots($start, 3, 5), false],
    ['dots: two tests fewer', $start, ['dots'], $dots($start, 3, 1), false],
    ['dots: an odd dot', $start, ['dots'], str_replace("......\n", ".....\n", $start), false],
    ['dots: the 12 s timeout one test later', $timeout, ['dots'], $dots($timeout, 12, 13), true],
    ['dots: the timeout, another state', $timeout, ['dots'], str_replace('status is 3', 'status is 4', $timeout), false],
    ['dots: the rest of the output still counts', $start, ['dots'], str_replace('started', 'stopped', $start), false],
    ['texts: the machine\'s own text', $refused, [], $filled($refused), true],
    ['texts: another text', $refused, [], str_replace('not valid', 'refused', $filled($refused)), false],
    ['any text: another code\'s text', $quits, ['any text'], str_replace('<error 0>', "Access is denied.\r\n", $quits), true],
    ['any text: still a text of its own line', $quits, ['any text'], str_replace('<error 0>', '', $quits), false],
    ['any text: the message before it counts', $quits, ['any text'], str_replace('Unable', 'Cannot', $filled($quits)), false],
    ['any text and dots together', $quits, ['dots', 'any text'],
     $dots(str_replace('<error 0>', "Access is denied.\r\n", $quits), 2, 3), true],
];
$passed = 0;
$failed = 0;
foreach ($cases as [$what, $expect, $rules, $actual, $taken]) {
    if (matches($expect, $rules, $texts, $actual) === $taken) {
        $passed++;
        continue;
    }
    $failed++;
    echo "FAIL  $what: ", $taken ? 'refused' : 'taken', "\n", side_by_side($filled($expect), $actual);
}
echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
