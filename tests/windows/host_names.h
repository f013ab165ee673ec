/*
 * The host's side of the name seam for the Windows test programs, which
 * stand in for php.exe: names from the command line are read as UTF-8, else
 * in the ANSI code page (PHP's rule with its default UTF-8), and texts come
 * back in UTF-8. The real conversion is PHP's own (module/functions.cpp).
 */
#ifndef TALVO_TESTS_WINDOWS_HOST_NAMES_H
#define TALVO_TESTS_WINDOWS_HOST_NAMES_H

#include "../../service/service_control.h"

#include <stdlib.h>

char *service_text_from_wide(const WCHAR *wide, bool)
{
	int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, NULL, 0, NULL, NULL);
	char *text = bytes > 0 ? (char *)malloc(bytes) : NULL;
	if (text != NULL && WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, bytes, NULL, NULL) == 0) {
		free(text);
		text = NULL;
	}
	return text;
}

/* `name` in UTF-16, released with free(); NULL with the last error set. */
static WCHAR *wide_name(const char *name)
{
	UINT code_page = CP_UTF8;
	DWORD flags = MB_ERR_INVALID_CHARS;
	int units = MultiByteToWideChar(code_page, flags, name, -1, NULL, 0);
	if (units == 0) {
		code_page = CP_ACP;
		flags = 0;
		units = MultiByteToWideChar(code_page, flags, name, -1, NULL, 0);
	}
	WCHAR *wide = units > 0 ? (WCHAR *)malloc(units * sizeof(WCHAR)) : NULL;
	if (wide != NULL && MultiByteToWideChar(code_page, flags, name, -1, wide, units) == 0) {
		free(wide);
		wide = NULL;
	}
	return wide;
}

#endif
