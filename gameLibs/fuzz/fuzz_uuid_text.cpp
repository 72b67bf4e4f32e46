// Raw bytes through the UUID text parser (from an exact-size buffer): what
// it accepts writes back as the same text in lower case.
#include <bindNuvelEx/hashModule.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  std::memcpy(text.get(), data, size);
  uint8_t uuid[16];
  if (!bindnuvel::uuid_from_string(text.get(), size, uuid))
    return 0;
  char back[37];
  if (bindnuvel::uuid_to_string(uuid, back, sizeof back) != 36 || size != 36)
    __builtin_trap();
  for (size_t i = 0; i < 36; i++)
    if (back[i] != std::tolower(static_cast<unsigned char>(text[i])))
      __builtin_trap();
  return 0;
}
