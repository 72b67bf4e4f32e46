#pragma once
// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks) as the
// zip signature's text uses it. Texts are taken by length, never as
// NUL-terminated strings.
#include <cstddef>

// (n + 2) / 3 * 4.
size_t base64_encoded_size(size_t n);
// The length written, 0 when `out_size` is below the encoded size; a NUL
// follows the text when there is room for it.
size_t base64_encode(const void *data, size_t n, char *out, size_t out_size);
// 0 unless `length` is a non-zero multiple of 4; else length / 4 * 3 less
// one byte per trailing '=' (at most two).
size_t base64_decoded_size(const char *text, size_t length);
// Bytes written; 0 when the length is not a non-zero multiple of 4 or the
// buffer is below base64_decoded_size. The characters are not checked:
// callers check them first with base64_is_valid.
size_t base64_decode(const char *text, size_t length, void *out, size_t out_size);
// A non-zero multiple of 4 long, alphabet letters only but for one or two
// trailing '='. Every byte from 0x80 up is invalid.
bool base64_is_valid(const char *text, size_t length);
