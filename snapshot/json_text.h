/*
 * The text of the database: strict UTF-8 from the system's UTF-16, and JSON
 * strings escaped as RFC 8259 asks.
 */
#ifndef TALVO_SNAPSHOT_JSON_TEXT_H
#define TALVO_SNAPSHOT_JSON_TEXT_H

#include <string>

namespace snapshot {

/* UTF-8 of `text`; false, and `out` untouched, when it holds an unpaired
 * surrogate, which no UTF-8 can carry. */
bool utf8_of(const std::wstring &text, std::string *out);

/* UTF-8 of `text` with each unpaired surrogate written as U+FFFD: for
 * messages, which must show such a name somehow. */
std::string utf8_shown(const std::wstring &text);

/* `text` (UTF-8) as a JSON string, quotes included. */
std::string json_string(const std::string &text);

} // namespace snapshot

#endif
