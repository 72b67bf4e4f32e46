// Script text parsed, compiled and analysed from one kept tree: every input
// must end in a prototype or a reported error and a finished analysis, never
// a crash, a leak, a hang or a tree too deep for the analyser.
#include "compileAnalyseEntry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQVM *v = sq_open(1024);
  if (!fuzz_compile_and_analyse(v, reinterpret_cast<const char *>(data), size))
    abort();
  return 0;
}
