// An archive's central directory from outside: every offset handed back
// lies before the directory with a whole local header at it, the directory
// lies before the end record, and nothing is read outside the bytes.
#include "fuzzSupport.h"

#include <launcher/signatures.h>
#include <launcher/zipEntryOrder.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  int64_t field = -1;
  if (!zip_find_comment(data, size, 0, field, nullptr) || field < 20)
    return 0;
  const uint64_t end = uint64_t(field - 20);
  ZipEntryOffsets out;
  if (!zip_entry_offsets(data, size, end, out))
    return 0;
  fuzz_check(out.directory <= end);
  for (uint64_t local : out.localHeaders)
  {
    fuzz_check(local + 30 <= out.directory);
    fuzz_check(memcmp(data + local, "PK\x03\x04", 4) == 0);
  }
  return 0;
}
