--TEST--
The information page has one talvo section: a header row and Version, Build, Homepage
--EXTENSIONS--
talvo
--FILE--
<?php
ob_start();
phpinfo(INFO_MODULES);
$page = ob_get_clean();

// The section runs from its heading to the next blank line.
$start = strpos($page, "\ntalvo\n\n");
$section = substr($page, $start + 8, strpos($page, "\n\n", $start + 8) - $start - 8);
$rows = explode("\n", $section);
var_dump(count($rows));
echo $rows[0], "\n", $rows[1], "\n", $rows[3], "\n";

[$name, $build] = explode(' => ', $rows[2]);
var_dump($name, (bool)preg_match('/^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]?\d \d{4} - [0-2]\d:[0-5]\d:[0-5]\d$/', $build));
var_dump(explode(' => ', $rows[1])[1] === TALVO_VERSION);
?>
--EXPECTF--
int(4)
Talvo From PHP => enabled
Version => 0.2.3.18a
Homepage => https://%s
string(5) "Build"
bool(true)
bool(true)
