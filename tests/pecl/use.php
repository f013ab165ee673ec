<?php
// Each function of the module, with plain `php`: the engine loads the module
// from the ini file that phpenmod enabled. tests/pecl/services.json holds the
// one service (on the virtual clock).
echo 'version: ', TALVO_VERSION, "\n";
echo 'key: ', talvo_key('Task Scheduler'), "\n";
echo 'display: ', talvo_display('Sched'), "\n";
echo 'status: ', json_encode(talvo_service_status('Task Scheduler')), "\n";
echo 'start: ', talvo_start_service('Task Scheduler');
echo 'status: ', json_encode(talvo_service_status('Task Scheduler')), "\n";
echo 'stop: ', talvo_stop_service('Task Scheduler');
echo 'stop again: ', talvo_stop_service('Task Scheduler', false);
echo 'unknown: ', var_export(talvo_service_status('No Such Service'), true), "\n";
