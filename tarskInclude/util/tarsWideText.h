#pragma once
// UTF-8 <-> wide text into engine vectors (strict conversion).
#include <generic/tarsVector.h>

// Converts UTF-8 (len < 0: zero-terminated; otherwise up to the first zero
// byte within len) into `tab`, ending with a zero element. An empty text
// gives null and leaves `tab` alone. Malformed text leaves only the zero.
wchar_t *utf8_to_wide_tab(tars::Vector<wchar_t> &tab, const char *text, int len);
// The same over exactly len bytes; the count excludes the terminating zero,
// which stays in memory behind the converted characters.
wchar_t *utf8_to_wide_tab_raw(tars::Vector<wchar_t> &tab, const char *text, int len);
// Into a caller array of `capacity` elements. An empty text writes one zero
// element; null when the text does not convert (or nothing of it fits).
wchar_t *utf8_to_wide_buf(wchar_t *out, int capacity, const char *text, int len);
// Wide text (len < 0: zero-terminated) as UTF-8 in `out`, its count the
// text's length + 1; null when the wide text does not encode.
char *wide_to_utf8_str(tars::Vector<char> &out, const wchar_t *text, int len);
// Replaces the content of `out` with a copy of the text and its zero byte; a
// null text makes it "".
char *assign_cstr(const char *text, tars::Vector<char> &out);
