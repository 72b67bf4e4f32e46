// Raw bytes as base64 text through every decoder: nothing is written past
// decodedSize() and what the standard encoder writes decodes back.
#include <base64/base64.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string text(reinterpret_cast<const char *>(data), size);
  Base64Buffer b;
  b.setText(text.c_str());
  std::string out(size_t(b.decodedSize()), '\0');
  if (b.decodeTo(reinterpret_cast<uint8_t *>(out.data())) > b.decodedSize())
    abort();
  std::string s;
  b.decodeToString(s);
  b.decodeUrlToString(s);

  b.encode(data, size);
  std::string again(size_t(b.decodedSize()), '\0');
  if (size_t(b.decodeTo(reinterpret_cast<uint8_t *>(again.data()))) != size ||
      again.compare(0, size, text) != 0)
    abort();
  b.encodeUrl(data, size);
  b.decodeUrlToString(s);
  return 0;
}
