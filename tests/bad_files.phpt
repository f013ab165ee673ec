--TEST--
A database or a trace that is not a file the simulated SCM may use is refused with one line that says why
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-files-' . bin2hex(random_bytes(6));
mkdir($dir);
exec('mkfifo ' . escapeshellarg("$dir/fifo"), $ignored, $status);
$status === 0 or die("mkfifo failed\n");
// One byte over the limit, without writing 64 MiB.
$big = fopen("$dir/big.json", 'w');
ftruncate($big, 64 * 1024 * 1024 + 1);
fclose($big);

function show(string $title, array|string|null $database, string $code, array $env, string $dir): void
{
    $run = talvo_scenario($database, $code, $env);
    $output = str_replace("Connection to SCM failed:\nThe data is invalid.\r\n\nbool(false)\n",
        "(connection refused with 13)\n", $run['output']);
    echo "== $title\n", str_replace($dir, 'DIR', $output . talvo_visible($run['stderr']));
}

// Database files: the first call must not block or read without end.
$query = 'var_dump(talvo_key("Test Service"));';
foreach ([
    'a directory' => $dir,
    'a FIFO' => "$dir/fifo",
    'a device without end' => '/dev/zero',
    'over the size limit' => "$dir/big.json",
] as $title => $path) {
    show("database: $title", null, $query, ['TALVO_SCM_DATABASE' => $path], $dir);
}

// Database texts.
$one = fn (string $fields): string => '{"services": [{"key": "Svc", "display": "Test Service"' . $fields . '}]}';
foreach ([
    'a zero byte after the JSON text' => $one('') . "\0" . '{"services": []}',
    'bytes after the JSON text' => $one('') . "\n\n  ]",
    'a zero byte in the JSON text' => "{\"services\": [\n\0]}",
    'a member given twice' => $one(', "start": {"pending_ms": 1, "pending_ms": 2}'),
    'an operation scripted twice' => $one(', "replies": {"ControlService": [], "ControlService": []}'),
    'one operation under its W and its A name' => $one(', "replies": {"OpenServiceW": [], "QueryServiceStatus": [], "OpenServiceA": []}'),
    'a number too large for a double' => $one(', "wait_hint": 1e400'),
    'a negative number too large for a double' => $one(', "stop": {"step_ms": -1e400}'),
    'a whole number too large for 64 bits' => $one(', "replies": {"StartServiceA": [{"error": 18446744073709551616}]}'),
    'a negative number' => $one(', "check_point": -1'),
    'a fraction' => $one(', "state": 1.5'),
    'a name used twice, with control bytes' =>
        '{"services": [{"key": "a\u0007b", "display": "x"}, {"key": "A\u0007B", "display": "y"}]}',
    // The first service whose name one before it has, before whatever
    // comes after it; its key before its display name.
    'a display name used twice, then a key' =>
        '{"services": [{"key": "A", "display": "x"}, {"key": "B", "display": "X"}, {"key": "a", "display": "y"}]}',
    'a key and a display name used twice in one service' =>
        '{"services": [{"key": "A", "display": "x"}, {"key": "a", "display": "X"}]}',
    'a name used twice, then a fault' =>
        '{"services": [{"key": "A", "display": "x"}, {"key": "a", "display": "y"}, {"key": 1}]} ]',
    'a fault, then a name used twice' =>
        '{"services": [{"key": "A", "display": "x"}, {"key": "B", "display": "y", "state": 0}, {"key": "a", "display": "z"}]}',
    'a name used twice, then an unknown dependency' =>
        '{"services": [{"key": "A", "display": "x", "depends_on": ["none"]}, {"key": "a", "display": "y"}]}',
    'an unknown field, with control bytes' => $one(', "tab\tbed": 1'),
    'an empty key' => '{"services": [{"key": "A", "display": "x"}, {"key": "", "display": "y"}]}',
    'an empty display name' => '{"services": [{"display": "", "key": "A"}]}',
    'bytes that are not UTF-8' => '{"services": [{"key": "' . "\xff\x01" . '"}]}',
] as $title => $text) {
    show("database: $title", $text, $query, [], $dir);
}

// Trace files: the module works on without its trace.
foreach ([
    'a directory' => $dir,
    'a FIFO' => "$dir/fifo",
    'a device' => '/dev/null',
    'in a folder that does not exist' => "$dir/none/trace",
] as $title => $path) {
    show("trace: $title", null, 'var_dump(talvo_key("Print Spooler"), talvo_display("Spooler"));',
        ['TALVO_SCM_TRACE' => $path], $dir);
}

unlink("$dir/fifo");
unlink("$dir/big.json");
rmdir($dir);
?>
--EXPECTF--
== database: a directory
talvo: service database DIR: is a directory
(connection refused with 13)
talvo: service database DIR: is a directory
== database: a FIFO
talvo: service database DIR/fifo: is not a regular file
(connection refused with 13)
talvo: service database DIR/fifo: is not a regular file
== database: a device without end
talvo: service database /dev/zero: is not a regular file
(connection refused with 13)
talvo: service database /dev/zero: is not a regular file
== database: over the size limit
talvo: service database DIR/big.json: is 67108865 bytes, more than the limit of 67108864 bytes
(connection refused with 13)
talvo: service database DIR/big.json: is 67108865 bytes, more than the limit of 67108864 bytes
== database: a zero byte after the JSON text
talvo: service database %s/database.json: a zero byte after the JSON text at line 1, column 58
(connection refused with 13)
talvo: service database %s/database.json: a zero byte after the JSON text at line 1, column 58
== database: bytes after the JSON text
talvo: service database %s/database.json: bytes after the JSON text at line 3, column 3
(connection refused with 13)
talvo: service database %s/database.json: bytes after the JSON text at line 3, column 3
== database: a zero byte in the JSON text
talvo: service database %s/database.json: a zero byte in the JSON text at line 2, column 1
(connection refused with 13)
talvo: service database %s/database.json: a zero byte in the JSON text at line 2, column 1
== database: a member given twice
talvo: service database %s/database.json: $.services[0].start.pending_ms: given twice
(connection refused with 13)
talvo: service database %s/database.json: $.services[0].start.pending_ms: given twice
== database: an operation scripted twice
talvo: service database %s/database.json: $.services[0].replies.ControlService: given twice
(connection refused with 13)
talvo: service database %s/database.json: $.services[0].replies.ControlService: given twice
== database: one operation under its W and its A name
talvo: service database %s/database.json: $.services[0].replies.OpenServiceA: the same operation as OpenServiceW
(connection refused with 13)
talvo: service database %s/database.json: $.services[0].replies.OpenServiceA: the same operation as OpenServiceW
== database: a number too large for a double
talvo: service database %s/database.json: $.services[0].wait_hint: must be a whole number from 0 to 4294967295
(connection refused with 13)
talvo: service database %s/database.json: $.services[0].wait_hint: must be a whole number from 0 to 4294967295
== database: a negative number too large for a double
talvo: service database %s/database.json: $.services[0].stop.step_ms: must be a whole number from 0 to 4503599627370496
(connection refused with 13)
talvo: service database %s/database.json: $.services[0].stop.step_ms: must be a whole number from 0 to 4503599627370496
== database: a whole number too large for 64 bits
talvo: service database %s/database.json: $.services[0].replies.StartServiceA[0].error: must be a whole number from 0 to 4294967295
(connection refused with 13)
talvo: service database %s/database.json: $.services[0].replies.StartServiceA[0].error: must be a whole number from 0 to 4294967295
== database: a negative number
talvo: service database %s/database.json: $.services[0].check_point: must be a whole number from 0 to 4294967295
(connection refused with 13)
talvo: service database %s/database.json: $.services[0].check_point: must be a whole number from 0 to 4294967295
== database: a fraction
talvo: service database %s/database.json: $.services[0].state: must be a service state from 1 to 7
(connection refused with 13)
talvo: service database %s/database.json: $.services[0].state: must be a service state from 1 to 7
== database: a name used twice, with control bytes
talvo: service database %s/database.json: $.services[1].key: "A\x07B" is used twice
(connection refused with 13)
talvo: service database %s/database.json: $.services[1].key: "A\x07B" is used twice
== database: a display name used twice, then a key
talvo: service database %s/database.json: $.services[1].display: "X" is used twice
(connection refused with 13)
talvo: service database %s/database.json: $.services[1].display: "X" is used twice
== database: a key and a display name used twice in one service
talvo: service database %s/database.json: $.services[1].key: "a" is used twice
(connection refused with 13)
talvo: service database %s/database.json: $.services[1].key: "a" is used twice
== database: a name used twice, then a fault
talvo: service database %s/database.json: $.services[1].key: "a" is used twice
(connection refused with 13)
talvo: service database %s/database.json: $.services[1].key: "a" is used twice
== database: a fault, then a name used twice
talvo: service database %s/database.json: $.services[1].state: must be a service state from 1 to 7
(connection refused with 13)
talvo: service database %s/database.json: $.services[1].state: must be a service state from 1 to 7
== database: a name used twice, then an unknown dependency
talvo: service database %s/database.json: $.services[1].key: "a" is used twice
(connection refused with 13)
talvo: service database %s/database.json: $.services[1].key: "a" is used twice
== database: an unknown field, with control bytes
talvo: service database %s/database.json: $.services[0]["tab\tbed"]: unknown field
(connection refused with 13)
talvo: service database %s/database.json: $.services[0]["tab\tbed"]: unknown field
== database: an empty key
talvo: service database %s/database.json: $.services[1].key: empty
(connection refused with 13)
talvo: service database %s/database.json: $.services[1].key: empty
== database: an empty display name
talvo: service database %s/database.json: $.services[0].display: empty
(connection refused with 13)
talvo: service database %s/database.json: $.services[0].display: empty
== database: bytes that are not UTF-8
talvo: service database %s/database.json: parse error at line 1, column 24: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "\"\xFF"
(connection refused with 13)
talvo: service database %s/database.json: parse error at line 1, column 24: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "\"\xFF"
== trace: a directory
string(7) "Spooler"
string(13) "Print Spooler"
talvo: trace DIR: is a directory
== trace: a FIFO
string(7) "Spooler"
string(13) "Print Spooler"
talvo: trace DIR/fifo: is not a regular file
== trace: a device
string(7) "Spooler"
string(13) "Print Spooler"
talvo: trace /dev/null: is not a regular file
== trace: in a folder that does not exist
string(7) "Spooler"
string(13) "Print Spooler"
talvo: trace DIR/none/trace: cannot be written: No such file or directory
