#include "stream_test_util.h"

#include <ioSys/tarsFileStreams.h>

#include <csignal>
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
  EXPECT_EQ(in.beginFullFileBlock(), 10);
  char buf[8];
  in.read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(in.getBlockRest(), 6);
  in.endBlock();
  EXPECT_EQ(in.tell(), 10);

  in.seekTo(2);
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
    out.seekToEnd(-1);
    out.write("C", 1);
    EXPECT_EQ(out.tryWrite("!", 1), 1);
  }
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
  EXPECT_EQ(out.tryWrite("x", 1), -1);
  EXPECT_EQ(SAVE_ERROR(out.seekTo(0)), "file not open");
  out.flush();
  EXPECT_TRUE(out.open(dir.file("y.bin").c_str()));
  out.write("y", 1);
}

TEST(CommitSave, ReplacesTargetOnlyOnCommit)
{
  TempDir dir;
  std::string path = dir.file("settings.blk");
  write_file(path, "old contents");
  chmod(path.c_str(), 0640);
  {
    CommitFileSaveCB out(path.c_str());
    ASSERT_TRUE(out.isOpen());
    EXPECT_EQ(out.getTargetName(), path);
    std::string temp = out.getTempName();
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
    out.flush();
    raise(SIGKILL); // dies in the middle of the save
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(path), old);
}
