// The versioned body as the stream dispatch hands it over: read through a
// window of exactly the declared length, so a body can neither run past its
// end nor leave bytes unread.
#include "packedInternal.h"

#include <ioSys/tarsGenIo.h>

namespace
{
class WindowLoad final : public IGenLoad
{
public:
  WindowLoad(IGenLoad &src, uint32_t len) : src(src), left(len) {}
  void read(void *ptr, int size) override
  {
    if (size < 0 || uint32_t(size) > left)
      throw LoadException("read beyond the body", -1);
    src.read(ptr, size);
    left -= uint32_t(size);
  }
  int tryRead(void *ptr, int size) override
  {
    if (size <= 0)
      return 0;
    int n = src.tryRead(ptr, uint32_t(size) > left ? int(left) : size);
    if (n > 0)
      left -= uint32_t(n);
    return n;
  }
  int tell() override { return 0; }
  void seekTo(int) override {}
  void seekRel(int) override {}
  const char *getTargetName() override { return src.getTargetName(); }
  int beginBlock(unsigned * = nullptr) override { return 0; }
  void endBlock() override {}
  int getBlockLength() override { return 0; }
  int getBlockRest() override { return 0; }
  int getBlockLevel() override { return 0; }

  IGenLoad &src;
  uint32_t left;
};
} // namespace

bool datablock_load_bbf3_body(DataBlock &blk, IGenLoad &crd, uint32_t body_len)
{
  WindowLoad body(crd, body_len);
  return blk.loadFromBbf3(body) && body.left == 0;
}
