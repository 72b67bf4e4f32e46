// The string library's format() under fuzzing: script formats and arguments
// of every kind (see formatFuzzEntry.h), in one VM reused across inputs.
#include "formatFuzzEntry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQVM *v = [] {
    SQVM *vm = sq_open(1024);
    sq_pushroottable(vm);
    sqstd_register_stringlib(vm);
    sq_settop(vm, 0);
    return vm;
  }();
  if (!fuzz_format_call(v, reinterpret_cast<const char *>(data), size))
    abort();
  return 0;
}
