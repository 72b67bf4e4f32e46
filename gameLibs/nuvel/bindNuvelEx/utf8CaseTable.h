#pragma once
// The utf8 module's (upper, lower) letter pairs: two parallel UTF-8 strings,
// pair k being the k-th character of each (utf8CaseTable.cpp, generated).
namespace bindnuvel
{
extern const char utf8_case_upper[];
extern const char utf8_case_lower[];
extern const int utf8_case_pair_count;
} // namespace bindnuvel
