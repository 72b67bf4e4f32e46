// zstd frames from outside (packs, packed configuration blocks, patches)
// through the zstd readers, the decompressing writer and the stream copy:
// no input may crash or hang; errors end as a short read, 0, -1, a failed
// state or a LoadException.
#include "fuzzStreams.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZstdIo.h>

#include <algorithm>
#include <cstdint>

using namespace fuzz_streams;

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
