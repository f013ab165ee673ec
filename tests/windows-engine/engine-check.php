<?php
/*
 * Answers that depend on how an engine was built: its C runtime's math and
 * time formatting, 64-bit numbers in date parsing, the fiber switch, the
 * monotonic clock. Printed alike by every engine: the real-engine suite holds
 * PHP's Windows engine to what Debian's own prints. With --int32, what
 * hangs on 64-bit integers is left out, for a 32-bit engine beside a 64-bit one.
 */
date_default_timezone_set('UTC');
$fiber = new Fiber(function (int $x): int {
    $y = Fiber::suspend($x + 1);
    return $y * 2;
});
$first = $fiber->start(1);
$fiber->resume(20);
$before = hrtime(true);
$checks = [
    'sin(PHP_INT_MAX)' => fn () => sin(PHP_INT_MAX),
    'cos(1e22)' => fn () => cos(1e22),
    'exp(log(10))' => fn () => exp(log(10)),
    'pow(2, 0.5)' => fn () => pow(2, 0.5),
    'atan2(1, -1)' => fn () => atan2(1, -1),
    'fmod(10, 3.3)' => fn () => fmod(10, 3.3),
    'gmstrftime C99' => fn () => @gmstrftime('%e|%D|%F|%T|%G-%V|%u|%C|%g', 4102444800 + 86400 * 40),
    'a timestamp past 2038' => fn () => date('Y-m-d H:i', strtotime('@4102444800')),
    'a date before 1901' => fn () => (new DateTime('@-9999999999'))->format('Y-m-d'),
    'a relative year' => fn () => date('Y', strtotime('+100 years', 0)),
    'the fiber switch' => fn () => [$first, $fiber->getReturn()],
    'hrtime is monotonic' => fn () => hrtime(true) >= $before,
    'pcre' => fn () => preg_replace('/(\w+) (\w+)/u', '$2 $1', 'hello wörld'),
    'integers' => fn () => [PHP_INT_SIZE, PHP_INT_MAX, intdiv(PHP_INT_MIN, -2)],
];
if (in_array('--int32', $argv, true)) {
    foreach (['sin(PHP_INT_MAX)', 'gmstrftime C99', 'a timestamp past 2038', 'a relative year', 'integers'] as $name) {
        unset($checks[$name]);
    }
}
// Each alone: a check that throws says so and leaves the others standing.
foreach ($checks as $name => $check) {
    try {
        $value = var_export($check(), true);
    } catch (Throwable $e) {
        $value = get_class($e) . ': ' . $e->getMessage();
    }
    echo $name, ': ', $value, "\n";
}
