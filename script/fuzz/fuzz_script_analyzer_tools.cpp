// Script text through the parser (twice) and the analyser's structural
// tools: equality, the search visitors and the two measures must agree on
// two parses of one text, and never crash, leak or hang.
#include "analyzerToolsEntry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQSharedState *ss = sq_new_shared_state();
  if (!fuzz_analyzer_tools(ss, reinterpret_cast<const char *>(data), size).invariantsHold)
    abort();
  return 0;
}
