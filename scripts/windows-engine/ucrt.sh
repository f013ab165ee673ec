# Sourced by scripts/build-windows-engine and tests/windows-dll/build: the
# UCRT in place of msvcrt.dll for what they link.
#
# windows_ucrt ARCH DIR: makes in DIR the libraries that link ARCH's
# (x86_64 or i686) programs and DLLs against the UCRT, as the official
# builds are: clang's driver links "msvcrt", and mingw-w64's libucrt.a,
# copied under that name, imports the same functions from api-ms-win-crt-*.
# That library has no import thunk for some math functions, so mingw-w64's
# own x87 versions would be linked (sin(PHP_INT_MAX) comes out wrong):
# libucrtmath.a takes those from the runtime's math DLL, as with MSVC. (Its
# rounding, fabs, sqrt and the like are exact either way.) Link with -LDIR,
# and -lucrtmath before the rest; compile with -D_UCRT.
windows_ucrt() {
	local arch=$1 dir=$2 machine
	case $arch in
	x86_64) machine=i386:x86-64 ;;
	i686) machine=i386 ;;
	*) echo "windows_ucrt: no target $arch" >&2; return 1 ;;
	esac
	mkdir -p "$dir"
	cp "/usr/$arch-w64-mingw32/lib/libucrt.a" "$dir/libmsvcrt.a"
	printf 'LIBRARY api-ms-win-crt-math-l1-1-0.dll\nEXPORTS\n%s\n' "$(printf '\t%s\n' sin cos exp log pow atan2 fmod)" \
		> "$dir/ucrtmath.def"
	llvm-dlltool -m "$machine" -d "$dir/ucrtmath.def" -l "$dir/libucrtmath.a"
}
