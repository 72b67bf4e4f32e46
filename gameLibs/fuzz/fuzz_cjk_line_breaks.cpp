// Raw bytes through both break markers: nothing read past the text, and
// without the marks the output is the input less its dropped mark runs.
#include <localize/cjkLineBreaks.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // An exact-size copy, so the sanitizer sees any read past the end.
  std::string text(reinterpret_cast<const char *>(data), size);
  for (auto fn : {&bindnuvel::process_hyphenations_cn, &bindnuvel::process_hyphenations_jp})
  {
    std::string out = fn(std::string_view(text.data(), text.size()), U'\t');
    if (out.size() > 2 * size)
      abort();
    if (text.find('\t') == std::string::npos && text.find("\xe2\x80\x8b") == std::string::npos)
    {
      std::string kept;
      for (char c : out)
        if (c != '\t')
          kept += c;
      if (kept != text)
        abort();
    }
  }
  return 0;
}
