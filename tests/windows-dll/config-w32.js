// Runs the extension's config.w32 the way PHP's configure.js runs it, for a
// shared build (phpize, or configure --enable-talvo=shared) or a static one
// (configure --enable-talvo in php-src's ext/), with the few functions of
// confutils.js it calls standing in, and prints what it asked for, one item
// a line:
//   source module/talvo.cpp
//   flag -std=c++17          (its compiler flags in clang's spelling)
//   lib advapi32
//   header php_talvo.h       (static: what the engine's list of built-in
//                             extensions includes)
// A flag or a function of confutils.js that has no meaning here yet stops
// the run, so that nothing config.w32 asks for is quietly left out.
// Usage: node config-w32.js EXTENSION_DIR [shared|static]
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const dir = path.resolve(process.argv[2] || '.');
const shared = (process.argv[3] || 'shared') === 'shared';
const text = fs.readFileSync(path.join(dir, 'config.w32'), 'utf8');

function fail(message) {
	process.stderr.write('config.w32: ' + message + '\n');
	process.exit(1);
}

const asked = { extension: null, sources: [], cflags: '', libs: [] };
// The Windows path configure.js gives the extension's folder; it is mapped
// back to the real folder when the flags are read.
const windowsDir = 'C:\\php-sdk\\ext dir\\talvo';

const context = {
	configure_module_dirname: windowsDir,
	PHP_TALVO: shared ? 'shared' : 'yes',
	PHP_TALVO_SHARED: shared,
	ARG_ENABLE(name) {
		if (name !== 'talvo') fail('ARG_ENABLE of ' + name);
	},
	CHECK_LIB(libnames, target) {
		if (target !== 'talvo') fail('CHECK_LIB for ' + target);
		// The first accepted name; mingw-w64 has every system library.
		const name = String(libnames).split(';')[0];
		if (!/^[A-Za-z0-9_]+\.lib$/.test(name)) fail('CHECK_LIB of ' + libnames);
		asked.libs.push(name.replace(/\.lib$/, '').toLowerCase());
		return true;
	},
	EXTENSION(name, files, isShared, cflags) {
		if (asked.extension !== null) fail('a second EXTENSION()');
		if (isShared !== shared) fail('EXTENSION() ' + (isShared ? '' : 'not ') + 'shared in a ' + (shared ? 'shared' : 'static') + ' build');
		asked.extension = name;
		asked.sources.push(...String(files).trim().split(/\s+/));
		asked.cflags = cflags || '';
		if (shared) {
			// What EXTENSION() itself adds for a shared build.
			asked.cflags = '/D ZEND_COMPILE_DL_EXT=1 /D COMPILE_DL_' + name.toUpperCase() +
				' /D ' + name.toUpperCase() + '_EXPORTS=1 ' + asked.cflags;
		}
	},
	WARNING(message) {
		fail('configure warns: ' + message);
	},
	ERROR(message) {
		fail('configure fails: ' + message);
	},
};
context.ADD_FLAG = function ADD_FLAG(name, value) {
	if (name === 'LIBS_TALVO') fail('libraries go through CHECK_LIB, not ADD_FLAG: ' + value);
	if (name === 'CFLAGS_TALVO') { asked.cflags += ' ' + value; return; }
	fail('ADD_FLAG of ' + name);
};
try {
	vm.runInNewContext(text, context, { filename: 'config.w32' });
} catch (e) {
	fail(e.message);
}
if (asked.extension !== 'talvo') fail('no EXTENSION("talvo")');

// MSVC's command line, word by word; a quoted word may hold spaces.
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

function localPath(p) {
	if (p !== windowsDir && !p.startsWith(windowsDir + '\\')) fail('a path outside the extension: ' + p);
	return path.join(dir, ...p.slice(windowsDir.length).split('\\').filter(Boolean));
}

// MSVC's flags in clang's spelling. /W3 is MSVC's usual level; clang's
// nearest is -Wall.
const flags = [];
const list = words(asked.cflags);
let cplusplusReported = false;
for (let i = 0; i < list.length; i++) {
	let word = list[i];
	const joined = /^\/([DI])(.+)$/.exec(word);
	if (word === '/D' || word === '/I' || joined) {
		const kind = joined ? joined[1] : word[1];
		const value = joined ? joined[2] : list[++i];
		if (value === undefined) fail(word + ' without a value');
		flags.push(kind === 'D' ? '-D' + value : '-I' + localPath(value));
	} else if (word === '/std:c++17') {
		flags.push('-std=c++17');
	} else if (word === '/Zc:__cplusplus') {
		// clang's __cplusplus always follows -std: nothing to add.
		cplusplusReported = true;
	} else if (word === '/EHsc') {
		flags.push('-fcxx-exceptions');
	} else if (word === '/W3') {
		flags.push('-Wall');
	} else if (word === '/W4') {
		flags.push('-Wall', '-Wextra');
	} else {
		fail('no clang spelling of ' + word);
	}
}

// clang reports the standard it compiles to in __cplusplus; MSVC only with
// /Zc:__cplusplus, and otherwise builds other branches than these.
if (asked.sources.some((source) => /\.cpp$/.test(source)) && !cplusplusReported) {
	fail('C++ sources without /Zc:__cplusplus: MSVC would report C++98 in __cplusplus, which clang never does');
}

const out = [];
for (const source of asked.sources) {
	out.push('source ' + source.replace(/\\/g, '/'));
}
for (const flag of flags) out.push('flag ' + flag);
for (const lib of asked.libs) out.push('lib ' + lib);
// A static build includes, in its list of built-in extensions, each header
// at the extension's top that names a phpext_ pointer (confutils.js,
// EXTENSION()); it finds none further down.
if (!shared) {
	for (const file of fs.readdirSync(dir).sort()) {
		if (/\.h$/.test(file) && fs.readFileSync(path.join(dir, file), 'utf8').includes('phpext_')) {
			out.push('header ' + file);
		}
	}
}
process.stdout.write(out.join('\n') + '\n');
