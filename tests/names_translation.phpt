--TEST--
talvo_key and talvo_display translate names, and give back what the SCM cannot translate
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$database = ['services' => [
    ['key' => 'Spooler', 'display' => 'Print Spooler'],
    ['key' => 'pct', 'display' => '100%s %n %% Service'],
    // Translations longer than Windows allows (the simulator keeps up to
    // 4095 bytes), and the longest it allows: asked again with room for them.
    ['key' => str_repeat('k', 300), 'display' => 'Long Key'],
    ['key' => 'LongDisplay', 'display' => str_repeat('d', 256)],
    ['key' => 'FullDisplay', 'display' => str_repeat('f', 255)],
]];

talvo_show('round trip, ASCII case ignored', $database, <<<'PHP'
$key = talvo_key('Print Spooler');
var_dump($key, talvo_display($key));
var_dump(talvo_key('PRINT spooler'), talvo_display('SPOOLER'));
var_dump(talvo_key('100%s %n %% Service'), talvo_display('pct'));
PHP);

talvo_show('names the SCM does not translate come back unchanged, silently', $database, <<<'PHP'
var_dump(talvo_key('No Such Service'), talvo_display('NoSuchKey'));
var_dump(talvo_key('Spooler'), talvo_display('Print Spooler'));
var_dump(talvo_key('Long Key') === str_repeat('k', 300), talvo_display('LongDisplay') === str_repeat('d', 256));
var_dump(talvo_display('FullDisplay') === str_repeat('f', 255));
var_dump(talvo_key(''), talvo_display(''));
// Names made at run time, not literals the engine keeps: what comes back
// must outlive the argument, the temporary one freed after its call.
$made = implode(' ', ['Made', 'At', 'Run', 'Time']);
$key = talvo_key($made);
$display = talvo_display($made . '!');
unset($made);
var_dump($key, $display);
PHP, '/^Get(?!.*(FullDisplay|LongDisplay|Long Key))/');

talvo_show('connection refused', ['manager_error' => 1115], <<<'PHP'
var_dump(talvo_key('Print Spooler'));
var_dump(talvo_display('Spooler'));
PHP);

$run = talvo_scenario($database, <<<'PHP'
foreach ([[], ['a', 'b'], [[]]] as $arguments) {
    foreach (['talvo_key', 'talvo_display'] as $function) {
        try {
            $function(...$arguments);
        } catch (Error $e) {
            echo get_class($e), ': ', $e->getMessage(), "\n";
        }
    }
}
PHP);
echo "== argument errors\n", $run['output'], implode("\n", $run['trace']), "\n";
?>
--EXPECT--
== round trip, ASCII case ignored
string(7) "Spooler"
string(13) "Print Spooler"
string(7) "Spooler"
string(13) "Print Spooler"
string(3) "pct"
string(19) "100%s %n %% Service"
-- trace
OpenSCManagerW access=0x1 -> H1
GetServiceKeyNameW H1 "Print Spooler" size=257 -> 1 "Spooler"
CloseServiceHandle H1 -> 1
OpenSCManagerW access=0x1 -> H2
GetServiceDisplayNameW H2 "Spooler" size=257 -> 1 "Print Spooler"
CloseServiceHandle H2 -> 1
OpenSCManagerW access=0x1 -> H3
GetServiceKeyNameW H3 "PRINT spooler" size=257 -> 1 "Spooler"
CloseServiceHandle H3 -> 1
OpenSCManagerW access=0x1 -> H4
GetServiceDisplayNameW H4 "SPOOLER" size=257 -> 1 "Print Spooler"
CloseServiceHandle H4 -> 1
OpenSCManagerW access=0x1 -> H5
GetServiceKeyNameW H5 "100%s %n %% Service" size=257 -> 1 "pct"
CloseServiceHandle H5 -> 1
OpenSCManagerW access=0x1 -> H6
GetServiceDisplayNameW H6 "pct" size=257 -> 1 "100%s %n %% Service"
CloseServiceHandle H6 -> 1
exit open_handles=0
== names the SCM does not translate come back unchanged, silently
string(15) "No Such Service"
string(9) "NoSuchKey"
string(7) "Spooler"
string(13) "Print Spooler"
bool(true)
bool(true)
bool(true)
string(0) ""
string(0) ""
string(16) "Made At Run Time"
string(17) "Made At Run Time!"
-- trace
GetServiceKeyNameW H1 "No Such Service" size=257 -> 0 error=1060
GetServiceDisplayNameW H2 "NoSuchKey" size=257 -> 0 error=1060
GetServiceKeyNameW H3 "Spooler" size=257 -> 0 error=1060
GetServiceDisplayNameW H4 "Print Spooler" size=257 -> 0 error=1060
GetServiceKeyNameW H8 "" size=257 -> 0 error=1060
GetServiceDisplayNameW H9 "" size=257 -> 0 error=1060
GetServiceKeyNameW H10 "Made At Run Time" size=257 -> 0 error=1060
GetServiceDisplayNameW H11 "Made At Run Time!" size=257 -> 0 error=1060
exit open_handles=0
== connection refused
Connection to SCM failed:
A system shutdown is in progress.\r

bool(false)
Connection to SCM failed:
A system shutdown is in progress.\r

bool(false)
-- trace
OpenSCManagerW access=0x1 -> 0 error=1115
OpenSCManagerW access=0x1 -> 0 error=1115
exit open_handles=0
== argument errors
ArgumentCountError: talvo_key() expects exactly 1 argument, 0 given
ArgumentCountError: talvo_display() expects exactly 1 argument, 0 given
ArgumentCountError: talvo_key() expects exactly 1 argument, 2 given
ArgumentCountError: talvo_display() expects exactly 1 argument, 2 given
TypeError: talvo_key(): Argument #1 ($display_name) must be of type string, array given
TypeError: talvo_display(): Argument #1 ($key_name) must be of type string, array given
exit open_handles=0
