// zstd frames from outside (packs, packed configuration blocks, patches)
// through the zstd readers, the decompressing writer and the stream copy:
// no input may crash or hang; errors end as a short read, 0, -1, a failed
// state or a LoadException.
#include <debug/tarsLog.h>
#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZstdIo.h>

#include <algorithm>
#include <cstdint>

namespace
{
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

constexpr int64_t OUTPUT_LIMIT = 4 << 20;

int quiet(int, const char *, const SafeArg *, int, const char *, int) { return 0; }

void drain(ZstdLoadFromMemCB &z)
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = (set_debug_log_interceptor(quiet), true);
  (void)init;
  if (size < 1)
    return 0;
  const uint8_t *body = data + 1;
  int n = int(size - 1);
  try
  {
    switch (data[0] % 5)
    {
      case 0:
      {
        ZstdLoadFromMemCB z(body, n);
        drain(z);
        break;
      }
      case 1:
      {
        InPlaceMemLoadCB src(body, n);
        ZstdLoadCB z(src, data[0] & 0x80 ? 0x7FFFFFFF : n);
        drain(z);
        z.finishReading();
        break;
      }
      case 2:
      {
        ZstdLoadFromMemCB z(body, n);
        uint8_t buf[4096];
        z.read(buf, int(sizeof(buf)));
        break;
      }
      case 3:
      {
        CountingSave out;
        ZstdDecompressSaveCB z(out, nullptr, false, data[0] & 0x80);
        for (int at = 0; at < n && out.total < OUTPUT_LIMIT; at += 777)
          z.write(body + at, std::min(777, n - at));
        z.finish();
        break;
      }
      default:
      {
        InPlaceMemLoadCB src(body, n);
        CountingSave out;
        zstd_stream_decompress_data(out, src, data[0] & 0x80 ? n : 0x7FFFFFFF);
        break;
      }
    }
  }
  catch (const IGenLoad::LoadException &)
  {
  }
  return 0;
}
