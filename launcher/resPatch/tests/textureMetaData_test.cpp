/*
 * Checks how texture settings travel between a TextureMetaData record and its text form, a base
 * name followed by '?' and letter-coded fields, and between the record and a DataBlock. Two tables
 * drive decoding and encoding: a case function changes a default record and whole records are
 * compared, so a field changed by mistake fails as well as one left out. The other tests cover the
 * scan for a base texture, result buffers, device codes and text widening. Where messages are
 * checked, the log capture is created before the call that should log.
 */
#include <launcher/textureMetaData.h>

#include <ioSys/tarsDataBlock.h>
#include <osApiWrappers/tarsProcess.h>
#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace
{
using Meta = TextureMetaData;

struct DecodeCase
{
  const char *name;
  const char *base;                          // null: decoding fails
  std::function<void(Meta &)> expect;        // the fields the suffix sets
  const char *error = nullptr;               // the logged error text
};

// A missing axis letter repeats the last one, so Awm gives wrap, mirror, mirror. A mip level is
// raised to the one before it: Q0-4-1 becomes 0, 4, 4. Error positions count from the '?' as 0,
// and a number out of range is reported past its digits, which for ?Na17 is 5. S takes the rest of
// the text, so the Q9 in SotherNameQ9 belongs to the name.
const DecodeCase DECODE_CASES[] = {
  {"plain", "plain", [](Meta &) {}},
  {"t?Awm", "t", [](Meta &m) { m.addrU = Meta::ADDR_WRAP, m.addrV = Meta::ADDR_MIRROR, m.addrW = Meta::ADDR_MIRROR; }},
  {"t?Ac", "t", [](Meta &m) { m.addrU = m.addrV = m.addrW = Meta::ADDR_CLAMP; }},
  {"t?Abmo", "t", [](Meta &m) { m.addrU = Meta::ADDR_BORDER, m.addrV = Meta::ADDR_MIRROR, m.addrW = Meta::ADDR_MIRRORONCE; }},
  {"t?Q3", "t", [](Meta &m) { m.hqMip = 3, m.mqMip = 3, m.lqMip = 3; }},
  {"t?Q0-4-1", "t", [](Meta &m) { m.hqMip = 0, m.mqMip = 4, m.lqMip = 4; }},
  {"t?Q18", "t", [](Meta &m) { m.hqMip = 2, m.mqMip = 2, m.lqMip = 2; }}, // kept to 4 bits
  {"t?Nd0", nullptr, nullptr, "invalid file string <?Nd0> at 4"},
  {"t?Nx4", nullptr, nullptr, "invalid file string <?Nx4> at 2"},
  {"t?Na16", "t", [](Meta &m) { m.aniFunc = Meta::AFUNC_ABS, m.anisotropy = 16; }},
  {"t?Na17", nullptr, nullptr, "invalid file string <?Na17> at 5"},
  {"t?Fl", nullptr, nullptr, "invalid file string <?Fl> at 2"},
  {"t?Ml", "t", [](Meta &m) { m.mipFilterMode = Meta::FILT_LINEAR; }},
  {"t?Ms", nullptr, nullptr, "invalid file string <?Ms> at 2"},
  {"t?FbMp", "t", [](Meta &m) { m.texFilterMode = Meta::FILT_BEST, m.mipFilterMode = Meta::FILT_POINT; }},
  {"t?B00ff00ff", "t", [](Meta &m) { m.borderColor = 0x00ff00ffu; }},
  {"t?B00ff00", nullptr, nullptr, "invalid file string <?B00ff00> at 2"},
  {"t?L-250Awm", "t", [](Meta &m) { m.lodBias = -250, m.addrV = m.addrW = Meta::ADDR_MIRROR; }},
  {"t?T0Z0P1X1DR", "t",
    [](Meta &m) { m.flags = Meta::FLG_NONPOW2 | Meta::FLG_OVERRIDE | Meta::FLG_D | Meta::FLG_IES_ROTATION; }},
  {"t?T2", nullptr, nullptr, "invalid file string <?T2> at 2"},
  {"t?U07V0800", "t", [](Meta &m) { m.stubTexIdx = 7, m.iesScale = 0x800; }},
  {"t?Q1SAwm?x", nullptr, nullptr, "invalid file string <?x> at 2"}, // the last '?' starts the suffix
  {"t?Q1SotherNameQ9", "t", [](Meta &m) { m.hqMip = 1, m.mqMip = 1, m.lqMip = 2, m.setBaseTex("otherNameQ9"); }},
  {"t?<", "t", [](Meta &m) { m.lessFlag = 1; }},
  {"t?>awm", "t", [](Meta &m) { m.greaterFlag = 1, m.addrV = m.addrW = Meta::ADDR_MIRROR; }}, // letters in any case
  {"t?K", nullptr, nullptr, "invalid file string <?K> at 1"},
  {"dir/a?b?Q1", "dir/a?b", [](Meta &m) { m.hqMip = 1, m.mqMip = 1; }},
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase>
{};

TEST_P(DecodeTable, fillsTheRecordOrReportsTheOffendingCharacter)
{
  const DecodeCase &c = GetParam();
  ErrorLogCapture log;
  Meta m;
  m.hqMip = 9; // decoding starts from the default record
  MemString buf;
  const char *base = m.decodeFromName(c.name, &buf);
  if (!c.base)
  {
    EXPECT_EQ(base, nullptr);
    EXPECT_TRUE(log.has(LOGLEVEL_ERR, c.error)) << c.name;
    EXPECT_TRUE(log.has(LOGLEVEL_ERR, std::string("error while decoding string ") + c.name));
    return;
  }
  ASSERT_NE(base, nullptr) << c.name;
  EXPECT_STREQ(base, c.base);
  // Fields the suffix does not mention must equal their defaults, so the 9 put into hqMip above
  // has to be gone.
  Meta expected;
  c.expect(expected);
  EXPECT_TRUE(m == expected) << c.name;
  EXPECT_EQ(log.count(LOGLEVEL_ERR, ""), 0);
}

INSTANTIATE_TEST_SUITE_P(Suffixes, DecodeTable, ::testing::ValuesIn(DECODE_CASES));

TEST(TextureMetaData, nameWithoutSuffixComesBackUnchangedAndDefaultEncodesToTheBaseName)
{
  Meta m;
  const char *name = "textures/rock";
  // Both sides are char pointers, so this compares addresses: without a suffix the caller's own
  // pointer comes back, and it lives no longer than the input.
  EXPECT_EQ(m.decodeFromName(name), name);
  EXPECT_TRUE(m == Meta::defaults());
  EXPECT_STREQ(m.encode("rock"), "rock");
  EXPECT_EQ(Meta::stripSuffix(name), name);
  EXPECT_STREQ(Meta::stripSuffix("rock?Awm"), "rock");
}

struct EncodeCase
{
  std::function<void(Meta &)> set;
  const char *encoded;
};

TEST(TextureMetaData, encodesFieldsInTheirOrderAndDecodesBackToTheSameRecord)
{
  // Mip levels are read by position, so lqMip = 5 needs the defaults before it, Q0-1-5, while
  // hqMip = 1 needs just Q1. Q3-3-3 is not shortened, though Q3 would decode to the same record. A
  // repeated last axis letter is dropped: border, clamp, clamp becomes Abc. S comes last because
  // decoding takes all text after it as the base texture.
  const EncodeCase cases[] = {
    {[](Meta &m) { m.addrV = m.addrW = Meta::ADDR_MIRROR; }, "t?Awm"},
    {[](Meta &m) { m.hqMip = m.mqMip = m.lqMip = 3; }, "t?Q3-3-3"},
    {[](Meta &m) { m.hqMip = 1; }, "t?Q1"},
    {[](Meta &m) { m.lqMip = 5; }, "t?Q0-1-5"},
    {[](Meta &m) { m.addrU = Meta::ADDR_BORDER, m.addrV = Meta::ADDR_CLAMP, m.addrW = Meta::ADDR_CLAMP, m.borderColor = 0xff102030u; },
      "t?Bff102030Abc"},
    {[](Meta &m) {
       m.texFilterMode = Meta::FILT_SMOOTH, m.mipFilterMode = Meta::FILT_NONE, m.lodBias = 1500, m.aniFunc = Meta::AFUNC_DIV;
       m.anisotropy = 2, m.stubTexIdx = 3;
     },
      "t?FsMnL1500Nd2U03"},
    {[](Meta &m) { m.flags = Meta::FLG_NONPOW2 | Meta::FLG_D | Meta::FLG_OVERRIDE | Meta::FLG_IES_ROTATION; }, "t?T0Z0P1DX1R"},
    {[](Meta &m) { m.iesScale = 0x1234, m.setBaseTex("base_tex"); }, "t?V1234Sbase_tex"},
  };
  for (const EncodeCase &c : cases)
  {
    Meta m;
    c.set(m);
    MemString buf;
    ASSERT_STREQ(m.encode("t", &buf), c.encoded);
    Meta back;
    ASSERT_NE(back.decodeFromName(c.encoded), nullptr) << c.encoded;
    EXPECT_TRUE(back == m) << c.encoded;
  }
}

// Encoding is narrower than decoding. No axis uses border addressing here, so the colour is
// dropped, and the compare flags are not written either; decoding the result would not restore
// this record.
TEST(TextureMetaData, encoderDropsBorderColourWithoutBorderAndTheCompareFlags)
{
  Meta m;
  ASSERT_NE(m.decodeFromName("t?B11223344<>Awm"), nullptr);
  EXPECT_EQ(m.borderColor, 0x11223344u);
  EXPECT_EQ(m.lessFlag, 1);
  EXPECT_EQ(m.greaterFlag, 1);
  EXPECT_STREQ(m.encode("t"), "t?Awm");

  Meta invalid;
  invalid.aniFunc = 7;
  EXPECT_EQ(invalid.encode("t"), nullptr);
}

TEST(TextureMetaData, baseTextureScanStopsAtSAndRefusesCompareFlags)
{
  const char *full = "a/t?Q2Swall_base";
  EXPECT_STREQ(TextureMetaData::getBaseTexName(full), "wall_base");
  // The result points into the given name, not into a copy: the S is at index 6, so the base
  // texture starts at 7.
  EXPECT_EQ(TextureMetaData::getBaseTexName(full), full + 7);
  EXPECT_EQ(TextureMetaData::getBaseTexName("t?Q2"), nullptr);
  EXPECT_EQ(TextureMetaData::getBaseTexName("t"), nullptr);

  ErrorLogCapture log;
  Meta m;
  EXPECT_NE(m.decodeFromName("t?<"), nullptr);
  EXPECT_EQ(m.lessFlag, 1);
  // Decoding accepts '<', but this scan refuses it. Its error quotes the whole name and counts
  // from its start: t is 0, '?' is 1, '<' is 2.
  EXPECT_EQ(TextureMetaData::getBaseTexName("t?<"), nullptr);
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "invalid file string <t?<> at 2"));
}

// Called without a buffer, encode and stripSuffix each return static storage of their own. A
// result survives a call of the other operation, but the next call of the same one replaces it, so
// first is not read after b.encode.
TEST(TextureMetaData, staticBuffersHoldTheLastResultOfEachOperation)
{
  Meta a, b;
  a.hqMip = 1;
  b.hqMip = 2;
  const char *first = a.encode("x");
  EXPECT_STREQ(first, "x?Q1");
  const char *stripped = Meta::stripSuffix("y?Q1");
  EXPECT_STREQ(first, "x?Q1"); // another operation's buffer
  EXPECT_STREQ(stripped, "y");
  EXPECT_STREQ(b.encode("x"), "x?Q2");
  EXPECT_STREQ(Meta::stripSuffix("?Q1"), ""); // empty, never null
}

TEST(TextureMetaData, readsBlockKeysWithTheSubBlockWinning)
{
  ErrorLogCapture log;
  Meta m;
  DataBlock only_aniso;
  // A number without aniFunc is taken as an absolute value, not combined with the default
  // function.
  only_aniso.setInt("anisotropy", 8);
  m.read(only_aniso, nullptr);
  EXPECT_EQ(m.aniFunc, Meta::AFUNC_ABS);
  EXPECT_EQ(m.anisotropy, 8);

  DataBlock blk;
  // The addr key sets all three axes, then addrW and the sub-block's addrV replace their own.
  // Words match in any case, as Border shows.
  const std::string text = R"(
    addr:t="clamp"; addrW:t="Border"; hqMip:i=2; aniFunc:t="div"; anisotropy:i=4;
    texFilterMode:t="linear"; mipFilterMode:t="linear"; lodBias:r=0.25; iesScale:r=1.5;
    optimize:b=no; baseTex:t="from_main"; nonPow2:b=yes
    pc { addrV:t="mirror"; mqMip:i=1; baseTex:t="from_sub"; stubTexIdx:i=21; aniFunc:t="bogus" }
  )";
  ASSERT_TRUE(blk.loadText(text.c_str(), int(text.size())));
  m.read(blk, "pc");
  EXPECT_EQ(m.addrU, Meta::ADDR_CLAMP);
  EXPECT_EQ(m.addrV, Meta::ADDR_MIRROR);
  EXPECT_EQ(m.addrW, Meta::ADDR_BORDER);
  EXPECT_EQ(m.hqMip, 2);
  EXPECT_EQ(m.mqMip, 2); // raised to hqMip
  EXPECT_EQ(m.lqMip, 2);
  EXPECT_EQ(m.aniFunc, Meta::AFUNC_MIN); // the sub-block's unknown word
  EXPECT_EQ(m.anisotropy, 4);
  EXPECT_EQ(m.texFilterMode, Meta::FILT_DEF); // "linear" is for mips only
  EXPECT_EQ(m.mipFilterMode, Meta::FILT_LINEAR);
  // The block holds a fraction and the record thousandths: 0.25 * 1000 = 250.
  EXPECT_EQ(m.lodBias, 250);
  EXPECT_EQ(m.iesScale, 1024);
  EXPECT_FALSE(m.hasFlag(Meta::FLG_OPTIMIZE));
  EXPECT_TRUE(m.hasFlag(Meta::FLG_NONPOW2));
  EXPECT_STREQ(m.baseTex, "from_sub");
  EXPECT_EQ(m.stubTexIdx, 5);
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "invalid anisotropic function <bogus>"));
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "invalid filtering mode <linear> for tex"));
}

TEST(TextureMetaData, writesOnlyNonDefaultValuesAndReadsThemBack)
{
  Meta m;
  m.addrU = m.addrV = Meta::ADDR_MIRROR;
  m.addrW = Meta::ADDR_CLAMP;
  m.lqMip = 4;
  m.anisotropy = 4;
  m.mipFilterMode = Meta::FILT_POINT;
  m.lodBias = -500;
  m.setFlag(Meta::FLG_PACK, false);
  m.setFlag(Meta::FLG_IES_ROTATION, true);
  m.iesScale = 2048;
  m.setBaseTex("b");
  DataBlock blk;
  blk.setStr("stale", "x");
  blk.addNewBlock("old");
  m.write(blk);
  EXPECT_FALSE(blk.paramExists("stale"));
  EXPECT_EQ(blk.blockCount(), 0u);
  EXPECT_STREQ(blk.getStr("addr", ""), "mirror");
  EXPECT_STREQ(blk.getStr("addrW", ""), "clamp");
  EXPECT_FALSE(blk.paramExists("hqMip"));
  // This is the default function, yet it has to be written beside anisotropy, because read would
  // turn a lone number into AFUNC_ABS.
  EXPECT_STREQ(blk.getStr("aniFunc", ""), "mul");
  EXPECT_FALSE(blk.paramExists("optimize"));
  EXPECT_FALSE(blk.getBool("pack", true));
  Meta back;
  back.read(blk, nullptr);
  EXPECT_TRUE(back == m);

  Meta invalid;
  // Linear is valid for mips but not here. The record has to be checked before the block is
  // cleared, or the earlier contents would be lost.
  invalid.texFilterMode = Meta::FILT_LINEAR;
  ErrorLogCapture log;
  invalid.write(blk);
  EXPECT_TRUE(log.has(LOGLEVEL_DEBUG, "cannot write invalid TextureMetaData to datablock"));
  EXPECT_STREQ(blk.getStr("addr", ""), "mirror"); // untouched
}

TEST(TextureMetaData, deviceCodes)
{
  const int addr[] = {1, 2, 3, 4, 5};
  for (int a = 0; a < 5; a++)
    EXPECT_EQ(Meta::deviceAddrMode(a), addr[a]);
  // A -1 marks a value whose mip code is not checked. The tex table is one entry shorter than mip,
  // so index 5 must not reach it.
  const int tex[] = {2, 2, 3, 5, 1}, mip[] = {3, -1, -1, 1, 2, 3};
  for (int f = 0; f < 6; f++)
  {
    Meta m;
    m.texFilterMode = f;
    m.mipFilterMode = f;
    if (f < 5)
    {
      EXPECT_EQ(m.deviceTexFilter(), tex[f]);
    }
    if (mip[f] > 0)
    {
      EXPECT_EQ(m.deviceMipFilter(), mip[f]);
    }
  }
}

TEST(TextureMetaData, wideTextOnlyOnTheMainThread)
{
  init_main_thread_id(); // this test's thread stands for the program's main thread
  EXPECT_STREQ(utf8_to_wide_main("\xC3\xA9t\xC3\xA9"), L"\u00e9t\u00e9");
  const wchar_t *other = nullptr;
  // The join comes before other is read, so the threads do not race, and the text must outlive the
  // thread that asked for it. Each of the three letters comes back as '?'.
  std::thread([&] { other = utf8_to_wide_main("abc"); }).join();
  EXPECT_STREQ(other, L"???");
}
} // namespace
