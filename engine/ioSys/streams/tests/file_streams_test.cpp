/*
 * Runs file streams against real files in a temporary folder: plain load and save streams, streams
 * over a bare handle, and saves that fill a temporary file and put it in the target's place on
 * commit(). Until that commit the target keeps its old bytes, whether the writer is destroyed,
 * killed or out of space. Opening a commit writer also removes temporary files that dead saves
 * left for the same target. The kill and full-disk cases that fork here do their save in the
 * child, and the parent waits for it before looking at the folder.
 */
#include "stream_test_util.h"

#include <ioSys/tarsFileStreams.h>
#include <testing/killedSaves.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(FileLoad, MissingFileKeepsNameAndReportsNotOpen)
{
  TempDir dir;
  std::string path = dir.file("nope.bin");
  FullFileLoadCB in(path.c_str());
  EXPECT_EQ(in.getFileHandle(), nullptr);
  EXPECT_EQ(in.getTargetName(), path);
  EXPECT_EQ(in.getTargetDataSize(), -1);
  char buf[4];
  int ofs = -1;
  EXPECT_EQ(LOAD_ERROR(in.read(buf, 4), &ofs), "file not open");
  EXPECT_EQ(ofs, 0);
  EXPECT_EQ(in.tryRead(buf, 4), 0);
  EXPECT_EQ(LOAD_ERROR(in.tell()), "file not open");
  EXPECT_EQ(LOAD_ERROR(in.seekTo(0)), "file not open");
  // A null path clears the name, whereas the failed open above kept the path it was given.
  EXPECT_FALSE(in.open(nullptr));
  EXPECT_STREQ(in.getTargetName(), "");
}

TEST(FileLoad, ReadsSeeksAndWholeFileBlock)
{
  TempDir dir;
  std::string path = dir.file("ten.bin");
  write_file(path, "0123456789");
  FullFileLoadCB in(path.c_str());
  ASSERT_NE(in.getFileHandle(), nullptr);
  EXPECT_EQ(in.getTargetDataSize(), 10);
  EXPECT_TRUE(in.getTargetMemData().empty()); // a disk file does not lie in memory
  // The block covers the file's 10 bytes without any header in the file, and endBlock() below
  // skips the 6 that were not read.
  EXPECT_EQ(in.beginFullFileBlock(), 10);
  char buf[8];
  in.read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(in.getBlockRest(), 6);
  in.endBlock();
  EXPECT_EQ(in.tell(), 10);

  in.seekTo(2);
  // 2 + 3 puts the stream at 5, so the next two bytes are "56" and the position becomes 7. The
  // 8-byte read after that finds only 3 bytes and fails at the file end, offset 10.
  in.seekRel(3);
  in.read(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "56");
  int ofs = -1;
  EXPECT_EQ(LOAD_ERROR(in.read(buf, 8), &ofs), "read error");
  EXPECT_EQ(ofs, 10);
  EXPECT_EQ(LOAD_ERROR(in.seekRel(-100)), "seek error");

  in.close();
  EXPECT_EQ(in.getTargetName(), path); // name and length survive close
  EXPECT_EQ(in.getTargetDataSize(), 10);
  EXPECT_TRUE(in.open(path.c_str()));
  in.read(buf, 1);
  EXPECT_EQ(buf[0], '0');
}

TEST(FileLoad, BareHandleHasNoName)
{
  TempDir dir;
  std::string path = dir.file("a.bin");
  write_file(path, "xy");
  FileHandle fp = file_open(path.c_str(), DF_READ);
  ASSERT_NE(fp, nullptr);
  {
    LFileGeneralLoadCB in(fp);
    EXPECT_STREQ(in.getTargetName(), "");
    char c[2];
    in.read(c, 2);
    EXPECT_EQ(in.getTargetVromfs(), nullptr);
  }
  // The handle was opened for reading, which is enough here: the saver is only asked for its name
  // and writes nothing.
  LFileGeneralSaveCB out(fp);
  EXPECT_STREQ(out.getTargetName(), "");
  EXPECT_EQ(file_close(fp), 0); // neither stream closed it
}

TEST(FileSave, WritesBlocksAndSeeks)
{
  TempDir dir;
  std::string path = dir.file("out.bin");
  {
    FullFileSaveCB out(path.c_str());
    ASSERT_NE(out.getFileHandle(), nullptr);
    EXPECT_EQ(out.getTargetName(), path);
    out.write("head", 4);
    out.beginBlock();
    out.write("abc", 3);
    out.endBlock(1);
    EXPECT_EQ(out.tell(), 11);
    // One byte before the end is offset 10, the 'c' of the block: "C" replaces it and "!" then
    // extends the file to 12 bytes.
    out.seekToEnd(-1);
    out.write("C", 1);
    EXPECT_EQ(out.tryWrite("!", 1), 1);
  }
  // The header is a little-endian word with the length 3 in its low 30 bits and the flags 1 above
  // them, which makes the last byte 0x40. The literal is split after it because a hex escape would
  // otherwise swallow the following "abC" as more digits.
  EXPECT_EQ(read_file(path), std::string("head\x03\x00\x00\x40" "abC!", 12));

  FullFileLoadCB in(path.c_str());
  in.seekTo(4);
  unsigned flags = 0;
  EXPECT_EQ(in.beginBlock(&flags), 3);
  EXPECT_EQ(flags, 1u);
}

TEST(FileSave, FailedOpenThrowsNotOpen)
{
  TempDir dir;
  std::string path = dir.file("no/such/folder/x.bin");
  FullFileSaveCB out(path.c_str());
  EXPECT_EQ(out.getFileHandle(), nullptr);
  int ofs = -1;
  EXPECT_EQ(SAVE_ERROR(out.write("x", 1), &ofs), "file not open");
  EXPECT_EQ(ofs, 0);
  // tryWrite() reports the closed stream by its result, where write() and seekTo() throw.
  EXPECT_EQ(out.tryWrite("x", 1), -1);
  EXPECT_EQ(SAVE_ERROR(out.seekTo(0)), "file not open");
  // Flushing a stream that never opened must not throw, and the same object can still open another
  // path afterwards.
  out.flush();
  EXPECT_TRUE(out.open(dir.file("y.bin").c_str()));
  out.write("y", 1);
}

TEST(CommitSave, ReplacesTargetOnlyOnCommit)
{
  TempDir dir;
  std::string path = dir.file("settings.blk");
  write_file(path, "old contents");
  // A mode set on the old file shows, after the commit, that the replacement took it over.
  chmod(path.c_str(), 0640);
  {
    CommitFileSaveCB out(path.c_str());
    ASSERT_TRUE(out.isOpen());
    EXPECT_EQ(out.getTargetName(), path);
    std::string temp = out.getTempName();
    // rfind() from position 0 can only match at the start, so this says that the temporary name
    // begins with the target path and ".tmp".
    EXPECT_EQ(temp.rfind(path + ".tmp", 0), 0u);
    out.write("new", 3);
    EXPECT_EQ(read_file(path), "old contents");
    EXPECT_TRUE(out.commit());
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(out.commit()); // the stream ended
  }
  EXPECT_EQ(read_file(path), "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  std::string temp;
  {
    CommitFileSaveCB out(path.c_str());
    temp = out.getTempName();
    out.write("never committed", 15);
  }
  EXPECT_EQ(read_file(path), "new");
  EXPECT_FALSE(std::filesystem::exists(temp));

  CommitFileSaveCB bad(dir.file("missing/x").c_str());
  EXPECT_FALSE(bad.isOpen());
  EXPECT_EQ(SAVE_ERROR(bad.write("x", 1)), "file not open");
  EXPECT_FALSE(bad.commit());
}

TEST(CommitSave, KilledWriterLeavesOldFileWhole)
{
  TempDir dir;
  std::string path = dir.file("status.bin");
  std::string old(100000, 'o');
  write_file(path, old);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    CommitFileSaveCB out(path.c_str());
    std::string half(50000, 'n');
    out.write(half.data(), int(half.size()));
    // Pushes the buffered half out before the kill, so that an unfinished save really exists on
    // disk.
    out.flush();
    // SIGKILL cannot be caught, so no destructor gets a chance to remove the temporary file or
    // finish the save.
    raise(SIGKILL); // dies in the middle of the save
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Makes sure the child died by a signal; had it exited normally, the check below would prove
  // nothing about an interrupted save.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(path), old);
}

TEST(CommitSave, SavesKilledAtRandomPointsLeaveNoTemporaryFileAfterTheNextSave)
{
  TempDir dir;
  const std::string path = dir.file("status.bin");
  // The same save is given to kill_saves() and later run once to its end, so that the last run
  // meets whatever the killed ones left.
  auto save = [](const std::string &target, const std::string &content) {
    return save_file_committed(target.c_str(), [&](IGenSave &out) {
      out.write(content.data(), int(content.size()));
      return true;
    });
  };
  const KilledSaves r = kill_saves(path, 200, save);
  EXPECT_EQ(r.tornTargets, 0);
  // Without at least one leftover the cleanup checked below would have had nothing to remove.
  EXPECT_GT(r.killsThatLeftATemp, 0) << "no kill fell inside a save";
  EXPECT_TRUE(save(path, killed_save_content(7)));
  EXPECT_EQ(files_beside(path), 0);
  EXPECT_TRUE(killed_save_whole(path));
}

TEST(CommitSave, StaleTemporaryCleanupTouchesOnlyUnheldFilesOfItsTarget)
{
  TempDir dir;
  const std::string path = dir.file("a.blk");
  write_file(path, "old");
  std::filesystem::create_directory(dir.file("outside"));
  const std::string outside = dir.file("outside/victim");
  write_file(outside, "keep");
  struct Left
  {
    const char *name;
    // Whether the cleanup is expected to delete the file. Only the target's full name, ".tmp" and
    // exactly six letters or digits qualify.
    bool removed;
  } names[] = {
    {"a.blk.tmpAbC123", true},     // a killed save's file
    {"a.blk.tmpAbC12", false},     // not our pattern: too short
    {"a.blk.tmpAbC1234", false},   // too long
    {"a.blk.tmpAb-123", false},    // not letters and digits
    {"b.blk.tmpAbC123", false},    // another target's
    {"xa.blk.tmpAbC123", false},
  };
  for (const Left &l : names)
    write_file(dir.file(l.name), "stale");
  // A link and a folder of the pattern stay, and what the link names too.
  std::filesystem::create_symlink(outside, dir.file("a.blk.tmpLINK00"));
  std::filesystem::create_directory(dir.file("a.blk.tmpDIR000"));
  // A save in progress elsewhere holds its file.
  CommitFileSaveCB live(path.c_str());
  ASSERT_TRUE(live.isOpen());
  const std::string live_temp = live.getTempName();
  // Nothing has been committed yet: opening the writer is enough to clear the stale file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.blk.tmpAbC123")));

  // Opening a second writer for the same target runs the cleanup again, now with the first
  // writer's temporary file in the folder. That name fits the pattern too, so only its being held
  // can save it.
  CommitFileSaveCB next(path.c_str());
  ASSERT_TRUE(next.isOpen());
  EXPECT_TRUE(std::filesystem::exists(live_temp));
  for (const Left &l : names)
    EXPECT_EQ(std::filesystem::exists(dir.file(l.name)), !l.removed) << l.name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("a.blk.tmpLINK00")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a.blk.tmpDIR000")));
  EXPECT_EQ(read_file(outside), "keep");
  next.write("next", 4);
  EXPECT_TRUE(next.commit());
  // The first writer commits last and replaces what the second one put there, so the target ends
  // up with "live".
  live.write("live", 4);
  EXPECT_TRUE(live.commit());
  EXPECT_EQ(read_file(path), "live");
}

namespace
{
// What a save in a child process came to: the writer got through all its
// data, and whether the save reported success.
struct ChildSave
{
  // All false until the child is known to have exited with a valid status, so a failed fork or
  // setup cannot pass for a failed save.
  bool wroteAll = false, saved = false, childOk = false;
};

// Saves `bytes` bytes in `chunk`-byte writes through save_file_committed
// in a child whose files cannot grow past `limit` bytes: a full disk
// without mounting one. SIGXFSZ is ignored there, so a write past the limit
// answers EFBIG instead of killing the child.
ChildSave save_under_size_limit(const std::string &path, rlim_t limit, size_t bytes, size_t chunk)
{
  pid_t child = fork();
  if (child == 0)
  {
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    // Reads the current limits first so that only the soft one changes; the hard limit goes back
    // as it was.
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &r) != 0)
      _exit(9);
    const std::vector<uint8_t> data = pattern_bytes(bytes, 7);
    bool wrote_all = false;
    const bool saved = save_file_committed(path.c_str(), [&](IGenSave &out) {
      for (size_t at = 0; at < data.size(); at += chunk)
        out.write(data.data() + at, int(std::min(chunk, data.size() - at)));
      // Reached only when no write threw, which separates a failure during the writes from one at
      // the commit.
      wrote_all = true;
      return true;
    });
    // Packs both answers into the exit status, bit 0 for saved and bit 1 for wroteAll, so 3 means
    // both. _exit() skips the exit handlers and stdio buffers inherited from the parent.
    _exit((saved ? 1 : 0) | (wrote_all ? 2 : 0));
  }
  ChildSave result;
  int status = 0;
  // Valid statuses are 0 to 3, so the 9 from a failed setrlimit() ends here with childOk still
  // false.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 3)
    return result;
  result.childOk = true;
  result.saved = WEXITSTATUS(status) & 1;
  result.wroteAll = WEXITSTATUS(status) & 2;
  return result;
}
} // namespace

TEST(CommitSave, FullDiskFailsTheSaveAndKeepsTheOldFile)
{
  struct Case
  {
    const char *what;
    rlim_t limit;
    size_t bytes, chunk;
    bool wroteAll, saved;
  } cases[] = {
    // Small writes stay in the stream's buffer; only the commit's flush
    // meets the full disk.
    {"fails at the commit's flush", 1000, 3000, 100, true, false},
    {"fails while writing", 100000, 300000, 65536, false, false},
    {"fits exactly", 1000, 1000, 100, true, true},
  };
  // The second case passes its limit while writing: one 65536-byte piece fits under 100000, two
  // make 131072. The third shows that a file of exactly the limit's size is still allowed.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("settings.blk");
    const std::string old = "old settings, kept whole\n";
    write_file(path, old);
    const ChildSave got = save_under_size_limit(path, c.limit, c.bytes, c.chunk);
    ASSERT_TRUE(got.childOk);
    EXPECT_EQ(got.wroteAll, c.wroteAll);
    EXPECT_EQ(got.saved, c.saved);
    // Same length and seed as in the child, so the parent can rebuild the expected bytes without
    // sharing memory with it.
    const std::vector<uint8_t> now = pattern_bytes(c.bytes, 7);
    EXPECT_EQ(read_file(path), c.saved ? std::string(now.begin(), now.end()) : old);
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path))
      files += entry.path() == path ? 0 : 1;
    EXPECT_EQ(files, 0u) << "no temporary file is left beside the target";
  }
}
