/*
 * Checks how a bencoded .kavp manifest is verified against an RSA public key, and which damaged
 * manifests are refused with which log line. The Manifest helper signs its bytes without the
 * signature entry and then puts that entry in between, so verification has to find the entry, cut
 * it out and check what remains. The tests feed altered manifests through that path, look at the
 * entry search alone, and finally pair the demo tools' signer with the same check.
 */
#include "resourceTestSupport.h"

#include <launcher/signatures.h>

#include <testing/logCapture.h>

namespace
{
// Writes a bencoded string as decimal length, colon, bytes: "path" becomes "4:path". The length is
// counted here, so replaced text stays well formed.
std::string bstr(const std::string &s) { return std::to_string(s.size()) + ":" + s; }

// A manifest whose signed bytes are `before` + `after`; the signature entry
// sits between them, as the last key of the top-level dictionary.
struct Manifest
{
  // The top-level dictionary is left open after the name entry, so that a test can append further
  // keys; the single "e" in `after` closes it.
  std::string before = "d" + bstr("files") + "l" + "d" + bstr("path") + bstr("a.txt") + bstr("size") + "i10e" + "e" +
                       "d" + bstr("path") + bstr("b.bin") + bstr("size") + "i-3e" + "e" + "e" + bstr("name") +
                       bstr("game");
  std::string after = "e";
  std::string signedWith(const std::string &key_path) const
  {
    // The signature covers before + after only, because that is what is left once the verifier has
    // removed the entry.
    return before + bstr("sign") + bstr(sign_sha256_of(key_path, before + after)) + after;
  }
};

class KavpSignTest : public ::testing::Test
{
protected:
  bool check(const std::string &bytes, const std::string &pem)
  {
    // Verification edits the vector it is given, so each check works on a fresh copy and the
    // caller's string can be used again.
    std::vector<uint8_t> b = to_bytes(bytes);
    return verify_kavp_signature(b, pem);
  }
  const TestKeys &keys = test_keys();
  Manifest m;
};

TEST_F(KavpSignTest, SignedManifestVerifies)
{
  std::string signed_manifest = m.signedWith(keys.main.privatePath);
  ErrorLogCapture log;
  std::vector<uint8_t> bytes = to_bytes(signed_manifest);
  EXPECT_TRUE(verify_kavp_signature(bytes, keys.main.publicPem));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), m.before + m.after) << "the signature entry is cut out";
  EXPECT_EQ(log.countFormat("Sign match"), 1);
  EXPECT_FALSE(check(signed_manifest, keys.other.publicPem));
  EXPECT_EQ(log.countFormat("Couldn't verify sign, error %u %s"), 1);

  TempDir dir;
  std::string p = dir.write("game.kavp", signed_manifest);
  EXPECT_TRUE(verify_kavp_file(KavPath(p), keys.main.publicPem));
  EXPECT_FALSE(verify_kavp_file(KavPath(dir.file("none.kavp")), keys.main.publicPem));
}

TEST_F(KavpSignTest, SignTextsOutsideTheTopLevelKeyStaySigned)
{
  const std::string signed_manifest = m.signedWith(keys.main.privatePath);
  struct Case
  {
    const char *what;
    std::string bytes;
  };
  std::string in_list = signed_manifest;
  // "5:filesl" is 8 characters long, so the insertion lands right behind the list's opening "l"
  // and adds two string items.
  in_list.insert(in_list.find("5:filesl") + 8, "4:sign3:abc");
  std::string in_string = signed_manifest;
  // The new string holds 12 bytes and bstr writes "12:" before it. The manifest still parses, so a
  // refusal can only come from the changed signed bytes.
  in_string.replace(in_string.find(bstr("game")), bstr("game").size(), bstr("x4:sign3:abc"));
  std::string in_inner_dict = signed_manifest;
  // Skipping the 4 characters of "i10e" puts the new key after the size value, still inside the
  // first file's dictionary.
  in_inner_dict.insert(in_inner_dict.find("i10e") + 4, "4:sign3:abc");
  const Case cases[] = {
    {"an item of a list", in_list},
    {"inside a string", in_string},
    {"a key of an inner dictionary", in_inner_dict},
  };
  for (const Case &c : cases)
  {
    ErrorLogCapture log;
    EXPECT_FALSE(check(c.bytes, keys.main.publicPem)) << c.what;
    // The mismatch line shows that the real top-level entry was found and the inserted text was
    // hashed with the rest, instead of the manifest being rejected as broken.
    EXPECT_EQ(log.countFormat("Couldn't verify sign, error %u %s"), 1) << c.what;
  }
  EXPECT_TRUE(check(signed_manifest, keys.main.publicPem));
}

TEST_F(KavpSignTest, MissingAndBrokenSignatures)
{
  const char *NO_SIGN = "No sign found in .kavp file";
  const char *BROKEN = "Broken .kavp file, sign can't be checked";
  // The 100 lists are all closed again and a top-level sign key follows, so nothing but the
  // nesting depth gives a reason for refusal.
  std::string deep = "d" + bstr("x") + std::string(100, 'l') + std::string(100, 'e') + bstr("sign") + bstr("abc") + "e";
  struct Case
  {
    const char *what;
    std::string bytes;
    const char *line;
  };
  // NO_SIGN is expected only where the manifest parses to its end without a top-level sign key. A
  // key that is present but empty, repeated or not a string counts as broken.
  const Case cases[] = {
    {"no sign key", m.before + m.after, NO_SIGN},
    {"sign only inside a value", "d" + bstr("note") + bstr("4:sign3:abc") + "e", NO_SIGN},
    {"empty signature", m.before + "4:sign0:" + m.after, BROKEN},
    {"length past the end", m.before + "4:sign999:abc" + m.after, BROKEN},
    {"digits to the end", m.before + "4:sign12345", BROKEN},
    {"signature not a string", m.before + "4:signi5e" + m.after, BROKEN},
    {"two sign keys", m.before + "4:sign3:abc4:sign3:abc" + m.after, BROKEN},
    {"length with a leading zero", m.before + "04:sign3:abc" + m.after, BROKEN},
    {"not a dictionary", "l" + bstr("sign") + bstr("abc") + "e", BROKEN},
    {"unterminated dictionary", m.before + "4:sign3:abc", BROKEN},
    {"nested too deep", deep, BROKEN},
  };
  for (const Case &c : cases)
  {
    ErrorLogCapture log;
    EXPECT_FALSE(check(c.bytes, keys.main.publicPem)) << c.what;
    EXPECT_EQ(log.countFormat(c.line), 1) << c.what;
  }
  ErrorLogCapture log;
  EXPECT_FALSE(check("d4:sig", keys.main.publicPem));
  EXPECT_TRUE(log.messages().empty()) << "under 7 bytes: no line";
}

TEST(KavpSignWalk, FindsExactlyTheTopLevelEntry)
{
  // The first "4:sign", at offset 4, is the value of key "a"; a plain text search would stop
  // there. The real key starts at 10, its value bytes at 18, and the entry ends at 21, before key
  // "b".
  std::string bytes = "d1:a4:sign4:sign3:xyz1:bi1ee";
  size_t start = 0, end = 0, sig = 0;
  ASSERT_EQ(find_kavp_signature(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), start, end, sig), 1);
  EXPECT_EQ(bytes.substr(start, end - start), "4:sign3:xyz");
  EXPECT_EQ(bytes.substr(sig, end - sig), "xyz");
}
} // namespace

// The manifest signer of the demo tools: its signature, put in as the
// "sign" entry, is what the check accepts; only the matching key does.
TEST_F(KavpSignTest, OurSignerMakesWhatTheCheckAccepts)
{
  std::vector<uint8_t> signature;
  ASSERT_TRUE(sign_kavp_bytes(to_bytes(m.before + m.after), keys.main.privatePath.c_str(), signature));
  const std::string manifest = m.before + bstr("sign") + bstr(std::string(signature.begin(), signature.end())) + m.after;
  EXPECT_TRUE(check(manifest, keys.main.publicPem));
  EXPECT_FALSE(check(manifest, keys.other.publicPem));

  TempDir dir;
  ErrorLogCapture log;
  EXPECT_FALSE(sign_kavp_bytes(to_bytes(m.before), dir.file("none.pem").c_str(), signature));
  // The vector still held the signature from the successful call above, so this proves that a
  // failed call empties it.
  EXPECT_TRUE(signature.empty());
  // This file opens but does not parse as a key, so it adds the OpenSSL line while the open error
  // stays at one.
  EXPECT_FALSE(sign_kavp_bytes(to_bytes(m.before), dir.write("bad.pem", "not a key").c_str(), signature));
  EXPECT_EQ(log.countFormat("Couldn't open file %s, error %d"), 1);
  EXPECT_EQ(log.countFormat("Couldn't verify %s, OpenSSL error %u %s"), 1);
}
