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
	if (file_ != nullptr) {
		std::fclose(file_);
	}
}

void trace_log::use_path(const char *path)
{
	if (path == nullptr || given_ == path) {
		return;
	}
	if (file_ != nullptr) {
		std::fclose(file_);
		file_ = nullptr;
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
	if (file_ == nullptr) {
		/* Opened, and the host asked, when the first line is written: by a
		 * call on its caller's thread, once the script has had its chance to
		 * choose the file. */
		resolve();
		std::string reason;
		int fd = open_simulator_file(file_role::trace, name_.resolved().c_str(), O_WRONLY | O_APPEND | O_CREAT,
		                             "cannot be written", &reason, true);
		if (fd >= 0) {
			file_ = fdopen(fd, "ab");
			if (file_ == nullptr) {
				reason = std::string("cannot be written: ") + std::strerror(errno);
				::close(fd);
			}
		}
		if (file_ == nullptr) {
			refused_ = true;
			if (!reason.empty()) {
				std::fprintf(stderr, "talvo: trace %s: %s\n", given_.c_str(), reason.c_str());
			}
			return;
		}
	}
	/* Flushed at once: a reader may watch the file while we run. */
	std::fputs(line.c_str(), file_);
	std::fputc('\n', file_);
	std::fflush(file_);
}

} // namespace simulated
