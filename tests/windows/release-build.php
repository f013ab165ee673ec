<?php
/*
 * The release job's handling of a build, for scm-check.php: which of the
 * builder's zips is this PHP's, the DLL in it by its real name, and whether
 * the PHP under test is the one the zip was built for. Plain PHP with no
 * extension beyond what every engine has (zlib only for a compressed entry),
 * so that the same code runs in Windows' php.exe, Linux's and under Wine.
 *
 * The builder names each zip, and the DLL inside it, after the build:
 * php_talvo-TAG-8.4-ts-vs17-x86_64.zip holds php_talvo-TAG-8.4-ts-vs17-x86_64.dll
 * (x86_64 for x64; x86 stays x86). Its artifacts hold the same name twice:
 * the package, and logs/ with the build's logs.
 */

const BUILD_NAME = '/^php_talvo-(?<tag>.+)-(?<minor>\d+\.\d+)-(?<ts>nts|ts)-(?<compiler>v[cs]\d+)-(?<arch>x86_64|x86)\.zip$/';

/* The build a zip's name describes, or null: tag, minor, ts, compiler, arch (x64 or x86). */
function build_of(string $zip): ?array
{
    if (!preg_match(BUILD_NAME, basename($zip), $m)) {
        return null;
    }
    return ['tag' => $m['tag'], 'minor' => $m['minor'], 'ts' => $m['ts'], 'compiler' => $m['compiler'],
            'arch' => $m['arch'] === 'x86_64' ? 'x64' : 'x86'];
}

/* "8.4-ts-x64": what --expect-php names and the probe reports. */
function flavour_of(array $build): string
{
    return "{$build['minor']}-{$build['ts']}-{$build['arch']}";
}

/*
 * A zip's entries by name: method, crc, sizes and where the local header
 * is. Returns an error text in place of the list for what is no zip.
 */
function zip_entries(string $zip): array|string
{
    $data = @file_get_contents($zip);
    if ($data === false) {
        return "cannot read $zip";
    }
    // The end record, with a comment of up to 64 KiB after it.
    $end = strrpos(substr($data, -65557), "PK\x05\x06");
    if ($end === false || strlen($data) < 22) {
        return "$zip is no zip (no end of central directory)";
    }
    $end += max(0, strlen($data) - 65557);
    $record = unpack('vdisk/vcd_disk/vhere/vcount/Vsize/Voffset', $data, $end + 4);
    if ($record === false || $record['offset'] + $record['size'] > $end) {
        return "$zip: its central directory lies outside the file";
    }
    $entries = [];
    $at = $record['offset'];
    for ($i = 0; $i < $record['count']; $i++) {
        $head = strlen($data) >= $at + 46 ? unpack('Vsig/vmade/vneed/vflags/vmethod/vtime/vdate/Vcrc/Vcsize/Vusize/vnlen/velen/vclen/vdisk/viattr/Veattr/Vlocal', $data, $at) : false;
        if ($head === false || $head['sig'] !== 0x02014b50) {
            return "$zip: entry $i of its central directory is damaged";
        }
        if ($head['csize'] === 0xFFFFFFFF || $head['usize'] === 0xFFFFFFFF || $head['local'] === 0xFFFFFFFF) {
            return "$zip: zip64 entries are not read";
        }
        $name = substr($data, $at + 46, $head['nlen']);
        $entries[$name] = ['method' => $head['method'], 'crc' => $head['crc'], 'csize' => $head['csize'],
                           'usize' => $head['usize'], 'local' => $head['local']];
        $at += 46 + $head['nlen'] + $head['elen'] + $head['clen'];
    }
    return $entries;
}

/* The bytes of one entry, checked against its CRC; an error text otherwise. */
function zip_read(string $zip, string $name): string|array
{
    $entries = zip_entries($zip);
    if (is_string($entries)) {
        return [$entries];
    }
    if (!isset($entries[$name])) {
        return ["$zip holds no $name"];
    }
    $entry = $entries[$name];
    $data = (string)file_get_contents($zip);
    $local = strlen($data) >= $entry['local'] + 30 ? unpack('Vsig/x22/vnlen/velen', $data, $entry['local']) : false;
    if ($local === false || $local['sig'] !== 0x04034b50) {
        return ["$zip: the local header of $name is damaged"];
    }
    $packed = substr($data, $entry['local'] + 30 + $local['nlen'] + $local['elen'], $entry['csize']);
    if ($entry['method'] === 0) {
        $bytes = $packed;
    } elseif ($entry['method'] === 8 && function_exists('gzinflate')) {
        $bytes = @gzinflate($packed);
    } else {
        return ["$zip: $name is compressed with method {$entry['method']}, which this PHP cannot unpack"];
    }
    if ($bytes === false || strlen($bytes) !== $entry['usize'] || crc32($bytes) !== $entry['crc']) {
        return ["$zip: $name does not unpack to what its CRC says"];
    }
    return $bytes;
}

/*
 * The one build of the wanted flavour ("8.4-ts-x64") under PATH, a zip or a
 * folder of the builder's artifacts: ['zip' => ..., 'dll' => its name,
 * 'bytes' => ..., 'build' => build_of()], or ['faults' => [...]].
 */
function find_build(string $path, ?string $wanted): array
{
    $zips = [];
    if (is_file($path)) {
        $zips[] = $path;
    } elseif (is_dir($path)) {
        $files = new RecursiveIteratorIterator(new RecursiveDirectoryIterator($path, FilesystemIterator::SKIP_DOTS));
        foreach ($files as $file) {
            if ($file->isFile() && build_of($file->getFilename()) !== null) {
                $zips[] = $file->getPathname();
            }
        }
        sort($zips);
    } else {
        return ['faults' => ["no builds at $path"]];
    }
    $found = [];
    $seen = [];
    foreach ($zips as $zip) {
        $build = build_of($zip);
        if ($build === null) {
            return ['faults' => [basename($zip) . ' is not named as the builder names a build of php_talvo']];
        }
        $seen[] = basename($zip);
        if ($wanted !== null && flavour_of($build) !== $wanted) {
            continue;
        }
        $entries = zip_entries($zip);
        if (is_string($entries)) {
            return ['faults' => [$entries]];
        }
        // The logs' zip of the same name holds no DLL; the package holds its own.
        $dll = basename($zip, '.zip') . '.dll';
        if (!isset($entries[$dll])) {
            $dlls = preg_grep('/\.dll$/i', array_keys($entries));
            if ($dlls) {
                return ['faults' => ["$zip holds " . implode(', ', $dlls) . ", not $dll"]];
            }
            continue;
        }
        $bytes = zip_read($zip, $dll);
        if (is_array($bytes)) {
            return ['faults' => $bytes];
        }
        $found[] = ['zip' => $zip, 'dll' => $dll, 'bytes' => $bytes, 'build' => $build];
    }
    if (count($found) !== 1) {
        $what = $wanted === null ? '' : " for PHP $wanted";
        return ['faults' => [sprintf('wanted one zip of php_talvo%s holding its DLL, found %d; the zips: %s', $what,
                                     count($found), $seen ? implode(', ', $seen) : 'none')]];
    }
    return $found[0];
}

/*
 * The DLL of a build that find_build() found, installed as users install it:
 * php_talvo.dll in an extension folder of its own under the temporary
 * folder, removed again when the script ends. Returns the engine options
 * that load it.
 */
function install_build(array $found): array
{
    $ext_dir = sys_get_temp_dir() . DIRECTORY_SEPARATOR . 'talvo-ext-' . getmypid() . '-' . mt_rand();
    mkdir($ext_dir);
    file_put_contents($ext_dir . DIRECTORY_SEPARATOR . 'php_talvo.dll', $found['bytes']);
    register_shutdown_function(function () use ($ext_dir) {
        @unlink($ext_dir . DIRECTORY_SEPARATOR . 'php_talvo.dll');
        @rmdir($ext_dir);
    });
    return ['-d', "extension_dir=$ext_dir", '-d', 'extension=talvo'];
}

/*
 * What a PHP reports of itself, as php -n -r PROBE_CODE prints it: version,
 * flavour ("8.4-ts-x64") and compiler ("vs17", from the build id that
 * extensions must match; "" where it names none).
 */
const PROBE_CODE = 'ob_start(); phpinfo(INFO_GENERAL); $info = ob_get_clean();'
    . ' preg_match("/^PHP Extension Build => API\\d+,N?TS(?:,(VS\\d+|VC\\d+))?$/m", $info, $m);'
    . ' echo "probe: ", PHP_MAJOR_VERSION, ".", PHP_MINOR_VERSION, "-", PHP_ZTS ? "ts" : "nts", "-",'
    . ' PHP_INT_SIZE === 8 ? "x64" : "x86", " ", PHP_VERSION, " ", strtolower($m[1] ?? "-"), " ",'
    . ' extension_loaded("talvo") ? phpversion("talvo") : "-", "\n";';

/* The probe's line: flavour, version, compiler ('' for none), talvo ('-' when not loaded); null when none. */
function parse_probe(string $out): ?array
{
    if (!preg_match('/^probe: (\S+) (\S+) (\S+) (\S+)$/m', $out, $m)) {
        return null;
    }
    return ['flavour' => $m[1], 'version' => $m[2], 'compiler' => $m[3] === '-' ? '' : $m[3], 'talvo' => $m[4]];
}

/* Where the PHP under test is not the one the build is for; [] when it is. */
function platform_faults(array $php, array $build, ?string $wanted): array
{
    $faults = [];
    if ($wanted !== null && $php['flavour'] !== $wanted) {
        $faults[] = "this PHP is {$php['flavour']}, the job wants $wanted";
    }
    if ($php['flavour'] !== flavour_of($build)) {
        $faults[] = "this PHP is {$php['flavour']}, the zip is built for " . flavour_of($build);
    }
    if ($php['compiler'] !== $build['compiler']) {
        $faults[] = 'this PHP is built with ' . ($php['compiler'] ?: 'no compiler it names')
            . ", the zip with {$build['compiler']}";
    }
    return $faults;
}
