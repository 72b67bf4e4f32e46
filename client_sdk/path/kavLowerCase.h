#pragma once
// The case fold behind KavPath comparison, without the process locale.
#include <string>
#include <string_view>

// Appends to `out` the Unicode simple lower case of every well-formed UTF-8
// character of `text`; ASCII letters fold directly, and a byte that starts
// no well-formed character is copied unchanged. The result never depends
// on what follows a '/', so the form of "a" is a prefix of that of "a/b".
void kav_lower_case_utf8(std::string_view text, std::string &out);

// The fold of one ASCII byte; other bytes come back unchanged.
inline char kav_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }
