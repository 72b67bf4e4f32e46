#pragma once
// Locale-independent case folding. Only the ASCII letters change case; every
// other byte, including each byte of a multi-byte UTF-8 character, stays as
// it is. All case-insensitive comparisons fold through the upper-case table,
// so '_' (0x5F) sorts after the letters.
#include <array>
#include <cstdint>

extern std::array<uint8_t, 256> case_lower_table;
extern std::array<uint8_t, 256> case_upper_table;
// The table the case-insensitive name maps fold through (case_lower_table).
extern const uint8_t *name_map_fold_table;

// Fills both tables. They are already filled when the program loads; calling
// this again is harmless and gives the same values.
void init_case_tables();

inline char char_to_lower(uint8_t c) { return char(case_lower_table[c]); }
inline char char_to_upper(uint8_t c) { return char(case_upper_table[c]); }

// Fold the text in place; null is returned unchanged.
char *str_lower(char *text);
char *str_upper(char *text);

// Case-insensitive strcmp: the difference of the first differing folded bytes.
int str_icmp(const char *a, const char *b);
// As str_icmp over at most n bytes; n <= 0 gives 0.
int str_nicmp(const char *a, const char *b, int n);
// Exactly n bytes, zero bytes included; n <= 0 gives 0.
int mem_icmp(const void *a, const void *b, int n);
// First position where the needle matches case-insensitively, or null. An
// empty needle gives the haystack.
const char *mem_ifind(const char *haystack, int haystack_len, const char *needle, int needle_len);
