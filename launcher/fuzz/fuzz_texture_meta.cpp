// Texture-name suffixes: decoding never reads past the name, and a decoded
// record encodes to a name that decodes back to the same record (the
// encoder drops a border colour without a border mode and the "<" and ">"
// flags).
#include <launcher/textureMetaData.h>

#include "fuzzQuietLog.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  std::string name(reinterpret_cast<const char *>(data), size);
  name = name.c_str(); // a name ends at its first NUL
  TextureMetaData::getBaseTexName(name.c_str());
  TextureMetaData::stripSuffix(name.c_str());
  TextureMetaData m;
  MemString base;
  if (!m.decodeFromName(name.c_str(), &base))
    return 0;
  // A base name with a '?' of its own cannot be told from a suffix once the
  // record is the default one: the property holds for the others.
  if (strchr(base.str(), '?'))
    return 0;
  TextureMetaData expect = m;
  expect.lessFlag = expect.greaterFlag = 0;
  bool border = m.addrU == TextureMetaData::ADDR_BORDER || m.addrV == TextureMetaData::ADDR_BORDER ||
                m.addrW == TextureMetaData::ADDR_BORDER;
  if (!border)
    expect.borderColor = 0;
  MemString encoded;
  const char *text = m.encode(base.str(), &encoded);
  if (!text)
    abort(); // a decoded record is valid
  TextureMetaData back;
  MemString back_base;
  const char *again = back.decodeFromName(text, &back_base);
  if (!again || !(back == expect))
    abort();
  return 0;
}
