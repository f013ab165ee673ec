# Shell helpers of the suites that run under Wine; sourced, not run.
#   install_missing PACKAGE...  apt-get installs those not installed
#   wine, wineserver            the programs
#   boot_prefix LOG             boots $WINEPREFIX (or the prefix that
#                               "${wine_env[@]}" names) and waits until it
#                               has saved all it set up
#   end_prefixes DIR            ends every Wine server of DIR/prefix*
#   windows_path PATH           PATH as Windows programs under Wine name it

install_missing() {
	local package missing=() sudo=""
	for package in "$@"; do
		dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
	done
	[ ${#missing[@]} -gt 0 ] || return 0
	[ "$(id -u)" -eq 0 ] || sudo="sudo"
	echo "Installing ${missing[*]}" >&2
	# Another work tree's run may hold apt's lock: wait for it rather than fail.
	$sudo apt-get -o DPkg::Lock::Timeout=600 update -q >&2
	DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q \
		--no-install-recommends "${missing[@]}" >&2
}

wine=$(command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
wine_env=()

# A fresh prefix's first service start times out unless the boot's server
# has ended and saved all it set up.
boot_prefix() { # LOG
	"${wine_env[@]}" "$wine" wineboot -i >"$1" 2>&1 || return 1
	timeout 60 "${wine_env[@]}" "$wineserver" -w || "${wine_env[@]}" "$wineserver" -k
	"${wine_env[@]}" "$wineserver" -p
	"${wine_env[@]}" "$wine" sc query PlugPlay >/dev/null 2>&1 || true
}

end_prefixes() { # DIR
	local prefix
	# Every prefix's server told to end first, then waited for: their
	# endings overlap.
	for prefix in "$1"/prefix*; do
		[ -d "$prefix" ] && { WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true; }
	done
	for prefix in "$1"/prefix*; do
		[ -d "$prefix" ] && { WINEPREFIX="$prefix" "$wineserver" -w 2>/dev/null || true; }
	done
}

windows_path() { "${wine_env[@]}" "$wine" winepath -w "$1" | tr -d '\r'; }
