--TEST--
A database whose text names "key" far more often than it has services is refused for what is wrong with it, also where memory is short: its tables are made for fewer services
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
exec('command -v prlimit', $ignored, $status);
if ($status !== 0) die('skip needs prlimit (util-linux)');
// A memory checker or a sanitizer needs far more address space than the limit.
if ((string)getenv('TALVO_TEST_CHILD_WRAPPER') !== '' || getenv('ASAN_OPTIONS') !== false) die('skip under a memory checker');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-little-memory-' . bin2hex(random_bytes(6));
mkdir($dir);
// 18 MB: one service whose deny list holds "key" three million times.
file_put_contents("$dir/database.json",
    '{"services": [{"key": "a", "display": "b", "deny": [' . str_repeat('"key", ', 3000000) . '"key"]}]}');
// 160 MB of address space: the engine and the text fit, tables for as
// many services as there are "key"s do not.
$command = array_merge(['prlimit', '--as=' . 160 * 1024 * 1024, '--'],
    talvo_child_command(['-r', 'var_dump(talvo_key("b"));']));
$process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir,
    talvo_child_env(['TALVO_SCM_DATABASE' => "$dir/database.json"]));
echo str_replace($dir, 'DIR', talvo_visible(stream_get_contents($pipes[1])) . stream_get_contents($pipes[2]));
fclose($pipes[1]);
fclose($pipes[2]);
echo 'exit ', proc_close($process), "\n";
unlink("$dir/database.json");
rmdir($dir);
?>
--EXPECT--
talvo: service database DIR/database.json: $.services[0].deny[0]: must be one of "start", "stop", "query", "interrogate"
Connection to SCM failed:
The data is invalid.\r

bool(false)
talvo: service database DIR/database.json: $.services[0].deny[0]: must be one of "start", "stop", "query", "interrogate"
exit 0
