// Script text through the parser and the tree renderer: every input must end
// in a tree or a reported compile error, never a crash, a leak or a hang.
#include "parseRenderEntry.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQSharedState *ss = sq_new_shared_state();
  fuzz_parse_and_render(ss, reinterpret_cast<const char *>(data), size);
  return 0;
}
