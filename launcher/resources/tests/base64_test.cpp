/*
 * Checks the base64 helpers for size, validity, encoding and decoding against fixed tables and
 * round trips. The tests share no state and can run in any order. The round trip follows the order
 * a caller needs: size the buffer, encode, ask for the decoded size, decode into exactly that
 * much. A result of 0 stands for refused input as well as for empty input, so the cases keep the
 * two apart.
 */
#include <launcher/base64.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
struct SizeCase
{
  const char *text;
  size_t decoded;
};

TEST(Base64, DecodedSizeFollowsLengthAndPadding)
{
  const SizeCase cases[] = {
    {"QUJDREU=", 5}, // 8 characters, one '='
    {"QUJDRA==", 4}, // two '='
    {"QUJDREVG", 6},
    {"QUJDRE", 0},   // 6 characters: not whole groups
    {"", 0},
    {"QQ==", 1},
    {"QUI=", 2},
  };
  for (const SizeCase &c : cases)
    EXPECT_EQ(base64_decoded_size(c.text, strlen(c.text)), c.decoded) << c.text;
}

struct ValidCase
{
  // A std::string and not a char pointer, because one case holds a NUL in the middle and strlen
  // would cut it short.
  std::string text;
  bool valid;
};

TEST(Base64, ValidityOfCharactersAndPadding)
{
  // The cases with \x80 and \xff cover bytes that are negative where char is signed.
  const ValidCase cases[] = {
    {"QUJDREVG", true},
    {"QUJDREU=", true},
    {"QUJDRA==", true},
    {"ab+/", true},
    {"QUJDRE", false},     // not whole groups
    {"", false},
    {"QUJ=REVG", false},   // '=' before the last two
    {"QUJDRE=A", false},   // '=' in the second-to-last place not followed by '='
    {"QUJD RE=", false},   // blank
    {"QUJD\nREU", false},  // line break
    {"QUJD-_==", false},   // URL-safe letters are not this alphabet
    {std::string("QUJ\x80", 4), false},
    {std::string("QUJ\xff", 4), false},
    {std::string("QU\0D", 4), false},
  };
  for (const ValidCase &c : cases)
    EXPECT_EQ(base64_is_valid(c.text.data(), c.text.size()), c.valid) << c.text;
}

TEST(Base64, EncodeDecodeRoundTripsEveryTailLength)
{
  // The RFC 4648 test vectors, and every length up to two groups.
  const std::pair<std::string, std::string> vectors[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
  };
  for (const auto &[plain, text] : vectors)
  {
    char out[16];
    // The fill shows that the NUL checked below was written by the encoder and was not there
    // before.
    memset(out, 'x', sizeof(out));
    ASSERT_EQ(base64_encode(plain.data(), plain.size(), out, sizeof(out)), text.size());
    EXPECT_EQ(std::string(out, text.size()), text);
    EXPECT_EQ(out[text.size()], 0) << "a NUL follows when there is room";
    if (text.empty())
      continue;
    std::string back(base64_decoded_size(text.data(), text.size()), '?');
    EXPECT_EQ(base64_decode(text.data(), text.size(), back.data(), back.size()), plain.size());
    EXPECT_EQ(back, plain);
  }
  // All 256 byte values make 85 groups of three and one byte over, so the text has 344 characters
  // and ends in "==".
  std::string all;
  for (int i = 0; i < 256; i++)
    all.push_back(char(i));
  std::string text(base64_encoded_size(all.size()), 0);
  ASSERT_EQ(base64_encode(all.data(), all.size(), text.data(), text.size()), text.size());
  ASSERT_TRUE(base64_is_valid(text.data(), text.size()));
  std::string back(base64_decoded_size(text.data(), text.size()), 0);
  EXPECT_EQ(base64_decode(text.data(), text.size(), back.data(), back.size()), all.size());
  EXPECT_EQ(back, all);
}

TEST(Base64, BuffersTooSmallWriteNothing)
{
  char out[8] = "unused";
  EXPECT_EQ(base64_encoded_size(4), 8u);
  // Four bytes need 8 characters and only 7 are offered: the result is 0 and the old contents must
  // survive.
  EXPECT_EQ(base64_encode("abcd", 4, out, 7), 0u);
  EXPECT_STREQ(out, "unused");
  // Exactly the encoded size: no room for the NUL, none written.
  char exact[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(base64_encode("abc", 3, exact, 4), 4u);
  EXPECT_EQ(std::string(exact, 4), "YWJj");
  uint8_t bytes[3];
  // "YWJj" decodes to 3 bytes, one more than the 2 offered. The next case has room enough but is
  // refused because 3 characters are not a whole group.
  EXPECT_EQ(base64_decode("YWJj", 4, bytes, 2), 0u);
  EXPECT_EQ(base64_decode("YWJ", 3, bytes, 3), 0u);
}
} // namespace
