// Base64 text from outside: a valid text decodes into exactly its decoded
// size; any bytes encode into a valid text that decodes back to them.
#include "fuzzSupport.h"

#include <launcher/base64.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const char *text = reinterpret_cast<const char *>(data);
  size_t decoded = base64_decoded_size(text, size);
  fuzz_check(decoded <= size / 4 * 3);
  // Exactly sized, so that the sanitizer sees any write past it.
  std::vector<uint8_t> out(decoded);
  size_t n = base64_decode(text, size, out.data(), out.size());
  fuzz_check(n == decoded);
  if (base64_is_valid(text, size))
    fuzz_check(decoded > 0 || size == 0);

  std::vector<char> enc(base64_encoded_size(size));
  size_t len = base64_encode(data, size, enc.data(), enc.size());
  fuzz_check(len == enc.size());
  if (size)
  {
    fuzz_check(base64_is_valid(enc.data(), len));
    std::vector<uint8_t> back(base64_decoded_size(enc.data(), len));
    fuzz_check(back.size() == size);
    base64_decode(enc.data(), len, back.data(), back.size());
    fuzz_check(std::equal(back.begin(), back.end(), data));
  }
  return 0;
}
