--TEST--
An output handler that runs out of memory while a wait writes its dots ends the wait at once, and the fatal error is raised once the call has closed its handle
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
// A memory checker's runs go without the engine's allocator, which keeps the limit.
if (getenv('USE_ZEND_ALLOC') === '0') die("skip needs the engine's allocator, which keeps the memory limit");
?>
--FILE--
<?php
require __DIR__ . '/wait_output_handler.inc';
// The engine's words for the error differ (PHP 8.5 names the handler's own
// call, and would add a stack trace); what counts is the trace: no call after
// the first query, no handle left.
talvo_output_handler_cases(['runs out of memory' =>
    'ini_set("fatal_error_backtraces", "0"); ini_set("memory_limit", "4M"); str_repeat("x", 8 << 20)']);
?>
--EXPECTF--
== an output handler that runs out of memory, during talvo_start_service('Test Service')
The Test Service service is starting%s
Fatal error: %s on line 6
-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
exit open_handles=0
== an output handler that runs out of memory, during talvo_stop_service('Pending Service')
The Pending Service service is stopping%s
Fatal error: %s on line 6
-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
exit open_handles=0