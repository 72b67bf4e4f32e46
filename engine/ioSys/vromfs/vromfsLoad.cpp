// The pack constructors: a whole image file, an image in memory, and a
// stored image opened in place.
#include "vromfsImage.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsHash.h>
#include <ioSys/tarsVromfsLoad.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>

#include <cstring>

using namespace vromfs_format;

namespace
{
constexpr const char *LOADED_FORMAT = "loaded vromfs dump <%s> "
                                      "MD5=%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X";

void log_loaded(const char *name, const uint8_t md5[16])
{
  logdbg(LOADED_FORMAT, name, md5[0], md5[1], md5[2], md5[3], md5[4], md5[5], md5[6], md5[7], md5[8], md5[9],
    md5[10], md5[11], md5[12], md5[13], md5[14], md5[15]);
}

int64_t mtime_of(FileHandle fp)
{
  FileStat st;
  // A failed stat gives -1, the same value load_vromfs_dump_from_mem() passes for an image without
  // a file.
  return file_stat(fp, st) == 0 ? st.mtime : -1;
}

struct FileCloser
{
  FileHandle fp;
  ~FileCloser()
  {
    if (fp)
      file_close(fp);
  }
};

// Gives the checker back through release() on every return path; it stays null if no factory ran
// or the factory set nothing.
struct CheckerHolder
{
  VromfsSignatureChecker *checker = nullptr;
  ~CheckerHolder()
  {
    if (checker)
      checker->release();
  }
};

tars::Span<const uint8_t> span_of(const void *p, size_t n) { return {static_cast<const uint8_t *>(p), n}; }

// Digest and signature of an image that has read its body. A partial digest
// is a cut image, not one without a digest.
struct ImageTrailer
{
  uint8_t digest[DIGEST_SIZE];
  uint8_t signature[MAX_SIGNATURE_SIZE];
  int digestSize = 0, signatureSize = 0;

  bool read(VromfsImageSource &src)
  {
    // No bytes left means an image without digest or signature, which passes. What follows a full
    // digest is taken as the signature, up to MAX_SIGNATURE_SIZE.
    digestSize = src.read(digest, DIGEST_SIZE);
    if (digestSize == DIGEST_SIZE)
      signatureSize = src.read(signature, MAX_SIGNATURE_SIZE);
    return digestSize == 0 || digestSize == DIGEST_SIZE;
  }
};

bool image_accepted(VromfsSignatureChecker *checker, const VromfsImageHead &head, const VromfsPackBlock &block,
  const ImageTrailer &trailer, const tars::Span<const uint8_t> *extra)
{
  // With a checker and a signature, the signature check alone decides. With a checker but no
  // signature, acceptsUnsigned() must agree before the digest is compared. Without a checker only
  // the digest counts.
  if (checker && trailer.signatureSize > 0)
  {
    VromfsImageParts parts;
    parts.header = span_of(head.header, HEADER_SIZE);
    parts.extHeader = span_of(head.extBytes.data(), head.extBytes.size());
    // The SIGNED_UNPACKED bit selects the unpacked dump as the signed body. An image stored
    // unpacked has no storedBody, so its dump is the body in any case.
    if ((head.packing & SIGNED_UNPACKED) || !block.storedBody)
      parts.body = span_of(block.dump, block.dumpSize);
    else
      parts.body = span_of(block.storedBody, block.storedSize);
    parts.digest = span_of(trailer.digest, DIGEST_SIZE);
    parts.signature = span_of(trailer.signature, size_t(trailer.signatureSize));
    return check_vromfs_signature(checker, parts, extra);
  }
  if (checker && !checker->acceptsUnsigned())
    return false;
  if (trailer.digestSize != DIGEST_SIZE)
    return true;
  Md5Context ctx;
  uint8_t md5[16];
  md5_init(&ctx);
  // The digest covers the dump as unpacked, even for a packed image. It has to be computed before
  // finish(), which rewrites the tables in place.
  md5_update(&ctx, block.dump, block.dumpSize);
  md5_final(&ctx, md5);
  return memcmp(md5, trailer.digest, DIGEST_SIZE) == 0;
}

// MD5 of the image as read: everything but the caller's extra data.
void image_md5(const VromfsImageHead &head, const VromfsPackBlock &block, const ImageTrailer &trailer,
  uint8_t md5[16])
{
  Md5Context ctx;
  md5_init(&ctx);
  md5_update(&ctx, head.header, HEADER_SIZE);
  md5_update(&ctx, head.extBytes.data(), int64_t(head.extBytes.size()));
  // A packed image is hashed in its stored form, which is why unpack() must leave storedBody as it
  // was read.
  if (block.storedBody)
    md5_update(&ctx, block.storedBody, block.storedSize);
  else
    md5_update(&ctx, block.dump, block.dumpSize);
  md5_update(&ctx, trailer.digest, trailer.digestSize);
  md5_update(&ctx, trailer.signature, trailer.signatureSize);
  md5_final(&ctx, md5);
}
} // namespace

VromfsDump *load_vromfs_dump(const char *path, IMemAlloc *allocator, const VromfsCheckerFactory *factory,
  const tars::Span<const uint8_t> *extra, int open_flags)
{
  logdbg("%s <%s>", "load_vromfs_dump", path ? path : "");
  CheckerHolder checker;
  // Runs before the arguments are checked, so the factory is called even when the path or
  // allocator is null; the holder then releases the checker.
  if (factory && *factory)
    (*factory)(&checker.checker);
  if (!path || !allocator)
    return nullptr;
  FileCloser file{file_open(path, open_flags | DF_READ)};
  if (!file.fp)
    return nullptr;
  int64_t mtime = mtime_of(file.fp);

  VromfsFileSource src(file.fp);
  VromfsImageHead head;
  VromfsPackBlock block(allocator);
  ImageTrailer trailer;
  if (!read_vromfs_image_head(src, head) || !block.readBody(src, head) || !trailer.read(src))
    return nullptr;
  // Acceptance and the MD5 both read the dump as stored, so they must stay ahead of finish().
  if (!image_accepted(checker.checker, head, block, trailer, extra))
    return nullptr;
  uint8_t md5[16];
  image_md5(head, block, trailer, md5);
  // Base 0 makes the data pointers addresses within the pack's own block.
  VromfsDump *pack = block.finish(head, mtime, 0, false);
  if (pack)
    log_loaded(path, md5);
  return pack;
}

VromfsDump *load_vromfs_dump_from_mem(const void *image, int64_t image_size, IMemAlloc *allocator)
{
  if (!image || image_size <= 0 || !allocator)
    return nullptr;
  VromfsMemSource src(image, image_size);
  VromfsImageHead head;
  if (!read_vromfs_image_head(src, head))
    return nullptr;
  Md5Context ctx;
  uint8_t md5[16];
  md5_init(&ctx);
  md5_update(&ctx, image, image_size);
  md5_final(&ctx, md5);
  // Logged once the header has passed but before the body is read, so this line does not prove
  // that the load succeeded. The MD5 covers all image_size bytes.
  log_loaded("mem://", md5);

  VromfsPackBlock block(allocator);
  if (!block.readBody(src, head))
    return nullptr;
  return block.finish(head, -1, 0, false);
}

namespace
{
// Loads only the table part of the dump. The data pointers become offsets in the pack file, and
// the resolved path is kept behind the tables in the same block.
VromfsDump *open_pack(const char *path, IMemAlloc *allocator, int open_flags)
{
  FileCloser file{file_open(path, open_flags | DF_READ)};
  if (!file.fp)
    return nullptr;
  int64_t mtime = mtime_of(file.fp);
  VromfsFileSource src(file.fp);
  VromfsImageHead head;
  // A packed image is refused because its files have no plain bytes at fixed offsets in the pack
  // file.
  if (!read_vromfs_image_head(src, head) || head.packedSize() != 0)
    return nullptr;
  uint8_t first[EXT_DUMP_HEADER_NAME_OFS];
  if (src.read(first, sizeof(first)) != int(sizeof(first)))
    return nullptr;
  // The same field that parse_vromfs_dump_layout() reads as tablePartSize. It is needed here
  // already, to know how much to allocate and read.
  uint32_t table_part = read_u32(first + 32);
  // The files are read from the pack file later: the whole dump must be in it.
  if (read_u32(first) < EXT_DUMP_HEADER_NAME_OFS || table_part < sizeof(first) || table_part > head.dumpSize ||
      head.dumpSize - sizeof(first) > uint64_t(src.left()))
    return nullptr;
  // Resolved before allocating because the length of the path sets the size of the tail.
  const char *real = resolve_real_file_path(path);
  if (!real)
    return nullptr;
  size_t real_len = strlen(real);

  VromfsPackBlock block(allocator);
  if (!block.allocate(table_part, real_len + 1))
    return nullptr;
  memcpy(block.dump, first, sizeof(first));
  // Not negative, since a table part smaller than `first` was refused above.
  int rest = int(table_part - sizeof(first));
  if (src.read(block.dump + sizeof(first), rest) != rest)
    return nullptr;
  memcpy(block.tail, real, real_len + 1);
  // allocate() set both sizes to the table part. With a table part of 4096 in a dump of 1000000,
  // names must lie within the first 4096 bytes while files may reach up to 1000000.
  block.dumpSize = head.dumpSize;
  block.held = table_part;
  // File offsets count from the start of the dump, so the base adds the header and the extended
  // header: with 12 extended bytes, dump offset 512 becomes HEADER_SIZE + 12 + 512.
  VromfsDump *pack = block.finish(head, mtime, head.bodyOffset(), true);
  // `tail` still points into the block that finish() handed over, so the path lives exactly as
  // long as the pack.
  if (pack)
    pack->realPath = reinterpret_cast<const char *>(block.tail);
  return pack;
}
} // namespace

VromfsDump *open_vromfs_pack(const char *path, IMemAlloc *allocator, int open_flags)
{
  logdbg("%s <%s>", "open_vromfs_pack", path ? path : "");
  VromfsDump *pack = path && allocator ? open_pack(path, allocator, open_flags) : nullptr;
  // Null arguments are reported as failures too; DF_QUIET silences the error but not the debug
  // line above.
  if (!pack && !(open_flags & DF_QUIET))
    logerr("%s <%s>  failed", "open_vromfs_pack", path ? path : "");
  return pack;
}

void free_vromfs_dump(VromfsDump *pack, IMemAlloc *allocator)
{
  // One call frees header, tables and path, as they share a block; pass the allocator the pack was
  // opened with. A pack without fileBacked, such as one from load_vromfs_dump(), is left
  // untouched.
  if (pack && pack->fileBacked && allocator)
    allocator->free(pack);
}

uint32_t read_vromfs_dump_version(const char *path)
{
  FileCloser file{path ? file_open(path, DF_READ) : nullptr};
  if (!file.fp)
    return 0;
  VromfsFileSource src(file.fp);
  VromfsImageHead head;
  // Only the headers are read, not the body. A result of 0 can mean an unreadable image, no
  // extended header, or a stored version of 0.
  if (!read_vromfs_image_head(src, head) || !head.ext.present)
    return 0;
  return head.ext.version;
}
