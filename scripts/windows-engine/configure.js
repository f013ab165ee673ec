// Runs PHP's own Windows configuration for the engine: win32/build/config.w32,
// sapi/cli/config.w32, sapi/cgi/config.w32 and the config.w32 of each extension that is always on,
// TSRM/config.w32, in a copy of the source tree. The functions of win32/build/confutils.js
// that only keep the configuration's books (DEFINE, ADD_FLAG, AC_DEFINE,
// ADD_DEF_FILE, the common flags, the build mode, thread safety) and those
// that write main/config.w32.h and main/internal_functions.c are taken from
// confutils.js itself and run as they are; the ones that probe Visual Studio
// or write nmake's Makefile stand in here. Writes objects.mk into BUILD_DIR:
// one make rule a source, with the flags that configure.js would give cl, in
// clang's spelling, and the libraries and .def files of the link.
// Usage: node configure.js TREE_COPY BUILD_DIR nts|ts [x64|x86]
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [tree, buildDir, flavour, arch = 'x64'] = process.argv.slice(2).map((a, i) => (i < 2 ? path.resolve(a) : a));
if (!tree || !buildDir || !['nts', 'ts'].includes(flavour) || !['x64', 'x86'].includes(arch)) {
	process.stderr.write('usage: node configure.js TREE_COPY BUILD_DIR nts|ts [x64|x86]\n');
	process.exit(2);
}
const mingw = arch === 'x64' ? '/usr/x86_64-w64-mingw32' : '/usr/i686-w64-mingw32';
const extensions = ['date', 'hash', 'json', 'pcre', 'random', 'reflection', 'spl', 'standard'];

function fail(message) {
	process.stderr.write('windows-engine/configure: ' + message + '\n');
	process.exit(1);
}

const local = (p) => path.resolve(tree, String(p).replace(/\\/g, '/'));

// WScript's dictionary and file objects, as far as the taken functions use them.
class Dictionary {
	constructor() { this.map = new Map(); }
	Exists(k) { return this.map.has(k); }
	Item(k) { return this.map.get(k); }
	Add(k, v) { if (this.map.has(k)) fail('dictionary: ' + k + ' added twice'); this.map.set(k, v); }
	Remove(k) { this.map.delete(k); }
	Keys() { return [...this.map.keys()]; }
}
function textFile(file) {
	let text = '';
	return {
		Write(s) { text += s; },
		WriteLine(s) { text += (s === undefined ? '' : s) + '\r\n'; },
		WriteBlankLines(n) { text += '\r\n'.repeat(n); },
		Close() { fs.writeFileSync(file, text); },
	};
}
const FSO = {
	FileExists: (p) => fs.existsSync(local(p)) && fs.statSync(local(p)).isFile(),
	FolderExists: (p) => fs.existsSync(local(p)) && fs.statSync(local(p)).isDirectory(),
	CreateFolder: (p) => fs.mkdirSync(local(p), { recursive: true }),
	CreateTextFile: (p) => textFile(local(p)),
	OpenTextFile: (p) => {
		const text = fs.readFileSync(local(p), 'latin1');
		return { ReadAll: () => text, Close() {} };
	},
	GetAbsolutePathName: (p) => p,
};
const quiet = { WriteLine() {}, WriteBlankLines() {}, Write() {} };

const context = {
	WScript: { CreateObject: () => new Dictionary(), Quit: (n) => fail('configure quits ' + n) },
	VBArray: function VBArray(keys) { this.toArray = () => keys; },
	FSO, STDOUT: quiet, STDERR: quiet, MFO: quiet,
	WshShell: { Environment: () => ({ Item: () => undefined }) },
	// None of Visual Studio, clang-cl or Intel's compiler: what they add is
	// theirs; clang in GNU mode gets its own flags from build-windows-engine.
	VS_TOOLSET: false, CLANG_TOOLSET: false, ICC_TOOLSET: false,
	MODE_PHPIZE: false, PHP_SANITIZER: 'no', PHP_PHP_BUILD: '..\\deps',
	WINVER: '0x0601',
	configure_module_dirname: '',
	extension_include_code: '', extension_module_ptrs: '',
	sources: [], defFiles: [],
};
context.configure_subst = new Dictionary();
context.configure_hdr = new Dictionary();
vm.createContext(context);

const confutils = fs.readFileSync(local('win32/build/confutils.js'), 'latin1');
for (const name of ['DEFINE', 'ADD_FLAG', 'get_define', 'AC_DEFINE', 'ADD_DEF_FILE', 'trim',
	'file_get_contents', 'get_version_numbers', 'toolset_setup_common_cflags',
	'toolset_setup_common_libs', 'toolset_setup_build_mode', 'setup_zts_stuff',
	'generate_config_h', 'generate_internal_functions']) {
	const start = confutils.indexOf('\nfunction ' + name + '(');
	const end = confutils.indexOf('\n}\n', start);
	if (start < 0 || end < 0) fail('confutils.js has no function ' + name);
	vm.runInContext(confutils.slice(start, end + 3), context, { filename: 'confutils.js' });
}

// The options: each one's default, with thread safety as asked.
const options = { zts: flavour === 'ts' ? 'yes' : 'no' };
function option(name, help, defval) {
	const variable = 'PHP_' + name.toUpperCase().replace(/-/g, '_');
	context[variable] = name in options ? options[name] : defval;
	context[variable + '_SHARED'] = false;
}
const noop = () => {};
Object.assign(context, {
	ARG_WITH: option,
	ARG_ENABLE: option,
	setup_verbosity: noop, toolset_option_handle: noop, toolset_setup_compiler: noop,
	toolset_setup_arch: noop, toolset_setup_linker: noop, toolset_setup_project_tools: noop,
	object_out_dir_option_handle() { context.PHP_OBJECT_OUT_DIR = ''; },
	toolset_setup_common_ldlags: noop, php_build_option_handle: noop, probe_basic_headers: noop,
	add_extra_dirs: noop, toolset_setup_codegen_arch: noop, toolset_setup_intrinsic_cflags: noop,
	PHP_INSTALL_HEADERS: noop, ADD_MAKEFILE_FRAGMENT: noop,
	toolset_host_arch: () => 'x64',
	toolset_target_arch: () => arch,
	// The assembler: build-windows-engine assembles the fiber code itself.
	PATH_PROG: (name) => name,
	// No optional library is built with.
	CHECK_LIB: () => false,
	CHECK_HEADER_ADD_INCLUDE(header, flag, where) {
		for (const dir of String(where || '').split(';').filter(Boolean)) {
			if (fs.existsSync(path.join(local(dir), header))) {
				context.ADD_FLAG(flag, '/I ' + dir);
				return true;
			}
		}
		// Found among the compiler's own headers (wspiapi.h).
		return fs.existsSync(path.join(mingw, 'include', header.toLowerCase()));
	},
	ADD_SOURCES(dir, fileList, target) {
		target = target || 'php';
		dir = String(dir).replace(/\\/g, '/');
		for (const file of String(fileList).trim().split(/\s+/).sort()) {
			const parts = file.replace(/\\/g, '/').split('/');
			const name = parts.pop();
			const objDir = [dir, ...parts].join('/');
			// confutils.js starts each folder's flags afresh with its compiler
			// bookkeeping (/Fp, /FR), which has no meaning here.
			const bd = 'CFLAGS_BD_' + objDir.replace(/[\\/.-]/g, '_').toUpperCase();
			if (!context.sources.some((s) => s.bd === bd)) context.DEFINE(bd, '');
			context.sources.push({ source: objDir + '/' + name, target, bd });
		}
	},
	EXTENSION(name, fileList, shared, cflags) {
		if (shared) fail('extension ' + name + ' asks to be shared');
		const EXT = name.toUpperCase();
		context.ADD_FLAG('STATIC_EXT_CFLAGS', '$(CFLAGS_' + EXT + ')');
		context.ADD_FLAG('STATIC_EXT_LIBS', '$(LIBS_' + EXT + ')');
		for (const file of fs.readdirSync(local(context.configure_module_dirname)).sort()) {
			if (/\.h$/.test(file)
				&& fs.readFileSync(path.join(local(context.configure_module_dirname), file), 'latin1').includes('phpext_')) {
				context.extension_include_code += '#include "' + context.configure_module_dirname + '/' + file + '"\r\n';
			}
		}
		context.extension_module_ptrs += '\tphpext_' + name + '_ptr,\r\n';
		context.DEFINE('CFLAGS_' + EXT + '_OBJ', '$(CFLAGS_PHP) $(CFLAGS_' + EXT + ')');
		context.ADD_SOURCES(context.configure_module_dirname, fileList, name);
		context.ADD_FLAG('CFLAGS_' + EXT, cflags || '');
	},
	SAPI(name, fileList, target, cflags) {
		const SAPI = name.toUpperCase();
		if (cflags) context.ADD_FLAG('CFLAGS_' + SAPI, cflags);
		context.ADD_SOURCES(context.configure_module_dirname, fileList, name);
		context.DEFINE('CFLAGS_' + SAPI + '_OBJ', '$(CFLAGS_' + SAPI + ')');
	},
	ADD_EXTENSION_DEP: () => true,
	WARNING: (m) => fail('configure warns: ' + m),
	ERROR: (m) => fail('configure fails: ' + m),
});
// ADD_DEF_FILE is confutils.js's; the files it names are noted here too.
const addDef = context.ADD_DEF_FILE;
context.ADD_DEF_FILE = (name) => { context.defFiles.push(String(name).replace(/\\/g, '/')); addDef(name); };

function run(file, dirname) {
	context.configure_module_dirname = dirname;
	try {
		vm.runInContext(fs.readFileSync(local(file), 'latin1'), context, { filename: file });
	} catch (e) {
		fail(file + ': ' + e.message);
	}
}
vm.runInContext('get_version_numbers()', context);
// In buildconf.js's order: the core, the folders at the top (TSRM), the
// SAPIs, the extensions.
run('win32/build/config.w32', '');
run('TSRM/config.w32', 'TSRM');
run('sapi/cli/config.w32', 'sapi/cli');
run('sapi/cgi/config.w32', 'sapi/cgi');
for (const ext of extensions) run('ext/' + ext + '/config.w32', 'ext/' + ext);

// What configure.js itself determines: here what is true of this build.
// PHP_COMPILER_ID ends the build id that an extension must match; the
// official builds of 8.2 say VS16, and so the DLLs built for them load.
const determined = [
	['PHP_BUILD_SYSTEM', 'Debian GNU/Linux (cross-build)', 'Windows build system version'],
	['CONFIGURE_COMMAND', 'build-windows-engine ' + flavour, 'Configure line'],
	['PHP_BUILD_COMPILER', 'clang for ' + (arch === 'x64' ? 'x86_64' : 'i686') + '-w64-windows-gnu', 'Detected compiler version'],
	['PHP_COMPILER_ID', 'VS16', 'Compiler compatibility ID'],
	['PHP_BUILD_ARCH', arch, 'Detected compiler architecture'],
	// The linker stamp an extension is held to (win32/winutil.c): the
	// official 8.2 builds' (Visual Studio 2019, 14.29), so DLLs linked for
	// them load, and those of a newer linker (14.3x) are refused as there.
	// lld stamps 14.0, which passes.
	['PHP_LINKER_MAJOR', 14, 'Linker major version'],
	['PHP_LINKER_MINOR', 29, 'Linker minor version'],
	// timelib takes the runtime's strtoll for _MSC_VER alone, else this;
	// without either it parses 64-bit numbers with a 32-bit strtol.
	['HAVE_STRTOLL', 1, 'the UCRT has strtoll'],
];
for (const [name, value, comment] of determined) context.AC_DEFINE(name, value, comment);
vm.runInContext('generate_config_h(); generate_internal_functions();', context);

// --- nmake's variables, expanded, and the flags in clang's spelling ---

function expand(text, seen = []) {
	return String(text).replace(/\$\(([A-Za-z0-9_]+)\)/g, (m, name) => {
		if (seen.includes(name)) fail('$(' + name + ') refers to itself');
		return expand(context.get_define(name), [...seen, name]);
	});
}
function words(line) {
	const out = [];
	const re = /\s*(?:"((?:[^"\\]|\\.)*)"|(\S+))/g;
	let m;
	while ((m = re.exec(line)) !== null) {
		if (m[1] === undefined && m[2] === undefined) break;
		out.push(m[1] !== undefined ? m[1] : m[2]);
	}
	return out;
}
// cl's options that mean nothing to clang here: the logo, the DLL and runtime
// choice (the link makes the DLL), string pooling, the minimal rebuild
// database, and warning numbers of cl's own.
const dropped = /^(\/nologo|\/LD|\/MD|\/GF|\/FD|\/wd\d+)$/;
function clangFlags(line) {
	const flags = [];
	const list = words(line);
	for (let i = 0; i < list.length; i++) {
		const word = list[i];
		const joined = /^[/-]([DI])(.+)$/.exec(word);
		if (/^[/-][DI]$/.test(word) || joined) {
			const kind = joined ? joined[1] : word[1];
			const value = joined ? joined[2] : list[++i];
			if (value === undefined) fail(word + ' without a value');
			if (kind === 'D') {
				flags.push('-D' + value);
			} else if (fs.existsSync(local(value))) {
				flags.push('-I' + local(value));
			} // cl passes over a folder that does not exist, and so does this
		} else if (word === '/Ox') {
			flags.push('-O2');
		} else if (dropped.test(word)) {
			continue;
		} else {
			fail('no clang spelling of ' + word);
		}
	}
	return flags;
}

const quote = (s) => "'" + s.replace(/'/g, "'\\''") + "'";
let mk = '# Made by scripts/windows-engine/configure.js from the source\'s config.w32 files.\n';
const objects = { php: [], cli: [], cgi: [] };
for (const { source, target, bd } of context.sources) {
	const object = source.replace(/\.c$/, '.o');
	const flags = clangFlags(expand('$(CFLAGS_' + target.toUpperCase() + '_OBJ) $(CFLAGS) $(' + bd + ')'));
	(objects[target] || objects.php).push(object);
	mk += `$(OUT)/${object}: $(TREE)/${source}\n\t@mkdir -p $(@D)\n\t$(CC) $(CLANG_FLAGS) ${flags.map(quote).join(' ')} -c $< -o $@\n`;
}
const libs = (line) => words(expand(line)).map((l) => '-l' + l.replace(/\.lib$/i, '').toLowerCase());
mk += 'PHP_OBJECTS = ' + objects.php.map((o) => '$(OUT)/' + o).join(' ') + '\n';
mk += 'CLI_OBJECTS = ' + objects.cli.map((o) => '$(OUT)/' + o).join(' ') + '\n';
mk += 'CGI_OBJECTS = ' + objects.cgi.map((o) => '$(OUT)/' + o).join(' ') + '\n';
mk += 'PHP_LIBS = ' + libs('$(STATIC_EXT_LIBS) $(LIBS)').join(' ') + '\n';
mk += 'CLI_LIBS = ' + libs('$(LIBS_CLI) $(LIBS)').join(' ') + '\n';
mk += 'CGI_LIBS = ' + libs('$(LIBS_CGI) $(LIBS)').join(' ') + '\n';
mk += 'PHP_DEF_FILES = ' + context.defFiles.map((d) => '$(TREE)/' + d).join(' ') + '\n';
mk += 'PHPDLL = ' + expand('$(PHPDLL)') + '\n';
const stack = (sapi) => (/\/stack:(\d+)/.exec(expand('$(LDFLAGS_' + sapi + ')')) || [, ''])[1];
mk += 'CLI_STACK = ' + stack('CLI') + '\n';
mk += 'CGI_STACK = ' + stack('CGI') + '\n';
fs.mkdirSync(buildDir, { recursive: true });
fs.writeFileSync(path.join(buildDir, 'objects.mk'), mk);
