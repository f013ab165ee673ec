--TEST--
The module registers its five functions in order, its version constant and no settings
--EXTENSIONS--
talvo
--FILE--
<?php
var_dump(in_array('talvo', get_loaded_extensions(), true));
var_dump(get_extension_funcs('talvo'));

var_dump(TALVO_VERSION);
var_dump(defined('talvo_version'), defined('Talvo_Version'));
$constants = get_defined_constants(true)['talvo'];
var_dump(array_keys($constants));

$extension = new ReflectionExtension('talvo');
var_dump($extension->getVersion() === TALVO_VERSION, phpversion('talvo') === TALVO_VERSION);
var_dump($extension->getINIEntries());
?>
--EXPECT--
bool(true)
array(5) {
  [0]=>
  string(19) "talvo_start_service"
  [1]=>
  string(20) "talvo_service_status"
  [2]=>
  string(18) "talvo_stop_service"
  [3]=>
  string(9) "talvo_key"
  [4]=>
  string(13) "talvo_display"
}
string(9) "0.2.3.18a"
bool(false)
bool(false)
array(1) {
  [0]=>
  string(13) "TALVO_VERSION"
}
bool(true)
bool(true)
array(0) {
}
