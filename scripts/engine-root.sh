# Shared by scripts/build-engine-root and scripts/in-engine-root (sourced,
# with $repo set to the tree): the Debian roots the tests run newer engines
# in, where each lives, its lock, and the mounts that processes inside it need.

# Chooses the root: trixie (PHP 8.4) or sid (PHP 8.5, from experimental).
engine_root_select() {
	case $1 in
		trixie) engine_root_php=8.4 ;;
		sid) engine_root_php=8.5 ;;
		*)
			printf 'no engine root for Debian %s (trixie: PHP 8.4, sid: PHP 8.5)\n' "$1" >&2
			return 2
			;;
	esac
	engine_root_release=$1
	engine_root=$("$repo/scripts/cache-dir")/roots/$engine_root_release
}

as_root() {
	if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# One user of a root at a time: another work tree may be testing in it.
engine_root_lock() {
	mkdir -p "$(dirname "$engine_root")"
	exec 8>"$engine_root.lock"
	flock 8
}

# Lists what is mounted inside the root, deepest first.
engine_root_mounts() {
	awk -v root="$engine_root/" 'index($5 "/", root) == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# Unmounts everything inside the root, a run's own mounts or those an
# interrupted run left behind.
engine_root_unmount() {
	local point
	while read -r point; do
		as_root umount "$point" 2>/dev/null || as_root umount -l "$point"
	done < <(engine_root_mounts)
}

engine_root_mount() {
	engine_root_unmount
	as_root mount -t proc proc "$engine_root/proc"
	as_root mount --bind /dev "$engine_root/dev"
}

# Runs a command inside the root with a clean environment.
engine_root_exec() {
	as_root chroot "$engine_root" /usr/bin/env -i \
		PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
		${BENCH_CALLS_PER_FUNCTION:+BENCH_CALLS_PER_FUNCTION=$BENCH_CALLS_PER_FUNCTION} "$@"
}
