// Script text through the whole compiler with closure hoisting off and on:
// the two compiles must both succeed or both fail, and neither may crash,
// leak or hang (the pass checks in debug builds that every moved function
// occurs once).
#include "hoistingFuzzEntry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQVM *v = sq_open(1024);
  std::string detail;
  if (!fuzz_compile_hoisting_both_ways(v, reinterpret_cast<const char *>(data), size, false, &detail))
  {
    fprintf(stderr, "%s\n", detail.c_str());
    abort();
  }
  return 0;
}
