// The module "hash".
#include <bindNuvelEx/hashModule.h>

#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>

#include <ioSys/tarsHash.h>
#include <nuvel/sqModules.h>
#include <osApiWrappers/tarsFileIo.h>

#include <memory>

namespace bindnuvel
{
namespace
{
// Gives scripts digests, checksums and UUIDs as text, with one integer variant for CRC-32. Text
// functions hash the argument in one go, while file functions feed a context piece by piece
// through hash_file and finish it only if the whole file was read. Digests end up here as
// lower-case hex, high half of each byte first, so 0xAF becomes "af". The buffer has room for 32
// bytes, the longest digest used, and carries no terminator because the length is passed along.
SQInteger push_hex(SQVM *vm, const uint8_t *bytes, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  char text[2 * 32];
  for (size_t i = 0; i < n; i++)
  {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  sq_pushstring(vm, text, SQInteger(2 * n));
  return 1;
}

// The script string's every byte, zero bytes included.
struct DataArg
{
  explicit DataArg(SQVM *vm)
  {
    // Slot 1 is the call's environment object, so the first script argument is slot 2.
    sq_getstringandsize(vm, 2, &data, &size);
  }
  const SQChar *data = "";
  SQInteger size = 0;
};

SQInteger md5(SQVM *vm)
{
  DataArg d(vm);
  Md5Context ctx;
  md5_init(&ctx);
  // The size comes from the string object and not from a search for a terminator, so data after a
  // zero byte counts too.
  md5_update(&ctx, d.data, d.size);
  uint8_t digest[16];
  md5_final(&ctx, digest);
  return push_hex(vm, digest, sizeof digest);
}

SQInteger sha1(SQVM *vm)
{
  DataArg d(vm);
  uint8_t digest[20];
  sha1_digest(d.data, d.size, digest);
  return push_hex(vm, digest, sizeof digest);
}

SQInteger sha256(SQVM *vm)
{
  DataArg d(vm);
  uint8_t digest[32];
  sha256_digest(d.data, d.size, digest);
  return push_hex(vm, digest, sizeof digest);
}

SQInteger sha3_256(SQVM *vm)
{
  DataArg d(vm);
  uint8_t digest[32];
  sha3_256_digest(d.data, d.size, digest);
  return push_hex(vm, digest, sizeof digest);
}

// Lets unique_ptr close the file on each way out of hash_file, the error returns included.
struct FileCloser
{
  void operator()(void *fp) const { file_close(fp); }
};

// Reads the whole file through the layer in 1 MiB pieces (a mapping takes
// a 32-bit length, and files over 4 GiB are normal for games), feeding
// each piece to `update`. An empty file, like a read that fails, raises
// "Failed to read file" (an empty file has nothing to map).
template <typename Update>
SQInteger hash_file(SQVM *vm, Update &&update)
{
  const SQChar *name = "";
  sq_getstring(vm, 2, &name);
  std::unique_ptr<void, FileCloser> fp(file_open(name, DF_READ));
  if (!fp)
    return sq_throwerror(vm, ("Failed to open file '" + std::string(name) + "'").c_str());
  constexpr int kPiece = 1 << 20;
  // On the heap, because 1 MiB is a lot for a thread's stack.
  std::unique_ptr<uint8_t[]> piece(new uint8_t[kPiece]);
  int64_t total = 0;
  for (;;)
  {
    const int got = file_read(fp.get(), piece.get(), kPiece);
    // Zeroing the count sends a failed read to the same error as an empty file, even when earlier
    // pieces were read.
    if (got < 0)
    {
      total = 0;
      break;
    }
    if (got == 0)
      break;
    // The caller's context has already taken in these bytes if a later read fails, so it must not
    // be finished after an error.
    update(piece.get(), got);
    total += got;
  }
  // A read error ends the loop like the end of the file: the count must
  // come to the file's size.
  FileStat st{};
  // The size is compared only if the file can be queried; otherwise the count from the loop
  // stands.
  if (total > 0 && file_stat(fp.get(), st) == 0 && st.size >= 0 && st.size != total)
    total = 0;
  if (total == 0)
    return sq_throwerror(vm, ("Failed to read file '" + std::string(name) + "'").c_str());
  // Nothing has been pushed yet: this only tells the caller that it may finish the digest and push
  // it.
  return 1;
}

SQInteger file_sha256(SQVM *vm)
{
  Sha256Context ctx;
  sha256_init(&ctx);
  // The error is already raised in the VM, so it is enough to pass the failure on.
  if (hash_file(vm, [&](const uint8_t *p, int n) { sha256_update(&ctx, p, n); }) < 0)
    return -1;
  uint8_t digest[32];
  sha256_final(&ctx, digest);
  return push_hex(vm, digest, sizeof digest);
}

SQInteger file_sha3_256(SQVM *vm)
{
  Sha3Context ctx;
  sha3_init(&ctx);
  if (hash_file(vm, [&](const uint8_t *p, int n) { sha3_update(&ctx, p, n); }) < 0)
    return -1;
  uint8_t digest[32];
  sha3_final(&ctx, digest);
  return push_hex(vm, digest, sizeof digest);
}

uint32_t crc_of_args(SQVM *vm)
{
  DataArg d(vm);
  // The starting value when the script gives none; passing -1 means the same, since only the low
  // 32 bits are kept below.
  SQInteger start = 0xFFFFFFFF;
  // Three slots are the environment object, the data and the optional start value.
  if (sq_gettop(vm) >= 3)
    sq_getinteger(vm, 3, &start);
  return crc32_calc(d.data, d.size, uint32_t(uint64_t(start)));
}

SQInteger crc32_text(SQVM *vm)
{
  const uint32_t crc = crc_of_args(vm);
  // Highest byte first, whatever the machine's byte order, so the hex reads like the number and
  // keeps its leading zeros: 10 gives "0000000a".
  const uint8_t bytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  return push_hex(vm, bytes, sizeof bytes);
}

SQInteger crc32_int(SQVM *vm)
{
  // Converted from an unsigned value, so with a 64-bit SQInteger a checksum with its top bit set
  // stays positive.
  sq_pushinteger(vm, SQInteger(crc_of_args(vm)));
  return 1;
}

SQInteger create_guid(SQVM *vm)
{
  uint8_t uuid[16];
  if (!uuid_v7_generate(uuid))
    return sq_throwerror(vm, "Failed to generate UUID");
  // Room for the 36 characters of a UUID and a terminator. The nested call fills the buffer before
  // sq_pushstring runs, as arguments are evaluated first.
  char text[37];
  sq_pushstring(vm, text, SQInteger(uuid_to_string(uuid, text, sizeof text)));
  return 1;
}

const SQDeclaredFunction kFunctions[] = {
  {md5, "md5(data: string): string", nullptr},
  {sha1, "sha1(data: string): string", nullptr},
  {sha256, "sha256(data: string): string", nullptr},
  {sha3_256, "sha3_256(data: string): string", nullptr},
  {file_sha256, "file_sha256(fileName: string): string", nullptr},
  {file_sha3_256, "file_sha3_256(fileName: string): string", nullptr},
  {crc32_text, "crc32(data: string, [initSum: int]): string", nullptr},
  {crc32_int, "crc32_int(data: string, [initSum: int]): int", nullptr},
  {create_guid, "create_guid(): string", nullptr},
};
} // namespace

void bind_hash(SqModules *modules) { add_declared_module(modules, "hash", kFunctions); }
} // namespace bindnuvel
