// The end of an archive from outside: the comment search and the
// signature text. A found field lies inside the window with its two bytes,
// the comment is exactly what follows them, and a parsed signature has the
// size its text promises.
#include "fuzzSupport.h"

#include <launcher/base64.h>
#include <launcher/signatures.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  const int64_t offset = 4096;
  int64_t field = -1;
  std::vector<uint8_t> comment;
  if (zip_find_comment(data, size, offset, field, &comment))
  {
    int64_t at = field - offset; // window offset of the length field
    fuzz_check(at >= 21 && at + 2 <= int64_t(size));
    fuzz_check(memcmp(data + at - 20, "PK\x05\x06", 4) == 0);
    fuzz_check(comment.size() == size - size_t(at) - 2);
    std::vector<uint8_t> signature;
    if (parse_zip_signature(comment, signature, "fuzz"))
      fuzz_check(signature.size() == base64_decoded_size(reinterpret_cast<const char *>(comment.data()) + 8,
                                       comment.size() - 8));
  }
  int64_t field2 = -1;
  if (zip_find_comment_in_bytes(data, size, "fuzz", field2, nullptr))
    fuzz_check(field2 >= 20 && field2 + 2 <= int64_t(size));
  verify_zip_bytes(data, size, "fuzz");
  return 0;
}
