// Object records from outside under fuzzing: each input read from a blob
// with and without a classes table (see deserializeFuzzEntry.h), in one
// VM reused across inputs.
#include "deserializeFuzzEntry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static HSQOBJECT classes;
  static SQVM *v = [] {
    SQVM *vm = sq_open(1024);
    if (!fuzz_deserialize_setup(vm, classes))
      abort();
    return vm;
  }();
  if (!fuzz_deserialize_input(v, classes, data, size))
    abort();
  return 0;
}
