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

talvo_output_handler_cases(['runs out of memory' => 'ini_set("memory_limit", "4M"); str_repeat("x", 8 << 20)']);
?>
--EXPECTF--
== an output handler that runs out of memory, during talvo_start_service('Test Service')
The Test Service service is starting..
Fatal error: Allowed memory size %s in %s on line 6
-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
exit open_handles=0
== an output handler that runs out of memory, during talvo_stop_service('Pending Service')
The Pending Service service is stopping..
Fatal error: Allowed memory size %s in %s on line 6
-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
exit open_handles=0