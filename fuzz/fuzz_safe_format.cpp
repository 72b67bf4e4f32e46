// Formats from outside (script logging, error texts) through the typed
// formatter: no input may read or write outside what it was given.
#include <util/tarsSafeArg.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  // First byte picks the argument list and buffer size; the rest is the format.
  uint8_t sel = data[0];
  std::string format(reinterpret_cast<const char *>(data + 1), size - 1);
  static const Point3 p3{1, 2, 3};
  static const IPoint2 ip2{4, 5};
  static const TMatrix tm{};
  SafeArg pool[] = {SafeArg(42), SafeArg(-1.5), SafeArg("text"), SafeArg(L"w\u00e9"), SafeArg(&p3), SafeArg(&ip2),
    SafeArg(&tm), SafeArg(E3DCOLOR(1, 2, 3, 4)), SafeArg(static_cast<const void *>(nullptr)), SafeArg(int64_t(1) << 40)};
  int count = sel % 11;
  int bufsize = 1 + (sel >> 4) * 37;
  char buf[1024];
  int n = safe_snprintf(buf, bufsize, format.c_str(), pool, count);
  // "%c" may print a zero byte, so only the terminator position is checked.
  if (n < 0 || n >= bufsize || buf[n] != 0)
    __builtin_trap();
  int len = safe_format_length(format.c_str(), pool, count);
  if (n < bufsize - 1 && len != n)
    __builtin_trap();
  return 0;
}
