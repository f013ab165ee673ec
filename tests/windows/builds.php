<?php
/*
 * The release job's handling of the builder's zips (release-build.php), on
 * zips shaped like the builder's, made here with Info-ZIP's zip: which build
 * is found for a PHP, the DLL by its real name, and the platform check
 * against what a real PHP reports of itself. Ends with "N passed, N failed".
 * Usage: php -n builds.php
 */
require __DIR__ . '/lib.php';
require __DIR__ . '/release-build.php';

$scratch = sys_get_temp_dir() . '/talvo-builds-' . getmypid() . '-' . mt_rand();
mkdir($scratch);
register_shutdown_function(fn () => exec('rm -rf ' . escapeshellarg($scratch)));

$passed = 0;
$failed = 0;
/* A zip at DIR/PATH holding FILES (name => bytes); stored instead of deflated with $stored. */
function make_zip(string $dir, string $path, array $files, bool $stored = false): void
{
    $work = "$dir/.work-" . mt_rand();
    mkdir($work, 0777, true);
    foreach ($files as $name => $bytes) {
        @mkdir(dirname("$work/$name"), 0777, true);
        file_put_contents("$work/$name", $bytes);
    }
    @mkdir(dirname("$dir/$path"), 0777, true);
    $target = realpath(dirname("$dir/$path")) . '/' . basename($path);
    $names = implode(' ', array_map('escapeshellarg', array_keys($files)));
    exec('cd ' . escapeshellarg($work) . ' && zip -q -X ' . ($stored ? '-0 ' : '-9 ') . escapeshellarg($target)
         . " $names 2>&1", $out, $rc);
    exec('rm -rf ' . escapeshellarg($work));
    if ($rc !== 0) {
        throw new RuntimeException("zip failed: " . implode("\n", $out));
    }
}

// A DLL-like body that compresses: the check holds the bytes, not their form.
$dll = "MZ" . str_repeat("talvo\0", 4000) . random_bytes(64);
$other = "MZ" . str_repeat("other\0", 4000);

/* The builder's artifacts for one build, as download-artifact lays them out. */
function artifact(string $name, array $package, bool $stored = false): array
{
    return ["$name.zip/$name.zip" => [$package, $stored],
            "$name.zip/logs/$name.zip" => [['build-x64.txt' => "log\n"], false]];
}

$tag = '0.2.3alpha18';
$b84 = "php_talvo-$tag-8.4-ts-vs17-x86_64";
$b84nts = "php_talvo-$tag-8.4-nts-vs17-x86_64";
$b82x86 = "php_talvo-$tag-8.2-nts-vs16-x86";

// [what, zips (path => [files, stored]), wanted, expected: [zip basename, dll] or a fault's words]
$cases = [
    ['the builder\'s layout: package and logs of one name', artifact($b84, ["$b84.dll" => $dll, 'LICENSE' => "x\n"]) + artifact($b84nts, ["$b84nts.dll" => $other]),
     '8.4-ts-x64', ["$b84.zip", "$b84.dll", $dll]],
    ['stored entries, an x86 build', artifact($b82x86, ["$b82x86.dll" => $dll], true), '8.2-nts-x86', ["$b82x86.zip", "$b82x86.dll", $dll]],
    ['a tag with dashes', artifact("php_talvo-v1-rc-2-8.3-nts-vs16-x86_64", ["php_talvo-v1-rc-2-8.3-nts-vs16-x86_64.dll" => $dll]),
     '8.3-nts-x64', ["php_talvo-v1-rc-2-8.3-nts-vs16-x86_64.zip", "php_talvo-v1-rc-2-8.3-nts-vs16-x86_64.dll", $dll]],
    ['a zip given by itself, no flavour wanted', ["$b84.zip" => [["$b84.dll" => $dll], false]], null, ["$b84.zip", "$b84.dll", $dll]],
    ['the DLL under the name it was built with', artifact($b84, ['php_talvo.dll' => $dll]), '8.4-ts-x64', "holds php_talvo.dll, not $b84.dll"],
    ['the DLL in a folder of the zip', artifact($b84, ["x64/$b84.dll" => $dll]), '8.4-ts-x64', "not $b84.dll"],
    ['no build of the wanted thread safety', artifact($b84nts, ["$b84nts.dll" => $dll]), '8.4-ts-x64', "found 0; the zips: $b84nts.zip, $b84nts.zip"],
    ['x64 is not x86', artifact($b82x86, ["$b82x86.dll" => $dll]), '8.2-nts-x64', 'found 0'],
    ['two builds of one PHP', artifact($b84, ["$b84.dll" => $dll]) + artifact("php_talvo-other-8.4-ts-vs17-x86_64", ["php_talvo-other-8.4-ts-vs17-x86_64.dll" => $other]),
     '8.4-ts-x64', 'found 2'],
    ['the builder\'s old name, x64 in place of x86_64', artifact("php_talvo-$tag-8.4-ts-vs17-x64", ["php_talvo-$tag-8.4-ts-vs17-x64.dll" => $dll]),
     '8.4-ts-x64', 'found 0; the zips: none'],
];
foreach ($cases as $i => [$what, $zips, $wanted, $expect]) {
    $dir = "$scratch/case$i";
    mkdir($dir);
    foreach ($zips as $path => [$files, $stored]) {
        make_zip($dir, $path, $files, $stored);
    }
    $root = $wanted === null ? "$dir/" . array_key_first($zips) : $dir;
    $found = find_build($root, $wanted);
    if (is_array($expect)) {
        $ok = !isset($found['faults']) && basename($found['zip']) === $expect[0] && $found['dll'] === $expect[1]
            && $found['bytes'] === $expect[2];
    } else {
        $ok = isset($found['faults']) && str_contains(implode("\n", $found['faults']), $expect);
    }
    check($ok, "find_build: $what", isset($found['faults']) ? implode("\n", $found['faults']) : basename($found['zip']) . ' ' . $found['dll']);
}

// Damaged zips are refused with a text, not a warning or a wrong DLL.
// Stored, so that only the CRC shows a changed byte.
make_zip("$scratch/damaged", "$b84.zip", ["$b84.dll" => $dll], true);
$good = (string)file_get_contents("$scratch/damaged/$b84.zip");
$entries = zip_entries("$scratch/damaged/$b84.zip");
$data_at = is_array($entries) ? $entries["$b84.dll"]['local'] + 30 + strlen("$b84.dll") + 40 : 0;
$damages = [
    'cut short' => [substr($good, 0, intdiv(strlen($good), 2)), 'no end of central directory'],
    'a changed byte in the DLL' => [substr_replace($good, chr(ord($good[$data_at]) ^ 1), $data_at, 1), 'does not unpack'],
    'no zip at all' => ['MZ not a zip', 'no end of central directory'],
];
foreach ($damages as $what => [$bytes, $words]) {
    file_put_contents("$scratch/damaged/$b84.zip", $bytes);
    // A warning that would reach the job's log; those the code silences do not.
    set_error_handler(function ($no, $text) use ($what) {
        if (error_reporting() & $no) {
            check(false, "damaged zip, $what: a PHP warning", $text);
        }
        return true;
    });
    $found = find_build("$scratch/damaged/$b84.zip", '8.4-ts-x64');
    restore_error_handler();
    check(isset($found['faults']) && str_contains(implode("\n", $found['faults']), $words),
          "find_build: a damaged zip, $what", isset($found['faults']) ? implode("\n", $found['faults']) : 'found a DLL');
}

// The platform check: [what, php probe, zip's build, wanted, fault words or '' for none]
$build = build_of("$b84.zip");
$php = ['flavour' => '8.4-ts-x64', 'version' => '8.4.16', 'compiler' => 'vs17', 'talvo' => '0.2.3.18a'];
$platform = [
    ['the PHP the zip is built for', $php, $build, '8.4-ts-x64', ''],
    ['not thread-safe', ['flavour' => '8.4-nts-x64'] + $php, $build, '8.4-ts-x64', 'this PHP is 8.4-nts-x64, the zip is built for 8.4-ts-x64'],
    ['another minor version', ['flavour' => '8.3-ts-x64'] + $php, $build, null, 'the zip is built for 8.4-ts-x64'],
    ['32-bit', ['flavour' => '8.4-ts-x86'] + $php, $build, null, 'the zip is built for 8.4-ts-x64'],
    ['another compiler', ['compiler' => 'vs16'] + $php, $build, null, 'built with vs16, the zip with vs17'],
    ['the zip, not the PHP, is what the job did not want', $php, $build, '8.4-nts-x64', 'the job wants 8.4-nts-x64'],
];
foreach ($platform as [$what, $probe, $for, $wanted, $words]) {
    $faults = implode("\n", platform_faults($probe, $for, $wanted));
    check($words === '' ? $faults === '' : str_contains($faults, $words), "platform_faults: $what", $faults ?: 'no fault');
}

// The probe in a real PHP: this one. Debian's build id names no compiler,
// so a Windows zip is refused for that alone.
$probe = run_one([PHP_BINARY, '-n', '-r', PROBE_CODE]);
$seen = parse_probe($probe['out']);
$mine = sprintf('%d.%d-%s-%s', PHP_MAJOR_VERSION, PHP_MINOR_VERSION, PHP_ZTS ? 'ts' : 'nts', PHP_INT_SIZE === 8 ? 'x64' : 'x86');
check($probe['rc'] === 0 && $seen !== null && $seen['flavour'] === $mine && $seen['version'] === PHP_VERSION
      && $seen['talvo'] === '-', "the probe in this PHP reports $mine " . PHP_VERSION . ' without talvo', $probe['out'] . $probe['err']);
$zip_for_me = build_of(sprintf('php_talvo-%s-%d.%d-%s-vs17-%s.zip', $tag, PHP_MAJOR_VERSION, PHP_MINOR_VERSION,
                               PHP_ZTS ? 'ts' : 'nts', PHP_INT_SIZE === 8 ? 'x86_64' : 'x86'));
check($seen !== null && platform_faults($seen, $zip_for_me, $mine) === ['this PHP is built with no compiler it names, the zip with vs17'],
      "the probe's compiler is held to the zip's", implode("\n", $seen ? platform_faults($seen, $zip_for_me, $mine) : []));

// The job's own command, scm-check.php --build-only, in this PHP: it takes
// the zip and installs its DLL, then refuses this PHP for its compiler (and
// a Linux PHP loads no DLL); it leaves no extension folder behind.
$mine_zip = sprintf('php_talvo-%s-%d.%d-%s-vs17-%s', $tag, PHP_MAJOR_VERSION, PHP_MINOR_VERSION,
                    PHP_ZTS ? 'ts' : 'nts', PHP_INT_SIZE === 8 ? 'x86_64' : 'x86');
make_zip("$scratch/job", "$mine_zip.zip/$mine_zip.zip", ["$mine_zip.dll" => $dll]);
mkdir("$scratch/tmp");
$job = run_one([PHP_BINARY, '-n', __DIR__ . '/scm-check.php', '--php', PHP_BINARY, '--build', "$scratch/job",
                '--expect-php', $mine, '--build-only'], ['TMPDIR' => "$scratch/tmp"]);
$lines = explode("\n", $job['out']);
check($job['rc'] === 1 && $job['err'] === ''
      && $lines[0] === "PASS  $mine_zip.zip holds $mine_zip.dll, installed as php_talvo.dll"
      && str_starts_with($lines[1], "FAIL  PHP " . PHP_VERSION . " ($mine) loads talvo: talvo not loaded")
      && str_contains($job['out'], 'this PHP is built with no compiler it names, the zip with vs17')
      && str_ends_with($job['out'], "1 passed, 1 failed\n")
      && scandir("$scratch/tmp") === ['.', '..'],
      'scm-check.php --build-only takes the zip, installs the DLL and holds this PHP to it',
      $job['out'] . $job['err'] . "exit code {$job['rc']}");

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
