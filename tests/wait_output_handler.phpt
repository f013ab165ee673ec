--TEST--
An output handler that exits or throws while a wait writes its dots ends the wait at once: no further message, no stop control after the script has gone
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/wait_output_handler.inc';

talvo_output_handler_cases([
    'exits' => 'exit(0)',
    'throws' => 'throw new RuntimeException("from the output handler")',
]);
?>
--EXPECTF--
== an output handler that exits, during talvo_start_service('Test Service')
The Test Service service is starting..-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
exit open_handles=0
== an output handler that exits, during talvo_stop_service('Pending Service')
The Pending Service service is stopping..-- stderr
handler acts
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
exit open_handles=0
== an output handler that throws, during talvo_start_service('Test Service')
The Test Service service is starting..-- stderr
handler acts
caught: from the output handler
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=2 check_point=1 wait_hint=20000
exit open_handles=0
== an output handler that throws, during talvo_stop_service('Pending Service')
The Pending Service service is stopping..-- stderr
handler acts
caught: from the output handler
shutdown
-- trace
QueryServiceStatus H2 -> 1 state=3 check_point=0 wait_hint=0
exit open_handles=0
