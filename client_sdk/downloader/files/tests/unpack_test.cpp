/*
 * Checks kavd_unpack_file by unpacking zip entries into a temporary folder and comparing the
 * result, the file's bytes, mode and time, and the log lines. The fixture builds one archive for
 * each test, and its unpack helper opens a new reader for each call, so a case starts at the
 * entry's first byte. A test puts its target in place first, then makes a KavdTestLog, then
 * unpacks, so the lines it looks for belong to that call. The planted-link test stands apart from
 * the fixture and builds its own archive and folders.
 */
#include "../../../files/tests/tempFolder.h"
#include "../../testkit/kavdPlainUser.h"
#include "../../testkit/kavdTestFiles.h"
#include "../../testkit/kavdTestLog.h"

#include <testing/plantedLinks.h>

#include <kav/kavFiles.h>
#include <kav/kavSync.h>
#include <kav/kavdFiles.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A zip archive made with libzip from name -> content, opened for reading.
class TestArchive
{
public:
  // Writes the archive, closes it and opens it again read-only. A failure at any step leaves
  // `archive` null, so check ok() before calling open().
  TestArchive(const std::string &path, const std::map<std::string, std::string> &entries) : contents(entries)
  {
    int err = 0;
    zip_t *w = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!w)
      return;
    for (const auto &[name, data] : contents)
    {
      // The final 0 leaves the buffer with the caller: libzip makes no copy and reads the bytes
      // only in zip_close. That is why the loop runs over the `contents` member, whose strings
      // stay put until then.
      zip_source_t *src = zip_source_buffer(w, data.data(), data.size(), 0);
      if (!src || zip_file_add(w, name.c_str(), src, ZIP_FL_OVERWRITE) < 0)
      {
        // libzip takes over the source only when zip_file_add succeeds, so after a failed add it
        // must be freed here. A null source is accepted.
        zip_source_free(src);
        zip_discard(w);
        return;
      }
    }
    if (zip_close(w) != 0)
    {
      // A failed zip_close leaves the handle open, and discarding it frees it without writing.
      zip_discard(w);
      return;
    }
    archive = zip_open(path.c_str(), ZIP_RDONLY, &err);
  }
  ~TestArchive()
  {
    // Entry readers depend on the archive handle, so they are closed before it.
    for (zip_file_t *f : opened)
      zip_fclose(f);
    if (archive)
      zip_discard(archive);
  }
  // A copy would hold the same handles and close them a second time.
  TestArchive(const TestArchive &) = delete;
  TestArchive &operator=(const TestArchive &) = delete;

  bool ok() const { return archive != nullptr; }
  // A fresh sequential reader of the entry; closed by the archive's holder.
  zip_file_t *open(const std::string &name)
  {
    // An unknown name gives null, which goes to the caller but is not kept, so the destructor
    // never closes a null reader.
    zip_file_t *f = zip_fopen(archive, name.c_str(), 0);
    if (f)
      opened.push_back(f);
    return f;
  }
  const std::string &content(const std::string &name) const { return contents.at(name); }
  int64_t size(const std::string &name) const { return int64_t(contents.at(name).size()); }

private:
  std::map<std::string, std::string> contents;
  zip_t *archive = nullptr;
  std::vector<zip_file_t *> opened;
};
} // namespace

namespace
{
// Two whole blocks and a last one of 777 bytes, so comparing and writing both meet full blocks and
// a partial one.
const std::string BIG_CONTENT = pattern_bytes(2 * KAVD_BLOCK_SIZE + 777, 5);

class KavdUnpack : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.ok());
    archive = std::make_unique<TestArchive>(dir / "a.zip",
      std::map<std::string, std::string>{{"big", BIG_CONTENT}, {"small", "small entry"}, {"empty", ""}});
    ASSERT_TRUE(archive->ok());
  }

  // Unpacks the entry to `target` (no stop unless given).
  bool unpack(const std::string &entry, const KavPath &target, int64_t time, bool exe, KavEvent *stop = nullptr,
    int64_t size = -1)
  {
    // A negative `size` means the entry's real size. Failures passes another value to make the
    // expected size disagree with the archive.
    return kavd_unpack_file(archive->open(entry), KavPath(dir.str()), target,
      size < 0 ? archive->size(entry) : size, time, exe, false, stop);
  }

  static bool has_prefix(const KavdTestLog &log, const std::string &prefix)
  {
    return !log.linesStartingWith(prefix).empty();
  }

  // Declared before `archive`, so it is destroyed after it and the zip handle is closed first.
  TempFolder dir;
  std::unique_ptr<TestArchive> archive;
};

mode_t mode_of(const KavPath &path)
{
  // The mask drops the file type and keeps the permission bits, so a regular file with mode
  // 0100755 compares equal to 0755. A failed stat gives 0.
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
} // namespace

TEST_F(KavdUnpack, NewTargetInAMissingFolder)
{
  // Neither "out" nor "out/sub" exists, so the call has to make both. With no old file to compare,
  // the logged count is the whole entry.
  const KavPath target(dir / "out/sub/big");
  KavdTestLog log;
  ASSERT_TRUE(unpack("big", target, 1600000000, false));
  EXPECT_EQ(read_text(target.str()), BIG_CONTENT);
  EXPECT_EQ(kav_file_time(target), 1600000000);
  EXPECT_TRUE(log.hasLine("Unpacking " + std::to_string(BIG_CONTENT.size()) + " bytes to " + target.str() + ", exe = 0"));
  EXPECT_TRUE(log.hasLine("Unpacked " + target.str()));
}

TEST_F(KavdUnpack, IdenticalTargetIsNotWrittenButGetsModeAndTime)
{
  const KavPath target(dir / "big");
  ASSERT_TRUE(write_text(target.str(), BIG_CONTENT));
  // Starts from a mode other than the expected 0755, so the check below proves the mode was
  // changed although no bytes were written.
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  KavdTestLog log;
  ASSERT_TRUE(unpack("big", target, 1600000002, true));
  EXPECT_FALSE(has_prefix(log, "Unpacking "));
  EXPECT_FALSE(has_prefix(log, "Unpacked "));
  EXPECT_EQ(mode_of(target), mode_t(0755));
  EXPECT_EQ(kav_file_time(target), 1600000002);
  EXPECT_EQ(read_text(target.str()), BIG_CONTENT);
}

TEST_F(KavdUnpack, RewritesFromTheFirstDifferingBlock)
{
  const KavPath target(dir / "big");
  std::string damaged = BIG_CONTENT;
  // Changes one byte in the second block. The first block still matches and is kept, so the logged
  // count is one block less than the entry: KAVD_BLOCK_SIZE + 777 bytes.
  damaged[KAVD_BLOCK_SIZE + 10] ^= 0x55;
  ASSERT_TRUE(write_text(target.str(), damaged));
  KavdTestLog log;
  ASSERT_TRUE(unpack("big", target, 0, false));
  EXPECT_EQ(read_text(target.str()), BIG_CONTENT);
  EXPECT_TRUE(
    log.hasLine("Unpacking " + std::to_string(BIG_CONTENT.size() - KAVD_BLOCK_SIZE) + " bytes to " + target.str() + ", exe = 0"));
  EXPECT_TRUE(log.hasLine("File " + target.str() + " time is 0, nothing to set"));
  EXPECT_TRUE(log.hasLine("Unpacked " + target.str()));
}

TEST_F(KavdUnpack, TargetsOfOtherSizes)
{
  struct Case
  {
    const char *name;
    std::string before;
    const char *entry;
  };
  // In each case writing starts at 0, so the logged count is the full entry size: 11 bytes for
  // "small entry", all of BIG_CONTENT over "sm", and 0 for the empty entry, which must still cut
  // the old 9 bytes away.
  const Case cases[] = {{"longer target is cut first", std::string(3 * KAVD_BLOCK_SIZE, 'L'), "small"},
    {"shorter target is rewritten from 0", "sm", "big"},
    {"zero-byte entry over a longer file", "something", "empty"}};
  for (const Case &c : cases)
  {
    const KavPath target(dir / (std::string("t_") + c.entry));
    ASSERT_TRUE(write_text(target.str(), c.before));
    KavdTestLog log;
    ASSERT_TRUE(unpack(c.entry, target, 0, false)) << c.name;
    EXPECT_EQ(read_text(target.str()), archive->content(c.entry)) << c.name;
    EXPECT_TRUE(log.hasLine("Unpacking " + std::to_string(archive->size(c.entry)) + " bytes to " + target.str() +
                            ", exe = 0"))
      << c.name;
  }
}

TEST_F(KavdUnpack, Failures)
{
  {
    // The entry holds fewer bytes than the manifest says.
    const KavPath target(dir / "short");
    KavdTestLog log;
    // The entry ends after 11 of the 100 bytes asked for, which must count as a failure and not as
    // a short file.
    EXPECT_FALSE(unpack("small", target, 0, false, nullptr, 100));
    EXPECT_TRUE(log.hasLine("Couldn't unpack file " + target.str()));
  }
  {
    KavEvent stop;
    // Set before the call, so the unpack meets the stop at its first check and must not report the
    // file as done.
    stop.set();
    const KavPath target(dir / "stopped");
    KavdTestLog log;
    EXPECT_FALSE(unpack("big", target, 0, false, &stop));
    EXPECT_FALSE(has_prefix(log, "Unpacked "));
  }
  {
    // A regular file stands where the target's parent folder should be, so that folder can't be
    // made.
    ASSERT_TRUE(write_text(dir / "blocker", "a file"));
    KavdTestLog log;
    EXPECT_FALSE(unpack("small", KavPath(dir / "blocker/x"), 0, false));
    EXPECT_TRUE(log.hasLine("Couldn't create folder " + dir / "blocker"));
  }
}

// Run as a plain user (root's tests drop to one), whom folder modes bind.
TEST_F(KavdUnpack, UnwritableFolder)
{
  // The plain user must be able to pass through the temporary folder, while 0555 on "locked"
  // refuses new files in it.
  ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0555), 0);
  // The function returns a text saying what went wrong, or an empty one on success, and the
  // expectation is checked outside it.
  const std::string report = kavd_as_plain_user([&]() -> std::string {
    // Without this probe, a user whom modes don't bind would show up as a puzzling "unpacked into
    // the locked folder".
    if (access((dir / "locked").c_str(), W_OK) == 0)
      return "the locked folder is writable for this user: run the tests without rights that ignore folder modes";
    KavdTestLog log;
    if (unpack("small", KavPath(dir / "locked/x"), 0, false))
      return "unpacked into the locked folder";
    if (!has_prefix(log, "Couldn't open file " + dir / "locked/x" + " for writing"))
      return "no line naming the file";
    return "";
  });
  EXPECT_EQ(report, "");
}

// An entry unpacked over each planted link, with the bytes the link's target
// already holds (so the compare path is met too), executable and timed.
TEST(KavdUnpackPlantedLinks, NothingOutsideTheGameFolderIsWrittenOrChanged)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  TestArchive archive(dir / "a.zip", {{"entry", PLANTED_VICTIM_BYTES}});
  ASSERT_TRUE(archive.ok());
  for (const PlantedLink &row : planted_links("x.bin"))
  {
    SCOPED_TRACE(row.row);
    PlantedFolders f(row);
    KavdTestLog log;
    const bool unpacked = kavd_unpack_file(archive.open("entry"), KavPath(f.game.path), KavPath(f.game.file(row.name)),
      archive.size("entry"), 1500000000, true, false, nullptr);
    // Only a link standing in place of the file itself may be replaced, by a regular file with the
    // entry's bytes and time. For the other rows the call must fail and log the link exactly once.
    EXPECT_EQ(unpacked, row.inPlaceOfFile);
    EXPECT_TRUE(f.outsideUntouched(row));
    if (row.inPlaceOfFile)
    {
      EXPECT_TRUE(f.regularFileWith(row, PLANTED_VICTIM_BYTES));
      EXPECT_EQ(kav_file_time(KavPath(f.game.file(row.name))), 1500000000);
    }
    else
      EXPECT_EQ(log.texts("Link in the way: %s"), std::vector<std::string>{"Link in the way: " + f.linkShown(row)});
  }
}
