--TEST--
talvo_start_service sleeps a tenth of the first wait hint, from 1000 to 10000 ms, through the whole wait
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// The second record carries another hint and a rise; the third, from the
// model, shows the service running.
foreach ([0, 9999, 10009, 10010, 25000, 99999, 100000, 4294967295] as $hint) {
    $run = talvo_scenario(talvo_one_service(['replies' => ['QueryServiceStatus' => [
        ['state' => 2, 'check_point' => 1, 'wait_hint' => $hint],
        ['state' => 2, 'check_point' => 2, 'wait_hint' => 0],
    ]]], ['clock' => 'virtual']), 'echo json_encode(talvo_start_service("Test Service", false));');
    $sleeps = preg_grep('/^Sleep/', $run['trace']);
    printf("%10d: %s -> %s; %s\n", $hint, implode(', ', $sleeps), $run['output'], end($run['trace']));
}
?>
--EXPECT--
         0: Sleep 1000, Sleep 1000 -> "The Test Service service was started successfully.\n"; exit open_handles=0
      9999: Sleep 1000, Sleep 1000 -> "The Test Service service was started successfully.\n"; exit open_handles=0
     10009: Sleep 1000, Sleep 1000 -> "The Test Service service was started successfully.\n"; exit open_handles=0
     10010: Sleep 1001, Sleep 1001 -> "The Test Service service was started successfully.\n"; exit open_handles=0
     25000: Sleep 2500, Sleep 2500 -> "The Test Service service was started successfully.\n"; exit open_handles=0
     99999: Sleep 9999, Sleep 9999 -> "The Test Service service was started successfully.\n"; exit open_handles=0
    100000: Sleep 10000, Sleep 10000 -> "The Test Service service was started successfully.\n"; exit open_handles=0
4294967295: Sleep 10000, Sleep 10000 -> "The Test Service service was started successfully.\n"; exit open_handles=0
