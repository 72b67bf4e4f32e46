#pragma once
// Signature check of resource pack images. The caller supplies the checker
// (its algorithm and key); the pack layer decides which bytes it sees and
// in which order:
//   - the stored image (header, extended header, body as stored, digest),
//   - the unpacked dump (packing word bit 31), or
//   - the decoded contents of the files (extended header flag 0 with bit 31),
// each followed by the caller's extra signed data.
#include <ioSys/tarsGenIo.h>

#include <generic/tarsSpan.h>

#include <cstdint>
#include <functional>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct ZSTD_DDict_s ZSTD_DDict;

class VromfsSignatureChecker
{
public:
  virtual ~VromfsSignatureChecker() = default;
  // Frees the checker; called exactly once by whoever got it from a factory.
  virtual void release() = 0;
  // The next piece of the signed byte stream; false: failure.
  virtual bool append(const void *data, size_t size) = 0;
  // The verdict over everything appended.
  virtual bool verify(const void *signature, size_t size) = 0;
  // Asked for an image without signature bytes; false rejects it.
  virtual bool acceptsUnsigned() = 0;
};

// Stores a new checker in *out, or leaves it null.
using VromfsCheckerFactory = std::function<void(VromfsSignatureChecker **out)>;

// The parts of an image as the check sees them. `body` is the unpacked dump
// when the packing word has bit 31, else the body as stored.
struct VromfsImageParts
{
  tars::Span<const uint8_t> header, extHeader, body, digest, signature;
};

bool check_vromfs_signature(VromfsSignatureChecker *checker, const VromfsImageParts &parts,
  const tars::Span<const uint8_t> *extra);

// Passes what is written to a checker; after the checker's first refusal
// further writes are dropped and failed() stays true.
class CheckerAdapter : public IGenSave
{
public:
  explicit CheckerAdapter(VromfsSignatureChecker *checker) : checker(checker) {}
  void write(const void *ptr, int size) override;
  int tell() override { return 0; }
  void seekTo(int) override {}
  void seekToEnd(int = 0) override {}
  const char *getTargetName() override { return "Vromfs signature checker"; }
  void beginBlock() override {}
  void endBlock(unsigned = 0) override {}
  int getBlockLevel() override { return 0; }
  void flush() override {}

  bool failed() const { return hasFailed; }

private:
  VromfsSignatureChecker *checker;
  bool hasFailed = false;
};

enum
{
  VROMFS_CANONICAL_OK = 0,
  VROMFS_CANONICAL_BAD_KIND = 1,    // kind 3
  VROMFS_CANONICAL_NO_DICT = 2,     // a block packed with the dictionary, none given
  VROMFS_CANONICAL_SHORT_NAMEMAP = 3, // a shared name map under its 40-byte header
  VROMFS_CANONICAL_BAD_DATA = 4,    // packed data that does not decode
};

// Writes a file of the given kind (0 plain, 1 binary block, 2 shared name
// map) as it reads once decoded; packed parts are decoded in pieces, never
// whole. Returns one of the results above.
int write_vromfs_file_canonical(int kind, const void *data, int size, const ZSTD_DDict *dict, IGenSave &out);

// A checker over an OpenSSL public key: SHA-256 signatures (RSA PKCS#1 v1.5
// or ECDSA, as the key's type gives) through the EVP verify calls. The key
// is the caller's; the checker holds its own reference. Null for a null key.
VromfsSignatureChecker *create_vromfs_evp_checker(EVP_PKEY *public_key, bool accept_unsigned = false);
// A factory that makes such checkers (holding its own key reference).
VromfsCheckerFactory make_vromfs_evp_checker_factory(EVP_PKEY *public_key, bool accept_unsigned = false);
