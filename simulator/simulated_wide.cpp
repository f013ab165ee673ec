/*
 * UTF-16 for the simulated SCM's W entry points and its kernel's code page
 * calls. The machine keeps its names in UTF-8; only well-formed UTF-8 and
 * UTF-16 convert (no overlong forms, no surrogates in UTF-8, no unpaired
 * surrogates in UTF-16), as Windows converts with MB_ERR_INVALID_CHARS and
 * WC_ERR_INVALID_CHARS.
 */
#include "simulated_machine.h"

#include <cstring>

namespace simulated {

bool wide_from_utf8(const char *text, size_t length, std::u16string *wide)
{
	const unsigned char *p = (const unsigned char *)text;
	const unsigned char *end = p + length;
	/* Never more units than bytes; ASCII goes at once. */
	wide->resize(length);
	char16_t *out = &(*wide)[0];
	while (p < end) {
		unsigned char lead = *p++;
		if (lead < 0x80) {
			*out++ = (char16_t)lead;
			continue;
		}
		int trailing;
		uint32_t code;
		uint32_t least;
		if (lead >= 0xC2 && lead <= 0xDF) {
			trailing = 1, code = lead & 0x1F, least = 0x80;
		} else if (lead >= 0xE0 && lead <= 0xEF) {
			trailing = 2, code = lead & 0x0F, least = 0x800;
		} else if (lead >= 0xF0 && lead <= 0xF4) {
			trailing = 3, code = lead & 0x07, least = 0x10000;
		} else {
			return false;
		}
		if (end - p < trailing) {
			return false;
		}
		for (int i = 0; i < trailing; i++) {
			if ((p[i] & 0xC0) != 0x80) {
				return false;
			}
			code = (code << 6) | (p[i] & 0x3F);
		}
		p += trailing;
		if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
			return false;
		}
		if (code >= 0x10000) {
			code -= 0x10000;
			*out++ = (char16_t)(0xD800 + (code >> 10));
			*out++ = (char16_t)(0xDC00 + (code & 0x3FF));
		} else {
			*out++ = (char16_t)code;
		}
	}
	wide->resize((size_t)(out - wide->data()));
	return true;
}

bool utf8_from_wide(const WCHAR *wide, size_t length, std::string *text)
{
	size_t ascii = 0;
	while (ascii < length && wide[ascii] < 0x80) {
		ascii++;
	}
	if (ascii == length) {
		text->assign(wide, wide + length);
		return true;
	}
	/* At most three bytes a unit (a pair's four are two units' six). */
	text->resize(length * 3);
	char *out = &(*text)[0];
	for (size_t i = 0; i < length; i++) {
		uint32_t code = wide[i];
		if (code >= 0xD800 && code <= 0xDBFF) {
			if (i + 1 == length || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) {
				return false;
			}
			code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
		} else if (code >= 0xDC00 && code <= 0xDFFF) {
			return false;
		}
		if (code < 0x80) {
			*out++ = (char)code;
		} else if (code < 0x800) {
			*out++ = (char)(0xC0 | (code >> 6));
			*out++ = (char)(0x80 | (code & 0x3F));
		} else if (code < 0x10000) {
			*out++ = (char)(0xE0 | (code >> 12));
			*out++ = (char)(0x80 | ((code >> 6) & 0x3F));
			*out++ = (char)(0x80 | (code & 0x3F));
		} else {
			*out++ = (char)(0xF0 | (code >> 18));
			*out++ = (char)(0x80 | ((code >> 12) & 0x3F));
			*out++ = (char)(0x80 | ((code >> 6) & 0x3F));
			*out++ = (char)(0x80 | (code & 0x3F));
		}
	}
	text->resize((size_t)(out - text->data()));
	return true;
}

size_t wide_length(const WCHAR *wide)
{
	size_t length = 0;
	while (wide[length] != 0) {
		length++;
	}
	return length;
}

} // namespace simulated
