/*
 * Exercises the file primitives on real files in temporary folders: times, opening and cutting,
 * block reads, copies, modes, hashes and joined names. Each test makes its own folder and compares
 * return values with what is left on disk. A captured log serves as a second witness, since a
 * missing line shows that a call found nothing to do. Some tests build on their earlier steps, so
 * the order of calls inside them matters. The stop test is the only one with a second thread.
 */
#include "../../../files/tests/tempFolder.h"
#include "../../testkit/kavdTestFiles.h"
#include "../../testkit/kavdTestLog.h"

#include <kav/kavEncoding.h>
#include <kav/kavFiles.h>
#include <kav/kavSync.h>
#include <kav/kavdFiles.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

mode_t mode_of(const std::string &path)
{
  struct stat st;
  // Gives 0 for a missing file. The mask removes the file type, leaving the bits chmod sets.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Bigger than two copy blocks, not a multiple of one.
const size_t BIG = 2 * KAVD_BLOCK_SIZE + 12345;
} // namespace

TEST(KavdTimes, MatchRule)
{
  struct Case
  {
    int64_t expected, actual;
    bool tolerant, match;
  };
  // Tolerant 101 takes its even neighbours 100 and 102 but refuses 101 itself and 103, which is
  // two away. Tolerant 100 is even and needs equality, as do all the strict cases.
  const Case cases[] = {{101, 101, true, false}, {101, 100, true, true}, {101, 102, true, true},
    {100, 101, true, false}, {100, 100, true, true}, {101, 103, true, false}, {101, 101, false, true},
    {101, 100, false, false}, {100, 101, false, false}};
  for (const Case &c : cases)
    EXPECT_EQ(kavd_times_match(c.expected, c.actual, c.tolerant), c.match)
      << c.expected << " " << c.actual << " " << c.tolerant;
}

TEST(KavdTimes, SetFileTime)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const KavPath file(dir / "f");
  ASSERT_TRUE(write_text(file.str(), "x"));
  {
    KavdTestLog log;
    // Zero means no time is known; it is refused before the file is looked at.
    EXPECT_FALSE(kavd_set_file_time(file, 0, false));
    EXPECT_TRUE(log.hasLine("File " + file.str() + " time is 0, nothing to set"));
  }
  {
    KavdTestLog log;
    EXPECT_TRUE(kavd_set_file_time(file, 1500000001, true));
    // The volume under test keeps odd seconds, which the next block relies on.
    EXPECT_EQ(kav_file_time(file), 1500000001);
    EXPECT_TRUE(log.hasLine("Set file " + file.str() + " time 1500000001"));
  }
  {
    // An odd time held exactly does not count on a tolerant volume: set again.
    KavdTestLog log;
    EXPECT_TRUE(kavd_set_file_time(file, 1500000001, true));
    EXPECT_TRUE(log.hasLine("Set file " + file.str() + " time 1500000001"));
  }
  {
    KavdTestLog log;
    // Strict now, and the file holds exactly this time: success without a log line means nothing
    // was set.
    EXPECT_TRUE(kavd_set_file_time(file, 1500000001, false));
    EXPECT_TRUE(log.appCalls().empty());
    // Moved to the even neighbour, which a tolerant match accepts for 1500000001. The time must
    // then stay as it is.
    ASSERT_TRUE(kav_set_file_time(file, 1500000000));
    EXPECT_TRUE(kavd_set_file_time(file, 1500000001, true));
    EXPECT_EQ(kav_file_time(file), 1500000000);
    EXPECT_TRUE(log.appCalls().empty());
  }
  KavdTestLog log;
  EXPECT_FALSE(kavd_set_file_time(KavPath(dir / "missing"), 7, false));
  EXPECT_TRUE(log.hasLine("Couldn't set time for file " + dir / "missing"));
}

TEST(KavdFile, OpenCreatesFoldersAndFiles)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  KavdFile file;
  ASSERT_TRUE(file.open(KavPath(dir.str()), KavPath(dir / "a/b/new.bin"), true, 0));
  ASSERT_TRUE(file.write("hello world", 11));
  ASSERT_TRUE(file.seek(5));
  // Eleven bytes were written and the position moved back to 5, so the cut keeps "hello".
  ASSERT_TRUE(file.truncateAtPosition());
  ASSERT_TRUE(file.close());
  EXPECT_EQ(read_text(dir / "a/b/new.bin"), "hello");

  // Writable at an offset keeps what is before it.
  ASSERT_TRUE(file.open(KavPath(dir.str()), KavPath(dir / "a/b/new.bin"), true, 2));
  // From offset 2 two bytes are replaced: "he", "LL" and the old "o".
  ASSERT_TRUE(file.write("LL", 2));
  ASSERT_TRUE(file.close());
  EXPECT_EQ(read_text(dir / "a/b/new.bin"), "heLLo");

  ASSERT_TRUE(file.open(KavPath(dir.str()), KavPath(dir / "a/b/new.bin"), false, 1));
  char buf[4] = {};
  // Starting at 1, four bytes reach the end of the five-byte file. One more byte is then a short
  // read, and writing fails because the stream was opened for reading.
  ASSERT_TRUE(file.read(4, buf));
  EXPECT_EQ(std::string(buf, 4), "eLLo");
  EXPECT_FALSE(file.read(1, buf));
  EXPECT_FALSE(file.write("x", 1));

  KavdTestLog log;
  EXPECT_FALSE(file.open(KavPath(dir.str()), KavPath(dir / "c/d/missing.bin"), false, 0));
  // The parent folders are made before the file is opened, even for reading, so they exist
  // although the open failed.
  EXPECT_TRUE(kav_is_folder(KavPath(dir / "c/d")));
  EXPECT_TRUE(log.hasLine("Couldn't open file " + dir / "c/d/missing.bin" + " for reading, errno " + std::to_string(ENOENT)));
  // The object holds no file after a failed open, and each operation below must refuse instead of
  // touching a null handle.
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(file.seek(0));
  EXPECT_FALSE(file.truncate(0));
  EXPECT_FALSE(file.truncateAtPosition());

  // A plain file where a folder is needed: blocker/x can't be created, and the message names the
  // folder, not the file.
  ASSERT_TRUE(write_text(dir / "blocker", "file, not folder"));
  EXPECT_FALSE(file.open(KavPath(dir.str()), KavPath(dir / "blocker/x"), true, 0));
  EXPECT_TRUE(log.hasLine("Couldn't create folder " + dir / "blocker"));
}

TEST(KavdFile, TruncateFile)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const KavPath file(dir / "sub/t.bin");
  {
    KavdTestLog log;
    // The file and its folder don't exist yet. The size before is reported as -1, and the new file
    // is extended to 10 bytes.
    ASSERT_TRUE(kavd_truncate_file(KavPath(dir.str()), file, 10));
    EXPECT_EQ(kav_file_size(file), 10);
    EXPECT_TRUE(log.hasLine("Truncated file " + file.str() + " from -1 to 10"));
  }
  {
    KavdTestLog log;
    EXPECT_TRUE(kavd_truncate_file(KavPath(dir.str()), file, 10));
    // No line at all, because the length already fits and the file isn't opened.
    EXPECT_TRUE(log.appCalls().empty());
  }
  ASSERT_TRUE(write_text(file.str(), "0123456789abc"));
  // 13 bytes are under the limit of 20 and stay; the limit of 4 below cuts them to "0123".
  EXPECT_TRUE(kavd_truncate_if_larger(KavPath(dir.str()), file, 20));
  EXPECT_EQ(kav_file_size(file), 13);
  EXPECT_TRUE(kavd_truncate_if_larger(KavPath(dir.str()), file, 4));
  EXPECT_EQ(read_text(file.str()), "0123");
  // A missing file has size -1, not above 4, so the call succeeds without creating it.
  EXPECT_TRUE(kavd_truncate_if_larger(KavPath(dir.str()), KavPath(dir / "none"), 4));
  EXPECT_FALSE(kav_path_exists(KavPath(dir / "none")));
}

TEST(KavdBlockReader, ReadsRangesAndReportsFailures)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(write_text(dir / "r", "0123456789"));
  KavdBlockReader reader;
  // A start of -1 equals no offset, so the first read has to seek.
  ASSERT_TRUE(reader.open(KavPath(dir / "r"), 10, -1));
  char buf[4];
  ASSERT_TRUE(reader.read(buf, 6, 4));
  EXPECT_EQ(std::string(buf, 4), "6789");
  ASSERT_TRUE(reader.read(buf, 0, 3));
  EXPECT_EQ(std::string(buf, 3), "012");
  // Offset 3 is where the read before ended, which covers the path without a seek.
  ASSERT_TRUE(reader.read(buf, 3, 2));
  EXPECT_EQ(std::string(buf, 2), "34");
  // Bytes 8 to 11 run past the end at 10. The reader then no longer trusts its position, and the
  // next read shows that it recovers by seeking.
  EXPECT_FALSE(reader.read(buf, 8, 4));
  ASSERT_TRUE(reader.read(buf, 1, 1));
  EXPECT_EQ(buf[0], '1');
  EXPECT_EQ(reader.size(), 10);

  KavdTestLog log;
  // Opening again drops the file held before even when the new one is missing, so no path remains
  // and reads fail.
  EXPECT_FALSE(reader.open(KavPath(dir / "missing"), 5, 0));
  EXPECT_FALSE(reader.isOpen());
  EXPECT_TRUE(reader.path().empty());
  EXPECT_TRUE(log.hasLine("Couldn't open file " + dir / "missing" + ", error " + std::to_string(ENOENT)));
  EXPECT_FALSE(reader.read(buf, 0, 1));
}

TEST(KavdCopyFile, CopiesInBlocksAndChecksFolders)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string data = pattern_bytes(BIG, 1);
  ASSERT_TRUE(write_text(dir / "src", data));
  ASSERT_TRUE(write_text(dir / "empty", ""));
  KavdTestLog log;

  EXPECT_FALSE(kavd_copy_file(KavPath(dir / "none"), KavPath(dir.str()), KavPath(dir / "t"), nullptr, true));
  EXPECT_TRUE(log.hasLine("Couldn't copy " + dir / "none" + ", file doesn't exist"));
  // With createFolder off, the missing folder must be refused, not made.
  EXPECT_FALSE(kavd_copy_file(KavPath(dir / "src"), KavPath(dir.str()), KavPath(dir / "no/t"), nullptr, false));
  EXPECT_TRUE(log.hasLine("Couldn't copy " + dir / "src" + ", folder " + dir / "no" + " doesn't exist"));

  ASSERT_TRUE(kavd_copy_file(KavPath(dir / "src"), KavPath(dir.str()), KavPath(dir / "made/t"), nullptr, true));
  EXPECT_EQ(read_text(dir / "made/t"), data);
  // The folder is left from the copy above, so createFolder can be off. No block is copied, yet
  // the target must appear with zero bytes.
  ASSERT_TRUE(kavd_copy_file(KavPath(dir / "empty"), KavPath(dir.str()), KavPath(dir / "made/e"), nullptr, false));
  EXPECT_TRUE(exists_no_follow(dir / "made/e"));
  EXPECT_EQ(kav_file_size(KavPath(dir / "made/e")), 0);

  KavEvent stop;
  // Set before the call, so the copy must give up before it creates the target.
  stop.set();
  EXPECT_FALSE(kavd_copy_file(KavPath(dir / "src"), KavPath(dir.str()), KavPath(dir / "stopped"), &stop, true));
  EXPECT_FALSE(exists_no_follow(dir / "stopped"));
}

TEST(KavdCopyFile, StopDuringTheCopyLeavesAPartialTarget)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  // Large enough that the copy is still running when the watcher sees its
  // first block land; the watcher sets the stop then.
  const size_t size = 24 * KAVD_BLOCK_SIZE;
  ASSERT_TRUE(write_text(dir / "src", std::string(size, 'z')));
  bool stoppedOnce = false;
  // The stop races with the copy, which may finish first; such an attempt is repeated. Each one
  // takes a new target name, as the watcher would take an old file for the first block.
  for (int attempt = 0; attempt < 5 && !stoppedOnce; ++attempt)
  {
    const KavPath target(dir / ("t" + std::to_string(attempt)));
    KavEvent stop;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      // The size is -1 while the target is missing and 0 once it is created, so a positive size
      // means that data has landed. `done` ends the wait if the copy returns first.
      while (!done && kav_file_size(target) <= 0)
        std::this_thread::yield();
      stop.set();
    });
    KavdTestLog log;
    const bool copied = kavd_copy_file(KavPath(dir / "src"), KavPath(dir.str()), target, &stop, true);
    // Set before the join: if the target never got any bytes, the watcher would otherwise spin
    // forever.
    done = true;
    watcher.join();
    if (copied)
      continue;
    stoppedOnce = true;
    EXPECT_TRUE(log.hasLine("Copying of " + target.str() + " terminated"));
    // The partial target stays on disk, shorter than the source.
    EXPECT_LT(kav_file_size(target), int64_t(size));
  }
  EXPECT_TRUE(stoppedOnce);
}

TEST(KavdMakeExecutable, AddsExecuteBits)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(write_text(dir / "x", "#!"));
  ASSERT_EQ(chmod((dir / "x").c_str(), 0640), 0);
  ASSERT_TRUE(kavd_make_executable(KavPath(dir / "x")));
  // 0640 | 0111 = 0751: execute for all three classes, with the read and write bits kept.
  EXPECT_EQ(mode_of(dir / "x"), mode_t(0751));
  KavdTestLog log;
  EXPECT_FALSE(kavd_make_executable(KavPath(dir / "none")));
  EXPECT_TRUE(log.hasLine("Couldn't get file attributes of " + dir / "none"));
}

TEST(KavdHash, FileAndBufferHashes)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string data = pattern_bytes(BIG, 2);
  ASSERT_TRUE(write_text(dir / "big", data));
  ASSERT_TRUE(write_text(dir / "check", "123456789"));
  ASSERT_TRUE(write_text(dir / "empty", ""));

  // BIG needs three reads, the last one short, and the result is compared with a hash made from
  // memory in one go.
  EXPECT_EQ(kavd_sha1_file(KavPath(dir / "big")), kav_sha1_hex(data.data(), data.size()));
  EXPECT_EQ(kavd_sha1_file(KavPath(dir / "empty")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(kavd_sha1_file(KavPath(dir / "missing")), "");
  // The well-known CRC-32 check value for the digits 1 to 9.
  EXPECT_EQ(kavd_crc32_file(KavPath(dir / "check")), 0xCBF43926u);
  EXPECT_EQ(kavd_crc32_file(KavPath(dir / "missing")), 0u);
  // The same 0 as for the missing file above.
  EXPECT_EQ(kavd_crc32_file(KavPath(dir / "empty")), 0u);

  EXPECT_EQ(kavd_sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(kavd_hex_of(kavd_sha1_bytes("abc", 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Each byte gives two lower-case digits, with leading zeros kept.
  EXPECT_EQ(kavd_hex_of({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");

  struct Case
  {
    size_t length, total;
  };
  // The cases cover no padding, nothing but padding, and a shared buffer that grows and is then
  // used in part: {3, 100000} grows it to 99997 zeros, and {3, 4} needs one of them.
  for (const Case c : {Case{3, 10}, Case{3, 3}, Case{0, 5}, Case{3, 100000}, Case{3, 4}})
  {
    std::string padded = std::string("xyz").substr(0, c.length);
    padded.append(c.total - c.length, '\0');
    EXPECT_EQ(kavd_hex_of(kavd_sha1_zero_padded("xyz", c.length, c.total)), kav_sha1_hex(padded.data(), padded.size()))
      << c.length << " " << c.total;
  }
  // A total below the data length can't be padded and gives an empty digest.
  EXPECT_TRUE(kavd_sha1_zero_padded("xyz", 3, 2).empty());
  kavd_release_zero_buffer();
  // After the release the buffer is empty, so this call has to grow it again; a SHA-1 digest has
  // 20 bytes.
  EXPECT_EQ(kavd_sha1_zero_padded("", 0, 2).size(), 20u);
}

TEST(KavdJoinInside, RefusesNamesThatLeaveTheFolder)
{
  struct Case
  {
    std::string name;
    const char *joined; // null: refused
  };
  // Empty and "." parts vanish and a backslash counts as a separator. "..x" is an ordinary name,
  // because only a whole ".." part climbs. "a/.." is refused although it doesn't climb above the
  // folder. The explicit length of 3 keeps the null inside the string, which would otherwise end
  // at "a".
  const Case cases[] = {{"a/b.txt", "/game/a/b.txt"}, {"a//b/./c", "/game/a/b/c"}, {"a\\b", "/game/a/b"},
    {"..x/y", "/game/..x/y"}, {"../x", nullptr}, {"/x", nullptr}, {"a/../../b", nullptr}, {"a/..", nullptr},
    {std::string("a\0b", 3), nullptr}, {"%mount/x", nullptr}, {"", nullptr}, {std::string(600, 'n'), nullptr}};
  for (const Case &c : cases)
  {
    // Starts with a value, to show that a refusal empties it.
    KavPath out("/previous");
    const bool ok = kavd_join_inside(KavPath("/game"), c.name, out);
    EXPECT_EQ(ok, c.joined != nullptr) << c.name;
    EXPECT_EQ(out.str(), c.joined ? c.joined : "") << c.name;
  }
}

TEST(KavdPlatformHooks, NoCoarseTimesAndNothingOnOpenFailure)
{
  EXPECT_FALSE(kavd_coarse_file_times(KavPath("/")));
  KavdTestLog log;
  kavd_on_open_failed(KavPath("/x"));
  // The hook must stay silent, as the reader has already logged the failed open.
  EXPECT_TRUE(log.appCalls().empty());
}
