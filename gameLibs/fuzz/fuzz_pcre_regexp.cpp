// A pattern, a rewrite template and a subject from raw bytes through
// PcreRegExp: matching, replacing and the extraction iteration, whose loop
// must end for every pattern (an empty match is followed only by a
// non-empty one at the same place).
#include <bindNuvelEx/pcreRegExp.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  size_t rest = size - 2;
  size_t pattern_len = data[0] % (rest + 1) % 64;
  size_t rewrite_len = data[1] % (rest - pattern_len + 1) % 16;
  const char *p = reinterpret_cast<const char *>(data + 2);
  std::string_view pattern(p, pattern_len), rewrite(p + pattern_len, rewrite_len),
      text(p + pattern_len + rewrite_len, rest - pattern_len - rewrite_len);

  PcreRegExp re(pattern);
  (void)re.fullMatch(text);
  (void)re.partialMatch(text);
  (void)re.replace(rewrite, text);
  (void)re.replaceAll(rewrite, text);
  (void)re.extract(rewrite, text);
  PcreRegExp::ExtractCursor cursor;
  re.startExtractAll(cursor, text);
  // At each place at most an empty match and a non-empty one after it
  // (`|.` gives both at every byte, and an empty match at the end): 2n+1.
  size_t pieces = 0;
  while (re.extractNext(cursor, rewrite))
    if (++pieces > 2 * text.size() + 1)
      std::abort(); // the iteration must advance
  return 0;
}
