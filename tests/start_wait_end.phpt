--TEST--
talvo_start_service ends its wait when more than the latest wait hint has gone since the check point last rose
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

/* Replies to the queries as [state, check point, wait hint, clock advance]. */
function records(array $records, array $top = []): array
{
    $replies = [];
    foreach ($records as $record) {
        [$state, $check_point, $wait_hint, $advance] = $record + [3 => 0];
        $replies[] = ['state' => $state, 'check_point' => $check_point, 'wait_hint' => $wait_hint, 'advance_ms' => $advance];
    }
    return talvo_one_service(['replies' => ['QueryServiceStatus' => $replies]], $top + ['clock' => 'virtual']);
}

$virtual = ['clock' => 'virtual'];
// Start pending far longer than any of these waits, the check point stuck at 1.
$stuck = fn(int $wait_hint, array $top = []) =>
    talvo_one_service(['start' => ['pending_ms' => 600000, 'wait_hint' => $wait_hint]], $top + $virtual);
$day = 86400000;

foreach ([
    // 1000 and 2000 ms gone, then 3000 (not more than the hint), then 4000.
    'check point never moves' => $stuck(3000),
    'wait hint 0, no rise' => $stuck(0),
    // After the queries below the model answers: running.
    'check point rising in every cycle, a day passing in each query' =>
        records([[2, 1, 0], [2, 2, 0, $day], [2, 3, 0, $day], [2, 4, 0, $day], [2, 5, 0, $day], [2, 6, 0, $day]]),
    'check point rising past 2^31' => records([[2, 2147483647, 0], [2, 2147483648, 0]]),
    // Rises to 3 at 1000 ms; 0 and then 2 are no rise: out at 4000 ms.
    'check point falling' => records([[2, 1, 2500], [2, 3, 2500], [2, 0, 2500], [2, 2, 2500], [2, 2, 2500]]),
    // The second record's hint of 4000 ms is the one exceeded.
    'wait hint changing' => records([[2, 1, 25000], [2, 1, 100000], [2, 1, 4000], [2, 1, 25000]]),
    'wait hint rising to 4294967295' => records([[2, 1, 0], [2, 1, 4294967295]]),
    // The tick count wraps 1500 ms into the wait: still out at 4000 ms.
    'tick count wrapping, no rise' => $stuck(3000, ['start_tick' => 4294967296 - 1500]),
    // A rise at 1000 ms, the wrap at 2500 ms: out at 4000 ms, 3000 ms after the rise.
    'tick count wrapping after a rise' =>
        records([[2, 1, 2000], [2, 2, 2000], [2, 2, 2000], [2, 2, 2000], [2, 2, 2000]], ['start_tick' => 4294967296 - 2500]),
] as $title => $database) {
    talvo_show($title, $database, 'var_dump(talvo_start_service("Test Service"));', '/^(QueryServiceStatus|Sleep)/');
}
?>
--EXPECT--
== check point never moves
The Test Service service is starting.........
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
exit open_handles=0
== wait hint 0, no rise
The Test Service service is starting...
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=0
exit open_handles=0
== check point rising in every cycle, a day passing in each query
The Test Service service is starting.............
string(51) "The Test Service service was started successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=2 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=4 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=5 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=6 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== check point rising past 2^31
The Test Service service is starting.....
string(51) "The Test Service service was started successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=2147483647 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=2147483648 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== check point falling
The Test Service service is starting.........
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=2500
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=3 wait_hint=2500
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=0 wait_hint=2500
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=2 wait_hint=2500
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=2 wait_hint=2500
exit open_handles=0
== wait hint changing
The Test Service service is starting.....
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=25000
Sleep 2500
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=100000
Sleep 2500
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=4000
exit open_handles=0
== wait hint rising to 4294967295
The Test Service service is starting.....
string(51) "The Test Service service was started successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=4294967295
Sleep 1000
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
exit open_handles=0
== tick count wrapping, no rise
The Test Service service is starting.........
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=3000
exit open_handles=0
== tick count wrapping after a rise
The Test Service service is starting.........
Unable to start the Test Service service!
The System Returned:
The operation completed successfully.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=2 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=2 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=2 wait_hint=2000
Sleep 1000
QueryServiceStatus H2 -> 1 state=2 check_point=2 wait_hint=2000
exit open_handles=0
