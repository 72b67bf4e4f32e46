// Script text through the parser and the tree renderer, then through the
// whole compiler (code generator and optimiser over the tree it parsed):
// every input must end in a tree or prototype or a reported compile error,
// never a crash, a leak or a hang.
#include "codeGenEntry.h"
#include "parseRenderEntry.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQVM *v = sq_open(1024);
  const char *text = reinterpret_cast<const char *>(data);
  if (fuzz_parse_and_render(v->sharedState, text, size) != 0)
    fuzz_compile(v, text, size);
  return 0;
}
