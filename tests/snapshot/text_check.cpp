/*
 * text-check.exe: the snapshot's UTF-16 to UTF-8 conversion and its JSON
 * strings on a table of cases, with Windows' 16-bit wchar_t. Prints a line
 * for each case that fails and "N passed, N failed".
 */
#include "../../snapshot/json_text.h"

#include <cstdio>
#include <string>

int main()
{
	struct conversion {
		const wchar_t *title;
		std::wstring text;
		bool converts;
		std::string utf8;
		std::string shown;
	};
	const conversion conversions[] = {
		{L"ASCII", L"Spooler", true, "Spooler", "Spooler"},
		{L"two bytes", L"donn\u00e9es", true, "donn\xc3\xa9" "es", "donn\xc3\xa9" "es"},
		{L"three bytes", L"\u30c6\u30b9\u30c8", true, "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"},
		{L"a surrogate pair", std::wstring{L'a', (wchar_t)0xD83D, (wchar_t)0xDE00}, true, "a\xf0\x9f\x98\x80", "a\xf0\x9f\x98\x80"},
		{L"a high surrogate alone", std::wstring{L'a', (wchar_t)0xD83D, L'b'}, false, "", "a\xef\xbf\xbd" "b"},
		{L"a high surrogate at the end", std::wstring{L'a', (wchar_t)0xDBFF}, false, "", "a\xef\xbf\xbd"},
		{L"a low surrogate alone", std::wstring{(wchar_t)0xDC00, L'b'}, false, "", "\xef\xbf\xbd" "b"},
		{L"low then high", std::wstring{(wchar_t)0xDE00, (wchar_t)0xD83D}, false, "", "\xef\xbf\xbd\xef\xbf\xbd"},
		{L"a zero inside", std::wstring{L'a', L'\0', L'b'}, true, std::string("a\0b", 3), std::string("a\0b", 3)},
	};
	struct escape {
		const char *text;
		const char *json;
	};
	const escape escapes[] = {
		{"plain", "\"plain\""},
		{"a \"quoted\" \\ path/", "\"a \\\"quoted\\\" \\\\ path/\""},
		{"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
		{"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
		{"\xe2\x80\xa8 caf\xc3\xa9", "\"\xe2\x80\xa8 caf\xc3\xa9\""},
	};
	int passed = 0, failed = 0;
	for (const conversion &c : conversions) {
		std::string utf8 = "untouched";
		bool converts = snapshot::utf8_of(c.text, &utf8);
		bool ok = converts == c.converts && (converts ? utf8 == c.utf8 : utf8 == "untouched") &&
		          snapshot::utf8_shown(c.text) == c.shown;
		ok ? passed++ : failed++;
		if (!ok) {
			std::printf("FAIL: %ls\n", c.title);
		}
	}
	for (const escape &e : escapes) {
		bool ok = snapshot::json_string(e.text) == e.json;
		ok ? passed++ : failed++;
		if (!ok) {
			std::printf("FAIL: %s as %s\n", e.text, snapshot::json_string(e.text).c_str());
		}
	}
	std::printf("%d passed, %d failed\n", passed, failed);
	return failed == 0 ? 0 : 1;
}
