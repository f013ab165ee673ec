<?php
/*
 * The machine and the scenarios of the Wine suite and of the release
 * workflow's Windows job (scm-check.php).
 *
 * Every service is described twice, side by side: `options` is the command
 * line of talvo-test-service.exe on a real SCM, `simulated` the same service
 * as an entry of the simulated SCM's database. `running` services are
 * started before the scenarios run (and are state 4 in the database). The
 * run registers all of them itself and deletes them afterwards, so that no
 * scenario depends on the services a machine happens to have.
 *
 * What a scenario must print is not written here: expected.php takes it from
 * the simulated SCM into expected.json, which the Wine suite holds both the
 * simulator and Wine's SCM to. `real_scm` names the rules of expected.json
 * by which a real Windows SCM may differ; `texts` are the error codes whose
 * system texts the outputs hold.
 */

$services = [
    ['key' => 'TalvoIdle', 'display' => 'Talvo Idle', 'options' => '', 'simulated' => []],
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

$scenarios = [
    // The state query.
    ['title' => 'state of a stopped service: the refused interrogation still reports state 1',
     'call' => ['talvo_service_status', 'Talvo Idle']],
    ['title' => 'state of a running service',
     'call' => ['talvo_service_status', 'Talvo Running']],
    ['title' => 'state of an unknown name: the system text alone',
     'call' => ['talvo_service_status', 'No Such Service']],
    ['title' => 'state by key name: the lookup takes display names only',
     'call' => ['talvo_service_status', 'TalvoIdle']],

    // Start.
    ['title' => 'start with a rising check point',
     'call' => ['talvo_start_service', 'Talvo Rising'], 'real_scm' => ['dots']],
    ['title' => 'start of a service that is already running',
     'call' => ['talvo_start_service', 'Talvo Running']],
    ['title' => 'start of a service that stops by itself',
     'call' => ['talvo_start_service', 'Talvo Quits'], 'real_scm' => ['dots', 'any text']],
    ['title' => 'start of an unknown name',
     'call' => ['talvo_start_service', 'No Such Service', '0']],

    // Stop.
    ['title' => 'stop of a running service with a stop-pending phase',
     'call' => ['talvo_stop_service', 'Talvo Slow Stop'], 'real_scm' => ['dots']],
    ['title' => 'stop whose control reply already shows the service stopped',
     'call' => ['talvo_stop_service', 'Talvo Quick Stop']],
    ['title' => 'stop of a stopped service',
     'call' => ['talvo_stop_service', 'Talvo Idle']],
    ['title' => 'stop refused by the SCM',
     'call' => ['talvo_stop_service', 'Talvo Stubborn']],
    ['title' => 'stop refused, not verbose: the message alone',
     'call' => ['talvo_stop_service', 'Talvo Stubborn', '0']],
    ['title' => 'stop of a service that never stops: the 12 s timeout',
     'call' => ['talvo_stop_service', 'Talvo Hung'], 'real_scm' => ['dots']],
    ['title' => 'stop of a service that answers the control but keeps running',
     'call' => ['talvo_stop_service', 'Talvo Deaf'], 'real_scm' => ['report only']],

    ['title' => 'TALVO_VERSION', 'call' => ['TALVO_VERSION']],
];

// Name translation: [function, given name].
$translations = [
    ['talvo_key', 'Talvo Idle'],
    ['talvo_display', 'TalvoIdle'],
    ['talvo_key', 'Talvo Running'],
    ['talvo_display', 'TalvoRunning'],
    ['talvo_key', 'talvo IDLE'],
    ['talvo_display', 'talvoidle'],
    // Each translates one way only; what it does not translate comes back.
    ['talvo_key', 'TalvoIdle'],
    ['talvo_display', 'Talvo Idle'],
    ['talvo_key', 'No Such Service'],
    ['talvo_display', 'NoSuchService'],
    ['talvo_key', ''],
];
foreach ($translations as [$function, $given]) {
    $scenarios[] = ['title' => "$function(\"$given\")", 'call' => [$function, $given]];
}

return ['services' => $services, 'scenarios' => $scenarios, 'texts' => [0, 1052, 1056, 1060]];
