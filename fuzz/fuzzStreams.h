#pragma once
// Shared by the decoder fuzz targets: a sink that only counts, a reader
// drain with varying read sizes, and a log interceptor that keeps quiet.
#include <debug/tarsLog.h>
#include <ioSys/tarsGenIo.h>

#include <cstdint>

namespace fuzz_streams
{
// Counts what reaches it and keeps nothing, so output size costs no memory.
class CountingSave final : public IBaseSave
{
public:
  int64_t total = 0;
  void write(const void *, int size) override { total += size; }
  int tell() override { return 0; }
  void seekTo(int) override {}
  void seekToEnd(int) override {}
  const char *getTargetName() override { return "(fuzz)"; }
  void flush() override {}
};

// Decoded output past this is not read: a bomb must not take the fuzzer's time.
constexpr int64_t OUTPUT_LIMIT = 4 << 20;

inline int quiet(int, const char *, const SafeArg *, int, const char *, int) { return 0; }

template <typename Reader>
void drain(Reader &z)
{
  uint8_t buf[5000];
  int64_t total = 0;
  for (int step = 0; total < OUTPUT_LIMIT; step++)
  {
    int n = z.tryRead(buf, 1 + step * 997 % int(sizeof(buf)));
    if (n <= 0)
      break;
    total += n;
  }
}
} // namespace fuzz_streams
