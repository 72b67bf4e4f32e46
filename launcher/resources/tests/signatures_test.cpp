/*
 * Signs a small archive with a test key and checks which changes to it the verifiers notice. The
 * ZipSignTest fixture writes a fresh archive in a temporary folder and puts the test public key in
 * force, so a test can sign first and then verify the file, a buffer or raw bytes. Several failure
 * cases read the captured log as well as the result, because the log format tells one cause of
 * refusal from another. Two tests need no archive: one parses the built-in key with OpenSSL, the
 * other runs the comment search on hand-made windows.
 */
#include "resourceTestSupport.h"

#include <launcher/signatures.h>

#include <testing/logCapture.h>

#include <functional>

namespace
{
const ZipEntries SAMPLE = {{"main.html", "<html>@loc:title@</html>"}, {"css/a.css", "body{}"}, {"img/", ""}};

class ZipSignTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // An empty key text selects the built-in key, as TheKeySettingDecides shows, so the test ends
    // here before it can fail for a misleading reason.
    ASSERT_FALSE(keys.main.publicPem.empty());
    archive = dir.file("ui.zip");
    ASSERT_TRUE(write_zip(archive, SAMPLE));
  }
  // The archive offset of the comment length field.
  int64_t field(const std::string &bytes)
  {
    // Stays -1 when the search fails, since the expectation below doesn't stop the test.
    int64_t f = -1;
    EXPECT_TRUE(zip_find_comment(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0, f, nullptr));
    return f;
  }

  // Must be declared before key, which is initialised from it.
  const TestKeys &keys = test_keys();
  SignKeyScope key{keys.main.publicPem};
  TempDir dir;
  std::string archive;
};

TEST_F(ZipSignTest, SignedArchiveVerifiesAndDamageIsFound)
{
  // 692 is the 8 characters of "zipsign:" plus 684 of base64, the length a 512-byte signature
  // takes: 171 groups of four.
  ASSERT_EQ(sign_zip_file(archive.c_str(), keys.main.privatePath.c_str()), 692);
  EXPECT_TRUE(verify_zip_file(KavPath(archive)));
  const std::string signed_bytes = read_file(archive);
  const int64_t f = field(signed_bytes);
  // The search tries no record before offset 1, and the length field lies 20 bytes into the
  // record, so 21 is the lowest offset possible.
  ASSERT_GT(f, 20);
  EXPECT_EQ(signed_bytes.size(), size_t(f) + 2 + 692) << "the file ends right after the comment";

  struct Case
  {
    const char *what;
    std::function<void(std::string &)> change;
    bool valid;
  };
  // The digest covers the bytes before offset f, so a flip at f - 1 is noticed. The two length
  // bytes at f are outside it, and the search takes the comment up to the end of the data without
  // reading them, so changing the length alone still verifies. An appended 'A' becomes part of the
  // comment and makes the base64 685 characters long, no multiple of four. The last case skips the
  // 2 length bytes and the 8 of the prefix to hit the base64 text.
  const Case cases[] = {
    {"unchanged", [](std::string &) {}, true},
    {"first byte", [](std::string &b) { b[0] ^= 1; }, false},
    {"a byte of an entry", [&](std::string &b) { b[size_t(f) / 3] ^= 0x20; }, false},
    {"last signed byte", [&](std::string &b) { b[size_t(f) - 1] ^= 1; }, false},
    {"comment length alone", [&](std::string &b) { b[size_t(f)] ^= 0x7f; }, true},
    {"one byte appended", [](std::string &b) { b.push_back('A'); }, false},
    {"a signature letter", [&](std::string &b) { b[size_t(f) + 2 + 8 + 100] ^= 1; }, false},
  };
  for (const Case &c : cases)
  {
    std::string bytes = signed_bytes;
    c.change(bytes);
    std::string p = dir.write("changed.zip", bytes);
    EXPECT_EQ(verify_zip_file(KavPath(p)), c.valid) << c.what;
    EXPECT_EQ(verify_zip_buffer(to_bytes(bytes)), c.valid) << c.what;
    EXPECT_EQ(verify_zip_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), "x"), c.valid)
      << c.what;
  }
}

TEST_F(ZipSignTest, SigningTwiceLeavesOneComment)
{
  ASSERT_EQ(sign_zip_file(archive.c_str(), keys.main.privatePath.c_str()), 692);
  const size_t once = read_file(archive).size();
  // A longer stray comment first, so that the second signature must cut it.
  std::string bytes = read_file(archive) + std::string(300, 'Q');
  dir.write("ui.zip", bytes);
  ASSERT_EQ(sign_zip_file(archive.c_str(), keys.main.privatePath.c_str()), 692);
  const std::string twice = read_file(archive);
  // The stray letters made the comment 992 bytes long. An equal size shows that signing cut from
  // the length field to the end, and equal first and last finds show that one prefix is left.
  EXPECT_EQ(twice.size(), once);
  EXPECT_EQ(twice.find("zipsign:"), twice.rfind("zipsign:"));
  EXPECT_TRUE(verify_zip_file(KavPath(archive)));
}

TEST_F(ZipSignTest, CommentFormsThatAreNotSignatures)
{
  const std::string plain = read_file(archive); // libzip writes no comment
  const int64_t f = field(plain);
  struct Case
  {
    std::string comment;
    const char *line;
  };
  // Ordered as the parser checks them: length, prefix, base64 form, then the signature itself. The
  // bare prefix has exactly 8 bytes and still counts as too short. "QUJD" is valid base64 for the
  // three bytes "ABC", so only OpenSSL can refuse it.
  const Case cases[] = {
    {"", "Couldn't verify %s: sign too short"},
    {"zipsign:", "Couldn't verify %s: sign too short"},
    {"zipsigX:QUJD", "Couldn't verify %s: unexpected sign form"},
    {"zipsign:QUJDR", "Couldn't verify %s: invalid sign"},
    {"zipsign:QU D", "Couldn't verify %s: invalid sign"},
    {"zipsign:QUJD", "Couldn't verify %s, OpenSSL error %u %s"},
  };
  for (const Case &c : cases)
  {
    // The two zero bytes replace the length field, which therefore says 0 whatever follows. The
    // comment is found all the same.
    std::string bytes = plain.substr(0, size_t(f)) + std::string(2, '\0') + c.comment;
    std::string p = dir.write("comment.zip", bytes);
    ErrorLogCapture log;
    EXPECT_FALSE(verify_zip_file(KavPath(p))) << c.comment;
    EXPECT_EQ(log.countFormat(c.line, LOGLEVEL_DEBUG), 1) << c.comment;
  }
}

TEST_F(ZipSignTest, TooSmallAndInvalidFiles)
{
  struct Case
  {
    std::string bytes;
    const char *line;
  };
  // A bare end record: 4 signature bytes and 18 zeros make 22, one byte less than the search
  // needs. With "A" added it has 23, so the search runs but tries offset 1 only, and the record is
  // at 0.
  std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const Case cases[] = {
    {empty_zip, "File %s size too small"},
    {"", "File %s size too small"},
    {std::string(40, 'z'), ".zip file %s seems invalid"},
    // The end record at the very first byte is never taken.
    {empty_zip + "A", ".zip file %s seems invalid"},
  };
  for (const Case &c : cases)
  {
    std::string p = dir.write("small.zip", c.bytes);
    ErrorLogCapture log;
    EXPECT_FALSE(verify_zip_file(KavPath(p)));
    EXPECT_EQ(log.countFormat(c.line), 1) << c.bytes.size();
    // The count above matches the format, so the path is put in place of %s here to check the
    // finished text too.
    EXPECT_TRUE(log.hasText(std::string(c.line).replace(std::string(c.line).find("%s"), 2, p)));
  }
  ErrorLogCapture log;
  EXPECT_FALSE(verify_zip_file(KavPath(dir.file("missing.zip"))));
  EXPECT_EQ(log.countFormat("Couldn't open file %s, error %d"), 1);
}

TEST_F(ZipSignTest, TheKeySettingDecides)
{
  ASSERT_EQ(sign_zip_file(archive.c_str(), keys.main.privatePath.c_str()), 692);
  {
    // The archive stays the same through this test, so a changed result can come only from the key
    // in force.
    SignKeyScope other(keys.other.publicPem);
    ErrorLogCapture log;
    EXPECT_FALSE(verify_zip_file(KavPath(archive)));
    EXPECT_EQ(log.countFormat("Couldn't verify %s, OpenSSL error %u %s"), 1);
  }
  set_sign_public_key("");
  EXPECT_EQ(get_sign_public_key(), builtin_sign_public_key());
  EXPECT_FALSE(verify_zip_file(KavPath(archive))) << "nobody signs with the built-in default's key";
  set_sign_public_key(keys.main.publicPem);
  ErrorLogCapture log;
  EXPECT_TRUE(verify_zip_file(KavPath(archive)));
  EXPECT_TRUE(log.hasText(archive + " sign match"));
}

// The settings may hold the key's base64 body on one line: it checks what
// the PEM text checks; PEM text and the empty text pass unchanged.
TEST_F(ZipSignTest, TheKeyFromSettingsOnOneLine)
{
  ASSERT_EQ(sign_zip_file(archive.c_str(), keys.main.privatePath.c_str()), 692);
  std::string body;
  for (size_t at = 0; at < keys.main.publicPem.size();)
  {
    const size_t end = keys.main.publicPem.find('\n', at);
    // When the last line has no newline, end is npos and substr stops at the end of the text.
    const std::string line = keys.main.publicPem.substr(at, end - at);
    if (line.rfind("-----", 0) != 0)
      body += line;
    at = end == std::string::npos ? keys.main.publicPem.size() : end + 1;
  }
  // PEM lines hold 64 characters, so a longer body proves that lines were really joined.
  ASSERT_GT(body.size(), 64u) << "a body of several PEM lines";
  EXPECT_EQ(sign_key_from_setting(keys.main.publicPem), keys.main.publicPem);
  EXPECT_EQ(sign_key_from_setting(""), "");
  {
    SignKeyScope from_settings(sign_key_from_setting(body));
    EXPECT_TRUE(verify_zip_file(KavPath(archive)));
  }
  // Eight characters are two whole base64 groups, so the text still decodes but the key structure
  // inside is cut short.
  SignKeyScope broken(sign_key_from_setting(body.substr(0, body.size() - 8)));
  EXPECT_FALSE(verify_zip_file(KavPath(archive)));
}

TEST(SignKey, BuiltInDefaultIsAnRsa4096PublicKey)
{
  std::string pem = builtin_sign_public_key();
  EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  // The BIO reads pem's memory in place, so pem must outlive it. The parsed key doesn't depend on
  // the BIO, which is freed before the assertion so that a failure there can't leak it.
  BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 4096);
  EVP_PKEY_free(key);
}

TEST_F(ZipSignTest, SigningFailuresReturnZero)
{
  const std::string before = read_file(archive);
  // One capture spans the failures below, so the counts add up: the missing archive and the
  // missing key file give the two open errors, and the text that is no key gives the OpenSSL one.
  ErrorLogCapture log;
  EXPECT_EQ(sign_zip_file(dir.file("none.zip").c_str(), keys.main.privatePath.c_str()), 0);
  EXPECT_EQ(sign_zip_file(archive.c_str(), dir.file("none.pem").c_str()), 0);
  std::string not_key = dir.write("bad.pem", "not a key");
  EXPECT_EQ(sign_zip_file(archive.c_str(), not_key.c_str()), 0);
  EXPECT_EQ(log.countFormat("Couldn't open file %s, error %d"), 2);
  EXPECT_EQ(log.countFormat("Couldn't verify %s, OpenSSL error %u %s"), 1);
  EXPECT_EQ(read_file(archive), before) << "a failed signing leaves the archive as it was";
  std::string small = dir.write("small.zip", "PK");
  EXPECT_EQ(sign_zip_file(small.c_str(), keys.main.privatePath.c_str()), 0);
  EXPECT_EQ(log.countFormat("Couldn't find comment chunk in %s"), 1);
}

TEST(ZipFindComment, WindowOffsetsAndCommentBytes)
{
  std::string window = std::string(10, 'x') + std::string("PK\x05\x06", 4) + std::string(18, '\0') + "tail";
  int64_t f = 0;
  std::vector<uint8_t> comment;
  ASSERT_TRUE(zip_find_comment(reinterpret_cast<const uint8_t *>(window.data()), window.size(), 1000, f, &comment));
  // The window's own file offset, 10 bytes of filler, then 20 bytes into the record.
  EXPECT_EQ(f, 1000 + 10 + 20);
  EXPECT_EQ(std::string(comment.begin(), comment.end()), "tail");
  // The record nearest the end wins.
  std::string two = window + std::string("PK\x05\x06", 4) + std::string(18, '\0');
  // The comment still holds "tail" from the first search, so finding it empty shows that old
  // contents are replaced.
  ASSERT_TRUE(zip_find_comment(reinterpret_cast<const uint8_t *>(two.data()), two.size(), 0, f, &comment));
  EXPECT_EQ(f, int64_t(window.size()) + 20);
  EXPECT_TRUE(comment.empty());
  // Under 23 bytes: no search, no line.
  ErrorLogCapture log;
  // The size is refused before the scan, and only a scan that finds nothing logs a line.
  EXPECT_FALSE(zip_find_comment(reinterpret_cast<const uint8_t *>(two.data()), 22, 0, f, nullptr));
  EXPECT_TRUE(log.messages().empty());
}
} // namespace
