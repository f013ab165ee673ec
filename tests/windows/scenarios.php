<?php
/*
 * The machine and the scenarios of the Wine suite.
 *
 * Every service is described twice, side by side: `options` is the command
 * line of talvo-test-service.exe under Wine (null for Wine's own services),
 * `simulated` the same service as an entry of the simulated SCM's database.
 * `running` services are started before the scenarios run (and are state 4
 * in the database).
 *
 * In an expected output, <error N> stands for the system's text for error N:
 * Wine's under Wine, the simulated SCM's (Windows' wording) through the module.
 */

$services = [
    // Wine's own, as wineboot leaves them.
    ['key' => 'Spooler', 'display' => 'Print Spooler', 'options' => null, 'simulated' => []],
    ['key' => 'PlugPlay', 'display' => 'Plug and Play Service', 'options' => null, 'running' => true,
     'simulated' => []],

    ['key' => 'TalvoRising', 'display' => 'Talvo Rising',
     'options' => '--start-pending 2500 --start-step 500 --start-hint 2000',
     'simulated' => ['start' => ['pending_ms' => 2500, 'step_ms' => 500, 'wait_hint' => 2000]]],
    ['key' => 'TalvoRunning', 'display' => 'Talvo Running', 'options' => '', 'running' => true,
     'simulated' => []],
    // Gives up on its own while starting: the start's "Unable to start" end.
    ['key' => 'TalvoQuits', 'display' => 'Talvo Quits',
     'options' => '--start-pending 1500 --start-step 500 --then stopped',
     'simulated' => ['start' => ['pending_ms' => 1500, 'step_ms' => 500, 'wait_hint' => 2000, 'then' => 1]]],
    ['key' => 'TalvoSlowStop', 'display' => 'Talvo Slow Stop', 'running' => true,
     'options' => '--stop-pending 2500 --stop-step 500 --stop-hint 3000',
     'simulated' => ['stop' => ['pending_ms' => 2500, 'step_ms' => 500, 'wait_hint' => 3000]]],
    // Reports stopped from its control handler: the control's reply shows it.
    ['key' => 'TalvoQuickStop', 'display' => 'Talvo Quick Stop', 'running' => true, 'options' => '',
     'simulated' => []],
    // Never accepts the stop: the SCM refuses the control itself.
    ['key' => 'TalvoStubborn', 'display' => 'Talvo Stubborn', 'running' => true,
     'options' => '--refuse-stop unaccepted',
     'simulated' => ['replies' => ['ControlService' => [['error' => 1052]]]]],
    // Accepts the stop and then hangs in stop pending. In both timeouts the
    // 12th test finds more than 12000 ms gone only because the SCM's calls
    // take time (Wine's lookup some 7 ms): the simulated lookup takes 5 ms.
    ['key' => 'TalvoHung', 'display' => 'Talvo Hung', 'running' => true, 'options' => '--never-stop',
     'simulated' => ['stop' => ['pending_ms' => 3600000],
                     'replies' => ['OpenServiceA' => [['advance_ms' => 5]]]]],
    // Answers the stop with ERROR_CALL_NOT_IMPLEMENTED. Wine's SCM still
    // reports the control as sent, and the service keeps running.
    ['key' => 'TalvoDeaf', 'display' => 'Talvo Deaf', 'running' => true,
     'options' => '--refuse-stop not-implemented',
     'simulated' => ['replies' => ['OpenServiceA' => [['advance_ms' => 5]],
                                   'ControlService' => [['state' => 4]]]]],
];

$dots = fn (int $cycles) => str_repeat('..', $cycles);

$scenarios = [
    // The state query.
    ['title' => 'state of a stopped service: the refused interrogation still reports state 1',
     'call' => ['talvo_service_status', 'Print Spooler'],
     'expect' => "=> {\"code\":1,\"string\":\"The service is not running.\"}\n"],
    ['title' => 'state of a running service',
     'call' => ['talvo_service_status', 'Plug and Play Service'],
     'expect' => "=> {\"code\":4,\"string\":\"The service is running.\"}\n"],
    ['title' => 'state of an unknown name: the system text alone',
     'call' => ['talvo_service_status', 'No Such Service'],
     'expect' => "<error 1060>\n=> false\n"],
    ['title' => 'state by key name: the lookup takes display names only',
     'call' => ['talvo_service_status', 'Spooler'],
     'expect' => "<error 1060>\n=> false\n"],

    // Start.
    ['title' => 'start with a rising check point',
     'call' => ['talvo_start_service', 'Talvo Rising'],
     'expect' => 'The Talvo Rising service is starting.' . $dots(3) . "\n"
         . "=> \"The Talvo Rising service was started successfully.\\n\"\n"],
    ['title' => 'start of a service that is already running',
     'call' => ['talvo_start_service', 'Talvo Running'],
     'expect' => "Cannot start the Talvo Running service!\nThe System Returned:\n<error 1056>=> false\n"],
    ['title' => 'start of a service that stops by itself',
     'call' => ['talvo_start_service', 'Talvo Quits'],
     'expect' => 'The Talvo Quits service is starting.' . $dots(2) . "\n"
         . "Unable to start the Talvo Quits service!\nThe System Returned:\n<error 0>=> false\n"],
    ['title' => 'start of an unknown name',
     'call' => ['talvo_start_service', 'No Such Service', '0'],
     'expect' => "<error 1060>\n=> false\n"],

    // Stop.
    ['title' => 'stop of a running service with a stop-pending phase',
     'call' => ['talvo_stop_service', 'Talvo Slow Stop'],
     'expect' => 'The Talvo Slow Stop service is stopping.' . $dots(3) . "\n"
         . "=> \"The Talvo Slow Stop service was stopped successfully.\\n\"\n"],
    ['title' => 'stop whose control reply already shows the service stopped',
     'call' => ['talvo_stop_service', 'Talvo Quick Stop'],
     'expect' => "The Talvo Quick Stop service is stopping.\n"
         . "=> \"The Talvo Quick Stop service was stopped successfully.\\n\"\n"],
    ['title' => 'stop of a stopped service',
     'call' => ['talvo_stop_service', 'Print Spooler'],
     'expect' => "=> \"The Print Spooler service is not running.\\n\"\n"],
    ['title' => 'stop refused by the SCM',
     'call' => ['talvo_stop_service', 'Talvo Stubborn'],
     'expect' => "The Talvo Stubborn service is stopping.\n"
         . "Cannot send stop control to the Talvo Stubborn service!\nThe System Returned:\n<error 1052>=> false\n"],
    ['title' => 'stop refused, not verbose: the message alone',
     'call' => ['talvo_stop_service', 'Talvo Stubborn', '0'],
     'expect' => "\nCannot send stop control to the Talvo Stubborn service!\nThe System Returned:\n<error 1052>=> false\n"],
    ['title' => 'stop of a service that never stops: the 12 s timeout',
     'call' => ['talvo_stop_service', 'Talvo Hung'],
     'expect' => 'The Talvo Hung service is stopping.' . $dots(12)
         . "\nTimeout detected, the service status is 3\n=> false\n"],
    ['title' => 'stop of a service that answers the control but keeps running',
     'call' => ['talvo_stop_service', 'Talvo Deaf'],
     'expect' => 'The Talvo Deaf service is stopping.' . $dots(12)
         . "\nTimeout detected, the service status is 4\n=> false\n"],
];

// Name translation: [function, given name, result].
$translations = [
    ['talvo_key', 'Print Spooler', 'Spooler'],
    ['talvo_display', 'Spooler', 'Print Spooler'],
    ['talvo_key', 'Plug and Play Service', 'PlugPlay'],
    ['talvo_display', 'PlugPlay', 'Plug and Play Service'],
    ['talvo_key', 'print SPOOLER', 'Spooler'],
    ['talvo_display', 'spooler', 'Print Spooler'],
    // Each translates one way only; what it does not translate comes back.
    ['talvo_key', 'Spooler', 'Spooler'],
    ['talvo_display', 'Print Spooler', 'Print Spooler'],
    ['talvo_key', 'No Such Service', 'No Such Service'],
    ['talvo_display', 'NoSuchService', 'NoSuchService'],
    ['talvo_key', '', ''],
];
foreach ($translations as [$function, $given, $result]) {
    $scenarios[] = ['title' => "$function(\"$given\")", 'call' => [$function, $given],
                    'expect' => '=> ' . json_encode($result) . "\n"];
}

return ['services' => $services, 'scenarios' => $scenarios];
