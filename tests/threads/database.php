<?php
/* Writes the one database that all threads share. Usage: php database.php FILE THREADS ITERATIONS */
require __DIR__ . '/services.inc';

[, $file, $threads, $iterations] = $argv;
$services = [];
for ($t = 0; $t < (int)$threads; $t++) {
    foreach (thread_cases($t, (int)$iterations) as $case) {
        if ($case['entry'] !== null) {
            $services[] = $case['entry'];
        }
    }
}
file_put_contents($file, json_encode(['clock' => 'virtual', 'services' => $services],
    JSON_UNESCAPED_SLASHES | JSON_THROW_ON_ERROR));
