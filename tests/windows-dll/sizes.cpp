/* The growing of a name's buffer (translate_service_name) against an SCM
 * that asks for absurd sizes: 2^31 characters, whose bytes do not fit in a
 * 32-bit size_t, and 2^32 - 1, after which the answer and its zero do not
 * fit in a DWORD. Each ends, with ERROR_NOT_ENOUGH_MEMORY or the SCM's size
 * refused, and the SCM is never handed a buffer smaller than the size it is
 * told. Built with service/lookup.cpp alone, for x64 and x86; prints a line
 * a case and "N passed, N failed". Usage: sizes.exe */
#include "../../service/service_control.h"

#include <malloc.h>
#include <stdio.h>

/* What lookup.cpp needs of its host, which these cases never reach. */
void service_output(const char *) {}
char *service_text_from_wide(const WCHAR *, bool) { return NULL; }
bool service_sleep(DWORD) { return false; }

static DWORD asked_size;
static int calls;
static bool short_buffer;

/* An SCM that always needs asked_size characters. */
static BOOL WINAPI greedy_translation(SC_HANDLE, LPCWSTR, LPWSTR buffer, LPDWORD size)
{
	/* Bounded: a loop that never ends fails the case. */
	if (++calls > 3) {
		SetLastError(ERROR_INVALID_PARAMETER);
		return FALSE;
	}
	if (_msize(buffer) / sizeof(WCHAR) < *size) {
		short_buffer = true;
	}
	*size = asked_size;
	SetLastError(ERROR_INSUFFICIENT_BUFFER);
	return FALSE;
}

int main()
{
	static const struct {
		DWORD size;
		const char *what;
	} cases[] = {
		{0x80000000u, "2^31 characters"},
		{0xFFFFFFFFu, "2^32 - 1 characters"},
	};
	int passed = 0, failed = 0;
	for (const auto &c : cases) {
		asked_size = c.size;
		calls = 0;
		short_buffer = false;
		WCHAR *answer = translate_service_name(greedy_translation, NULL, L"Talvo");
		DWORD error = GetLastError();
		bool ok = answer == NULL && calls <= 2 && !short_buffer
		          && (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_INSUFFICIENT_BUFFER);
		printf("%s: an SCM that asks for %s: %u calls, error %lu%s\n", ok ? "PASS" : "FAIL", c.what, (unsigned)calls,
		       (unsigned long)error, short_buffer ? ", handed a buffer smaller than its size" : "");
		free(answer);
		(ok ? passed : failed)++;
	}
	printf("%d passed, %d failed\n", passed, failed);
	return failed == 0 ? 0 : 1;
}
