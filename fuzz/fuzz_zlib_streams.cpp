// Compressed data from outside (packed configuration blocks, pack entries)
// through the zlib streams: no input may crash, hang or read outside its
// bounds; errors end as a short read, -1, false or a LoadException.
#include "fuzzStreams.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZlibIo.h>

#include <cstdint>

using namespace fuzz_streams;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = (set_debug_log_interceptor(quiet), true);
  (void)init;
  if (size < 1)
    return 0;
  uint8_t mode = data[0];
  bool raw = mode & 1;
  InPlaceMemLoadCB src(data + 1, int(size - 1));
  try
  {
    switch ((mode >> 1) % 4)
    {
      case 0:
      {
        ZlibLoadCB z(src, int(size - 1), raw);
        drain(z);
        break;
      }
      case 1:
      {
        BufferedZlibLoadCB z(src, 0x7FFFFFFF, raw);
        drain(z);
        break;
      }
      case 2:
      {
        ZlibLoadCB z(src, int(size - 1), raw);
        uint8_t buf[3000];
        z.read(buf, int(sizeof(buf)));
        break;
      }
      default:
      {
        CountingSave out;
        ZlibDecompressSaveCB z(out, raw);
        for (size_t at = 1; at < size && out.total < OUTPUT_LIMIT; at += 777)
          z.write(data + at, int(std::min<size_t>(777, size - at)));
        z.finish();
        break;
      }
    }
  }
  catch (const IGenLoad::LoadException &)
  {
  }
  return 0;
}
