<?php
/*
 * One thread's work: $thread and $iterations are set by the host. Every call's
 * result and output (caught with output buffering) must be exactly what this
 * thread's own case gives. The summary goes to $GLOBALS['summary'].
 */
require_once __DIR__ . '/services.inc';

$cases = thread_cases($thread, $iterations);
$calls = 0;
$mismatches = 0;
$first = [];

$check = function (string $what, string $name, $result, string $output, $expected, string $expected_output)
    use (&$calls, &$mismatches, &$first): void {
    $calls++;
    if ($result === $expected && $output === $expected_output) {
        return;
    }
    $mismatches++;
    if (count($first) < 3) {
        $first[] = sprintf('%s(%s) gave %s with output %s, expected %s with output %s', $what,
            json_encode($name), json_encode($result), json_encode($output),
            json_encode($expected), json_encode($expected_output));
    }
};

for ($i = 0; $i < $iterations; $i++) {
    $case = $cases[$i % count($cases)];

    ob_start();
    $result = talvo_service_status($case['status_name']);
    $check('talvo_service_status', $case['status_name'], $result, ob_get_clean(),
        $case['status'], $case['status_output']);

    ob_start();
    $result = talvo_key($case['key_name']);
    $check('talvo_key', $case['key_name'], $result, ob_get_clean(), $case['key_result'], '');

    ob_start();
    $result = talvo_display($case['display_name']);
    $check('talvo_display', $case['display_name'], $result, ob_get_clean(), $case['display_result'], '');
}

$GLOBALS['summary'] = "thread=$thread calls=$calls mismatches=$mismatches"
    . implode('', array_map(fn ($line) => "\n  $line", $first));
