#include "json_text.h"

namespace snapshot {

namespace {

bool high_surrogate(wchar_t unit)
{
	return unit >= 0xD800 && unit <= 0xDBFF;
}

bool low_surrogate(wchar_t unit)
{
	return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_utf8(std::string *out, unsigned long code)
{
	if (code < 0x80) {
		out->push_back((char)code);
	} else if (code < 0x800) {
		out->push_back((char)(0xC0 | (code >> 6)));
		out->push_back((char)(0x80 | (code & 0x3F)));
	} else if (code < 0x10000) {
		out->push_back((char)(0xE0 | (code >> 12)));
		out->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
		out->push_back((char)(0x80 | (code & 0x3F)));
	} else {
		out->push_back((char)(0xF0 | (code >> 18)));
		out->push_back((char)(0x80 | ((code >> 12) & 0x3F)));
		out->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
		out->push_back((char)(0x80 | (code & 0x3F)));
	}
}

/* Converts `text`; an unpaired surrogate becomes `replacement`, or ends the
 * conversion with false when that is 0. */
bool convert(const std::wstring &text, unsigned long replacement, std::string *out)
{
	std::string utf8;
	utf8.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		unsigned long code = (unsigned long)text[i];
		if (high_surrogate(text[i]) && i + 1 < text.size() && low_surrogate(text[i + 1])) {
			code = 0x10000 + ((code - 0xD800) << 10) + ((unsigned long)text[i + 1] - 0xDC00);
			i++;
		} else if (high_surrogate(text[i]) || low_surrogate(text[i])) {
			if (replacement == 0) {
				return false;
			}
			code = replacement;
		}
		append_utf8(&utf8, code);
	}
	out->swap(utf8);
	return true;
}

} // namespace

bool utf8_of(const std::wstring &text, std::string *out)
{
	return convert(text, 0, out);
}

std::string utf8_shown(const std::wstring &text)
{
	std::string out;
	convert(text, 0xFFFD, &out);
	return out;
}

std::string json_string(const std::string &text)
{
	static const char hex[] = "0123456789abcdef";
	std::string out = "\"";
	for (char c : text) {
		unsigned char byte = (unsigned char)c;
		switch (c) {
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\b': out += "\\b"; break;
		case '\f': out += "\\f"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		default:
			if (byte < 0x20) {
				out += "\\u00";
				out.push_back(hex[byte >> 4]);
				out.push_back(hex[byte & 0xF]);
			} else {
				out.push_back(c);
			}
		}
	}
	out += "\"";
	return out;
}

} // namespace snapshot
