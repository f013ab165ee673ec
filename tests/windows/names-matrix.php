<?php
/*
 * Names outside ASCII through PHP itself: run by a real php.exe that loads
 * php_talvo.dll, on Windows or under Wine, against the real SCM.
 *
 *   php.exe -d extension=talvo names-matrix.php TEST_SERVICE_EXE
 *
 * Registers six services of the test program with CreateServiceW (French,
 * Polish, Japanese, Chinese, "Talvo ?" and a 256-character display name),
 * runs every case that applies to the machine's ANSI code page (1252, 932
 * and 936 have cases of their own; the others run the UTF-8 ones), deletes
 * the services again and ends
 * with "N passed, N failed". Every name and result is written as the hex of
 * its bytes: Wine re-encodes a program's arguments and output through the
 * ANSI code page, and the bytes are what is measured.
 */
if ($argc !== 2 || PHP_OS_FAMILY !== 'Windows') {
    fwrite(STDERR, "usage: php.exe -d extension=talvo names-matrix.php TEST_SERVICE_EXE (on Windows)\n");
    exit(2);
}
$service_exe = $argv[1];
$acp = sapi_windows_cp_get('ansi');

$names = [
    'TalvoFr' => hex2bin('53797374c3a86d65206427c3a976c3a96e656d656e747320434f4d2b'),   // Système d'événements COM+
    'TalvoPl' => hex2bin('5573c582756761207a6461727a65c5842073797374656d6f77796368'), // Usługa zdarzeń systemowych
    'TalvoJa' => hex2bin('e58db0e588b7e382b9e38397e383bce383a9e383bc'),               // 印刷スプーラー
    'TalvoZh' => hex2bin('e68993e58db0e5908ee58fb0e5a484e79086e7a88be5ba8f'),         // 打印后台处理程序
    // What a conversion that makes "?" of a byte that is no character finds.
    'TalvoQ' => 'Talvo ?',
    'TalvoLong' => str_repeat(hex2bin('e38182'), 256),                                 // 256 × あ, 768 bytes
];

/* Calls $function($argument) with the settings $ini in force, and gives
 * back its result and what it printed. */
function call_with_ini(string $function, string $argument, array $ini): array
{
    $saved = [];
    foreach ($ini as $name => $value) {
        $saved[$name] = ini_set($name, $value);
    }
    ob_start();
    $result = $function($argument);
    $printed = ob_get_clean();
    foreach ($saved as $name => $value) {
        ini_set($name, $value);
    }
    return [$result, $printed];
}

function run_helper(bool $quiet, string $exe, string ...$arguments): int
{
    $command = escapeshellarg($exe) . ' ' . implode(' ', array_map('escapeshellarg', $arguments));
    exec($command . ' 2>&1', $lines, $status);
    foreach ($quiet ? [] : $lines as $line) {
        fwrite(STDERR, "$line\n");
    }
    return $status;
}

// Left over from a run that was cut short, or not there: either is fine.
foreach ($names as $key => $display) {
    run_helper(true, $service_exe, 'unregister', bin2hex($key));
    if (run_helper(false, $service_exe, 'register', bin2hex($key), bin2hex($display)) !== 0) {
        echo "FAIL  register $key\n0 passed, 1 failed\n";
        exit(1);
    }
}

/* [title, code page it needs (null: any), function, argument, ini settings, expected result] */
$cp1252_fr = hex2bin('53797374e86d65206427e976e96e656d656e747320434f4d2b');
$cp932_ja = hex2bin('88f38dfc83588376815b8389815b');
$cp936_zh = hex2bin('b4f2d3a1baf3cca8b4a6c0edb3ccd0f2');
$cases = [
    ['UTF-8 display name found (fr)', null, 'talvo_key', $names['TalvoFr'], [], 'TalvoFr'],
    ['UTF-8 display name found (pl)', null, 'talvo_key', $names['TalvoPl'], [], 'TalvoPl'],
    ['UTF-8 display name found (ja)', null, 'talvo_key', $names['TalvoJa'], [], 'TalvoJa'],
    ['256-character display name found', null, 'talvo_key', $names['TalvoLong'], [], 'TalvoLong'],
    ['display name comes back as exact UTF-8 (fr)', null, 'talvo_display', 'TalvoFr', [], $names['TalvoFr']],
    ['display name comes back as exact UTF-8 (pl)', null, 'talvo_display', 'TalvoPl', [], $names['TalvoPl']],
    ['display name comes back as exact UTF-8 (ja)', null, 'talvo_display', 'TalvoJa', [], $names['TalvoJa']],
    ['256-character display name comes back whole', null, 'talvo_display', 'TalvoLong', [], $names['TalvoLong']],
    ['ANSI bytes found through the fallback (1252)', 1252, 'talvo_key', $cp1252_fr, [], 'TalvoFr'],
    ['ANSI bytes found through the fallback (932)', 932, 'talvo_key', $cp932_ja, [], 'TalvoJa'],
    ['ANSI bytes found through the fallback (936)', 936, 'talvo_key', $cp936_zh, [], 'TalvoZh'],
    ['internal_encoding GBK: result in 936', 936, 'talvo_display', 'TalvoZh', ['internal_encoding' => 'GBK'], $cp936_zh],
    ['internal_encoding GBK: 936 input found', 936, 'talvo_key', $cp936_zh, ['internal_encoding' => 'GBK'], 'TalvoZh'],
    ['internal_encoding windows-1252: result in 1252', 1252, 'talvo_display', 'TalvoFr',
        ['internal_encoding' => 'windows-1252'], $cp1252_fr],
    ['internal_encoding windows-1252: 1252 input found', 1252, 'talvo_key', $cp1252_fr,
        ['internal_encoding' => 'windows-1252'], 'TalvoFr'],
];

$passed = $failed = 0;
$check = function (string $title, bool $ok, string $detail = '') use (&$passed, &$failed) {
    $ok ? $passed++ : $failed++;
    echo $ok ? 'PASS' : 'FAIL', "  $title", $ok || $detail === '' ? '' : ": $detail", "\n";
};
// The hex of a result; a long one by its start and its length.
$show = function ($value): string {
    if (!is_string($value)) {
        return preg_replace('/\s+/', ' ', var_export($value, true));
    }
    $hex = bin2hex($value);
    return strlen($hex) <= 96 ? $hex : substr($hex, 0, 48) . '... (' . strlen($value) . ' bytes)';
};

foreach ($cases as [$title, $needs, $function, $argument, $ini, $expected]) {
    if ($needs !== null && $needs !== $acp) {
        echo "SKIP  $title (ANSI code page $acp)\n";
        continue;
    }
    [$result, $printed] = call_with_ini($function, $argument, $ini);
    // The case's whole record, input bytes to result bytes, pass or fail.
    $check("$title: $function(" . $show($argument) . ') -> ' . $show($result), $result === $expected && $printed === '',
        'printed ' . bin2hex($printed) . ', expected ' . $show($expected));
}

// Display → key → display round trips (a key handed back unchanged is no
// round trip), and the state query by each name.
foreach ($names as $key => $display) {
    $found = talvo_key($display);
    $back = is_string($found) ? talvo_display($found) : null;
    $check("round trip $key: talvo_key -> " . $show($found) . ', talvo_display -> ' . $show($back), $found === $key && $back === $display);
    ob_start();
    $state = talvo_service_status($display);
    $printed = ob_get_clean();
    $check("state of $key by its display name", is_array($state) && $state['code'] === 1 && $printed === '',
        'got ' . var_export($state, true) . ', printed ' . bin2hex($printed));
}

// Messages repeat the name's bytes exactly; a start and a stop by it work.
ob_start();
$started = talvo_start_service($names['TalvoFr'], false);
$stopped = talvo_stop_service($names['TalvoFr'], false);
$printed = ob_get_clean();
$check('start by the UTF-8 name', $started === "The {$names['TalvoFr']} service was started successfully.\n",
    $show($started) . ' ' . bin2hex($printed));
$check('stop by the UTF-8 name', $stopped === "The {$names['TalvoFr']} service was stopped successfully.\n",
    $show($stopped) . ' ' . bin2hex($printed));

// System texts arrive as UTF-8 (in whatever language the system has).
ob_start();
talvo_service_status('Talvo No Such Service');
$printed = ob_get_clean();
$check('system text is UTF-8: ' . $show($printed), $printed !== '' && preg_match('//u', $printed) === 1);

// A character outside the ANSI code page is no look-alike: the Polish name on
// 1252 has ł and ń, which 1252 lacks; its ANSI look-alike must not be found.
if ($acp === 1252) {
    ob_start();
    $result = talvo_key(hex2bin('5573' . '6c' . '756761207a6461727a656e2073797374656d6f77796368'));
    ob_get_clean();
    $check('look-alike of a name outside 1252 not found', $result !== 'TalvoPl', $show($result));
}

// A result that PHP's code page cannot hold is refused, not given as a
// look-alike: the Polish name under internal_encoding windows-1252.
if ($acp === 1252) {
    $saved = ini_set('internal_encoding', 'windows-1252');
    ob_start();
    $result = talvo_display('TalvoPl');
    $printed = ob_get_clean();
    ini_set('internal_encoding', $saved);
    $check('a result outside PHP\'s code page is refused with a message', $result === false && $printed !== '',
        'got ' . $show($result) . ', printed ' . bin2hex($printed));
}

// Bytes that are no character of 936 (a lead byte alone, before a byte that
// cannot follow it, at the end) have no UTF-16 form: each is refused with
// the system's text for that (1113), the text a result 936 cannot hold gets,
// and never finds "Talvo ?", neither through the ANSI fallback nor with
// PHP's code page 936 itself.
if ($acp === 936) {
    // The Polish name's ł is not in 936. The text comes in PHP's code page.
    [$result, $no_mapping] = call_with_ini('talvo_display', 'TalvoPl', ['internal_encoding' => 'GBK']);
    $check('a result outside 936 is refused with a message', $result === false && $no_mapping !== '',
        'got ' . $show($result) . ', printed ' . bin2hex($no_mapping));
    $no_mapping_in = ['' => sapi_windows_cp_conv(936, 65001, $no_mapping), 'GBK' => $no_mapping];
    foreach (['81', 'c328', '817f', '98'] as $bad) {
        foreach (['', 'GBK'] as $encoding) {
            $argument = 'Talvo ' . hex2bin($bad);
            $expected = $no_mapping_in[$encoding];
            foreach (['talvo_key', 'talvo_service_status'] as $function) {
                [$result, $printed] = call_with_ini($function, $argument, $encoding === '' ? [] : ['internal_encoding' => $encoding]);
                $check(($encoding === '' ? '' : "internal_encoding $encoding: ") . "no character refused: $function("
                    . $show($argument) . ') -> ' . $show($result), $result === false && $printed === $expected && $no_mapping !== '',
                    'printed ' . bin2hex($printed) . ', expected ' . bin2hex($expected));
            }
        }
    }
}

foreach ($names as $key => $display) {
    run_helper(false, $service_exe, 'unregister', bin2hex($key));
}
echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
