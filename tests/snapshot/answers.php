<?php
/*
 * Prints what talvo's five functions answer for every service of a
 * database, in a canonical listing: one line per call, its result and what
 * it printed. It runs alike in php.exe with the DLL against the machine's
 * SCM and in the Linux module with TALVO_SCM_DATABASE naming the database,
 * so that the two listings can be compared byte for byte.
 *
 * With --starts, the services the database times (with a "start" or a
 * "stop") are also started and stopped (stopped and started when running),
 * each call's duration rounded to whole seconds.
 *
 * Usage: php answers.php DATABASE [--starts]
 */
if ($argc < 2 || $argc > 3 || ($argc === 3 && $argv[2] !== '--starts')) {
    fwrite(STDERR, "usage: php answers.php DATABASE [--starts]\n");
    exit(2);
}
$text = file_get_contents($argv[1]);
$database = $text === false ? null : json_decode($text, true);
if (!is_array($database) || !is_array($database['services'] ?? null)) {
    fwrite(STDERR, "answers.php: {$argv[1]} is not a database\n");
    exit(2);
}
$starts = $argc === 3;

/* One call: its result as JSON, then what it printed, CRs shown. */
function answer(string $call, callable $function, ...$arguments): string
{
    ob_start();
    $began = hrtime(true);
    $result = $function(...$arguments);
    $took = (hrtime(true) - $began) / 1e9;
    $printed = ob_get_clean();
    $line = $call . ' => ' . json_encode($result, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE)
        . ' printed ' . json_encode(str_replace("\r", '\r', $printed), JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE);
    echo $line;
    return sprintf('%.0f', $took);
}

$services = $database['services'];
usort($services, fn ($a, $b) => strcmp($a['key'], $b['key']));
foreach ($services as $service) {
    $key = $service['key'];
    $display = $service['display'];
    $name = json_encode($key, JSON_UNESCAPED_UNICODE);
    foreach ([
        ['key', 'talvo_key', $display],
        ['key upper', 'talvo_key', strtoupper($display)],
        ['display', 'talvo_display', $key],
        ['display upper', 'talvo_display', strtoupper($key)],
        ['status', 'talvo_service_status', $display],
    ] as [$what, $function, $argument]) {
        answer("$name $what", $function, $argument);
        echo "\n";
    }
    if ($starts && (isset($service['start']) || isset($service['stop']))) {
        $running = ($service['state'] ?? 1) === 4;
        foreach ($running ? ['talvo_stop_service', 'talvo_start_service'] : ['talvo_start_service', 'talvo_stop_service'] as $function) {
            $seconds = answer("$name $function", $function, $display);
            echo " in {$seconds} s\n";
            answer("$name status after", 'talvo_service_status', $display);
            echo "\n";
        }
    }
}
