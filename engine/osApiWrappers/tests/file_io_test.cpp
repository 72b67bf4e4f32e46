#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <memory/tarsMemBase.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::vector<std::string> missing;
void remember_missing(const char *path) { missing.push_back(path); }

class FileIo : public ::testing::Test
{
protected:
  TempDir one, two;
  void SetUp() override
  {
    reset_base_paths();
    add_base_path((one.path + "/").c_str());
    add_base_path((two.path + "/").c_str());
    missing.clear();
    file_missing_hook = remember_missing;
  }
  void TearDown() override
  {
    file_missing_hook = nullptr;
    reset_base_paths();
  }
  static std::string read_all(FileHandle fp)
  {
    std::string out(size_t(std::max(file_length(fp), 0)), '\0');
    out.resize(size_t(std::max(file_read(fp, out.data(), int(out.size())), 0)));
    return out;
  }
};
} // namespace

TEST_F(FileIo, PayloadRecords)
{
  FileHandle fp = file_open("b64://aGVsbG8=.txt", DF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_length(fp), 5);
  EXPECT_EQ(read_all(fp), "hello");
  int size = -7;
  EXPECT_NE(file_get_mem_data(fp, size), nullptr);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(file_write(fp, "x", 1), 0);
  EXPECT_EQ(file_printf(fp, "%d", 1), 0);
  EXPECT_EQ(file_close(fp), 0);
  EXPECT_EQ(file_close(fp), 0); // a free record is left alone

  // Not read-only: the name goes to the disk, where it is not.
  EXPECT_EQ(file_open("b64://aGVsbG8=.txt", DF_RDWR), nullptr);

  FileStat st;
  EXPECT_EQ(file_stat_by_name("b64://aGVsbG8=.txt", st), 0);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(file_stat_by_name("asset://x", st), 2);
  EXPECT_EQ(st.size, -1);
}

TEST_F(FileIo, ShortPaddedPayloadKeepsItsRecordUsed)
{
  FileHandle eq = file_open("b64://=", DF_READ);
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(file_length(eq), 0);
  std::vector<FileHandle> open;
  for (int i = 1; i < TARS_MAX_FILE_RECORDS; i++)
  {
    FileHandle fp = file_open("b64://eHl6", DF_READ);
    ASSERT_NE(fp, nullptr) << i;
    EXPECT_NE(fp, eq);
    open.push_back(fp);
  }
  EXPECT_EQ(file_open("b64://eHl6", DF_READ), nullptr); // the 129th
  EXPECT_EQ(file_length(eq), 0);
  for (FileHandle fp : open)
    file_close(fp);
  file_close(eq);
  FileHandle again = file_open("b64://eHl6", DF_READ);
  EXPECT_EQ(read_all(again), "xyz");
  file_close(again);
}

TEST_F(FileIo, MemoryRecordSeeksAndLines)
{
  FileHandle fp = file_open("b64://YWIKY2Q=", DF_READ); // "ab\ncd"
  ASSERT_NE(fp, nullptr);
  char line[16];
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "ab");
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "cd");
  EXPECT_EQ(file_gets(line, sizeof(line), fp), nullptr);

  EXPECT_EQ(file_seek_end(fp, 1), -1);
  EXPECT_EQ(file_seek_end(fp, -2), 0);
  EXPECT_EQ(file_tell(fp), 3);
  EXPECT_EQ(file_seek_rel(fp, -4), -1);
  EXPECT_EQ(file_tell(fp), 3);
  EXPECT_EQ(file_seek_to(fp, 5), 0);
  char c;
  EXPECT_EQ(file_read(fp, &c, 1), 0);
  EXPECT_EQ(file_seek_to(fp, 6), -1);
  FileStat st;
  EXPECT_EQ(file_stat(fp, st), 0);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.mtime, -1);
  file_close(fp);
}

TEST_F(FileIo, DiskOpensUnderBasePaths)
{
  fs::create_directories(one.file("same"));
  write_file(two.file("same"), "second");
  FileHandle fp = file_open("same", DF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(read_all(fp), "second");
  file_close(fp);

  fp = file_open("sub/new.txt", DF_WRITE);
  EXPECT_EQ(fp, nullptr); // folders are not made by opening
  ASSERT_TRUE(make_dirs_for_file("sub/new.txt"));
  fp = file_open("./sub/new.txt", DF_WRITE);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_printf(fp, "%s-%d", "line", 7), 6);
  file_close(fp);
  EXPECT_EQ(read_file(one.file("sub/new.txt")), "line-7");

  fp = file_open(one.file("sub/new.txt").c_str(), DF_READ | DF_APPEND);
  ASSERT_NE(fp, nullptr);
  file_write(fp, "+", 1);
  file_close(fp);
  EXPECT_EQ(read_file(one.file("sub/new.txt")), "line-7+");

  FileStat st;
  EXPECT_EQ(file_stat_by_name("sub/new.txt", st), 0);
  EXPECT_EQ(st.size, 7);
  EXPECT_GT(st.mtime, 0);
  EXPECT_EQ(file_stat_by_name("sub/none", st), -1);
}

TEST_F(FileIo, MissingAndRefusedOpens)
{
  EXPECT_EQ(file_open("asset://ui/a.png", DF_READ), nullptr);
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(file_open("nothing.txt", DF_READ), nullptr);
  EXPECT_EQ(file_open("nothing.txt", DF_READ | DF_QUIET), nullptr);
  EXPECT_EQ(file_open("nothing.txt", DF_READ | DF_VROMFS_ONLY), nullptr);
  EXPECT_EQ(missing, (std::vector<std::string>{"nothing.txt", "nothing.txt"}));
  EXPECT_EQ(file_open(nullptr, DF_READ), nullptr);
  EXPECT_EQ(file_open("", DF_READ), nullptr);

  ErrorLogCapture log;
  EXPECT_EQ(file_open("x.txt", 0), nullptr);
  EXPECT_TRUE(log.has(LOGLEVEL_ERR,
    "cannot open 'x.txt', expected DF_READ or DF_WRITE or DF_RDWR or DF_APPEND in flags"));
  EXPECT_EQ(file_close(nullptr), -1);
  EXPECT_EQ(file_read(nullptr, nullptr, 1), -1);
  EXPECT_EQ(file_length(nullptr), -1);
}

TEST(FileIoHelpers, Base64TempFileAndErrorText)
{
  struct Case
  {
    const char *text;
    int len;
    const char *bytes;
  } cases[] = {{"aGVsbG8=", 5, "hello"}, {"YQ==", 1, "a"}, {"YWJj", 3, "abc"}, {"YWJjZA", 3, "abc"}, {"=", 0, ""},
    {"==", 0, ""}, {"", 0, ""}};
  for (const Case &c : cases)
  {
    int len = -1;
    void *out = decode_base64(c.text, c.text + strlen(c.text), len);
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_EQ(len, c.len) << c.text;
    EXPECT_EQ(std::string(static_cast<char *>(out), size_t(len)), c.bytes) << c.text;
    tars_free(out);
  }

  TempDir dir;
  std::string tmpl = dir.file("tmpXXXXXX");
  FILE *fp = make_temp_file(tmpl.data());
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(tmpl.find("XXXXXX"), std::string::npos);
  EXPECT_TRUE(fs::exists(tmpl));
  EXPECT_EQ(file_close(fp), 0);

  char text[128];
  errno = ENOENT;
  EXPECT_EQ(get_last_os_error_text(text, sizeof(text)), ENOENT);
  EXPECT_STRNE(text, "");
  errno = 0;
  EXPECT_EQ(get_last_os_error_text(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "");
}
