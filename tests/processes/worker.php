<?php
/*
 * One engine's part in suite.php, on the machine that TALVO_SCM_STATE names.
 *
 *   worker.php queries DIR N   waits for DIR/go, then makes N state queries of
 *                              "Counted Service"; prints when it began and ended
 *   worker.php chain           finds where the chain stands, prints "at J", then
 *                              moves it on, step after step, until it is killed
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
