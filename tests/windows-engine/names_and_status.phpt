--TEST--
Against Windows' SCM: names translated both ways, the state of a running service, and an unknown name's system text printed by the call itself before it returns false, verbose or not
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY !== 'Windows') die('skip needs Windows and its SCM');
?>
--FILE--
<?php
// Plug and Play runs on every Windows machine and in every Wine prefix; its
// display name differs between them.
$display = talvo_display('PlugPlay');
var_dump(is_string($display) && $display !== 'PlugPlay');
var_dump(talvo_key($display), talvo_key(strtoupper($display)), talvo_display('plugplay') === $display);
var_dump(talvo_service_status($display));

foreach (['talvo_service_status', 'talvo_start_service', 'talvo_stop_service'] as $function) {
    echo "$function:\n";
    $result = $function('No Such Service Of Talvo');
    echo "returned\n";
    var_dump($result);
}
var_dump(talvo_start_service('No Such Service Of Talvo', false), talvo_stop_service('No Such Service Of Talvo', false));
var_dump(talvo_key('No Such Service Of Talvo'), talvo_display('NoSuchServiceOfTalvo'), talvo_key(''));
?>
--EXPECTF--
bool(true)
string(8) "PlugPlay"
string(8) "PlugPlay"
bool(true)
array(2) {
  ["code"]=>
  int(4)
  ["string"]=>
  string(23) "The service is running."
}
talvo_service_status:
%s

returned
bool(false)
talvo_start_service:
%s

returned
bool(false)
talvo_stop_service:
%s

returned
bool(false)
%s

%s

bool(false)
bool(false)
string(24) "No Such Service Of Talvo"
string(20) "NoSuchServiceOfTalvo"
string(0) ""
