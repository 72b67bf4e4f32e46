// Resource pack images from outside through the in-memory loader and the
// signature stream: no input may make them read outside the image, crash,
// or hand back a pack whose names and data leave the pack's block.
//
// The first byte picks the form: even, the rest is a whole image; odd, the
// rest is a dump that gets a valid stored header (so the table checks are
// reached on every run), with the byte's bits choosing the header options.
#include <ioSys/tarsVromfsFormat.h>
#include <ioSys/tarsVromfsLoad.h>
#include <ioSys/tarsVromfsSign.h>
#include <memory/tarsMemBase.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace vromfs_format;

namespace
{
void check(bool ok)
{
  if (!ok)
    __builtin_trap();
}

class AgreeingChecker final : public VromfsSignatureChecker
{
public:
  void release() override {}
  bool append(const void *data, size_t size) override
  {
    // Touch every byte handed over.
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; i++)
      sum += p[i];
    return true;
  }
  bool verify(const void *, size_t) override { return true; }
  bool acceptsUnsigned() override { return true; }
  unsigned sum = 0;
};

void put32(std::vector<uint8_t> &v, uint32_t x)
{
  for (int i = 0; i < 4; i++)
    v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> wrap_dump(uint8_t mode, const uint8_t *dump, size_t size)
{
  bool ext = mode & 2, kinds = mode & 4;
  std::vector<uint8_t> img;
  put32(img, ext ? MAGIC_EXTENDED : MAGIC_PLAIN);
  put32(img, PLATFORM_PC);
  put32(img, uint32_t(size));
  put32(img, (mode & 8) ? SIGNED_UNPACKED : 0);
  if (ext)
  {
    uint16_t flags = uint16_t((kinds ? EXT_KIND_TABLE : 0) | ((mode & 16) ? EXT_CONTENT_SIGNED : 0));
    img.push_back(kinds ? 12 : 8);
    img.push_back(0);
    img.push_back(uint8_t(flags));
    img.push_back(0);
    put32(img, 1);
    if (kinds)
      put32(img, size >= 8 ? uint32_t(size) - uint32_t(mode >> 5) * 2 - 2 : 0);
  }
  img.insert(img.end(), dump, dump + size);
  return img;
}

// Reads every name and every byte a pack claims to hold.
unsigned walk(const VromfsDump &pack)
{
  unsigned sum = 0;
  for (size_t i = 0; i < pack.names.size(); i++)
  {
    if (const char *name = pack.names[i])
    {
      sum += unsigned(strlen(name));
      sum += unsigned(pack.findName(name)); // names from outside need not be sorted
    }
  }
  for (const VromfsFileData &d : pack.data)
  {
    check(d && d.size >= 0);
    if (d.size)
      for (int k = 0; k < d.size; k++)
        sum += uint8_t(d.data[k]);
  }
  if (pack.kindTable)
    for (size_t i = 0; i < pack.names.size(); i++)
      sum += pack.kindTable[i];
  return sum;
}

void check_signature(const uint8_t *img, size_t size)
{
  if (size < HEADER_SIZE + 1)
    return;
  VromfsImageParts parts;
  parts.header = {img, HEADER_SIZE};
  size_t at = HEADER_SIZE;
  if (read_u32(img) == MAGIC_EXTENDED && size >= at + 2)
  {
    size_t ext = std::min<size_t>(read_u16(img + at), size - at - 1);
    parts.extHeader = {img + at, ext};
    at += ext;
  }
  parts.body = {img + at, size - at - 1};
  parts.signature = {img + size - 1, 1};
  AgreeingChecker checker;
  check_vromfs_signature(&checker, parts, nullptr);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  std::vector<uint8_t> image = (data[0] & 1) ? wrap_dump(data[0], data + 1, size - 1)
                                             : std::vector<uint8_t>(data + 1, data + size);
  // An exact-size copy, so the sanitizer sees any read past the image.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size() ? image.size() : 1]);
  if (!image.empty())
    memcpy(exact.get(), image.data(), image.size());

  IMemAlloc *alloc = tars_std_memory_allocator();
  if (VromfsDump *pack = load_vromfs_dump_from_mem(exact.get(), int64_t(image.size()), alloc))
  {
    volatile unsigned seen = walk(*pack);
    (void)seen;
    alloc->free(pack);
  }
  check_signature(exact.get(), image.size());
  return 0;
}
