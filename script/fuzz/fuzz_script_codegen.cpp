// Script text through the whole compiler: every input must end in a
// prototype or a reported compile error, never a crash, a leak or a hang.
#include "codeGenEntry.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQVM *v = sq_open(1024);
  fuzz_compile(v, reinterpret_cast<const char *>(data), size);
  return 0;
}
