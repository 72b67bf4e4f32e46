#pragma once
// The script module "hash": MD5, SHA-1, SHA-256 and SHA3-256 digests of
// strings (every byte, zero bytes too) and files (through the file layer,
// read in pieces, so any size), CRC-32 as text or integer, and UUIDv7.
#include <cstddef>
#include <cstdint>

class SqModules;

namespace bindnuvel
{
void bind_hash(SqModules *modules);

// A time-ordered UUID (version 7): the Unix time in milliseconds in bytes
// 0-5, the rest random from getrandom. False when the system gives no
// random bytes.
bool uuid_v7_generate(uint8_t out[16]);
// The 36-character 8-4-4-4-12 lower-case text and its zero byte; 36, or 0
// when `size` is below 37.
size_t uuid_to_string(const uint8_t uuid[16], char *out, size_t size);
// Exactly 36 characters, '-' at 8, 13, 18 and 23, hex digits of either case
// elsewhere.
bool uuid_from_string(const char *text, size_t length, uint8_t out[16]);
} // namespace bindnuvel
