// Analyser configuration text through KeyValueFile and the lists: no crash,
// leak or hang, and the reader's rules hold on what it produced.
#include "analyzerConfigEntry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (!fuzz_analyzer_config(reinterpret_cast<const char *>(data), size).invariantsHold)
    abort();
  return 0;
}
