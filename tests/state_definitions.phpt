--TEST--
A new engine that takes up a shared state answers as the engine that made it, every field of the database read back from the definitions the state keeps; a state whose text no longer parses is taken up all the same
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-definitions-' . bin2hex(random_bytes(6));
mkdir($dir);
$state = "$dir/state";
$databases = [
    'scripts, rights, transitions, a start tick' => ['clock' => 'virtual', 'start_tick' => 4294960000, 'services' => [
        ['key' => 'Spooler', 'display' => 'Print Spooler', 'state' => 1, 'deny' => ['stop'],
         'start' => ['pending_ms' => 2500, 'step_ms' => 500, 'wait_hint' => 2000, 'then' => 4],
         'stop' => ['pending_ms' => 1500, 'wait_hint' => 3000, 'then' => 1],
         'replies' => ['StartServiceA' => [['error' => 1056], ['advance_ms' => 40]],
                       'QueryServiceStatus' => [['state' => 2, 'check_point' => 1, 'wait_hint' => 3000]],
                       'ControlService' => [['error' => 1062, 'state' => 1, 'advance_ms' => 40]],
                       'OpenServiceA' => [['advance_ms' => 5]]]],
        ['key' => 'Ends', 'display' => 'Ends Elsewhere', 'state' => 4,
         'start' => ['pending_ms' => 1200, 'then' => 1], 'stop' => ['then' => 4]],
        ['key' => 'Steady', 'display' => 'Steady Service', 'state' => 4, 'accepts_stop' => false],
    ]],
    'dependencies, start types' => ['clock' => 'virtual', 'services' => [
        ['key' => 'ShopWeb', 'display' => 'Shop Web', 'depends_on' => ['ShopQueue', 'ShopDb'],
         'start' => ['pending_ms' => 4000, 'step_ms' => 1000, 'wait_hint' => 3000]],
        ['key' => 'ShopQueue', 'display' => 'Shop Queue', 'depends_on' => ['ShopDb'], 'start' => ['pending_ms' => 1500]],
        ['key' => 'ShopDb', 'display' => 'Shop Database', 'start_type' => 'auto', 'state' => 1],
        ['key' => 'Report', 'display' => 'Reports', 'depends_on' => ['Archive']],
        ['key' => 'Archive', 'display' => 'Archive', 'start_type' => 'disabled'],
    ]],
    'a caller who is no administrator' => ['clock' => 'virtual', 'caller' => 'user', 'services' => [
        ['key' => 'Open', 'display' => 'Open To Users', 'allow' => ['start', 'stop']],
        ['key' => 'Closed', 'display' => 'Closed To Users', 'state' => 4],
    ]],
    'no manager' => ['clock' => 'virtual', 'manager_error' => 1115, 'services' => [
        ['key' => 'Svc', 'display' => 'Test Service'],
    ]],
];
// Every function on every service, its result and what it printed.
$code = function (array $database): string {
    $calls = '';
    foreach ($database['services'] as $service) {
        $d = var_export($service['display'], true);
        $k = var_export($service['key'], true);
        $calls .= "\$r = [talvo_key($d), talvo_display($k), talvo_service_status($d), talvo_start_service($d, false),"
            . " talvo_service_status($d), talvo_stop_service($d, false), talvo_service_status($d)];"
            . " echo json_encode(\$r), \"\\n\";";
    }
    return $calls;
};
$connect = 'ob_start(); talvo_service_status("Nothing"); ob_end_clean();';
foreach ($databases as $title => $database) {
    @unlink($state);
    $made = talvo_scenario($database, $code($database), ['TALVO_SCM_STATE' => $state]);
    @unlink($state);
    talvo_scenario($database, $connect, ['TALVO_SCM_STATE' => $state]);
    $taken = talvo_scenario($database, $code($database), ['TALVO_SCM_STATE' => $state]);
    echo "== $title\n", talvo_visible($taken['output']), $taken['stderr'];
    echo $made === $taken ? "as the engine that made it\n" : "not as the engine that made it:\n" . talvo_visible($made['output']);
}

// The text kept in the state spoilt: a new engine takes the state up from
// its definitions, and says that the database is not the state's text.
$database = $databases['dependencies, start types'];
@unlink($state);
talvo_scenario($database, $connect, ['TALVO_SCM_STATE' => $state]);
$bytes = file_get_contents($state);
$text_at = unpack('P', $bytes, 88)[1];
file_put_contents($state, substr_replace($bytes, '#', $text_at, 1));
talvo_show('its text spoilt', $database, 'var_dump(talvo_start_service("Shop Web", false), talvo_key("Reports"));',
    null, ['TALVO_SCM_STATE' => $state]);

unlink($state);
rmdir($dir);
?>
--EXPECTF--
== scripts, rights, transitions, a start tick
Cannot start the Print Spooler service!
The System Returned:
An instance of the service is already running.\r
Access is denied.\r

["Spooler","Print Spooler",{"code":1,"string":"The service is not running."},false,{"code":1,"string":"The service is not running."},false,{"code":1,"string":"The service is not running."}]
Cannot start the Ends Elsewhere service!
The System Returned:
An instance of the service is already running.\r

Timeout detected, the service status is 4
["Ends","Ends Elsewhere",{"code":4,"string":"The service is running."},false,{"code":4,"string":"The service is running."},false,{"code":4,"string":"The service is running."}]
Cannot start the Steady Service service!
The System Returned:
An instance of the service is already running.\r

Cannot send stop control to the Steady Service service!
The System Returned:
The requested control is not valid for this service.\r
["Steady","Steady Service",{"code":4,"string":"The service is running."},false,{"code":4,"string":"The service is running."},false,{"code":4,"string":"The service is running."}]
as the engine that made it
== dependencies, start types
["ShopWeb","Shop Web",{"code":1,"string":"The service is not running."},"The Shop Web service was started successfully.\n",{"code":4,"string":"The service is running."},"The Shop Web service was stopped successfully.\n",{"code":1,"string":"The service is not running."}]
Cannot start the Shop Queue service!
The System Returned:
An instance of the service is already running.\r
["ShopQueue","Shop Queue",{"code":4,"string":"The service is running."},false,{"code":4,"string":"The service is running."},"The Shop Queue service was stopped successfully.\n",{"code":1,"string":"The service is not running."}]
Cannot start the Shop Database service!
The System Returned:
An instance of the service is already running.\r
["ShopDb","Shop Database",{"code":4,"string":"The service is running."},false,{"code":4,"string":"The service is running."},"The Shop Database service was stopped successfully.\n",{"code":1,"string":"The service is not running."}]
Cannot start the Reports service!
The System Returned:
The dependency service or group failed to start.\r
["Report","Reports",{"code":1,"string":"The service is not running."},false,{"code":1,"string":"The service is not running."},"The Reports service is not running.\n",{"code":1,"string":"The service is not running."}]
Cannot start the Archive service!
The System Returned:
The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.\r
["Archive","Archive",{"code":1,"string":"The service is not running."},false,{"code":1,"string":"The service is not running."},"The Archive service is not running.\n",{"code":1,"string":"The service is not running."}]
as the engine that made it
== a caller who is no administrator
["Open","Open To Users",{"code":1,"string":"The service is not running."},"The Open To Users service was started successfully.\n",{"code":4,"string":"The service is running."},"The Open To Users service was stopped successfully.\n",{"code":1,"string":"The service is not running."}]
Access is denied.\r

Access is denied.\r

["Closed","Closed To Users",{"code":4,"string":"The service is running."},false,{"code":4,"string":"The service is running."},false,{"code":4,"string":"The service is running."}]
as the engine that made it
== no manager
Connection to SCM failed:
A system shutdown is in progress.\r

Connection to SCM failed:
A system shutdown is in progress.\r

Connection to SCM failed:
A system shutdown is in progress.\r

Connection to SCM failed:
A system shutdown is in progress.\r

Connection to SCM failed:
A system shutdown is in progress.\r

Connection to SCM failed:
A system shutdown is in progress.\r

Connection to SCM failed:
A system shutdown is in progress.\r

[false,false,false,false,false,false,false]
as the engine that made it
== its text spoilt
string(47) "The Shop Web service was started successfully.
"
string(6) "Report"
-- stderr
talvo: service state %s/state was made from another text than the database %s/database.json holds now; it is used as it is: delete or empty %s/state to start afresh from the database
exit open_handles=0
