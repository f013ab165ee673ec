--TEST--
talvo.stub.php declares what the module has: its functions' names, parameters, defaults and return types, its constant, and doc comments that name the real parameters
--EXTENSIONS--
talvo
--SKIPIF--
<?php
if (!is_file(__DIR__ . '/../talvo.stub.php')) {
    die('skip needs the repository: talvo.stub.php is not beside tests/');
}
?>
--FILE--
<?php
$stub = file_get_contents(__DIR__ . '/../talvo.stub.php');

function signature(ReflectionFunction $function): string
{
    $parameters = [];
    foreach ($function->getParameters() as $parameter) {
        $parameters[] = $parameter->getType() . ' $' . $parameter->getName()
            . ($parameter->isOptional() ? ' = ' . var_export($parameter->getDefaultValue(), true) : '')
            . ($parameter->isPassedByReference() ? ' (by reference)' : '');
    }
    return '(' . implode(', ', $parameters) . '): ' . $function->getReturnType();
}

// The stub's functions, declared here under other names so that reflection
// reads them as the engine parses them.
preg_match_all('~(?:/\*\*((?:(?!\*/).)*)\*/\n)?^function (talvo_\w+)(\([^\n]*\): [^\n]*) \{\}$~sm', $stub, $found, PREG_SET_ORDER);
$faults = [];
$declared = [];
foreach ($found as [, $doc, $name, $rest]) {
    eval("function stub_$name$rest {}");
    $declared[] = $name;
    $module = signature(new ReflectionFunction($name));
    $stubbed = signature(new ReflectionFunction("stub_$name"));
    if ($module !== $stubbed) {
        $faults[] = "$name: the module has $module, the stub $stubbed";
    }
    if (trim($doc) === '' || !str_contains($doc, '@return')) {
        $faults[] = "$name: no doc comment with @return";
    }
    $parameters = array_map(fn ($p) => $p->getType() . ' $' . $p->getName(), (new ReflectionFunction($name))->getParameters());
    preg_match_all('/@param (\S+ \$\w+)/', $doc, $documented);
    if ($documented[1] !== $parameters) {
        $faults[] = "$name: @param " . implode(', ', $documented[1]) . ' for ' . implode(', ', $parameters);
    }
}
$functions = get_extension_funcs('talvo');
sort($functions);
sort($declared);
if ($functions !== $declared) {
    $faults[] = 'the module has ' . implode(' ', $functions) . '; the stub declares ' . implode(' ', $declared);
}

// The constants: each declared UNKNOWN with its type in @var.
preg_match_all('~/\*\*((?:(?!\*/).)*)\*/\nconst (\w+) = UNKNOWN;~s', $stub, $found, PREG_SET_ORDER);
$constants = get_defined_constants(true)['talvo'] ?? [];
$declared = [];
foreach ($found as [, $doc, $name]) {
    $declared[$name] = preg_match('/@var (\S+)/', $doc, $type) ? $type[1] : '(no @var)';
}
ksort($constants);
ksort($declared);
if (array_keys($constants) !== array_keys($declared)) {
    $faults[] = 'the module defines ' . implode(' ', array_keys($constants)) . '; the stub declares ' . implode(' ', array_keys($declared));
}
foreach ($constants as $name => $value) {
    if (isset($declared[$name]) && get_debug_type($value) !== $declared[$name]) {
        $faults[] = "$name is " . get_debug_type($value) . ", the stub says {$declared[$name]}";
    }
}

// The status array's shape as the stub gives it, and a result of that shape.
$shape = 'array{code: int<1, 7>, string: string}|false';
if (!str_contains($stub, "@return $shape\n")) {
    $faults[] = "talvo_service_status is not documented as returning $shape";
}
$state = talvo_service_status('Print Spooler');
if (!is_array($state) || array_keys($state) !== ['code', 'string'] || !is_int($state['code'])
        || $state['code'] < 1 || $state['code'] > 7 || !is_string($state['string'])) {
    $faults[] = 'talvo_service_status returned ' . var_export($state, true);
}

echo $faults ? implode("\n", $faults) . "\n" : "the stub is the module's\n";
?>
--EXPECT--
the stub is the module's
