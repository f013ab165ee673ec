<?php
/*
 * Preloaded by OPcache in FPM's master before it forks its workers: the
 * master takes up the shared machine first, so that every worker begins with
 * the master's copy of it and the master's open state file.
 */
$status = talvo_service_status('Base Service');
file_put_contents(dirname(getenv('TALVO_SCM_STATE')) . '/preload.json',
    json_encode(['pid' => getmypid(), 'status' => $status]));
