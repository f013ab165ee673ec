/*
 * The simulator's trace: one line per call, appended to the file that
 * TALVO_SCM_TRACE names, and the way names, codes and status records are
 * written in it.
 */
#include "simulated_machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simulated {

namespace {

std::string quoted_bytes(const unsigned char *p, const unsigned char *end)
{
	std::string out = "\"";
	for (; p != end; p++) {
		switch (*p) {
		case '\\': out += "\\\\"; break;
		case '"': out += "\\\""; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		default:
			if (*p < 0x20 || *p > 0x7e) {
				char escape[5];
				std::snprintf(escape, sizeof escape, "\\x%02X", *p);
				out += escape;
			} else {
				out += (char)*p;
			}
		}
	}
	return out + "\"";
}

} // namespace

/* A text in double quotes with the trace's escapes. */
std::string quoted(const char *text)
{
	if (text == nullptr) {
		return "(null)";
	}
	const unsigned char *start = (const unsigned char *)text;
	return quoted_bytes(start, start + std::strlen(text));
}

std::string quoted(const std::string &text)
{
	const unsigned char *start = (const unsigned char *)text.data();
	return quoted_bytes(start, start + text.size());
}

std::string hex(DWORD value)
{
	char text[16];
	std::snprintf(text, sizeof text, "0x%X", (unsigned)value);
	return text;
}

std::string status_text(const SERVICE_STATUS &status)
{
	return " state=" + std::to_string(status.dwCurrentState) + " check_point=" +
	       std::to_string(status.dwCheckPoint) + " wait_hint=" + std::to_string(status.dwWaitHint);
}

trace_log::~trace_log()
{
	if (fd_ >= 0) {
		::close(fd_);
	}
}

void trace_log::use_path(const char *path)
{
	if (path == nullptr || given_ == path) {
		return;
	}
	if (fd_ >= 0) {
		::close(fd_);
		fd_ = -1;
	}
	given_ = path;
	resolved_ = false;
	refused_ = false;
}

void trace_log::resolve()
{
	if (!resolved_ && !given_.empty()) {
		resolved_ = true;
		name_.take(given_);
	}
}

void trace_log::write(const std::string &line)
{
	if (!active()) {
		return;
	}
	if (fd_ < 0) {
		/* Opened, and the host asked, when the first line is written: by a
		 * call on its caller's thread, once the script has had its chance to
		 * choose the file. */
		resolve();
		std::string reason;
		fd_ = open_simulator_file(file_role::trace, name_.resolved().c_str(), O_RDWR | O_APPEND | O_CREAT,
		                          "cannot be written", &reason, true);
		readable_ = fd_ >= 0;
		if (fd_ < 0 && reason == std::string("cannot be written: ") + std::strerror(EACCES)) {
			/* A file we may write and not read. */
			fd_ = open_simulator_file(file_role::trace, name_.resolved().c_str(), O_WRONLY | O_APPEND | O_CREAT,
			                          "cannot be written", &reason, true);
		}
		if (fd_ < 0) {
			refuse(reason);
			return;
		}
		struct stat info;
		readable_ = readable_ && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
	}
	/* Another process's state, in the file now or made there since it was
	 * opened: never written into. */
	if (readable_ && begins_as_state(fd_)) {
		refuse("is a service state file: no trace is written into it");
		::close(fd_);
		fd_ = -1;
		return;
	}
	/* Written at once, in one piece where the system takes it so: a reader
	 * may watch the file while we run. */
	std::string text = line + "\n";
	size_t done = 0;
	while (done < text.size()) {
		ssize_t wrote = ::write(fd_, text.data() + done, text.size() - done);
		if (wrote < 0 && errno == EINTR) {
			continue;
		}
		if (wrote <= 0) {
			/* A full disk, a quota, a size limit: a trace with lines missing
			 * would mislead, so it ends here, said once. */
			refuse(std::string("cannot be written: ") + std::strerror(wrote < 0 ? errno : ENOSPC));
			::close(fd_);
			fd_ = -1;
			return;
		}
		done += (size_t)wrote;
	}
}

void trace_log::refuse(const std::string &reason)
{
	refused_ = true;
	if (!reason.empty()) {
		std::fprintf(stderr, "talvo: trace %s: %s\n", given_.c_str(), reason.c_str());
	}
}

} // namespace simulated
