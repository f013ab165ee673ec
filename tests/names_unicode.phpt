--TEST--
Names outside ASCII: UTF-8 in and out, exact bytes, 256-character names, ASCII-only case folding, and bytes that are not UTF-8 refused before any SCM call
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$french = "Syst\u{E8}me d'\u{E9}v\u{E9}nements COM+";
$long = str_repeat("\u{3042}", 256); // 256 characters, 768 bytes
$database = ['clock' => 'virtual', 'services' => [
    ['key' => 'EventSystem', 'display' => $french, 'state' => 4],
    ['key' => 'Zdarzenia', 'display' => "Us\u{142}uga zdarze\u{144}"],
    ['key' => "\u{5370}\u{5237}", 'display' => "\u{5370}\u{5237}\u{30B9}\u{30D7}\u{30FC}\u{30E9}",
     'start' => ['pending_ms' => 1500, 'step_ms' => 500, 'wait_hint' => 2000]],
    ['key' => 'Emoji', 'display' => "Smile \u{1F600}"],
    ['key' => 'Long', 'display' => $long, 'state' => 4],
]];
$vars = sprintf('$french = %s; $long = %s;', var_export($french, true), var_export($long, true));

talvo_show('round trips, exact bytes', $database, $vars . <<<'PHP'
foreach (['EventSystem', 'Zdarzenia', "\u{5370}\u{5237}", 'Emoji'] as $key) {
    $display = talvo_display($key);
    echo bin2hex($key), ' -> ', bin2hex($display), ' -> ', bin2hex(talvo_key($display)), "\n";
}
var_dump(talvo_key($long), talvo_display('Long') === $long, talvo_service_status($long)['code']);
PHP, '/^Get.*"(EventSystem|Emoji)"/');

talvo_show('case folding is ASCII only', $database, $vars . <<<'PHP'
var_dump(talvo_key("syst\u{E8}me d'\u{E9}v\u{E9}nements com+"));
var_dump(bin2hex(talvo_key("SYST\u{C8}ME D'\u{C9}V\u{C9}NEMENTS COM+")));
PHP);

talvo_show('messages repeat the name as given', $database, <<<'PHP'
var_dump(talvo_start_service("\u{5370}\u{5237}\u{30B9}\u{30D7}\u{30FC}\u{30E9}"));
var_dump(talvo_stop_service("\u{5370}\u{5237}\u{30B9}\u{30D7}\u{30FC}\u{30E9}", false));
PHP, '/^GetServiceKeyName/');

talvo_show('bytes that are not UTF-8', $database, <<<'PHP'
foreach (['Latin-1' => "Syst\xE8me", 'overlong' => "\xC0\xAF", 'overlong, three bytes' => "\xE0\x80\xAF",
          'surrogate' => "\xED\xA0\x80",
          'cut short' => "\xE3\x81", 'beyond U+10FFFF' => "\xF4\x90\x80\x80"] as $what => $name) {
    echo "$what: ";
    var_dump(talvo_key($name));
}
foreach (['talvo_service_status', 'talvo_start_service', 'talvo_stop_service', 'talvo_display'] as $function) {
    var_dump($function("Syst\xE8me"));
}
PHP);
?>
--EXPECT--
== round trips, exact bytes
4576656e7453797374656d -> 53797374c3a86d65206427c3a976c3a96e656d656e747320434f4d2b -> 4576656e7453797374656d
5a6461727a656e6961 -> 5573c582756761207a6461727a65c584 -> 5a6461727a656e6961
e58db0e588b7 -> e58db0e588b7e382b9e38397e383bce383a9 -> e58db0e588b7
456d6f6a69 -> 536d696c6520f09f9880 -> 456d6f6a69
string(4) "Long"
bool(true)
int(4)
-- trace
GetServiceDisplayNameW H1 "EventSystem" size=257 -> 1 "Syst\xC3\xA8me d'\xC3\xA9v\xC3\xA9nements COM+"
GetServiceKeyNameW H2 "Syst\xC3\xA8me d'\xC3\xA9v\xC3\xA9nements COM+" size=257 -> 1 "EventSystem"
GetServiceDisplayNameW H7 "Emoji" size=257 -> 1 "Smile \xF0\x9F\x98\x80"
GetServiceKeyNameW H8 "Smile \xF0\x9F\x98\x80" size=257 -> 1 "Emoji"
exit open_handles=0
== case folding is ASCII only
string(11) "EventSystem"
string(56) "53595354c3884d45204427c38956c3894e454d454e545320434f4d2b"
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "syst\xC3\xA8me d'\xC3\xA9v\xC3\xA9nements com+" size=257 -> 1 "EventSystem"
CloseServiceHandle H1 -> 1
OpenSCManagerW access=0x1 -> H2
GetServiceKeyNameW H2 "SYST\xC3\x88ME D'\xC3\x89V\xC3\x89NEMENTS COM+" size=257 -> 0 error=1060
CloseServiceHandle H2 -> 1
exit open_handles=0
== messages repeat the name as given
The 印刷スプーラ service is starting.....
string(57) "The 印刷スプーラ service was started successfully.
"
string(57) "The 印刷スプーラ service was stopped successfully.
"
-- trace
GetServiceKeyNameW H1 "\xE5\x8D\xB0\xE5\x88\xB7\xE3\x82\xB9\xE3\x83\x97\xE3\x83\xBC\xE3\x83\xA9" size=257 -> 1 "\xE5\x8D\xB0\xE5\x88\xB7"
GetServiceKeyNameW H3 "\xE5\x8D\xB0\xE5\x88\xB7\xE3\x82\xB9\xE3\x83\x97\xE3\x83\xBC\xE3\x83\xA9" size=257 -> 1 "\xE5\x8D\xB0\xE5\x88\xB7"
exit open_handles=0
== bytes that are not UTF-8
Latin-1: No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
overlong: No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
overlong, three bytes: No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
surrogate: No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
cut short: No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
beyond U+10FFFF: No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
No mapping for the Unicode character exists in the target multi-byte code page.\r

bool(false)
-- trace
exit open_handles=0
