// UUID version 7 (RFC 9562): milliseconds, version and variant bits, random
// bytes from the kernel.
#include <bindNuvelEx/hashModule.h>
#include <util/tarsHexDigit.h>

#include <cerrno>
#include <ctime>
#include <sys/random.h>

namespace bindnuvel
{
namespace
{
// Offsets count dashes already written: eight digits fill 0 to 7, a dash sits at 8, four digits
// fill 9 to 12, the next dash is at 13.
constexpr bool dash_at(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
} // namespace

bool uuid_v7_generate(uint8_t out[16])
{
  size_t got = 0;
  while (got < 16)
  {
    // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at out + got.
    ssize_t n = getrandom(out + got, 16 - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    got += size_t(n);
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t usec = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
  const uint64_t msec = usec / 1000u;
  for (int i = 0; i < 6; i++)
    out[i] = uint8_t(msec >> (40 - 8 * i));
  // The version goes into the high nibble and the random low one stays: 0xAB becomes 0x7B.
  out[6] = uint8_t((out[6] & 0x0F) | 0x70);
  out[8] = uint8_t((out[8] & 0x3F) | 0x80);
  return true;
}

size_t uuid_to_string(const uint8_t uuid[16], char *out, size_t size)
{
  static const char digits[] = "0123456789abcdef";
  // 36 characters plus the terminating zero.
  if (size < 37)
    return 0;
  size_t at = 0;
  for (int i = 0; i < 16; i++)
  {
    if (dash_at(at))
      out[at++] = '-';
    out[at++] = digits[uuid[i] >> 4];
    out[at++] = digits[uuid[i] & 15];
  }
  out[at] = 0;
  return at;
}

bool uuid_from_string(const char *text, size_t length, uint8_t out[16])
{
  if (!text || length != 36)
    return false;
  // Decoded into a local first, so a malformed text leaves out untouched.
  uint8_t bytes[16];
  size_t at = 0;
  for (int i = 0; i < 16; i++)
  {
    // The increment runs only at a dash position, which steps over the dash.
    if (dash_at(at) && text[at++] != '-')
      return false;
    const int hi = hex_digit_value(text[at]), lo = hex_digit_value(text[at + 1]);
    if (hi < 0 || lo < 0)
      return false;
    bytes[i] = uint8_t(hi << 4 | lo);
    at += 2;
  }
  for (int i = 0; i < 16; i++)
    out[i] = bytes[i];
  return true;
}
} // namespace bindnuvel
