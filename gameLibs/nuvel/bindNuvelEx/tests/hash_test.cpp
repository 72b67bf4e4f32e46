// The module "hash": digests of every byte of a string, CRC-32 with and
// without a start, files through the file layer, and UUIDv7.
#include "moduleTestSupport.h"

#include <bindNuvelEx/hashModule.h>
#include <testing/testDir.h>

#include <cstdio>
#include <set>
#include <unistd.h>

namespace
{
class HashModuleTest : public ModuleBindingTest
{
protected:
  TempDir dir;
};

TEST_F(HashModuleTest, DigestsOfStringsCountEveryByte)
{
  bindings.SetValueString("a0b", "a\0b", 3).SetValueString("a0c", "a\0c", 3);
  expectResults({
    {"return hash.md5(\"\")", "d41d8cd98f00b204e9800998ecf8427e"},
    {"return hash.md5(\"abc\")", "900150983cd24fb0d6963f7d28e17f72"},
    {"return hash.sha1(\"abc\")", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"return hash.sha256(\"\")", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"return hash.sha3_256(\"\")", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {"return hash.crc32(\"123456789\")", "cbf43926"},
    {"return hash.crc32_int(\"123456789\")", "3421780262"},
    {"return hash.crc32(\"\")", "00000000"},
    {"return hash.crc32(\"123456789\", 0) != hash.crc32(\"123456789\")", "true"},
    // Continuing a result over more data: pass it inverted.
    {"return hash.crc32(\"56789\", hash.crc32_int(\"1234\") ^ 0xFFFFFFFF)", "cbf43926"},
    {"return hash.md5(a0b)", "70350f6027bce3713f6b76473084309b"},
    {"return hash.crc32(a0b) != hash.crc32(a0c)", "true"},
    {"return hash.sha256(a0b) != hash.sha256(\"a\")", "true"},
    {"return hash.md5(5)", "error: parameter 1 of 'md5' has an invalid type 'integer' ; expected: 'string'"},
  });
}

TEST_F(HashModuleTest, FilesHashTheirWholeContentOrFailWithTheirName)
{
  write_file(dir.file("abc.txt"), "abc");
  write_file(dir.file("empty"), "");
  bindings.SetValueString("dir", dir.path.c_str());
  expectResults({
    {"return hash.file_sha256(dir + \"/abc.txt\")", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"return hash.file_sha3_256(dir + \"/abc.txt\")",
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
  });
  EXPECT_EQ(run("return hash.file_sha256(\"x\")"), "error: Failed to open file 'x'");
  EXPECT_EQ(run("return hash.file_sha256(dir + \"/empty\")"), "error: Failed to read file '" + dir.file("empty") + "'");
  EXPECT_EQ(run("return hash.file_sha3_256(dir + \"/empty\")"), "error: Failed to read file '" + dir.file("empty") + "'");
}

// Past 4 GiB a 32-bit length would wrap: the digest must still be the
// whole file's. The file ends just past the 4 GiB mark and its digest is
// known (sha256sum of the same bytes), so the test hashes the 4 GiB once:
// the hashing is nearly all of this program's time, and on a loaded
// machine it was most of it twice over (5 GiB by sha256sum, then by us).
TEST_F(HashModuleTest, FilesOverFourGibibytesHashWhole)
{
  const std::string file = dir.file("sparse.bin");
  {
    std::FILE *f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("head", f);
    ASSERT_EQ(fseeko(f, (int64_t(4) << 30) + 17, SEEK_SET), 0);
    std::fputs("past four", f);
    std::fclose(f);
  }
  bindings.SetValueString("sparse", file.c_str());
  EXPECT_EQ(run("return hash.file_sha256(sparse)"), "5d0ffda9bb1de670b0e4cb824fe09c1d597a11021a335435cca6ad3768af6812");
}

TEST_F(HashModuleTest, UuidsAreVersionSevenAndTimeOrdered)
{
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++)
  {
    const std::string a = run("return hash.create_guid()"), b = run("return hash.create_guid()");
    ASSERT_EQ(a.size(), 36u) << a;
    for (size_t k : {8, 13, 18, 23})
      EXPECT_EQ(a[k], '-') << a;
    EXPECT_EQ(a[14], '7') << a;
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos) << a;
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef-"), std::string::npos) << a;
    // The 48-bit milliseconds never go back; the same millisecond shares them.
    EXPECT_LE(a.substr(0, 8) + a.substr(9, 4), b.substr(0, 8) + b.substr(9, 4));
    seen.insert(a);
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 400u);
  // Two in one millisecond: made back to back until the clock agrees.
  bool shared = false;
  for (int i = 0; i < 1000 && !shared; i++)
  {
    uint8_t x[16], y[16];
    ASSERT_TRUE(bindnuvel::uuid_v7_generate(x));
    ASSERT_TRUE(bindnuvel::uuid_v7_generate(y));
    char tx[37], ty[37];
    bindnuvel::uuid_to_string(x, tx, sizeof tx);
    bindnuvel::uuid_to_string(y, ty, sizeof ty);
    shared = std::memcmp(x, y, 6) == 0 && std::string(tx, 13) == std::string(ty, 13) && std::memcmp(x, y, 16) != 0;
  }
  EXPECT_TRUE(shared);
}

TEST(UuidText, RoundTripsAndRefusesMalformedText)
{
  const uint8_t bytes[16] = {0x01, 0x8f, 0x2a, 0x3b, 0x4c, 0x5d, 0x7e, 0x6f, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06, 0x17};
  char text[37];
  EXPECT_EQ(bindnuvel::uuid_to_string(bytes, text, 36), 0u);
  ASSERT_EQ(bindnuvel::uuid_to_string(bytes, text, sizeof text), 36u);
  EXPECT_STREQ(text, "018f2a3b-4c5d-7e6f-a0b1-c2d3e4f50617");
  uint8_t back[16] = {};
  EXPECT_TRUE(bindnuvel::uuid_from_string("018F2A3B-4C5D-7E6F-A0B1-C2D3E4F50617", 36, back));
  EXPECT_EQ(std::memcmp(back, bytes, 16), 0);
  for (const char *bad : {"018f2a3b-4c5d-7e6f-a0b1-c2d3e4f5061", "018f2a3b-4c5d-7e6f-a0b1-c2d3e4f506177",
                          "018f2a3b4c5d-7e6f-a0b1-c2d3e4f506177", "018f2a3b-4c5d-7e6f-a0b1-c2d3e4f5061g",
                          "018f2a3b-4c5d-7e6f-a0b1+c2d3e4f50617"})
    EXPECT_FALSE(bindnuvel::uuid_from_string(bad, strlen(bad), back)) << bad;
}
} // namespace
