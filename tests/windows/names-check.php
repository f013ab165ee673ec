<?php
/*
 * Names outside ASCII in the release workflow's Windows job: services with a
 * French, a Polish and a Japanese display name, looked up from PHP in UTF-8.
 * Runs the calls in child engines that load the DLL, installed from the
 * builder's zip as scm-check.php installs it (--build), or the extension
 * given (--extension). Away from Windows the same checks run against the
 * simulated SCM whose database TALVO_SCM_DATABASE names.
 *
 * Checks, each PASS or FAIL: talvo_key finds each service's key from its
 * display name, talvo_display gives back the display name byte for byte, and
 * talvo_service_status answers for it. Reports, as a NOTE only, whether a
 * display name in upper case finds its service: every SCM ignores ASCII
 * case, so this measures the rule for the other letters. With --as-user only
 * the state queries run, from an account that must not be an administrator.
 * With --service-exe, registers the services first with the test program's
 * CreateServiceW and deletes them at the end, unless --keep leaves them for
 * a later run (--as-user). Ends with "N passed, N failed"; exits 1 on any
 * failure.
 *
 * Usage:
 *   php names-check.php --php PHP (--build ZIP_OR_FOLDER [--expect-php 8.4-ts-x64] | --extension DLL)
 *                       [--service-exe EXE [--keep]] [--as-user]
 *   php names-check.php --call FUNCTION NAME_HEX   (the child: one call, its output as hex)
 */

/* key => [display name, the same in upper case or null where it has no case] */
const NAMES = [
    'TalvoNamesFr' => ["Syst\u{e8}me d'\u{e9}v\u{e9}nements de test talvo", "SYST\u{c8}ME D'\u{c9}V\u{c9}NEMENTS DE TEST TALVO"],
    'TalvoNamesPl' => ["Us\u{142}uga zdarze\u{144} testowych talvo", "US\u{141}UGA ZDARZE\u{143} TESTOWYCH TALVO"],
    'TalvoNamesJa' => ["talvo \u{30c6}\u{30b9}\u{30c8}\u{30b5}\u{30fc}\u{30d3}\u{30b9}", null],
];

// The child: names travel as hex, since a program's arguments and output
// may be re-encoded through the ANSI code page on the way.
if (($argv[1] ?? '') === '--call') {
    ob_start();
    $result = $argv[2](hex2bin($argv[3]));
    $printed = ob_get_clean();
    echo json_encode(['printed' => bin2hex($printed), 'type' => get_debug_type($result),
                      'value' => is_string($result) ? bin2hex($result) : $result]), "\n";
    exit(0);
}

require __DIR__ . '/lib.php';
require __DIR__ . '/release-build.php';

$options = getopt('', ['php:', 'build:', 'extension:', 'expect-php:', 'service-exe:', 'keep', 'as-user']);
if (!isset($options['php']) || !(isset($options['build']) xor isset($options['extension']))) {
    fwrite(STDERR, "usage: php names-check.php --php PHP (--build ZIP_OR_FOLDER [--expect-php MINOR-TS-ARCH] | --extension DLL)"
        . " [--service-exe EXE [--keep]] [--as-user]\n");
    exit(2);
}
$as_user = isset($options['as-user']);

$passed = 0;
$failed = 0;
function finish(): never
{
    global $passed, $failed;
    echo "$passed passed, $failed failed\n";
    exit($failed === 0 ? 0 : 1);
}

if (isset($options['build'])) {
    $found = find_build($options['build'], $options['expect-php'] ?? null);
    if (isset($found['faults'])) {
        report(false, "the build of php_talvo in {$options['build']}", implode("\n", $found['faults']));
        finish();
    }
    $load = install_build($found);
} else {
    $load = ['-d', "extension={$options['extension']}"];
}

/* One call in a child engine: [what it printed, its result], or a fault's text. */
function call(string $function, string $name): array|string
{
    global $options, $load;
    $run = run_one(array_merge([$options['php'], '-n'], $load, [__FILE__, '--call', $function, bin2hex($name)]));
    $answer = json_decode(trim($run['out']), true);
    if ($run['rc'] !== 0 || $run['err'] !== '' || !is_array($answer)) {
        return visible($run['out'] . $run['err']) . "exit code {$run['rc']}";
    }
    $value = $answer['type'] === 'string' ? hex2bin($answer['value']) : $answer['value'];
    return [hex2bin($answer['printed']), $value];
}

/* A result as the log shows it: a string as its bytes in hex beside it. */
function shown(mixed $value): string
{
    return is_string($value) ? json_encode($value, JSON_UNESCAPED_UNICODE) . ' (' . bin2hex($value) . ')'
        : json_encode($value);
}

// A status query that an administrator makes proves nothing about the rights.
if ($as_user && PHP_OS_FAMILY === 'Windows') {
    $groups = run_one(['whoami', '/groups']);
    if ($groups['rc'] !== 0 || str_contains($groups['out'], 'S-1-5-32-544')) {
        report(false, 'this account is not an administrator', $groups['out'] . $groups['err']);
        finish();
    }
    report(true, 'this account is not an administrator (whoami /groups lists no S-1-5-32-544)');
}

if (isset($options['service-exe'])) {
    $exe = $options['service-exe'];
    foreach (NAMES as $key => [$display]) {
        run_one([$exe, 'unregister', bin2hex($key)]);
        $made = run_one([$exe, 'register', bin2hex($key), bin2hex($display)]);
        if ($made['rc'] !== 0) {
            report(false, "register $key with CreateServiceW", $made['out'] . $made['err']);
            finish();
        }
    }
    if (!isset($options['keep'])) {
        register_shutdown_function(function () use ($exe) {
            foreach (array_keys(NAMES) as $key) {
                $gone = run_one([$exe, 'unregister', bin2hex($key)]);
                if ($gone['rc'] !== 0) {
                    report(false, "delete $key", $gone['out'] . $gone['err']);
                }
            }
        });
    }
}

foreach (NAMES as $key => [$display, $upper]) {
    $status = call('talvo_service_status', $display);
    $ok = is_array($status) && $status[0] === '' && is_array($status[1]) && in_array($status[1]['code'] ?? 0, range(1, 7), true);
    report($ok, ($as_user ? 'as a user that is not an administrator, ' : '')
           . "talvo_service_status(" . shown($display) . ") answers"
           . ($ok ? ": {$status[1]['code']}, {$status[1]['string']}" : ''),
           $ok ? '' : (is_string($status) ? $status : "printed: " . visible($status[0]) . "\nresult: " . shown($status[1])));
    if ($as_user) {
        continue;
    }

    $found = call('talvo_key', $display);
    $ok = $found === ['', $key];
    report($ok, "talvo_key(" . shown($display) . ") is $key",
           $ok ? '' : (is_string($found) ? $found : "printed: " . visible($found[0]) . "\nresult: " . shown($found[1])));

    $back = call('talvo_display', $key);
    $ok = $back === ['', $display];
    report($ok, "talvo_display($key) is " . shown($display) . ' byte for byte',
           $ok ? '' : (is_string($back) ? $back : "printed: " . visible($back[0]) . "\nresult: " . shown($back[1])));

    if ($upper !== null) {
        $folded = call('talvo_key', $upper);
        report(null, "talvo_key(" . shown($upper) . ') ' . match (true) {
            $folded === ['', $key] => "is $key: this SCM ignores the case of letters outside ASCII",
            $folded === ['', $upper] => 'comes back unchanged: this SCM compares letters outside ASCII by their case',
            default => 'gives ' . (is_string($folded) ? $folded : shown($folded[1]) . ', printing ' . visible($folded[0])),
        });
    }
}
finish();
