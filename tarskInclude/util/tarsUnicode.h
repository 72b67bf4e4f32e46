#pragma once
// Conversion between UTF-8 (the engine's text), UTF-16 and UTF-32. wchar_t
// is 32 bits here, so wide text goes through the UTF-32 converters directly.
//
// Range converters take (source cursor, source end, target cursor, target
// end, mode), convert until the source ends or they must stop, leave both
// cursors where they stopped (the source cursor at the start of a character
// that was not converted) and return a UtfResult.
#include <cstdint>

enum UtfResult : int
{
  UTF_CONVERSION_OK = 0,
  UTF_SOURCE_EXHAUSTED = 1, // a character is cut off by the end of the source
  UTF_TARGET_EXHAUSTED = 2,
  UTF_SOURCE_ILLEGAL = 3,
};

enum UtfMode : int
{
  UTF_STRICT = 0,
  UTF_LENIENT = 1,
};

constexpr uint32_t UTF_REPLACEMENT_CHAR = 0xFFFD;

UtfResult convert_utf8_to_utf32(const uint8_t **src, const uint8_t *src_end, char32_t **dst, char32_t *dst_end,
  UtfMode mode);
UtfResult convert_utf8_to_utf32(const uint8_t **src, const uint8_t *src_end, wchar_t **dst, wchar_t *dst_end,
  UtfMode mode);
UtfResult convert_utf8_to_utf16(const uint8_t **src, const uint8_t *src_end, char16_t **dst, char16_t *dst_end,
  UtfMode mode);
UtfResult convert_utf32_to_utf8(const char32_t **src, const char32_t *src_end, uint8_t **dst, uint8_t *dst_end,
  UtfMode mode);
UtfResult convert_utf32_to_utf8(const wchar_t **src, const wchar_t *src_end, uint8_t **dst, uint8_t *dst_end,
  UtfMode mode);
UtfResult convert_utf16_to_utf8(const char16_t **src, const char16_t *src_end, uint8_t **dst, uint8_t *dst_end,
  UtfMode mode);
UtfResult convert_utf32_to_utf16(const char32_t **src, const char32_t *src_end, char16_t **dst, char16_t *dst_end,
  UtfMode mode);
UtfResult convert_utf32_to_utf16(const wchar_t **src, const wchar_t *src_end, char16_t **dst, char16_t *dst_end,
  UtfMode mode);
UtfResult convert_utf16_to_utf32(const char16_t **src, const char16_t *src_end, char32_t **dst, char32_t *dst_end,
  UtfMode mode);
UtfResult convert_utf16_to_utf32(const char16_t **src, const char16_t *src_end, wchar_t **dst, wchar_t *dst_end,
  UtfMode mode);

// True when the bytes form one well-formed UTF-8 character (1 to 4 bytes,
// no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_legal_utf8(const uint8_t *seq, int length);

// Buffer wrappers, all strict. n is the output size in elements with the
// terminating zero; at most n - 1 are filled. Output that does not fit is cut
// at a character boundary and still counts as success. Malformed input is a
// failure: element n - 1 is set to 0 and the failure value comes back.
// Nothing is ever written beyond n elements; n <= 0 writes nothing.
wchar_t *utf8_cstr_to_wcs(const char *text, wchar_t *out, int n);
// Characters written (terminator not counted), 0 on failure.
int utf8_to_wcs(const char *text, int len, wchar_t *out, int n);
// Units written, 0 on failure.
int utf8_to_utf16(const char *text, int len, char16_t *out, int n);
char *wcs_to_utf8(const wchar_t *text, char *out, int n);
// The same over exactly len wide characters.
char *wcs_to_utf8(const wchar_t *text, int len, char *out, int n);
// The character's UTF-8 and a zero byte, or null when it does not encode.
char *codepoint_to_utf8(uint32_t cp, char *out, int n);
// The code point itself below 128, otherwise '?', then a zero byte.
char *codepoint_to_ascii(uint32_t cp, char out[2]);
// Characters (bytes that are not 10xxxxxx continuation bytes); null gives 0.
int utf8_strlen(const char *text);
int utf8_strlen2(const char *text);
