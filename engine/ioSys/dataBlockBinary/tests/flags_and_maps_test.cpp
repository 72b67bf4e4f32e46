// Parse flags and the loads with flags, the binary file save, and the name
// maps built around the binary forms.
#include "blk_bin_test_util.h"

#include <string>
#include <vector>

namespace
{
// Lists the names by id, so a comparison checks which id each name has and not just that it is
// present.
std::vector<std::string> names_of(const NameMap &nm)
{
  std::vector<std::string> v;
  for (uint32_t i = 0; i < nm.nameCount(); i++)
    v.push_back(nm.getName(i));
  return v;
}

void fill(NameMap &nm, std::initializer_list<const char *> names)
{
  for (const char *n : names)
    nm.addNameId(n);
}
} // namespace

TEST(BlkParseFlags, PublicBitsMapToTheFlagWord)
{
  DataBlock b;
  b.setFlags(0);
  // Public bit 1 stands for both robust flags and bit 2 for BINARY_ONLY, so 3 sets three flags,
  // and clearing 1 below drops the two robust ones together.
  b.setParseFlags(3);
  EXPECT_EQ(b.getParseFlags(), 3);
  EXPECT_EQ(b.getFlags(), uint32_t(DataBlock::ROBUST_LOAD | DataBlock::ROBUST_OPS | DataBlock::BINARY_ONLY));
  b.clearParseFlags(1);
  EXPECT_EQ(b.getParseFlags(), 2);
  EXPECT_EQ(b.getFlags(), uint32_t(DataBlock::BINARY_ONLY));
  b.setParseFlags(4 | 8); // not parse flags
  EXPECT_EQ(b.getFlags(), uint32_t(DataBlock::BINARY_ONLY));
}

TEST(BlkParseFlags, LoadsWithFlagsSetAndRestore)
{
  DataBlock src;
  src.addInt("a", 1);
  std::string dump = save_label1(src);
  bool untyped = false;
  struct Case
  {
    // Bit 1 asks for robust, 2 for binary only, 4 for putting the flags back afterwards, and 8
    // raises `untyped` during the load. So 6 = 2 | 4 shows flag value 4 while loading and 0
    // afterwards, while 2 alone leaves the 4 in place.
    int arg;
    uint32_t during; // flag bits 0-2 while loading
    uint32_t after;
    bool untypedDuring;
  } cases[] = {
    {5, 3, 0, false}, // robust, restored
    {1, 3, 3, false}, // robust, kept
    {2, 4, 4, false},
    {6, 4, 0, false},
    {8 | 4, 0, 0, true},
    {0, 0, 0, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.arg);
    DataBlock b;
    b.setFlags(0);
    uint32_t during = 0;
    bool untypedDuring = false;
    // The flags are sampled inside the callback, since after the call a restore has already hidden
    // them.
    bool ok = datablock_load_with_flags(b, c.arg, untyped, [&] {
      during = b.getFlags() & 7;
      untypedDuring = untyped;
      return load_bytes(b, dump);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(during, c.during);
    EXPECT_EQ(untypedDuring, c.untypedDuring);
    // VALID lies outside the low three bits, so the mask compares the parse flags alone.
    EXPECT_EQ(b.getFlags() & 7, c.after);
    EXPECT_TRUE(b.isValid()); // the restore leaves VALID as the load set it
    EXPECT_FALSE(untyped);
  }
  // A failing load restores too, and a binary-only load refuses text.
  DataBlock b;
  b.setFlags(0);
  EXPECT_FALSE(datablock_load_with_flags(b, 2 | 4, untyped, [&] { return load_bytes(b, "a:i=1 // long enough"); }));
  EXPECT_EQ(b.getFlags() & 7, 0u);
}

TEST(BlkBinaryFile, SaveReplacesTheFileWhole)
{
  TempDir dir;
  std::string path = dir.file("s.blk");
  // If the save wrote over the old file without cutting it, the tail of this longer text would
  // remain and the comparison with the dump would fail.
  write_file(path, "old contents that are longer than the new dump will be, by quite a few bytes");
  DataBlock t;
  t.addStr("s", "v");
  t.addBlock("c")->addReal("r", 1.5f);
  ASSERT_TRUE(t.saveToBinaryFile(path.c_str()));
  std::string on_disk = read_file(path);
  EXPECT_EQ(on_disk, save_label1(t));
  DataBlock back;
  ASSERT_TRUE(load_bytes(back, on_disk));
  EXPECT_TRUE(back.isEqual(t));
  // Nothing leaves a temporary file behind.
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // The folder does not exist, and the save reports failure instead of creating it.
  EXPECT_FALSE(t.saveToBinaryFile(dir.file("missing/folder.blk").c_str()));
}

TEST(BlkNameMaps, CollectAndCount)
{
  DataBlock t;
  t.addInt("z", 1);
  DataBlock *c = t.addBlock("c");
  c->addInt("y", 2);
  c->addBlock("d")->addInt("z", 3);
  t.addBlock("e");
  t.addNameId("unused");
  NameMap used;
  collect_blk_names(t, used);
  // The walk takes a block's params first and then its children, depth first: z from the root, c
  // with its y, d whose z is already known, then e. No param or block refers to "unused", so it is
  // left out here, while collect_tree_names below takes it too.
  EXPECT_EQ(names_of(used), (std::vector<std::string>{"z", "c", "y", "d", "e"}));
  NameMap all;
  collect_tree_names(t, all, nullptr);
  EXPECT_EQ(all.nameCount(), t.nameCount());
  int blocks = 0, params = 0;
  count_blk_tree(blocks, params, t);
  // The root counts as a block: root, c, d and e. The params are z, y and the second z, as
  // repeated names count each time.
  EXPECT_EQ(blocks, 4);
  EXPECT_EQ(params, 3);

  EXPECT_TRUE(add_name_report_new(used, "new"));
  EXPECT_FALSE(add_name_report_new(used, "new"));
  EXPECT_FALSE(add_name_report_new(used, nullptr));

  NameMap *nm = new_blk_name_map();
  EXPECT_EQ(blk_name_map_count(nm), 0u);
  nm->addNameId("a");
  EXPECT_EQ(blk_name_map_count(nm), 1u);
  EXPECT_EQ(blk_name_map_count(nullptr), 0u);
  delete_blk_name_map(nm);
  delete_blk_name_map(nullptr);
}

// A name found in the previous map keeps its index there. An index whose name is gone goes to the
// next new name, or to a made-up filler once the new names run out; new names left over are
// appended. With a, c, d after a, b, c, the name d takes b's index 1, which counts as one added
// and one dropped.
TEST(BlkNameMaps, RemapKeepsOldIds)
{
  struct Case
  {
    std::initializer_list<const char *> current, previous;
    std::vector<std::string> want;
    BlkNameRemapStats stats;
  } cases[] = {
    {{"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, {0, 0, 0}},
    {{"a", "c", "d"}, {"a", "b", "c"}, {"a", "d", "c"}, {1, 1, 0}},
    {{"a", "c"}, {"a", "b", "c"}, {"a", "A", "c"}, {0, 1, 1}},
    // A is current but also previous, so the cursor passes it: the filler is B.
    {{"a", "c", "A"}, {"a", "b", "c", "A"}, {"a", "B", "c", "A"}, {0, 1, 1}},
    {{"x", "a", "y"}, {"a"}, {"a", "x", "y"}, {2, 0, 0}},
    {{}, {"p", "q"}, {"A", "B"}, {0, 2, 2}},
  };
  for (const Case &c : cases)
  {
    NameMap cur, prev;
    fill(cur, c.current);
    fill(prev, c.previous);
    BlkNameRemapStats stats{0, 0, 0};
    NameMap *m = remap_blk_name_map(cur, prev, stats);
    EXPECT_EQ(names_of(*m), c.want);
    EXPECT_EQ(stats.added, c.stats.added);
    EXPECT_EQ(stats.dropped, c.stats.dropped);
    EXPECT_EQ(stats.fillers, c.stats.fillers);
    delete_blk_name_map(m);
  }
  // Filler names count in base 64, least significant digit first.
  NameMap prev, cur;
  // The current map stays empty, so all 66 indices need fillers. Index 63 is the last single
  // digit, 64 = 0 + 1 * 64 gives "AB", and 65 = 1 + 1 * 64 gives "BB".
  for (int i = 0; i < 66; i++)
    prev.addNameId(("old" + std::to_string(i)).c_str());
  BlkNameRemapStats stats{5, 0, 0}; // counters are added to
  NameMap *m = remap_blk_name_map(cur, prev, stats);
  EXPECT_STREQ(m->getName(63), "/");
  EXPECT_STREQ(m->getName(64), "AB");
  EXPECT_STREQ(m->getName(65), "BB");
  EXPECT_EQ(stats.added, 5u);
  EXPECT_EQ(stats.fillers, 66u);
  delete_blk_name_map(m);
}
