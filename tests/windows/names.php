<?php
/*
 * The release job's names-check.php here, through this PHP and the module
 * on the simulated SCM: which databases it passes and which it fails, the
 * state query as a user, and its registering and deleting of the services
 * through a stand-in for the test program. Ends with "N passed, N failed".
 * Usage: php -n names.php MODULE_SO
 */
require __DIR__ . '/lib.php';

$module = $argv[1];
$scratch = sys_get_temp_dir() . '/talvo-names-' . getmypid() . '-' . mt_rand();
mkdir($scratch);
register_shutdown_function(fn () => exec('rm -rf ' . escapeshellarg($scratch)));

$passed = 0;
$failed = 0;
$fr = "Syst\u{e8}me d'\u{e9}v\u{e9}nements de test talvo";
$pl = "Us\u{142}uga zdarze\u{144} testowych talvo";
$ja = "talvo \u{30c6}\u{30b9}\u{30c8}\u{30b5}\u{30fc}\u{30d3}\u{30b9}";
$services = [['key' => 'TalvoNamesFr', 'display' => $fr], ['key' => 'TalvoNamesPl', 'display' => $pl, 'state' => 4],
             ['key' => 'TalvoNamesJa', 'display' => $ja]];
$with = function (array $changes, string $caller = 'administrator') use ($services): array {
    foreach ($changes as $i => $change) {
        if ($change === null) {
            unset($services[$i]);
        } else {
            $services[$i] = $change + $services[$i];
        }
    }
    return ['caller' => $caller, 'services' => array_values($services)];
};
$load = ['--php', PHP_BINARY, '--extension', $module];

// [what, database, arguments, exit code, lines the output holds, lines it must not]
$cases = [
    ['the three names, found and given back', $with([]), [], 0,
     ['PASS  talvo_key("' . $fr . '" (' . bin2hex($fr) . ')) is TalvoNamesFr',
      'PASS  talvo_display(TalvoNamesJa) is "' . $ja . '" (' . bin2hex($ja) . ') byte for byte',
      'PASS  talvo_service_status("' . $pl . '" (' . bin2hex($pl) . ')) answers: 4, The service is running.',
      'NOTE  talvo_key("SYST' . "\u{c8}" . 'ME D\'' . "\u{c9}V\u{c9}" . 'NEMENTS DE TEST TALVO" (53595354c3884d45204427c38956c3894e454d454e545320444520544553542054414c564f)) comes back unchanged',
      '9 passed, 0 failed'], ['FAIL']],
    // The same letters decomposed (e and a combining grave): other bytes.
    ['a display name in other bytes', $with([['display' => "Syste\u{300}me d'\u{e9}v\u{e9}nements de test talvo"]]), [], 1,
     ['FAIL  talvo_key("' . $fr . '" (' . bin2hex($fr) . ')) is TalvoNamesFr',
      'FAIL  talvo_display(TalvoNamesFr) is', '5379737465cc806d65', 'PASS  talvo_key("' . $pl . '"', '6 passed, 3 failed'], []],
    ['a service missing', $with([1 => null]), [], 1,
     ['FAIL  talvo_service_status("' . $pl . '"', 'FAIL  talvo_key("' . $pl . '"', 'FAIL  talvo_display(TalvoNamesPl)'], ['PASS  talvo_key("' . $pl]],
    ['as a user: the state queries alone', $with([], 'user'), ['--as-user'], 0,
     ['PASS  as a user that is not an administrator, talvo_service_status("' . $fr . '"', '3 passed, 0 failed'], ['talvo_key', 'NOTE']],
    ['as a user refused the interrogation', $with([['deny' => ['interrogate']]], 'user'), ['--as-user'], 1,
     ['FAIL  as a user that is not an administrator, talvo_service_status("' . $fr . '"', 'Access is denied.', '2 passed, 1 failed'], []],
    ['no SCM to reach', ['manager_error' => 5] + $with([]), [], 1, ['Connection to SCM failed', '0 passed, 9 failed'], []],
    ['no talvo in the engine', $with([]), ['--php', PHP_BINARY, '--extension', "$scratch/none.so"], 1,
     ['FAIL  talvo_service_status', 'Call to undefined function talvo_service_status()', '0 passed, 9 failed'], []],
    ['no build in the artifacts', $with([]), ['--php', PHP_BINARY, '--build', "$scratch/no-artifacts"], 1,
     ['FAIL  the build of php_talvo in ' . "$scratch/no-artifacts", '0 passed, 1 failed'], []],
];
foreach ($cases as $i => [$what, $database, $arguments, $rc, $holds, $lacks]) {
    file_put_contents("$scratch/db$i.json", json_encode($database, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES));
    $given = str_contains(implode(' ', $arguments), '--php') ? $arguments : array_merge($load, $arguments);
    $run = run_one(array_merge([PHP_BINARY, '-n', __DIR__ . '/names-check.php'], $given),
                   ['TALVO_SCM_DATABASE' => "$scratch/db$i.json", 'TALVO_SCM_TRACE' => '']);
    $lines = explode("\n", $run['out']);
    $ok = $run['rc'] === $rc && $run['err'] === '';
    foreach ($holds as $line) {
        $ok = $ok && (bool)array_filter($lines, fn ($l) => str_contains($l, $line));
    }
    foreach ($lacks as $line) {
        $ok = $ok && !array_filter($lines, fn ($l) => str_contains($l, $line));
    }
    check($ok, "names-check.php: $what", $run['out'] . $run['err'] . "exit code {$run['rc']}");
}

// The registering, through a stand-in for talvo-test-service.exe that logs
// its arguments and, told so, refuses to register.
$fake = "$scratch/fake-service";
file_put_contents($fake, "#!/bin/sh\necho \"\$*\" >> \"\$FAKE_LOG\"\n[ \"\$1\" = register ] && [ -n \"\$FAKE_REFUSE\" ] && { echo refused >&2; exit 1; }\nexit 0\n");
chmod($fake, 0755);
file_put_contents("$scratch/db.json", json_encode($with([]), JSON_UNESCAPED_UNICODE));
$hex = fn (string $text) => bin2hex($text);
$registered = ["unregister {$hex('TalvoNamesFr')}", "register {$hex('TalvoNamesFr')} {$hex($fr)}",
               "unregister {$hex('TalvoNamesPl')}", "register {$hex('TalvoNamesPl')} {$hex($pl)}",
               "unregister {$hex('TalvoNamesJa')}", "register {$hex('TalvoNamesJa')} {$hex($ja)}"];
$deleted = ["unregister {$hex('TalvoNamesFr')}", "unregister {$hex('TalvoNamesPl')}", "unregister {$hex('TalvoNamesJa')}"];
// [what, more arguments, refuse, exit code, the stand-in's calls, a line of the output]
$registering = [
    ['registered in hex, deleted at the end', [], false, 0, array_merge($registered, $deleted), '9 passed, 0 failed'],
    ['--keep leaves them registered', ['--keep'], false, 0, $registered, '9 passed, 0 failed'],
    ['a refused registration ends the run', [], true, 1, array_slice($registered, 0, 2),
     "FAIL  register TalvoNamesFr with CreateServiceW\n      refused\n0 passed, 1 failed"],
];
foreach ($registering as $i => [$what, $more, $refuse, $rc, $calls, $output]) {
    $log = "$scratch/fake$i.log";
    $run = run_one(array_merge([PHP_BINARY, '-n', __DIR__ . '/names-check.php'], $load, ['--service-exe', $fake], $more),
                   ['TALVO_SCM_DATABASE' => "$scratch/db.json", 'FAKE_LOG' => $log, 'FAKE_REFUSE' => $refuse ? '1' : '']);
    $seen = is_file($log) ? file($log, FILE_IGNORE_NEW_LINES) : [];
    check($run['rc'] === $rc && $run['err'] === '' && $seen === $calls && str_contains($run['out'], $output),
          "names-check.php --service-exe: $what", $run['out'] . $run['err'] . "exit code {$run['rc']}\ncalls:\n" . implode("\n", $seen));
}

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
