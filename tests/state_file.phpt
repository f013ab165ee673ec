--TEST--
A state file that is malformed, of another format, not a regular file, or locked too long: one line on standard error and every connection fails with 13; an unfinished, torn or emptied one is made again
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (PHP_OS_FAMILY === 'Windows') die('skip needs the simulated SCM, which the Windows build does not have');
?>
--FILE--
<?php
require __DIR__ . '/scenario.inc';

$dir = sys_get_temp_dir() . '/talvo-state-' . bin2hex(random_bytes(6));
mkdir($dir);
$database = talvo_one_service(['state' => 4]);
$good = "$dir/good";
talvo_scenario($database, 'talvo_service_status("Test Service");', ['TALVO_SCM_STATE' => $good]);
$whole = file_get_contents($good);
// Byte places from the format's description.
$u32 = fn (string $bytes, int $at, int $value) => substr_replace($bytes, pack('V', $value), $at, 4);
$u64 = fn (string $bytes, int $at) => unpack('P', $bytes, $at)[1];

// A journal entry newer than the header, its checksum whole, naming record 0
// (stopped) and then a record that a machine of two services does not have.
$two = $database;
$two['services'][] = ['key' => 'Other', 'display' => 'Other Service', 'state' => 4];
talvo_scenario($two, 'talvo_service_status("Test Service");', ['TALVO_SCM_STATE' => "$dir/two"]);
$pending = function (array $indices) use ($dir, $u64): string {
    $whole = file_get_contents("$dir/two");
    $entry = pack('PPVVPPP', $u64($whole, 56) + 1, 0, count($indices), 0, 0, $u64($whole, 48) + 1, 0);
    foreach ($indices as $index) {
        $entry .= pack('VV', $index, 0) . pack('VVVVP', 1, 0, 0, 0, 0) . str_repeat("\0", 16);
    }
    $entry = substr_replace($entry, strrev(hex2bin(hash('fnv1a64', $entry))), 8, 8);
    return substr_replace($whole, $entry, 128, strlen($entry));
};

$cases = [
    'not a state file' => "{\"services\": []}\n",
    'a later format' => $u32($whole, 8, 5),
    'records of another size' => $u32($whole, 116, 44),
    'cut short' => substr($whole, 0, -8),
    'a record with no valid state' => $u32($whole, $u64($whole, 104), 99),
    // The definitions lie after the text, at the next multiple of 8; past
    // their own 12-byte head.
    'its definitions spoilt' => substr_replace($whole, '#', (($u64($whole, 88) + $u64($whole, 96) + 7) & ~7) + 12, 1),
    'a header claiming 10^12 bytes' => substr_replace($whole, pack('P', 10 ** 12), 64, 8),
    'a journal entry naming a record it has not' => $pending([0, 2]),
];
foreach ($cases as $title => $bytes) {
    file_put_contents("$dir/$title", $bytes);
}
mkdir("$dir/a directory");
exec('mkfifo ' . escapeshellarg("$dir/a named pipe"));

// Every connection fails with 13; the line comes once per process.
$twice = 'var_dump(talvo_service_status("Test Service")); var_dump(talvo_key("Test Service"));';
foreach (array_merge(array_keys($cases), ['a directory', 'a named pipe', 'no such folder/state']) as $title) {
    talvo_show($title, str_contains($title, 'journal') ? $two : $database, $twice, null, ['TALVO_SCM_STATE' => "$dir/$title"]);
}

// The engine's open_basedir holds for the state file as for the database.
$within = 'ini_set("open_basedir", getcwd());';
talvo_show('outside open_basedir', $database, $within . $twice, null, ['TALVO_SCM_STATE' => "$dir/outside"]);
talvo_show('within open_basedir', $database, $within . 'putenv("TALVO_SCM_STATE=" . getcwd() . "/state");' . $twice, null);

// The refused journal entry was checked whole: nothing of it was written.
echo 'the refused journal entry left the file as it was: ',
    file_get_contents("$dir/a journal entry naming a record it has not") === $pending([0, 2]) ? 'yes' : 'no', "\n";

// Made again: a state whose maker was stopped before it was done, or whose
// header was torn (a partial write as a network file system can give), and
// one emptied while a process committed, which wrote into the empty file.
$again = [
    'unfinished' => substr_replace($whole, str_repeat("\0", 8), 16, 8),
    'torn within its header' => substr($whole, 0, 64),
    'torn within its first bytes' => 'TALV',
    'emptied while a commit wrote' => str_repeat("\0", 40) . substr($whole, 40),
];
foreach ($again as $title => $bytes) {
    file_put_contents("$dir/$title", $bytes);
    talvo_show("$title: made again", $database, $twice, null, ['TALVO_SCM_STATE' => "$dir/$title"]);
}

// Locked by another process for longer than an operation waits.
$lock = fopen($good, 'r+');
flock($lock, LOCK_EX);
$t = hrtime(true);
talvo_show('locked', $database, 'var_dump(talvo_service_status("Test Service"));', null, ['TALVO_SCM_STATE' => $good]);
$waited = (hrtime(true) - $t) / 1e9;
echo 'waited 5 s, and no hang: ', $waited >= 4.9 && $waited < 60 ? 'yes' : 'no', "\n";
flock($lock, LOCK_UN);
talvo_show('let go', $database, 'var_dump(talvo_service_status("Test Service"));', null, ['TALVO_SCM_STATE' => $good]);
fclose($lock);

foreach (glob("$dir/*") as $file) {
    is_dir($file) ? rmdir($file) : unlink($file);
}
rmdir($dir);
?>
--EXPECTF--
== not a state file
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/not a state file: malformed: not a simulated machine's state (its first bytes are not TALVOSCM)
exit open_handles=0
== a later format
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/a later format: written by an incompatible version (state format 5, this module reads format 4)
exit open_handles=0
== records of another size
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/records of another size: written by an incompatible version (records of 44 bytes, this module's are 40)
exit open_handles=0
== cut short
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/cut short: malformed: %d bytes, its header says %d
exit open_handles=0
== a record with no valid state
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/a record with no valid state: malformed: service record 0 holds no valid status
exit open_handles=0
== its definitions spoilt
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/its definitions spoilt: malformed: its definitions are damaged
exit open_handles=0
== a header claiming 10^12 bytes
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/a header claiming 10^12 bytes: malformed: %d bytes, its header says 1000000000000
exit open_handles=0
== a journal entry naming a record it has not
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/a journal entry naming a record it has not: malformed: its journal names service record 2
exit open_handles=0
== a directory
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/a directory: is a directory
exit open_handles=0
== a named pipe
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/a named pipe: is not a regular file
exit open_handles=0
== no such folder/state
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/no such folder/state: cannot be opened: No such file or directory
exit open_handles=0
== outside open_basedir
Connection to SCM failed:
The data is invalid.\r

bool(false)
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/outside: not within open_basedir
exit open_handles=0
== within open_basedir
array(2) {
  ["code"]=>
  int(4)
  ["string"]=>
  string(23) "The service is running."
}
string(3) "Svc"
exit open_handles=0
the refused journal entry left the file as it was: yes
== unfinished: made again
array(2) {
  ["code"]=>
  int(4)
  ["string"]=>
  string(23) "The service is running."
}
string(3) "Svc"
exit open_handles=0
== torn within its header: made again
array(2) {
  ["code"]=>
  int(4)
  ["string"]=>
  string(23) "The service is running."
}
string(3) "Svc"
exit open_handles=0
== torn within its first bytes: made again
array(2) {
  ["code"]=>
  int(4)
  ["string"]=>
  string(23) "The service is running."
}
string(3) "Svc"
exit open_handles=0
== emptied while a commit wrote: made again
array(2) {
  ["code"]=>
  int(4)
  ["string"]=>
  string(23) "The service is running."
}
string(3) "Svc"
exit open_handles=0
== locked
Connection to SCM failed:
The data is invalid.\r

bool(false)
-- stderr
talvo: service state %s/good: stayed locked by another process for more than 5 s
exit open_handles=0
waited 5 s, and no hang: yes
== let go
array(2) {
  ["code"]=>
  int(4)
  ["string"]=>
  string(23) "The service is running."
}
exit open_handles=0
