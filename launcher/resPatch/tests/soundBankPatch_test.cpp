/*
 * Checks how old sound banks are rebuilt from an index, and how banks and index entries are
 * parsed. An index entry carries the parts of a new bank that are not audio. The patcher combines
 * them with audio from the old bank for samples of equal name and size, and leaves the rest zero.
 * SoundBankTest keeps old banks in one folder and new ones in another, and prepare writes both and
 * the index for a single bank. Damaged input comes from overwriting bytes of valid banks and
 * indexes or from raw_entry, and the tests check that the old bank stays as it was.
 */
#include "resPatchTestUtil.h"

#include <launcher/soundBankPatch.h>

#include <ioSys/tarsMemStreams.h>
#include <memory/tarsMemBase.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>
#include <testing/testSoundBanks.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
using namespace test_sound_banks;


// One repeated letter per sample makes it visible in a comparison which sample a range of audio
// was taken from.
std::string audio(char c, size_t n) { return std::string(n, c); }

Chunk snd(std::vector<Sample> samples, int padding = 0)
{
  Chunk c;
  c.id = "SND ";
  c.snd.samples = std::move(samples);
  c.snd.padding = padding;
  return c;
}
Chunk other(const std::string &id, const std::string &data)
{
  Chunk c;
  c.id = id;
  c.data = data;
  return c;
}

// The index entries of the given bank files, one after another.
std::string index_of(const std::vector<std::string> &bank_paths)
{
  DynamicMemGeneralSaveCB out(default_allocator);
  // The entries go into one stream without a separator, which is how an index for several banks is
  // formed. A bank that fails is reported but does not stop the loop.
  for (const std::string &p : bank_paths)
    EXPECT_TRUE(make_sound_index(p.c_str(), out)) << p;
  return std::string(reinterpret_cast<const char *>(out.data()), size_t(out.size()));
}

struct SoundBankTest : ::testing::Test
{
  // Must come before the three paths below, which are built from it when the fixture is
  // constructed.
  ScratchFolder dir;
  ResPatchSettingsScope settings;
  std::string folder = dir.str() + "/banks";
  std::string fresh = dir.str() + "/new";
  std::string indexPath = dir.str() + "/sound.sndi";
  void SetUp() override
  {
    fs::create_directories(folder);
    fs::create_directories(fresh);
  }
  // Writes the old bank into the folder and the index of the new one.
  void prepare(const std::string &name, const std::string &old_bank, const std::string &new_bank)
  {
    write_file(folder + "/" + name, old_bank);
    write_file(fresh + "/" + name, new_bank);
    // The index stores the bank's file name without its folder, and the patcher looks that name up
    // in its own folder. The new bank must therefore have the same name as the old one.
    write_file(indexPath, index_of({fresh + "/" + name}));
  }
};

// The new bank with the audio of the samples not taken from the old bank
// left zero: what the patcher must produce.
std::string expected_bank(const std::string &new_bank, const std::vector<SndLayout> &layouts,
  const std::vector<std::vector<bool>> &matched)
{
  std::string want = new_bank;
  for (size_t k = 0; k < layouts.size(); k++)
  {
    const SndLayout &l = layouts[k];
    // The chunk's end is its offset plus the 8 bytes of id and length plus the length itself,
    // stored low byte first. Three of the four length bytes are read, which is enough for chunks
    // below 16 MiB.
    uint32_t chunk_end = l.chunkOffset + 8 +
                         (uint32_t(uint8_t(new_bank[l.chunkOffset + 4])) | uint32_t(uint8_t(new_bank[l.chunkOffset + 5])) << 8 |
                           uint32_t(uint8_t(new_bank[l.chunkOffset + 6])) << 16);
    for (size_t j = 0; j < l.sampleOffsets.size(); j++)
    {
      if (matched[k][j])
        continue;
      uint32_t from = l.audioStart + l.sampleOffsets[j];
      // A sample's range runs to the start of the next one, so filler between samples is zeroed
      // with it. The last sample has no successor and runs to the end of the chunk.
      uint32_t to = j + 1 < l.sampleOffsets.size() ? l.audioStart + l.sampleOffsets[j + 1] : chunk_end;
      std::fill(want.begin() + from, want.begin() + to, '\0');
    }
  }
  return want;
}

TEST_F(SoundBankTest, RebuildTakesAudioOfSamplesWithSameNameAndSize)
{
  struct Case
  {
    const char *what;
    std::vector<Chunk> oldChunks, newChunks;
    // The outer index counts SND chunks and skips other kinds, the inner one follows the order of
    // samples in the new bank. Both must agree with layouts, since expected_bank walks the two
    // together.
    std::vector<std::vector<bool>> matched; // per SND chunk, per new sample
    std::vector<std::string> messages;
  };
  const Sample a{"a", audio('a', 64)}, b{"b", audio('b', 40)}, c{"c", audio('c', 100)};
  // In the second row the old "a" samples have 64 and 32 bytes, the new ones 64, 64 and 32. The
  // first pair matches, the second differs in size but still uses up the old sample, and the third
  // finds none left, so 2 of 4 are reused. In the last row SND chunks are paired by position,
  // while samples inside a chunk are found by name, so "c" and "b" match in swapped order.
  const Case cases[] = {
    {"same samples, new headers around them",
      {other("LIST", "old list"), snd({a, b, c}, 3)},
      {other("LIST", "a longer new list"), snd({a, Sample{"b", audio('b', 40), 2}, c}, 17)},
      {{true, true, true}},
      {"  FSB5 audio: 3/3 matched (100.0% reused)"}},
    {"two old samples of one name used in order, a size mismatch uses one up",
      {snd({Sample{"a", audio('1', 64)}, Sample{"a", audio('2', 32)}, b})},
      {snd({Sample{"a", audio('1', 64)}, Sample{"a", audio('2', 64)}, Sample{"a", audio('3', 32)}, b})},
      {{true, false, false, true}},
      {"  FSB5 audio: 2/4 matched (50.0% reused)"}},
    {"renamed sample leaves zeros",
      {snd({a, b})},
      {snd({a, Sample{"b2", audio('b', 40)}})},
      {{true, false}},
      {"  FSB5 audio: 1/2 matched (50.0% reused)"}},
    {"two SND chunks, one sample of another size",
      {other("ABCD", "xyz"), snd({a}), snd({b, c})},
      {other("ABCD", "xyz"), snd({Sample{"a", audio('A', 96)}}), snd({c, b}, 5)},
      {{false}, {true, true}},
      {"  FSB5 audio: 0/1 matched (0.0% reused)", "  FSB5 audio: 2/2 matched (100.0% reused)"}},
  };
  for (const Case &cs : cases)
  {
    SCOPED_TRACE(cs.what);
    std::vector<SndLayout> layouts;
    const std::string new_bank = bank(cs.newChunks, &layouts);
    // Each case writes the old bank again, because the one before has turned it into a new bank.
    prepare("music.bank", bank(cs.oldChunks), new_bank);
    ErrorLogCapture log;
    EXPECT_TRUE(patch_sound_banks(indexPath.c_str(), folder.c_str()));
    EXPECT_EQ(read_file(folder + "/music.bank"), expected_bank(new_bank, layouts, cs.matched));
    EXPECT_EQ(log.texts("  FSB5 audio: %d/%d matched (%.1f%% reused)"), cs.messages);
    EXPECT_TRUE(log.hasText("bank " + folder + "/music.bank updated successfully"));
    EXPECT_FALSE(fs::exists(folder + "/music.bank.tmp"));
  }
}

// With each sample matched nothing may be left zero. The odd sizes 33 and 1, the padding and the
// chunk after the audio check that no filler is lost or moved.
TEST_F(SoundBankTest, UnchangedBankIsRebuiltByteIdentical)
{
  const std::string b = bank({snd({{"x", audio('x', 33)}, {"y", audio('y', 1)}}, 2), other("TAIL", "end")});
  prepare("same.bank", b, b);
  EXPECT_TRUE(patch_sound_banks(indexPath.c_str(), folder.c_str()));
  EXPECT_EQ(read_file(folder + "/same.bank"), b);
}

TEST_F(SoundBankTest, BanksThatCannotBePatchedAreSkipped)
{
  const std::string one = bank({snd({{"a", audio('a', 64)}})});
  const std::string two = bank({snd({{"a", audio('a', 64)}}), snd({{"b", audio('b', 8)}})});
  struct Case
  {
    const char *what;
    std::string oldBank, newBank;
    std::string message;
  };
  // A bank that cannot be patched is skipped and does not fail the run: the result stays true, the
  // old file keeps its bytes and no temporary file remains.
  const Case cases[] = {
    {"chunk count differs", one, two, "SND chunk count mismatch between bank file and index file: 1 in bank, 2 in index"},
    {"old bank damaged", "RIFF....NOPE", one, "failed to parse bank file " + folder + "/b.bank"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    prepare("b.bank", c.oldBank, c.newBank);
    ErrorLogCapture log;
    EXPECT_TRUE(patch_sound_banks(indexPath.c_str(), folder.c_str()));
    EXPECT_TRUE(log.hasText(c.message));
    EXPECT_EQ(read_file(folder + "/b.bank"), c.oldBank);
    EXPECT_FALSE(fs::exists(folder + "/b.bank.tmp"));
  }
  // A bank missing from the folder is passed over.
  fs::remove(folder + "/b.bank");
  // The index of the last case is still in place and names b.bank. With the file gone there is no
  // audio to reuse, and the run must not create the bank.
  ErrorLogCapture log;
  EXPECT_TRUE(patch_sound_banks(indexPath.c_str(), folder.c_str()));
  EXPECT_TRUE(log.hasText("bank file " + folder + "/b.bank does not exist, skipping..."));
  EXPECT_FALSE(fs::exists(folder + "/b.bank"));
}

TEST(SoundBankParse, Fsb5IsFoundInTheFirstPositionsOfTheChunk)
{
  struct Case
  {
    int padding;
    bool ok;
  };
  // The search for the FSB5 data accepts a padding of 0 to 250 bytes, so 250 and 251 are the two
  // sides of the limit. Beyond it the whole bank is refused, not just the chunk.
  for (Case c : {Case{0, true}, Case{7, true}, Case{250, true}, Case{251, false}, Case{400, false}})
  {
    SCOPED_TRACE(c.padding);
    std::vector<SndLayout> layouts;
    const std::string b = bank({snd({{"s", audio('s', 10)}, {"t", audio('t', 20)}}, c.padding)}, &layouts);
    InPlaceMemLoadCB in(b.data(), int(b.size()));
    SoundBankInfo info;
    ErrorLogCapture log;
    ASSERT_EQ(parse_sound_bank(in, info), c.ok);
    if (!c.ok)
    {
      EXPECT_EQ(log.countFormat("ERR: failed to parse FSB5 data in SND chunk at offset %d in bank file %s"), 1);
      continue;
    }
    ASSERT_EQ(info.fsb.size(), 1u);
    // The expected offsets are those noted by the bank writer, so the parser is compared with the
    // real positions and not with its own arithmetic.
    EXPECT_EQ(info.fsb[0].fsb5Offset, layouts[0].fsb5Offset);
    EXPECT_EQ(info.fsb[0].audioStart, layouts[0].audioStart);
    EXPECT_EQ(info.fsb[0].sampleOffsets, layouts[0].sampleOffsets);
    EXPECT_EQ(info.fsb[0].sampleNames, (std::vector<std::string>{"s", "t"}));
  }
}

TEST(SoundBankParse, DamagedBanksAreRefused)
{
  const std::string good = bank({snd({{"s", audio('s', 10)}})});
  // Overwrites bytes in place and keeps the length, so each case differs from the valid bank in a
  // single field.
  auto with = [&](size_t at, const std::string &bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  // Start of the FSB5 data: 12 bytes of RIFF header and 8 of chunk header, with no padding in this
  // bank.
  const size_t fsb = 12 + 8;
  struct Case
  {
    const char *what;
    std::string bytes;
    std::string format;
  };
  // The strings with zero bytes need their explicit length, or they would end at the first zero.
  // Numbers are stored low byte first: 01 00 01 00 claims 65537 samples, and 00 10 00 00 is a size
  // or offset of 4096. The name offset lies behind 60 bytes of FSB5 header and 8 bytes for the one
  // sample. The last column must equal the logged format string, line break included.
  const Case cases[] = {
    {"short", "RIFF", "ERR: failed to read bank file %s\n"},
    {"no FEV", with(8, "WAVE"), "ERR: file %s is not a valid bank file (missing RIFF or FEV magic)\n"},
    {"riff size beyond the file", with(4, std::string("\xff\xff\x00\x00", 4)),
      "ERR: data size in header exceeds file size for bank file %s\n"},
    {"chunk beyond riff", with(16, std::string("\xff\xff\x00\x00", 4)), "ERR: invalid chunk data size %d at offset %d in bank file %s"},
    {"no SND chunk", with(12, "LIST"), "ERR: failed to find SND chunk in bank file %s\n"},
    {"too many samples", with(fsb + 8, std::string("\x01\x00\x01\x00", 4)),
      "ERR: invalid FSB5 header values (samples=%d, sampleHdrSz=%d, nameTblSz=%d, audioDataSz=%d) at offset %d in %s"},
    {"headers beyond the chunk", with(fsb + 12, std::string("\x00\x10\x00\x00", 4)),
      "ERR: FSB5 data (size=%d) exceeds SND chunk boundary at offset %d in %s"},
    {"name offset outside", with(fsb + 60 + 8, std::string("\x00\x10\x00\x00", 4)),
      "ERR: invalid FSB5 name offset %d for sample %d at offset %d in %s"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    InPlaceMemLoadCB in(c.bytes.data(), int(c.bytes.size()));
    SoundBankInfo info;
    ErrorLogCapture log;
    EXPECT_FALSE(parse_sound_bank(in, info));
    EXPECT_GE(log.countFormat(c.format), 1);
  }
}

// Bytes of one hand-made index entry inside its block.
std::string raw_entry(uint32_t blob_size, uint32_t compressed, uint32_t bank_size,
  const std::vector<SoundIndexChunk> &chunks, const std::string &name, const std::string &payload,
  int header_size_delta = 0, const char *label = "SNDI")
{
  std::string body = label;
  // Rounds the name up to a multiple of 4, so a name of 4 bytes gets no filler and one of 5 gets
  // three zeros.
  uint32_t padded = (uint32_t(name.size()) + 3) & ~3u;
  // The stated size covers five words including itself, 16 bytes per chunk record, the name length
  // and the padded name, but not the label. One chunk and the name "bank" give 20 + 16 + 4 + 4 =
  // 44. A delta other than 0 makes it wrong on purpose.
  put32(body, 20 + 16 * uint32_t(chunks.size()) + 4 + padded + uint32_t(header_size_delta));
  put32(body, blob_size);
  put32(body, compressed);
  put32(body, bank_size);
  put32(body, uint32_t(chunks.size()));
  for (auto &c : chunks)
  {
    put32(body, c.offset);
    put32(body, c.length);
    put32(body, c.blobOffset);
    put32(body, c.blobLength);
  }
  put32(body, uint32_t(name.size()));
  body += name;
  body.resize(body.size() + (padded - name.size()), '\0');
  body += payload;
  DynamicMemGeneralSaveCB out(default_allocator);
  // The block adds a 4-byte length in front, so positions in the finished entry are 4 higher than
  // in body.
  out.beginBlock();
  out.write(body.data(), int(body.size()));
  out.endBlock();
  return std::string(reinterpret_cast<const char *>(out.data()), size_t(out.size()));
}

TEST_F(SoundBankTest, DamagedIndexEntriesFailWithoutLargeAllocations)
{
  const std::string junk(16, '\x28');
  struct Case
  {
    const char *what;
    std::string entry;
  };
  // Each row breaks one rule and keeps to the others, so that it reaches the check it is meant
  // for. A part at 60 with 50 bytes ends at 110, past a blob of 100. Position 24 holds the chunk
  // count, after the block length, the label and four words. In the last row the part ends at 12 +
  // 50 = 62, exactly the blob size, so that decompression is what fails.
  const Case cases[] = {
    {"4 GiB blob from a few bytes", raw_entry(0xFFFFFFFFu, 16, 0xFFFFFFFFu, {{12, 100, 12, 50}}, "bank", junk)},
    {"blob larger than the bank", raw_entry(200, 16, 100, {{12, 80, 12, 50}}, "bank", junk)},
    {"chunk outside the bank", raw_entry(100, 16, 100, {{12, 200, 12, 50}}, "bank", junk)},
    {"part outside the blob", raw_entry(100, 16, 1000, {{12, 200, 60, 50}}, "bank", junk)},
    {"part longer than its chunk", raw_entry(100, 16, 1000, {{12, 20, 12, 50}}, "bank", junk)},
    {"compressed size beyond the file", raw_entry(100, 4000, 1000, {{12, 200, 12, 50}}, "bank", junk)},
    {"many chunk records claimed", raw_entry(100, 16, 1000, {}, "bank", junk).replace(24, 4, "\xff\xff\xff\x0f", 4)},
    {"header size mismatch", raw_entry(100, 16, 1000, {{12, 200, 12, 50}}, "bank", junk, 4)},
    {"not an index", raw_entry(100, 16, 1000, {{12, 200, 12, 50}}, "bank", junk, 0, "SNDX")},
    {"not zstd data", raw_entry(62, 16, 1000, {{12, 200, 12, 50}}, "bank", junk)},
  };
  write_file(folder + "/bank", "old bank");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    write_file(indexPath, c.entry);
    ErrorLogCapture log;
    EXPECT_FALSE(patch_sound_banks(indexPath.c_str(), folder.c_str()));
    // Unlike a bank that cannot be patched, a damaged entry fails the whole run, and it does so
    // before the bank it names is touched.
    EXPECT_EQ(log.countFormat("failed to load index file"), 1);
    EXPECT_EQ(read_file(folder + "/bank"), "old bank");
  }
}

TEST_F(SoundBankTest, StatedBankSizeBeyondWhatABankCanBeIsRefusedWithoutWriting)
{
  const std::string old_bank = bank({snd({{"a", audio('a', 64)}})});
  const std::string new_bank = bank({snd({{"a", audio('a', 64)}, {"n", audio('n', 32)}})});
  prepare("big.bank", old_bank, new_bank);
  std::string index = read_file(indexPath);
  // Makes sure that the label follows the 4-byte block length, since the fixed position 20 used
  // below depends on it.
  ASSERT_EQ(index.substr(4, 4), "SNDI");
  // One value close to the largest 32-bit number and the first one that no longer fits a signed
  // 32-bit integer.
  for (uint32_t claimed : {0xFFFFFFF0u, 0x80000000u})
  {
    SCOPED_TRACE(claimed);
    for (int i = 0; i < 4; i++) // the bank size: block header, label, then the fourth word
      index[20 + size_t(i)] = char(claimed >> (8 * i));
    write_file(indexPath, index);
    ErrorLogCapture log;
    // The entry itself can be read, so an impossible size refuses this one bank and the run still
    // returns true.
    EXPECT_TRUE(patch_sound_banks(indexPath.c_str(), folder.c_str()));
    EXPECT_TRUE(log.hasText("sound index: bank size " + std::to_string(claimed) + " of " + folder +
                            "/big.bank refused (too large or no room on disk)"));
    EXPECT_EQ(read_file(folder + "/big.bank"), old_bank);
    EXPECT_FALSE(fs::exists(folder + "/big.bank.tmp"));
  }
}

TEST_F(SoundBankTest, IndexCutShortStopsAfterEarlierBanks)
{
  const std::string old1 = bank({snd({{"a", audio('a', 64)}})});
  const std::string new1 = bank({snd({{"a", audio('a', 64)}, {"n", audio('n', 32)}})});
  const std::string old2 = bank({snd({{"b", audio('b', 64)}})});
  const std::string new2 = bank({snd({{"b", audio('b', 64)}}, 4)});
  write_file(folder + "/one.bank", old1);
  write_file(folder + "/two.bank", old2);
  write_file(fresh + "/one.bank", new1);
  write_file(fresh + "/two.bank", new2);
  std::string index = index_of({fresh + "/one.bank", fresh + "/two.bank"});
  // The cuts take bytes from the end and so damage the second entry. Entries are handled one by
  // one, so the first bank is already patched when the second entry fails.
  for (size_t cut : {size_t(1), size_t(10), size_t(40)})
  {
    SCOPED_TRACE(cut);
    // The pass before has patched this bank, so the old one is put back. Otherwise the check that
    // it changed would prove nothing.
    write_file(folder + "/one.bank", old1);
    write_file(indexPath, index.substr(0, index.size() - cut));
    EXPECT_FALSE(patch_sound_banks(indexPath.c_str(), folder.c_str()));
    EXPECT_NE(read_file(folder + "/one.bank"), old1);
    EXPECT_EQ(read_file(folder + "/one.bank").size(), new1.size());
    EXPECT_EQ(read_file(folder + "/two.bank"), old2);
  }
  // An empty or missing index changes nothing.
  write_file(folder + "/one.bank", old1);
  // No entries means nothing to do, so an empty index is a success, and so is a missing one. This
  // differs from an index that breaks off inside an entry.
  write_file(indexPath, "");
  EXPECT_TRUE(patch_sound_banks(indexPath.c_str(), folder.c_str()));
  EXPECT_TRUE(patch_sound_banks((dir.str() + "/none.sndi").c_str(), folder.c_str()));
  EXPECT_EQ(read_file(folder + "/one.bank"), old1);
}

TEST_F(SoundBankTest, BankNamesMustBePlainFileNames)
{
  const std::string b = bank({snd({{"a", audio('a', 64)}})});
  struct Case
  {
    std::string madeAs, named;
  };
  const std::string sub = folder + "/sub";
  fs::create_directories(sub);
  write_file(folder + "/x", "outside bank");
  write_file(folder + "/ab", "parent name");
  // Each pair has two names of equal length, so the stored name length and the positions behind it
  // stay valid after the swap. The name itself is then what gets the entry refused.
  for (const Case &c : {Case{"abcd", "../x"}, Case{"ab", ".."}, Case{"q", "."}, Case{"abc", "s/x"}})
  {
    SCOPED_TRACE(c.named);
    write_file(fresh + "/" + c.madeAs, b);
    std::string index = index_of({fresh + "/" + c.madeAs});
    size_t at = index.find(c.madeAs);
    ASSERT_NE(at, std::string::npos);
    index.replace(at, c.named.size(), c.named);
    write_file(indexPath, index);
    ErrorLogCapture log;
    // The run works in the subfolder, so "../x" would lead to the file x beside it. A refused name
    // skips its entry and leaves the result true.
    EXPECT_TRUE(patch_sound_banks(indexPath.c_str(), sub.c_str()));
    EXPECT_EQ(log.countFormat("sound index: refused bank name <%s>"), 1);
    EXPECT_EQ(read_file(folder + "/x"), "outside bank");
    EXPECT_FALSE(fs::exists(folder + "/x.tmp"));
  }
}

TEST(SoundIndex, EntryRoundTrip)
{
  ScratchFolder dir;
  std::vector<SndLayout> layouts;
  const std::string b = bank({other("HEAD", "12345"), snd({{"a", audio('a', 64)}}, 9), snd({{"b", audio('b', 3)}})}, &layouts);
  const std::string path = dir.str() + "/round.bank";
  write_file(path, b);
  const std::string index = index_of({path});
  InPlaceMemLoadCB in(index.data(), int(index.size()));
  SoundIndexEntry e;
  ASSERT_TRUE(load_sound_index_entry(e, in));
  // The entry must be read to its last byte, because in a longer index the next entry starts right
  // there.
  EXPECT_EQ(in.tell(), int(index.size()));
  EXPECT_EQ(e.bankName, "round.bank");
  EXPECT_EQ(e.bankSize, b.size());
  ASSERT_EQ(e.chunks.size(), 2u);
  // The blob begins with the bank's bytes up to the first SND chunk. For each SND chunk the bytes
  // between its 8-byte header and the start of its audio follow, so the audio itself is not
  // stored.
  std::string want_blob = b.substr(0, layouts[0].chunkOffset);
  for (size_t k = 0; k < 2; k++)
  {
    EXPECT_EQ(e.chunks[k].offset, layouts[k].chunkOffset);
    // Compared before this chunk's part is appended, when the length so far is the position where
    // the part must begin.
    EXPECT_EQ(e.chunks[k].blobOffset, want_blob.size());
    want_blob += b.substr(layouts[k].chunkOffset + 8, layouts[k].audioStart - layouts[k].chunkOffset - 8);
    EXPECT_EQ(e.chunks[k].blobLength, layouts[k].audioStart - layouts[k].chunkOffset - 8);
  }
  EXPECT_EQ(std::string(e.blob.begin(), e.blob.end()), want_blob);
  EXPECT_EQ(e.blobSize, want_blob.size());
}
} // namespace
