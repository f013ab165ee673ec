--TEST--
talvo_start_service waits while the service starts and returns the success text; without verbose it prints nothing
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$virtual = ['clock' => 'virtual'];
// Pending for 2.5 s, the check point rising every 0.5 s: three cycles.
$spooler_like = talvo_one_service(['start' => ['pending_ms' => 2500, 'step_ms' => 500, 'wait_hint' => 2000]], $virtual);
$at_once = talvo_one_service([], $virtual);
// The cycle that finds it running sees no rise and more than the hint gone.
$late_without_rise = talvo_one_service(['start' => ['pending_ms' => 1000, 'wait_hint' => 0]], $virtual);
$odd_name = ['services' => [['key' => 'pct', 'display' => '100%s %n Sure',
                             'start' => ['pending_ms' => 1000, 'step_ms' => 500]]]] + $virtual;

$quiet = <<<'PHP'
ob_start();
$result = talvo_start_service(%s, false);
$printed = ob_get_clean();
var_dump($printed, $result);
PHP;

talvo_show('running after three cycles', $spooler_like, 'var_dump(talvo_start_service("Test Service"));');
talvo_show('running after three cycles, verbose off', $spooler_like, sprintf($quiet, '"Test Service"'), '/^(Sleep|QueryServiceStatus)/');
talvo_show('running at the first query', $at_once, 'var_dump(talvo_start_service("Test Service", true));');
talvo_show('running at the first query, verbose off', $at_once, sprintf($quiet, '"Test Service"'), '/^(Sleep|QueryServiceStatus)/');
talvo_show('running found by a cycle whose timeout test fails', $late_without_rise,
    'var_dump(talvo_start_service("Test Service"));', '/^(Sleep|QueryServiceStatus)/');
talvo_show('format characters in the name', $odd_name, 'var_dump(talvo_start_service("100%s %n Sure"));', '/^GetServiceKeyNameW/');

// The engine rejects bad arguments before any SCM call is made.
talvo_show('arguments that do not fit', $at_once, <<<'PHP'
foreach ([[], ['Test Service', true, 1], [[]]] as $arguments) {
    try {
        var_dump(talvo_start_service(...$arguments));
    } catch (Error $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}
PHP);
?>
--EXPECT--
== running after three cycles
The Test Service service is starting.......
string(51) "The Test Service service was started successfully.
"
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x14 -> H2
CloseServiceHandle H1 -> 1
StartServiceW H2 args=0 -> 1
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=5 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== running after three cycles, verbose off
string(0) ""
string(51) "The Test Service service was started successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=5 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== running at the first query
The Test Service service is starting.
string(51) "The Test Service service was started successfully.
"
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Test Service" size=257 -> 1 "Svc"
OpenServiceW H1 "Svc" access=0x14 -> H2
CloseServiceHandle H1 -> 1
StartServiceW H2 args=0 -> 1
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
CloseServiceHandle H2 -> 1
exit open_handles=0
== running at the first query, verbose off
string(0) ""
string(51) "The Test Service service was started successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== running found by a cycle whose timeout test fails
The Test Service service is starting...
string(51) "The Test Service service was started successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== format characters in the name
The 100%s %n Sure service is starting...
string(52) "The 100%s %n Sure service was started successfully.
"
-- trace
GetServiceKeyNameW H1 "100%s %n Sure" size=257 -> 1 "pct"
exit open_handles=0
== arguments that do not fit
ArgumentCountError: talvo_start_service() expects at least 1 argument, 0 given
ArgumentCountError: talvo_start_service() expects at most 2 arguments, 3 given
TypeError: talvo_start_service(): Argument #1 ($display_name) must be of type string, array given
-- trace
exit open_handles=0
