// The file layer over mounted packs: which source a name is read from, pack
// records in memory and through a pack file, stats, existence, resolvers
// and memory views.
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <testing/vromfsTest.h>

#include <string>
#include <vector>

namespace
{
// The hooks are plain functions without a user pointer, so what they see is gathered in these
// globals. SetUp empties both, so paths from one test do not show up in the next.
std::vector<std::string> pack_missing, opened;
void remember_pack_missing(const char *path) { pack_missing.push_back(path); }
// Path and flags are joined into one string, so a single comparison checks both: flags of 1 turn
// "pack.bin" into "pack.bin1".
void remember_opened(const char *path, FileHandle, int flags) { opened.push_back(path + std::to_string(flags)); }

class FileIoPacks : public VromfsTest
{
protected:
  TempDir disk;
  void SetUp() override
  {
    VromfsTest::SetUp();
    add_base_path((disk.path + "/").c_str());
    pack_missing.clear();
    opened.clear();
    file_missing_hook = remember_pack_missing;
  }
  void TearDown() override
  {
    file_missing_hook = nullptr;
    file_opened_hook = nullptr;
    VromfsTest::TearDown();
  }
  // An error length of -1 is raised to 0 before the cast, which would otherwise ask for a huge
  // string. The length is that of the whole file, not of what is left, so after a seek the second
  // resize cuts the string to the bytes really read.
  static std::string read_all(FileHandle fp)
  {
    std::string out(size_t(std::max(file_length(fp), 0)), '\0');
    out.resize(size_t(std::max(file_read(fp, out.data(), int(out.size())), 0)));
    return out;
  }
  // The "<null>" text keeps a failed open apart from an empty file, which gives "".
  static std::string open_read(const char *path, int flags)
  {
    FileHandle fp = file_open(path, flags);
    if (!fp)
      return "<null>";
    std::string text = read_all(fp);
    file_close(fp);
    return text;
  }
};
} // namespace

TEST_F(FileIoPacks, WhichSourceAnswers)
{
  write_file(disk.file("a.txt"), "disk");
  TestVromfs &p = mount({{"a.txt", "pack"}, {"only.txt", "only"}});
  EXPECT_EQ(open_read("a.txt", DF_READ), "pack");
  // Pack names are matched without regard to case.
  EXPECT_EQ(open_read("A.TXT", DF_READ), "pack");
  EXPECT_EQ(open_read("a.txt", DF_READ | DF_DISK_ONLY), "disk");
  // Asking for write access passes the pack by, though it is served first, and gets the disk file
  // of the same name.
  EXPECT_EQ(open_read("a.txt", DF_RDWR), "disk");
  EXPECT_EQ(open_read("only.txt", DF_READ | DF_VROMFS_ONLY), "only");
  // DF_QUIET keeps this miss away from the hook, so the list checked below holds just "disk.txt".
  EXPECT_EQ(open_read("only.txt", DF_READ | DF_DISK_ONLY | DF_QUIET), "<null>");
  EXPECT_EQ(open_read("a.txt", DF_READ | DF_VROMFS_ONLY), "pack");
  write_file(disk.file("disk.txt"), "d");
  // The file does exist on disk, but DF_VROMFS_ONLY gives no fallback to it and the miss is
  // reported.
  EXPECT_EQ(open_read("disk.txt", DF_READ | DF_VROMFS_ONLY), "<null>");
  EXPECT_EQ(pack_missing, (std::vector<std::string>{"disk.txt"}));

  // A pack not served before the disk is the fallback only.
  p.servedBeforeDisk = 0;
  EXPECT_EQ(open_read("a.txt", DF_READ), "disk");
  // No disk file has this name yet, so the fallback answers. The appending open below creates one,
  // so this check has to come before it.
  EXPECT_EQ(open_read("only.txt", DF_READ), "only");
  EXPECT_EQ(open_read("a.txt", DF_READ | DF_VROMFS_ONLY), "pack");

  // An appending open never gets a read-only record.
  FileHandle fp = file_open("only.txt", DF_READ | DF_APPEND);
  ASSERT_NE(fp, nullptr);
  // A null pack shows that the handle belongs to a disk file, although the pack has a record of
  // that name.
  EXPECT_EQ(file_get_vromfs_dump(fp), nullptr);
  EXPECT_EQ(file_write(fp, "w", 1), 1);
  file_close(fp);
  EXPECT_EQ(read_file(disk.file("only.txt")), "w");
}

TEST_F(FileIoPacks, MemoryRecordOfAPack)
{
  TestVromfs &p = mount({{"ui/a.png", "0123456789"}, {"ui/empty", ""}}, "gui/");
  FileHandle fp = file_open("GUI/ui/a.png", DF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_get_vromfs_dump(fp), &p);
  int size = 0;
  // The pointer is the pack's own data, not a copy, so it is good only while the pack's bytes
  // live.
  EXPECT_EQ(file_get_mem_data(fp, size), p.data[0].data);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(file_seek_to(fp, 4), 0);
  char buf[4] = {};
  EXPECT_EQ(file_read(fp, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "456");

  int total = 0;
  // The last argument is the offset and a length of 0 leaves the view open to the end: 3 bytes
  // from offset 7. The total is still the whole length of 10.
  const char *view = static_cast<const char *>(file_mmap(fp, &total, 0, 7));
  EXPECT_EQ(total, 10);
  EXPECT_EQ(view, p.data[0].data + 7);
  // An offset equal to the length leaves nothing to view, which gives null rather than an empty
  // view.
  EXPECT_EQ(file_mmap(fp, &total, 0, 10), nullptr);
  file_munmap(view, 3); // nothing was mapped: the pack's bytes stay readable
  EXPECT_EQ(p.data[0].data[7], '7');
  file_close(fp);

  fp = file_open("gui/ui/empty", DF_READ);
  ASSERT_NE(fp, nullptr);
  // An empty record still opens; reading it answers 0, the end of the file, not an error.
  EXPECT_EQ(file_length(fp), 0);
  EXPECT_EQ(file_read(fp, buf, 1), 0);
  file_close(fp);
}

TEST_F(FileIoPacks, FileBackedRecordReadsThroughThePackFile)
{
  TestVromfs &p = file_pack({{"a.txt", "ab\ncd"}, {"b.txt", "XYZ\nlast"}}, disk.file("pack.bin"));
  add_vromfs(&p);
  file_opened_hook = remember_opened;
  FileHandle fp = file_open("a.txt", DF_READ);
  ASSERT_NE(fp, nullptr);
  // The hook is told the path of the pack file that was really opened, not the name asked for.
  EXPECT_EQ(opened, (std::vector<std::string>{disk.file("pack.bin") + "1"}));
  EXPECT_EQ(file_get_vromfs_dump(fp), &p);
  int size = 0;
  // There is no memory to point to, yet the size is still filled in.
  EXPECT_EQ(file_get_mem_data(fp, size), nullptr);
  EXPECT_EQ(size, 5);
  char line[32];
  // The newline is kept here, while a record in memory drops it.
  ASSERT_NE(file_gets(line, sizeof(line), fp), nullptr);
  EXPECT_STREQ(line, "ab\n");
  ASSERT_NE(file_gets(line, sizeof(line), fp), nullptr);
  EXPECT_STREQ(line, "cd"); // cut at the file's end, not the next file's newline
  EXPECT_EQ(file_gets(line, sizeof(line), fp), nullptr);
  EXPECT_EQ(file_tell(fp), 5);
  // Counted from the record's end, 5 - 2 = 3, so the whole-length read that follows gets just the
  // last two bytes.
  EXPECT_EQ(file_seek_end(fp, -2), 0);
  EXPECT_EQ(read_all(fp), "cd");
  EXPECT_EQ(file_seek_to(fp, 0), 0);
  EXPECT_EQ(read_all(fp), "ab\ncd");
  EXPECT_EQ(file_seek_end(fp, 1), -1);

  int total = 0;
  // Length 2 at offset 3 of the record, not of the pack file; the total is likewise the record's 5
  // bytes.
  const char *view = static_cast<const char *>(file_mmap(fp, &total, 2, 3));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(total, 5);
  EXPECT_EQ(std::string(view, 2), "cd");
  file_munmap(view, 2);
  file_close(fp);

  // A pack file that is gone gives no record (and frees the one it took).
  std::filesystem::remove(disk.file("pack.bin"));
  // One round more than the table has records: if a failed open kept its record, the table would
  // be full and the payload open below would fail.
  for (int i = 0; i < TARS_MAX_FILE_RECORDS + 1; i++)
    EXPECT_EQ(file_open("b.txt", DF_READ | DF_QUIET), nullptr);
  FileHandle payload = file_open("b64://eHl6", DF_READ);
  EXPECT_NE(payload, nullptr);
  file_close(payload);
}

TEST_F(FileIoPacks, RecordTableFullGivesNull)
{
  mount({{"a.txt", "pack"}});
  std::vector<FileHandle> held;
  for (int i = 0; i < TARS_MAX_FILE_RECORDS; i++)
    held.push_back(file_open("a.txt", DF_READ));
  // Each open takes a record of its own, even for the same name, so this many fit and the next one
  // is refused until some are closed.
  EXPECT_EQ(std::count(held.begin(), held.end(), nullptr), 0);
  EXPECT_EQ(file_open("a.txt", DF_READ), nullptr);
  for (FileHandle fp : held)
    file_close(fp);
  EXPECT_EQ(open_read("a.txt", DF_READ), "pack");
}

TEST_F(FileIoPacks, StatsExistenceAndResolvers)
{
  TestVromfs &p = pack({{"a.png", "12345"}});
  p.mtime = 1234;
  std::string ui = disk.path + "/ui/";
  // The pack is mounted at an absolute folder below the base path, so the relative "ui/a.png"
  // reaches it once the base path is put in front.
  add_vromfs(&p, false, dir(ui.c_str()));
  write_file(disk.file("disk.txt"), "abc");

  FileStat st{};
  EXPECT_EQ(file_stat_by_name("ui/A.png", st), 0);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.mtime, 1234);
  EXPECT_EQ(st.atime, -1);
  EXPECT_EQ(file_stat_by_name("disk.txt", st), 0);
  EXPECT_EQ(st.size, 3);
  EXPECT_TRUE(file_exists("ui/a.png"));
  EXPECT_FALSE(file_exists("ui/b.png"));

  std::string full = ui + "a.png";
  // This resolver looks at the disk alone, where the file does not exist.
  EXPECT_EQ(resolve_real_file_path("ui/a.png"), nullptr);
  const char *r = resolve_file_path_with_vromfs("ui/a.png");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), full);
  // The leading "./" and the doubled slash are cleaned away before the lookup.
  r = resolve_vromfs_path("./ui//a.png");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), full);
  EXPECT_EQ(resolve_file_path_with_vromfs(full.c_str()), full.c_str()); // absolute: the caller's pointer
  r = resolve_file_path_with_vromfs("disk.txt");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), disk.file("disk.txt"));
  EXPECT_EQ(resolve_vromfs_path("disk.txt"), nullptr);

  // Without a mount folder, and with an empty base path: the bare name.
  TestVromfs &bare = mount({{"top.txt", "T"}});
  EXPECT_STREQ(resolve_vromfs_path("top.txt"), "top.txt");
  add_base_path("");
  const char *name = "top.txt";
  // EXPECT_EQ on two char pointers compares addresses: with an empty base path the answer is the
  // caller's own pointer.
  EXPECT_EQ(resolve_vromfs_path(name), name);
  remove_vromfs(&bare);
  EXPECT_EQ(resolve_vromfs_path(name), nullptr);
}

TEST_F(FileIoPacks, StreamViews)
{
  std::string text(10000, 'x');
  for (size_t i = 0; i < text.size(); i++)
    text[i] = char('a' + i % 26);
  write_file(disk.file("big.bin"), text);
  FileHandle fp = file_open("big.bin", DF_READ);
  ASSERT_NE(fp, nullptr);
  int total = 0;
  // Neither 5000 nor 9990 is a multiple of a 4096-byte page, which mmap demands of its offset, so
  // these views show that callers may pass any offset and hand the same pointer back to
  // file_munmap.
  const char *view = static_cast<const char *>(file_mmap(fp, &total, 10, 5000));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(total, 10000);
  EXPECT_EQ(std::string(view, 10), text.substr(5000, 10));
  file_munmap(view, 10);
  view = static_cast<const char *>(file_mmap(fp, &total, 0, 9990));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 10), text.substr(9990));
  file_munmap(view, 10);
  EXPECT_EQ(file_mmap(fp, &total, 0, 10000), nullptr);
  EXPECT_EQ(file_mmap(nullptr, &total), nullptr);
  file_close(fp);
}
