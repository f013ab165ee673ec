--TEST--
A database saved as UTF-16, in either byte order, with or without a byte-order mark, is refused with a line that says so; UTF-8 with a byte-order mark is read
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

// What Windows PowerShell's ">" writes is the first: UTF-16LE with its mark, CRLF.
$text = "{\r\n  \"services\": [ { \"key\": \"Svc\", \"display\": \"Test Service\", \"state\": 4 } ]\r\n}\r\n";
$units = fn (bool $little) => implode('', array_map(fn ($c) => $little ? "$c\0" : "\0$c", str_split($text)));
foreach ([
    ['UTF-16LE with a byte-order mark', "\xFF\xFE" . $units(true)],
    ['UTF-16BE with a byte-order mark', "\xFE\xFF" . $units(false)],
    ['UTF-16LE without one', $units(true)],
    ['UTF-16BE without one', $units(false)],
    ['UTF-8 with a byte-order mark', "\xEF\xBB\xBF" . $text],
] as [$title, $bytes]) {
    talvo_show($title, $bytes, 'var_dump(($s = talvo_service_status("Test Service")) ? $s["code"] : false);', null);
}
?>
--EXPECTF--
== UTF-16LE with a byte-order mark
talvo: service database %s/database.json: is UTF-16 (little-endian, with a byte-order mark); a database must be saved as UTF-8
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: is UTF-16 (little-endian, with a byte-order mark); a database must be saved as UTF-8
exit open_handles=0
== UTF-16BE with a byte-order mark
talvo: service database %s/database.json: is UTF-16 (big-endian, with a byte-order mark); a database must be saved as UTF-8
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: is UTF-16 (big-endian, with a byte-order mark); a database must be saved as UTF-8
exit open_handles=0
== UTF-16LE without one
talvo: service database %s/database.json: is UTF-16 (little-endian); a database must be saved as UTF-8
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: is UTF-16 (little-endian); a database must be saved as UTF-8
exit open_handles=0
== UTF-16BE without one
talvo: service database %s/database.json: is UTF-16 (big-endian); a database must be saved as UTF-8
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service database %s/database.json: is UTF-16 (big-endian); a database must be saved as UTF-8
exit open_handles=0
== UTF-8 with a byte-order mark
int(4)
exit open_handles=0
