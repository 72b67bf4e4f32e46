#pragma once
// Bytes and numbers to text and back: hexadecimal, SHA-1, MD5, readable sizes,
// durations, and UTF-8 <-> UCS-2LE for the UI engine's 16-bit strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Lower-case, high nibble first.
std::string kav_hex_encode(const void *data, size_t length);

// `digest` becomes the 20 bytes of the SHA-1; empty if hashing failed.
void kav_sha1(const void *data, size_t length, std::vector<uint8_t> &digest);
// 40 lower-case hex digits; empty if hashing failed.
std::string kav_sha1_hex(const void *data, size_t length);
// 32 lower-case hex digits of the MD5 (a check against broken downloads,
// not against tampering); empty if hashing failed.
std::string kav_md5_hex(const void *data, size_t length);

// The largest unit (GB, MB, KB words) in which the count exceeds 0.5 prints
// with one decimal ("0.5KB" for 513); otherwise the plain count with the
// last word ("512B"). Always with a '.', whatever the process locale.
std::string kav_format_size(int64_t count, const char *gb, const char *mb, const char *kb, const char *b);

// "1h30m", "2s500ms", "1d": groups of digits and a unit (d, h, m, s, ms).
// 0 for text that does not parse, including a number without a unit.
// The sum wraps at 32 bits (beyond about 24.8 days).
int32_t kav_parse_duration_ms(std::string_view text);

// Empty result when the input is not valid in its encoding (or, towards
// UCS-2, holds a character beyond the Basic Multilingual Plane).
std::string kav_utf16_to_utf8(const std::u16string &text);
void kav_utf16_to_utf8(const std::u16string &text, std::string &out);
std::u16string kav_utf8_to_utf16(std::string_view text);
void kav_utf8_to_utf16(std::string_view text, std::u16string &out);
