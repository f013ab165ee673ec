<?php
/*
 * Reads the module entry of a built talvo.so, as the engine sees it when it
 * loads the library, and checks that it was made for this engine: the same
 * thread safety (zts) and the same module API and build id.
 * Usage: php check.php TALVO_SO EXPECTED_ZTS
 */
[, $library, $expected_zts] = $argv + [null, null, null];
if ($library === null || !in_array($expected_zts, ["0", "1"], true)) {
    fwrite(STDERR, "usage: php check.php TALVO_SO EXPECTED_ZTS\n");
    exit(2);
}

// The fields up to build_id, in the order the engine's zend_modules.h gives.
// The FFI object must outlive the data it describes.
$library_scope = FFI::cdef(<<<'C'
    typedef struct {
        unsigned short size;
        unsigned int zend_api;
        unsigned char zend_debug;
        unsigned char zts;
        const void *ini_entry;
        const void *deps;
        const char *name;
        const void *functions;
        void *module_startup_func;
        void *module_shutdown_func;
        void *request_startup_func;
        void *request_shutdown_func;
        void *info_func;
        const char *version;
        size_t globals_size;
        void *globals;
        void *globals_ctor;
        void *globals_dtor;
        void *post_deactivate_func;
        int module_started;
        unsigned char type;
        void *handle;
        int module_number;
        const char *build_id;
    } zend_module_entry;
    zend_module_entry *get_module(void);
    C, $library);
$entry = $library_scope->get_module();

$name = FFI::string($entry->name);
$build_id = FFI::string($entry->build_id);
printf("module %s: zts=%d zend_debug=%d zend_api=%d build_id=%s\n",
    $name, $entry->zts, $entry->zend_debug, $entry->zend_api, $build_id);
// PHP_ZTS and PHP_DEBUG are integers up to PHP 8.3 and booleans from 8.4 on.
$engine_zts = (int)PHP_ZTS;
$engine_debug = (int)PHP_DEBUG;
printf("engine: PHP_ZTS=%d PHP_DEBUG=%d\n", $engine_zts, $engine_debug);

$faults = [];
if ($name !== 'talvo') {
    $faults[] = "the entry names '$name'";
}
if ($entry->zts !== (int)$expected_zts) {
    $faults[] = "zts is $entry->zts, expected $expected_zts";
}
if ($entry->zts !== $engine_zts || $entry->zend_debug !== $engine_debug) {
    $faults[] = 'the entry does not match the engine';
}
if (!preg_match('/^API' . $entry->zend_api . ($engine_zts ? ',TS' : ',NTS') . '\b/', $build_id)) {
    $faults[] = "build id $build_id does not match zend_api and PHP_ZTS";
}
foreach ($faults as $fault) {
    echo "FAULT: $fault\n";
}
exit($faults ? 1 : 0);
