// Version texts from the update service and the local install compared by
// launcher.system's compare_versions: the answer is -1, 0 or 1, a text
// equals itself, and swapping the two texts negates the answer.
#include "fuzzSupport.h"

#include <launcher/launcherSystem.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  const std::string input(reinterpret_cast<const char *>(data), size);
  // The first zero byte splits the input into the two texts.
  const size_t cut = input.find('\0');
  const std::string a = input.substr(0, cut);
  const std::string b = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  const int ab = compare_versions(a.c_str(), b.c_str());
  fuzz_check(ab >= -1 && ab <= 1);
  fuzz_check(compare_versions(b.c_str(), a.c_str()) == -ab);
  fuzz_check(compare_versions(a.c_str(), a.c_str()) == 0);
  return 0;
}
