--TEST--
talvo_stop_service: one 12000 ms budget from the call's start, polled at an interval set by the first wait hint
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$stop = 'var_dump(talvo_stop_service("Test Service"));';
$after_lookup = '/^(QueryServiceStatus|ControlService|Sleep)/';
$service = fn(array $service, int $start_tick = 0) =>
    talvo_one_service($service, ['clock' => 'virtual', 'start_tick' => $start_tick]);

// The lookup and the first query take 10000 ms between them, so the tests
// come at 11000, 12000 (exactly the budget: no timeout) and 13000 ms.
$slow_lookup = ['OpenServiceA' => [['advance_ms' => 6000]]];
$slow_query = fn(int $state) => ['QueryServiceStatus' => [['state' => $state, 'advance_ms' => 4000]]];
talvo_show('slow lookup, timeout after the control', $service(['state' => 4, 'stop' => ['pending_ms' => 60000],
    'replies' => $slow_lookup + $slow_query(4)]), $stop, $after_lookup);
talvo_show('slow lookup, timeout while stop pending', $service(['state' => 3,
    'replies' => $slow_lookup + $slow_query(3)]), $stop, $after_lookup);
// The same with the tick counter wrapping between the first two tests.
talvo_show('tick counter wraps', $service(['state' => 4, 'stop' => ['pending_ms' => 60000],
    'replies' => $slow_lookup + $slow_query(4)], 4294955796), $stop, $after_lookup);

// Stopped is tested before the time: a stopped state found late is success.
$late_stop = ['state' => 1, 'advance_ms' => 20000];
talvo_show('stopped found late after the control', $service(['state' => 4, 'stop' => ['pending_ms' => 60000],
    'replies' => ['QueryServiceStatus' => [['state' => 4], $late_stop]]]), $stop, $after_lookup);
talvo_show('stopped found late while stop pending', $service(['state' => 3,
    'replies' => ['QueryServiceStatus' => [['state' => 3], $late_stop]]]), $stop, $after_lookup);

// A tenth of the first query's wait hint, within 1000 to 10000 ms. The last
// service's control and later query report a larger hint, which changes nothing.
$services = [];
foreach ([0, 10009, 10010, 25000, 99999, 100000, 4294967295] as $hint) {
    $services[] = ['key' => "w$hint", 'display' => "Hint $hint", 'state' => 4, 'wait_hint' => $hint,
                   'stop' => ['pending_ms' => 1]];
}
$services[] = ['key' => 'later', 'display' => 'Later Hint', 'state' => 4,
               'stop' => ['pending_ms' => 1500, 'wait_hint' => 100000]];
$calls = implode("\n", array_map(fn($s) => "talvo_stop_service('{$s['display']}', false);", $services));
talvo_show('poll intervals', ['clock' => 'virtual', 'services' => $services], $calls,
    '/^(QueryServiceStatus H\d+ -> 1 state=[34]|ControlService .* wait_hint=100000|Sleep)/');
?>
--EXPECT--
== slow lookup, timeout after the control
The Test Service service is stopping.......
Timeout detected, the service status is 3
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0
exit open_handles=0
== slow lookup, timeout while stop pending
The Test Service service is stopping.......
Timeout while the service is stop pending, the status is 3.

Cannot send stop control to the Test Service service!
The System Returned:
The service cannot accept control messages at this time.\r
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
ControlService H2 control=1 -> 0 error=1061 state=3 check_point=0 wait_hint=0
exit open_handles=0
== tick counter wraps
The Test Service service is stopping.......
Timeout detected, the service status is 3
bool(false)
-- trace
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=3 check_point=1 wait_hint=0
exit open_handles=0
== stopped found late after the control
The Test Service service is stopping...
string(51) "The Test Service service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
ControlService H2 control=1 -> 1 state=3 check_point=1 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0
exit open_handles=0
== stopped found late while stop pending
The Test Service service is stopping...
string(51) "The Test Service service was stopped successfully.
"
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H2 -> 1 state=1 check_point=0 wait_hint=0
exit open_handles=0
== poll intervals
-- trace
QueryServiceStatus H2 -> 1 state=4 check_point=0 wait_hint=0
Sleep 1000
QueryServiceStatus H4 -> 1 state=4 check_point=0 wait_hint=10009
Sleep 1000
QueryServiceStatus H6 -> 1 state=4 check_point=0 wait_hint=10010
Sleep 1001
QueryServiceStatus H8 -> 1 state=4 check_point=0 wait_hint=25000
Sleep 2500
QueryServiceStatus H10 -> 1 state=4 check_point=0 wait_hint=99999
Sleep 9999
QueryServiceStatus H12 -> 1 state=4 check_point=0 wait_hint=100000
Sleep 10000
QueryServiceStatus H14 -> 1 state=4 check_point=0 wait_hint=4294967295
Sleep 10000
QueryServiceStatus H16 -> 1 state=4 check_point=0 wait_hint=0
ControlService H16 control=1 -> 1 state=3 check_point=1 wait_hint=100000
Sleep 1000
QueryServiceStatus H16 -> 1 state=3 check_point=1 wait_hint=100000
Sleep 1000
exit open_handles=0
