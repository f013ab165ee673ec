<?php
// A tour of talvo. Without TALVO_SCM_DATABASE it runs against the built-in
// simulated services; on Windows it runs against the real ones.

echo "talvo ", TALVO_VERSION, "\n\n";

$services = ['Print Spooler', 'Windows Event Log', 'DHCP Client', 'Windows Time', 'Windows Update', 'Themes'];
foreach ($services as $display_name) {
    $state = talvo_service_status($display_name);
    $key_name = talvo_key($display_name);
    printf("%-20s %-10s %s\n", $display_name, $key_name,
        $state === false ? '(state unknown)' : "{$state['code']} {$state['string']}");
}
echo "\n";

$result = talvo_start_service('Print Spooler');
echo $result === false ? "\n(start failed)\n" : $result;
echo 'Print Spooler is now: ', talvo_service_status('Print Spooler')['string'] ?? '(unknown)', "\n\n";

$result = talvo_stop_service('Print Spooler');
echo $result === false ? "\n(stop failed)\n" : $result;
echo 'Print Spooler is now: ', talvo_service_status('Print Spooler')['string'] ?? '(unknown)', "\n\n";

echo "Stopping the Windows Event Log (the simulated machine refuses it):\n";
var_dump(talvo_stop_service('Windows Event Log'));
echo 'The key name "Spooler" belongs to: ', talvo_display('Spooler'), "\n";
