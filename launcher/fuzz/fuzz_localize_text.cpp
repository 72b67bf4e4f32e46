// Loaded text from outside through the "@loc:" substitution: text without
// a marker comes back unchanged, the result never passes the cap unless it
// is the unchanged text, and the bytes after the last marker are kept.
#include "fuzzSupport.h"

#include <launcher/localizedText.h>

#include <ioSys/tarsMemStreams.h>
#include <localization/tarsLocalization.h>

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  static const bool loaded = [] {
    std::string csv = "key;English\na;Alpha\nq;\"say \"\"x\"\"\"\nbig;" + std::string(300, 'B') + "\n";
    InPlaceMemLoadCB mem(csv.data(), int(csv.size()));
    set_localized_text_limit(4096);
    return load_localization_from_mem(mem, "English");
  }();
  fuzz_check(loaded);
  std::string text(reinterpret_cast<const char *>(data), size);
  for (bool quote_safe : {false, true})
  {
    localize_text_buffer(text.c_str(), text.size() + 1, quote_safe);
    std::string got(localized_text_data() ? localized_text_data() : "", localized_text_size());
    if (!strstr(text.c_str(), "@loc:"))
      fuzz_check(got == text);
    fuzz_check(got.size() <= get_localized_text_limit() || got == text);
    // The bytes after the first NUL are never touched.
    size_t nul = strlen(text.c_str());
    if (nul < text.size() && got != text)
      fuzz_check(got.size() >= text.size() - nul && got.compare(got.size() - (text.size() - nul), std::string::npos,
                                                      text, nul, std::string::npos) == 0);
  }
  return 0;
}
