// Manifests from outside through the signature walk: a found entry is a
// "4:sign" key with its non-empty string value inside the data, and the
// check never passes without a real signature.
#include "fuzzSupport.h"

#include <launcher/signKey.h>
#include <launcher/signatures.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  size_t start = 0, end = 0, sign = 0;
  int found = find_kavp_signature(data, size, start, end, sign);
  fuzz_check(found >= -1 && found <= 1);
  if (found == 1)
  {
    fuzz_check(start > 0 && start < sign && sign < end && end < size);
    fuzz_check(memcmp(data + start, "4:sign", 6) == 0);
  }
  std::vector<uint8_t> bytes(data, data + size);
  // Nobody holds the built-in key's private half: nothing can pass.
  fuzz_check(!verify_kavp_signature(bytes, builtin_sign_public_key()));
  if (found == 1)
    fuzz_check(bytes.size() == size - (end - start));
  return 0;
}
