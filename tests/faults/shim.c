/*
 * Preloaded into one engine (LD_PRELOAD) by tests/faults/suite.php: counts
 * the writes to one file, the state file that TALVO_FAULT_PATH names, and
 * strikes at the write TALVO_FAULT_AT (from 1) as TALVO_FAULT_MODE says:
 *
 *   enospc, eio    the write fails with that error and writes nothing
 *   full           this write and every later one fail with ENOSPC: a full disk
 *   short          the write puts half its bytes; the next one fails with ENOSPC
 *   kill-before    the process is killed (SIGKILL) before the write
 *   kill-half      half the bytes are written, then the process is killed
 *   kill-after     the write is done whole, then the process is killed
 *   eio-unread     the write fails with EIO and writes nothing, and reading
 *                  it back (the next read, at its offset) fails with EIO too
 *   eio-put-unread the same, but the write was done whole
 *   pause          the write is done whole, then the process sleeps 0.5 s
 *   zero           the write puts nothing and says so (it returns 0)
 *   eio-put        the write is done whole, then fails with EIO
 *
 * With TALVO_FAULT_READ_AT (from 1), the read of the file made that time
 * strikes as TALVO_FAULT_READ_MODE says: eio (it fails), short (it gives
 * half the bytes asked for, at least one less), zero (it gives nothing, as
 * at the file's end), short-on (that read and every later one give half, as
 * a file system of direct I/O may), zero-on (that read and every later one
 * give nothing).
 *
 * With TALVO_FAULT_LOCK_AT (from 1), the lock taken that time, and every
 * lock taken for the next 5.5 s, is found held by another process. With
 * TALVO_FAULT_UNLOCK_PAUSE_AT (from 1), the process sleeps 0.5 s once it has
 * let go of the lock that time. With TALVO_FAULT_READ_PAUSE_AT (from 1), it
 * sleeps 0.5 s after that read of the file's first bytes (its header).
 *
 * Without TALVO_FAULT_AT nothing strikes. At the process's end, the number
 * of writes, of locks taken, of locks let go and of reads of the header is
 * written to the file TALVO_FAULT_COUNT names, if any, and then the number
 * of reads.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static const char *watched_path;
static char *count_file;
static long strike_at;
static const char *mode = "";
static long writes_seen;
static long lock_at;
static long locks_seen;
static double locked_until;
static long unlock_pause_at;
static long unlocks_seen;
static long read_pause_at;
static long header_reads_seen;
static long read_at;
static const char *read_mode = "";
static long reads_seen;
static int short_pending;
/* A read back of the write that failed, at this offset, fails too. */
static int unread_pending;
static off_t unread_offset;
/* Descriptors open on the watched file; a process opens a few at most. */
static int watched_fds[16];
static int watched_count;

static ssize_t (*real_pwrite)(int, const void *, size_t, off_t);
static ssize_t (*real_pwrite64)(int, const void *, size_t, off64_t);
static ssize_t (*real_write)(int, const void *, size_t);
static ssize_t (*real_pread)(int, void *, size_t, off_t);
static ssize_t (*real_pread64)(int, void *, size_t, off64_t);
static int (*real_open)(const char *, int, ...);
static int (*real_open64)(const char *, int, ...);
static int (*real_openat)(int, const char *, int, ...);
static int (*real_close)(int);

__attribute__((constructor)) static void start(void)
{
	real_pwrite = dlsym(RTLD_NEXT, "pwrite");
	real_pwrite64 = dlsym(RTLD_NEXT, "pwrite64");
	real_write = dlsym(RTLD_NEXT, "write");
	real_pread = dlsym(RTLD_NEXT, "pread");
	real_pread64 = dlsym(RTLD_NEXT, "pread64");
	real_open = dlsym(RTLD_NEXT, "open");
	real_open64 = dlsym(RTLD_NEXT, "open64");
	real_openat = dlsym(RTLD_NEXT, "openat");
	real_close = dlsym(RTLD_NEXT, "close");
	watched_path = getenv("TALVO_FAULT_PATH");
	const char *at = getenv("TALVO_FAULT_AT");
	strike_at = at != NULL ? atol(at) : 0;
	const char *lock = getenv("TALVO_FAULT_LOCK_AT");
	lock_at = lock != NULL ? atol(lock) : 0;
	const char *unlock = getenv("TALVO_FAULT_UNLOCK_PAUSE_AT");
	unlock_pause_at = unlock != NULL ? atol(unlock) : 0;
	const char *read_pause = getenv("TALVO_FAULT_READ_PAUSE_AT");
	read_pause_at = read_pause != NULL ? atol(read_pause) : 0;
	const char *read = getenv("TALVO_FAULT_READ_AT");
	read_at = read != NULL ? atol(read) : 0;
	const char *read_how = getenv("TALVO_FAULT_READ_MODE");
	read_mode = read_how != NULL ? read_how : "";
	const char *how = getenv("TALVO_FAULT_MODE");
	mode = how != NULL ? how : "";
	/* Read now: the engine may have let go of its environment by its end. */
	const char *count = getenv("TALVO_FAULT_COUNT");
	count_file = count != NULL && *count ? strdup(count) : NULL;
}

__attribute__((destructor)) static void finish(void)
{
	if (count_file != NULL) {
		FILE *out = fopen(count_file, "w");
		if (out != NULL) {
			fprintf(out, "%ld %ld %ld %ld %ld\n", writes_seen, locks_seen, unlocks_seen, header_reads_seen,
			        reads_seen);
			fclose(out);
		}
	}
}

/* The engine opens its extensions with RTLD_DEEPBIND, which would let the
 * module find the system's write before this one: the flag is dropped. */
void *dlopen(const char *file, int flags)
{
	static void *(*real_dlopen)(const char *, int);
	if (real_dlopen == NULL) {
		real_dlopen = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
	}
	return real_dlopen(file, flags & ~RTLD_DEEPBIND);
}

static int watched(int fd)
{
	for (int i = 0; i < watched_count; i++) {
		if (watched_fds[i] == fd) {
			return 1;
		}
	}
	return 0;
}

static int opened(const char *path, int fd)
{
	if (fd >= 0 && watched_path != NULL && strcmp(path, watched_path) == 0 && !watched(fd) &&
	    watched_count < (int)(sizeof watched_fds / sizeof watched_fds[0])) {
		watched_fds[watched_count++] = fd;
	}
	return fd;
}

static mode_t mode_argument(int flags, va_list arguments)
{
	return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char *path, int flags, ...)
{
	va_list arguments;
	va_start(arguments, flags);
	mode_t permissions = mode_argument(flags, arguments);
	va_end(arguments);
	return opened(path, real_open(path, flags, permissions));
}

int open64(const char *path, int flags, ...)
{
	va_list arguments;
	va_start(arguments, flags);
	mode_t permissions = mode_argument(flags, arguments);
	va_end(arguments);
	return opened(path, real_open64(path, flags, permissions));
}

int openat(int directory, const char *path, int flags, ...)
{
	va_list arguments;
	va_start(arguments, flags);
	mode_t permissions = mode_argument(flags, arguments);
	va_end(arguments);
	return opened(path, real_openat(directory, path, flags, permissions));
}

int close(int fd)
{
	for (int i = 0; i < watched_count; i++) {
		if (watched_fds[i] == fd) {
			watched_fds[i] = watched_fds[--watched_count];
			break;
		}
	}
	return real_close(fd);
}

static void die(void)
{
	kill(getpid(), SIGKILL);
	for (;;) {
		pause();
	}
}

/*
 * Decides a write to the watched file at `offset`. Returns -1 with errno set
 * to fail it, or the number of bytes to write (less than `size` for a part);
 * sets *then_die when the process dies after writing that part, *then_fail
 * to 1 when the write fails with EIO after it, 2 when the process pauses.
 */
static ssize_t decide(size_t size, off_t offset, int *then_die, int *then_fail)
{
	*then_die = 0;
	*then_fail = 0;
	writes_seen++;
	if (short_pending) {
		short_pending = 0;
		errno = ENOSPC;
		return -1;
	}
	if (strcmp(mode, "full") == 0 && strike_at > 0 && writes_seen >= strike_at) {
		errno = ENOSPC;
		return -1;
	}
	if (writes_seen != strike_at) {
		return (ssize_t)size;
	}
	size_t half = size > 1 ? size / 2 : 0;
	if (strcmp(mode, "enospc") == 0 || strcmp(mode, "eio") == 0) {
		errno = mode[1] == 'n' ? ENOSPC : EIO;
		return -1;
	}
	if (strcmp(mode, "short") == 0 && half > 0) {
		short_pending = 1;
		return (ssize_t)half;
	}
	if (strcmp(mode, "short") == 0) {
		errno = ENOSPC;
		return -1;
	}
	if (strcmp(mode, "eio-unread") == 0 || strcmp(mode, "eio-put-unread") == 0) {
		unread_pending = 1;
		unread_offset = offset;
		*then_fail = 1;
		return mode[4] == 'p' ? (ssize_t)size : 0;
	}
	if (strcmp(mode, "zero") == 0) {
		return 0;
	}
	if (strcmp(mode, "eio-put") == 0) {
		*then_fail = 1;
		return (ssize_t)size;
	}
	if (strcmp(mode, "pause") == 0) {
		*then_fail = 2;
		return (ssize_t)size;
	}
	if (strcmp(mode, "kill-before") == 0) {
		die();
	}
	*then_die = strcmp(mode, "kill-half") == 0 || strcmp(mode, "kill-after") == 0;
	return strcmp(mode, "kill-half") == 0 ? (ssize_t)half : (ssize_t)size;
}

#define STRIKE(offset, call)                                                                                     \
	do {                                                                                                       \
		int then_die, then_fail;                                                                           \
		ssize_t part = decide(size, offset, &then_die, &then_fail);                                        \
		if (part < 0) {                                                                                    \
			return -1;                                                                                 \
		}                                                                                                  \
		ssize_t put = part == 0 ? 0 : (call);                                                              \
		if (then_die) {                                                                                    \
			die();                                                                                     \
		}                                                                                                  \
		if (then_fail == 2) {                                                                              \
			usleep(500000);                                                                            \
		} else if (then_fail) {                                                                            \
			errno = EIO;                                                                               \
			return -1;                                                                                 \
		}                                                                                                  \
		return put;                                                                                        \
	} while (0)

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
	if (!watched(fd)) {
		return real_pwrite(fd, buffer, size, offset);
	}
	STRIKE(offset, real_pwrite(fd, buffer, (size_t)part, offset));
}

ssize_t pwrite64(int fd, const void *buffer, size_t size, off64_t offset)
{
	if (!watched(fd)) {
		return real_pwrite64(fd, buffer, size, offset);
	}
	STRIKE(offset, real_pwrite64(fd, buffer, (size_t)part, offset));
}

ssize_t write(int fd, const void *buffer, size_t size)
{
	if (!watched(fd)) {
		return real_write(fd, buffer, size);
	}
	STRIKE(-1, real_write(fd, buffer, (size_t)part));
}

static double seconds(void)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int flock(int fd, int operation)
{
	static int (*real_flock)(int, int);
	if (real_flock == NULL) {
		real_flock = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
	}
	if (watched(fd) && (operation & LOCK_EX) != 0) {
		if (++locks_seen == lock_at) {
			locked_until = seconds() + 5.5;
		}
		if (seconds() < locked_until) {
			errno = EWOULDBLOCK;
			return -1;
		}
	}
	int result = real_flock(fd, operation);
	if (watched(fd) && (operation & LOCK_UN) != 0 && ++unlocks_seen == unlock_pause_at) {
		usleep(500000);
	}
	return result;
}

/* The first read after a write that failed "unread": at its offset, it fails. */
static int read_fails(off_t offset)
{
	int fails = unread_pending && offset == unread_offset;
	unread_pending = 0;
	if (fails) {
		errno = EIO;
	}
	return fails;
}

/* After a read of the header: pauses when it is the one named. */
static ssize_t header_read(int fd, off_t offset, ssize_t got)
{
	if (watched(fd) && offset == 0 && ++header_reads_seen == read_pause_at) {
		usleep(500000);
	}
	return got;
}

/* How many bytes of `size` the read of the watched file may give: -1 with
 * errno set when it fails. */
static ssize_t read_allowed(size_t size, off_t offset)
{
	reads_seen++;
	if (read_fails(offset)) {
		return -1;
	}
	if (strcmp(read_mode, "short-on") == 0 && read_at > 0 && reads_seen >= read_at) {
		return (ssize_t)(size > 1 ? size / 2 : size);
	}
	if (strcmp(read_mode, "zero-on") == 0 && read_at > 0 && reads_seen >= read_at) {
		return 0;
	}
	if (reads_seen != read_at) {
		return (ssize_t)size;
	}
	if (strcmp(read_mode, "eio") == 0) {
		errno = EIO;
		return -1;
	}
	if (strcmp(read_mode, "short") == 0) {
		return (ssize_t)(size > 1 ? size / 2 : 0);
	}
	return strcmp(read_mode, "zero") == 0 ? 0 : (ssize_t)size;
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset)
{
	if (!watched(fd)) {
		return real_pread(fd, buffer, size, offset);
	}
	ssize_t allowed = read_allowed(size, offset);
	if (allowed <= 0) {
		return allowed;
	}
	return header_read(fd, offset, real_pread(fd, buffer, (size_t)allowed, offset));
}

ssize_t pread64(int fd, void *buffer, size_t size, off64_t offset)
{
	if (!watched(fd)) {
		return real_pread64(fd, buffer, size, offset);
	}
	ssize_t allowed = read_allowed(size, offset);
	if (allowed <= 0) {
		return allowed;
	}
	return header_read(fd, offset, real_pread64(fd, buffer, (size_t)allowed, offset));
}
