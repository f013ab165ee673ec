<?php
/*
 * One engine's part in suite.php, on the machine that TALVO_SCM_STATE names.
 *
 *   worker.php queries DIR N   waits for DIR/go, then makes N state queries of
 *                              "Counted Service"; prints when it began and ended
 *   worker.php chain           finds where the chain stands, prints "at J", then
 *                              moves it on, step after step, until it is killed
 *   worker.php dependent DIR   until DIR/stop: starts "Top", which depends on
 *                              "Dep" and "Slow", and then stops it and "Slow";
 *                              after each start that succeeded, "Dep" must
 *                              run. Last, starts "Top" once more; prints what
 *                              it counted
 *   worker.php stopper DIR     until DIR/stop: stops "Dep" when it runs, now and then
 */
[, $mode] = $argv;

if ($mode === 'queries') {
    [, , $dir, $count] = $argv;
    touch("$dir/ready." . getmypid());
    while (!file_exists("$dir/go")) {
        usleep(200);
    }
    $began = hrtime(true);
    $wrong = 0;
    for ($i = 0; $i < (int)$count; $i++) {
        $wrong += talvo_service_status('Counted Service') !== ['code' => 4, 'string' => 'The service is running.'];
    }
    echo json_encode(['began' => $began, 'ended' => hrtime(true), 'wrong' => $wrong]), "\n";
    exit(0);
}

if ($mode === 'dependent' || $mode === 'stopper') {
    $dir = $argv[2];
    touch("$dir/ready." . getmypid());
    $counts = ['started' => 0, 'refused' => 0, 'on a stopped dependency' => 0, 'stops' => 0];
    while (!file_exists("$dir/stop")) {
        ob_start();
        if ($mode === 'stopper') {
            // Only a dependency that runs: a start under way would be waited for.
            if ((talvo_service_status('Dep')['code'] ?? 0) === 4) {
                $counts['stops'] += talvo_stop_service('Dep', false) !== false;
            }
            usleep(random_int(0, 150000));
        } elseif (talvo_start_service('Top', false) !== false) {
            $counts['started']++;
            $counts['on a stopped dependency'] += (talvo_service_status('Dep')['code'] ?? 0) !== 4;
            talvo_stop_service('Top', false);
            talvo_stop_service('Slow', false);
        } else {
            talvo_stop_service('Slow', false);
            $counts['refused']++;
        }
        ob_end_clean();
    }
    if ($mode === 'dependent') {
        ob_start();
        $counts['last start'] = talvo_start_service('Top', false) !== false;
        ob_end_clean();
    }
    echo json_encode($counts), "\n";
    exit(0);
}

/*
 * The chain: "Top" depends on "Link 1", which depends on "Link 2", and so on.
 * Position J: the first J services of the chain, from the top, are stopped and
 * the others run. Each step stops the next service down; from the position
 * where all are stopped, it starts the top, which starts every link with it.
 */
$chain = ['Top'];
for ($i = 1; $i < (int)getenv('CHAIN_LINKS') + 1; $i++) {
    $chain[] = "Link $i";
}
$states = array_map(fn ($name) => talvo_service_status($name)['code'] ?? 0, $chain);
$at = 0;
while ($at < count($chain) && $states[$at] === 1) {
    $at++;
}
foreach (array_slice($states, $at) as $state) {
    if ($state !== 4) {
        echo 'no position: ', implode(' ', $states), "\n";
        exit(3);
    }
}
echo "at $at\n";
for (;;) {
    if ($at === count($chain)) {
        $ok = talvo_start_service('Top', false) !== false;
        $at = 0;
    } else {
        $ok = talvo_stop_service($chain[$at], false) !== false;
        $at++;
    }
    if (!$ok) {
        echo "step failed\n";
        exit(4);
    }
}
