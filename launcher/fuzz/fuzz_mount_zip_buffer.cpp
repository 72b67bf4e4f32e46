// Archives from outside mounted from memory: every mounted name stays
// inside the mount name, is no link, and opens to a stream of its own.
#include "fuzzSupport.h"

#include <launcher/resourceMounts.h>

#include <ioSys/tarsMemStreams.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  ResourceMounts mounts(false, true);
  std::vector<uint8_t> bytes(data, data + size);
  std::set<KavPath> mounted;
  bool ok = mounts.mountZipBuffer("m", bytes, mounted, false);
  fuzz_check(ok || mounted.empty());
  for (const KavPath &name : mounted)
  {
    fuzz_check(name.str().rfind("m/", 0) == 0);
    for (const std::string &part : name.components())
      fuzz_check(part != "..");
    fuzz_check(!ResourceMounts::isLinkName(name));
    MemGeneralLoadCB *s = mounts.openPath(name);
    fuzz_check(s != nullptr && s->tell() == 0 && s->getSize() >= 0);
  }
  return 0;
}
