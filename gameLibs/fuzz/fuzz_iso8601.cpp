// Raw bytes through the ISO-8601 parser (from an exact-size buffer, so a
// read past the text is caught), and what it accepts through the formatter:
// a parsed time formats and parses back to the same second.
#include <bindNuvelEx/iso8601.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  std::memcpy(text.get(), data, size);
  int64_t msec = iso8601_parse_msec(text.get(), size);
  if (msec < 0)
    std::abort(); // dates before 1970 are refused
  char buf[64];
  iso8601_format_msec(msec, buf, sizeof buf);
  if (msec > 0 && iso8601_parse_msec(buf) != msec)
    std::abort();
  int64_t raw = 0;
  std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
  iso8601_format_msec(raw, buf, sizeof buf);
  return 0;
}
