// What a pack's signature checker is fed in each signing mode, how its
// answers decide a load, and real signatures through the EVP checker.
#include "vromfsTestUtil.h"

#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsVromfsFormat.h>
#include <ioSys/tarsVromfsSign.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <zstd.h>

using namespace vromfs_format;
using TV = TestVromfsImage;

namespace
{
// Every stub checker reports into one record, so that a test sees what was
// fed even after the loader released the checker.
struct StubRecord
{
  // Answers the stub will give; a test sets them before the load.
  bool appendOk = true, verifyOk = true, acceptUnsigned = false;
  std::string fed, signature;
  // These add up over a whole test, except verified, which load_signed sets back for every load.
  int made = 0, released = 0, verified = 0;
};

// Holds only a reference to the record, so the record must outlive every checker made for it.
class StubChecker final : public VromfsSignatureChecker
{
public:
  explicit StubChecker(StubRecord &r) : rec(r) { rec.made++; }
  void release() override
  {
    rec.released++;
    delete this;
  }
  // The pieces are joined, so a test compares the order and content of what was fed and does not
  // depend on how the loader cuts it up. Data is recorded even when the answer is a refusal.
  bool append(const void *data, size_t size) override
  {
    rec.fed.append(static_cast<const char *>(data), size);
    return rec.appendOk;
  }
  bool verify(const void *signature, size_t size) override
  {
    rec.verified++;
    rec.signature.assign(static_cast<const char *>(signature), size);
    return rec.verifyOk;
  }
  bool acceptsUnsigned() override { return rec.acceptUnsigned; }

private:
  StubRecord &rec;
};

// An empty dictionary means plain compression. The buffer starts at the largest size the input can
// need and is cut to what was written.
std::string zstd_of(const std::string &s, const std::string &dict = "")
{
  std::string out(ZSTD_compressBound(s.size()), '\0');
  ZSTD_CCtx *c = ZSTD_createCCtx();
  size_t n = dict.empty() ? ZSTD_compressCCtx(c, out.data(), out.size(), s.data(), s.size(), 3)
                          : ZSTD_compress_usingDict(c, out.data(), out.size(), s.data(), s.size(), dict.data(),
                              dict.size(), 3);
  ZSTD_freeCCtx(c);
  out.resize(n);
  return out;
}

// Dictionary files are named after their digest in lower-case hex.
std::string hex_lower(const std::string &bytes)
{
  std::string h = TV::hex_upper(bytes);
  for (char &c : h)
    c = char(tolower(c));
  return h;
}

// The span does not own its bytes: the string must stay alive and unchanged while it is in use.
tars::Span<const uint8_t> span(const std::string &s) { return {reinterpret_cast<const uint8_t *>(s.data()), s.size()}; }
} // namespace

class VromfsSignTest : public VromfsLoadTest
{
protected:
  // Runs for each test, so refused loads are held to the same rule as successful ones.
  void TearDown() override
  {
    EXPECT_EQ(rec.made, rec.released) << "every checker is released exactly once";
    VromfsLoadTest::TearDown();
  }
  VromfsDump *load_signed(const std::string &image, const std::string &extra = "")
  {
    // What was fed and verified must belong to this load alone. The made and released counts are
    // left as they are for TearDown.
    rec.fed.clear();
    rec.signature.clear();
    rec.verified = 0;
    tars::Span<const uint8_t> ex = span(extra);
    // An empty extra is passed as null, the same as a load with no extra data.
    return load(image, &factory, extra.empty() ? nullptr : &ex);
  }

  StubRecord rec;
  // Each call makes a new checker that reports into this fixture's record. The loader releases it,
  // not the fixture.
  VromfsCheckerFactory factory = [this](VromfsSignatureChecker **out) { *out = new StubChecker(rec); };
};

TEST_F(VromfsSignTest, StoredModeFeedsTheImageAsStoredAndTheExtraData)
{
  for (Packing packing : {Packing::STORED, Packing::ZSTD})
  {
    SCOPED_TRACE(int(packing));
    Options o;
    o.extended = true;
    o.packing = packing;
    TV::Image img = TV::build(two_files(), o);
    img.signature = "SIG-BYTES";
    img.digest[3] ^= 1; // the signature decides, not the digest
    ASSERT_NE(load_signed(img.bytes(), "extra!"), nullptr);
    // The stored bytes come first and the extra data last; a signing tool has to use the same
    // order.
    EXPECT_EQ(rec.fed, img.signedStored() + "extra!");
    EXPECT_EQ(rec.signature, "SIG-BYTES");

    rec.verifyOk = false;
    EXPECT_EQ(load_signed(img.bytes()), nullptr);
    rec.verifyOk = true;
    rec.appendOk = false;
    EXPECT_EQ(load_signed(img.bytes()), nullptr);
    // Once a piece is refused the signature must not be asked about, or an agreeing verify could
    // let a partly fed image through.
    EXPECT_EQ(rec.verified, 0);
    // Put back for the second packing, which starts with a load that must succeed.
    rec.appendOk = true;
  }
}

TEST_F(VromfsSignTest, UnsignedImagesNeedConsentAndTheirDigest)
{
  TV::Image img = TV::build(two_files(), Options());
  // A checker that does not accept unsigned images refuses this one although its digest is right.
  rec.acceptUnsigned = false;
  EXPECT_EQ(load_signed(img.bytes()), nullptr);
  rec.acceptUnsigned = true;
  EXPECT_NE(load_signed(img.bytes()), nullptr);
  // With no signature present verify is not called; consent comes from acceptsUnsigned.
  EXPECT_EQ(rec.verified, 0);
  // Consent does not replace the digest: one changed bit in it still refuses the image.
  img.digest[0] ^= 1;
  EXPECT_EQ(load_signed(img.bytes()), nullptr);
}

TEST_F(VromfsSignTest, Bit31FeedsTheUnpackedDump)
{
  Options o;
  o.packing = Packing::ZLIB;
  o.signUnpacked = true;
  TV::Image img = TV::build(two_files(), o);
  img.signature = "S";
  ASSERT_NE(load_signed(img.bytes(), "xx"), nullptr);
  // The fed bytes are the dump as it was before zlib, then the extra data; the image header is not
  // among them.
  EXPECT_EQ(rec.fed, img.dump + "xx");
}

TEST_F(VromfsSignTest, ContentModeFeedsFilesThenNamesThenKinds)
{
  for (bool kinds : {false, true})
  {
    SCOPED_TRACE(kinds);
    Options o;
    o.extended = true;
    o.signUnpacked = true;
    o.contentSigned = true;
    o.kindTable = kinds;
    o.packing = Packing::ZSTD;
    TV::Image img = TV::build(two_files(), o);
    img.signature = "S";
    ASSERT_NE(load_signed(img.bytes(), "tail"), nullptr);
    // Contents come in name order, so a.txt leads although two_files() lists it second. The names
    // follow, each with its NUL: 5 + 1 + 12 + 1 = 19 bytes, and the length is given because a
    // plain literal would stop at the first NUL.
    std::string expected = std::string("first") + "second file\n" + std::string("a.txt\0b/second.txt\0", 19);
    if (kinds)
      expected += std::string("\x01\0\0", 3);
    EXPECT_EQ(rec.fed, expected + "tail");
  }
}

TEST_F(VromfsSignTest, ContentModeDecodesBlocksNameMapAndDictionary)
{
  std::string dict = "shared dictionary words: param value block name texture shader " + std::string(200, 'w');
  std::string digest(32, '\0');
  // Bytes 0xA0 to 0xBF, so the dictionary's file name begins with "a0a1" and ends with "bf.dict".
  for (int i = 0; i < 32; i++)
    digest[size_t(i)] = char(0xA0 + i);
  // The name map starts with 40 bytes that are not packed, 8 of text and the 32-byte digest. That
  // digest is what leads to the dictionary's file.
  std::string map_header = std::string("NMAPHEAD") + digest;
  // The first byte gives a block's form: 3 is stored, 4 is zstd, 5 is zstd with the dictionary.
  // For those the form byte is dropped and the unpacked text is fed; plain.blk starts with 7 and
  // is fed whole, that byte included.
  TV::File files[] = {
    {"x.blk", "\x03stored block"},
    {"y.blk", "\x04" + zstd_of("packed block")},
    {"z.blk", "\x05" + zstd_of("dictionary block", dict)},
    {"plain.blk", "\x07not a block form"},
    {hex_lower(digest) + ".dict", dict},
    {SHARED_NAME_MAP_NAME, map_header + zstd_of("the names")},
  };
  Options o;
  o.extended = true;
  o.signUnpacked = true;
  o.contentSigned = true;
  o.packing = Packing::ZSTD;
  TV::Image img = TV::build(std::vector<TV::File>(std::begin(files), std::end(files)), o);
  img.signature = "S";
  ASSERT_NE(load_signed(img.bytes()), nullptr);
  // Sorted: the dictionary (digits first), plain.blk, x, y, z, the name map.
  std::string expected = dict + "\x07not a block form" + "stored block" + "packed block" + "dictionary block" +
                         map_header + "the names";
  // All names come after all contents, in the same order and each closed by a NUL. The name map
  // keeps its 40 header bytes and only the rest is unpacked.
  expected += hex_lower(digest) + ".dict" + '\0' + "plain.blk" + '\0' + "x.blk" + '\0' + "y.blk" + '\0' + "z.blk" +
              '\0' + SHARED_NAME_MAP_NAME + '\0';
  EXPECT_EQ(rec.fed, expected);

  // Without its dictionary a form 5 block fails the check.
  TV::File no_dict[] = {files[2], files[5]};
  ErrorLogCapture quiet;
  EXPECT_EQ(load_signed(TV::build(std::vector<TV::File>(std::begin(no_dict), std::end(no_dict)), o).bytes() + "S"),
    nullptr);
  // A corrupt packed block fails it too, even with a checker that would agree.
  TV::File corrupt[] = {{"y.blk", "\x04" + zstd_of("packed block").substr(0, 9)}};
  EXPECT_EQ(load_signed(TV::build(std::vector<TV::File>(std::begin(corrupt), std::end(corrupt)), o).bytes() + "S"),
    nullptr);
}

TEST_F(VromfsSignTest, ReleasedOnceWhateverTheOutcome)
{
  Options o;
  TV::Image img = TV::build(two_files(), o);
  rec.acceptUnsigned = true;
  // The file does not exist, yet a checker is made and released: this load is one of the five
  // counted below.
  EXPECT_EQ(keep(load_vromfs_dump(path("missing").c_str(), &alloc, &factory, nullptr, DF_QUIET)), nullptr);
  EXPECT_EQ(load_signed("VRFs"), nullptr);
  EXPECT_NE(load_signed(img.bytes()), nullptr);
  img.signature = "S";
  EXPECT_NE(load_signed(img.bytes()), nullptr);
  rec.verifyOk = false;
  EXPECT_EQ(load_signed(img.bytes()), nullptr);
  // One for each load above: missing file, short image, unsigned, signed, and signature refused.
  EXPECT_EQ(rec.made, 5);
  // A factory that makes no checker leaves the digest in charge.
  VromfsCheckerFactory none = [](VromfsSignatureChecker **) {};
  EXPECT_NE(load(TV::build(two_files(), o).bytes(), &none), nullptr);
}

TEST(VromfsSignature, CheckRefusesIncompleteParts)
{
  StubRecord rec;
  // The test owns this checker. The check function only borrows it, which is why one checker
  // serves all the calls below.
  VromfsSignatureChecker *checker = new StubChecker(rec);
  // Four 32-bit words make the full 16-byte header.
  std::string header = TV::u32(MAGIC_EXTENDED) + TV::u32(PLATFORM_PC) + TV::u32(0) + TV::u32(0);
  std::string ext8(8, '\0'), body = "body", sig = "s";
  VromfsImageParts parts{span(header), span(ext8), span(body), {}, span(sig)};
  EXPECT_TRUE(check_vromfs_signature(checker, parts, nullptr));
  VromfsImageParts no_sig = parts;
  no_sig.signature = {};
  EXPECT_FALSE(check_vromfs_signature(checker, no_sig, nullptr));
  VromfsImageParts short_ext = parts;
  // One byte under the 8 an extended header needs at least.
  short_ext.extHeader = short_ext.extHeader.first(7);
  EXPECT_FALSE(check_vromfs_signature(checker, short_ext, nullptr));
  VromfsImageParts short_header = parts;
  short_header.header = short_header.header.first(15);
  EXPECT_FALSE(check_vromfs_signature(checker, short_header, nullptr));
  // No checker means refused, not unchecked.
  EXPECT_FALSE(check_vromfs_signature(nullptr, parts, nullptr));
  checker->release();
  // The one release is the test's own, so none of the checks released the checker.
  EXPECT_EQ(rec.released, 1);
}

TEST(VromfsSignature, CanonicalFormResults)
{
  std::string packed = zstd_of("unpacked text");
  struct Case
  {
    int kind;
    std::string data;
    // The expected output in written counts only when this is VROMFS_CANONICAL_OK.
    int result;
    std::string written;
  };
  // Kind 4 behaves like kind 0, a plain copy. For kind 1 the form byte is dropped: a lone 3 is an
  // empty block, and the unknown form 9 succeeds with nothing written. Form 5 fails because the
  // call below passes no dictionary. Kind 2 needs its 40-byte header, so 39 bytes are too short,
  // and those 40 bytes are copied ahead of the unpacked rest.
  const Case cases[] = {
    {0, "as is", VROMFS_CANONICAL_OK, "as is"},
    {4, "kind 4 is 0", VROMFS_CANONICAL_OK, "kind 4 is 0"},
    {1, "\x03", VROMFS_CANONICAL_OK, ""},
    {1, "\x03raw", VROMFS_CANONICAL_OK, "raw"},
    {1, "\x04" + packed, VROMFS_CANONICAL_OK, "unpacked text"},
    {1, "\x05" + packed, VROMFS_CANONICAL_NO_DICT, ""},
    {1, "\x09other", VROMFS_CANONICAL_OK, ""},
    {1, "\x04" + packed.substr(0, packed.size() - 2), VROMFS_CANONICAL_BAD_DATA, ""},
    {2, std::string(39, 'h'), VROMFS_CANONICAL_SHORT_NAMEMAP, ""},
    {2, std::string(40, 'h') + packed, VROMFS_CANONICAL_OK, std::string(40, 'h') + "unpacked text"},
    {3, "x", VROMFS_CANONICAL_BAD_KIND, ""},
  };
  ErrorLogCapture quiet;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.kind);
    SCOPED_TRACE(c.data);
    DynamicMemGeneralSaveCB out(tars_std_memory_allocator());
    EXPECT_EQ(write_vromfs_file_canonical(c.kind, c.data.data(), int(c.data.size()), nullptr, out), c.result);
    // After a failure the stream may hold part of the output, so it is compared only on success.
    if (c.result == VROMFS_CANONICAL_OK)
    {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), size_t(out.size())), c.written);
    }
  }
}

namespace
{
// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY *new_key() { return EVP_EC_gen("P-256"); }

// Returns an empty string when signing cannot be set up, so callers must test for that before they
// use the result.
std::string sign(EVP_PKEY *key, const std::string &data)
{
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  // The call with a null buffer only asks for the largest length a signature can have.
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1)
  {
    sig.resize(len);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
      reinterpret_cast<const unsigned char *>(data.data()), data.size());
    // An ECDSA signature varies in length and may come out shorter than that; leftover bytes would
    // become part of the image's signature.
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  return sig;
}
} // namespace

TEST_F(VromfsLoadTest, EvpCheckerVerifiesRealSignatures)
{
  // The test's private key stands in for the maker's signing tool.
  EVP_PKEY *signer = new_key(), *other = new_key();
  ASSERT_NE(signer, nullptr);
  ASSERT_NE(other, nullptr);
  VromfsCheckerFactory factory = make_vromfs_evp_checker_factory(signer);
  VromfsCheckerFactory wrong = make_vromfs_evp_checker_factory(other);
  EVP_PKEY_free(other); // the factory holds its own reference

  Options o;
  o.extended = true;
  o.packing = Packing::ZLIB;
  TV::Image img = TV::build(two_files(), o);
  std::string extra = "launcher-1.2";
  tars::Span<const uint8_t> ex = span(extra);
  // The extra data is signed after the stored bytes, in the order the loader feeds them. A load
  // without it then fails, because the checker sees other data than was signed.
  img.signature = sign(signer, img.signedStored() + extra);
  ASSERT_FALSE(img.signature.empty());
  EXPECT_NE(load(img.bytes(), &factory, &ex), nullptr);
  EXPECT_EQ(load(img.bytes(), &wrong, &ex), nullptr);
  EXPECT_EQ(load(img.bytes(), &factory), nullptr) << "the extra data is signed too";
  TV::Image bad = img;
  bad.signature[bad.signature.size() / 2] ^= 1;
  EXPECT_EQ(load(bad.bytes(), &factory, &ex), nullptr);
  TV::Image unsigned_img = img;
  unsigned_img.signature.clear();
  EXPECT_EQ(load(unsigned_img.bytes(), &factory, &ex), nullptr);
  // The second argument makes the checker accept unsigned images, so the image refused just above
  // now loads on its digest.
  VromfsCheckerFactory lenient = make_vromfs_evp_checker_factory(signer, true);
  EXPECT_NE(load(unsigned_img.bytes(), &lenient, &ex), nullptr);

  // Content mode with a real key.
  o.signUnpacked = true;
  o.contentSigned = true;
  TV::Image content = TV::build(two_files(), o);
  // No kind table is set in these options, so the signed data ends with the names.
  content.signature = sign(signer, std::string("first") + "second file\n" + std::string("a.txt\0b/second.txt\0", 19));
  EXPECT_NE(load(content.bytes(), &factory), nullptr);
  EXPECT_EQ(create_vromfs_evp_checker(nullptr), nullptr);
  // Released last, because the content signature above still needed the private key.
  EVP_PKEY_free(signer);
}
