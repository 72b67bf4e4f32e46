/*
 * Exercises the file layer with no pack mounted: names that carry their contents as base64, disk
 * files under two base paths, refused opens, lengths beyond int, and reads that hooks let go on.
 * The hooks are plain functions, so they reach a test's data through globals that SetUp prepares,
 * and TearDown clears the hooks again. In the retry tests a read that falls short calls a hook,
 * which records the call, lets the file grow or mends its descriptor, and answers whether to try
 * again. The recorded calls are then compared with the expected ones, along with the bytes.
 */
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <memory/tarsMemBase.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Two base paths are set, and the order of adding matters: a new file is made under `one`, and
// `two` answers when `one` has no such file.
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
  // The text after the scheme is the file's contents. The ".txt" behind the padding adds nothing
  // to them, so the length is 5.
  FileHandle fp = file_open("b64://aGVsbG8=.txt", DF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_length(fp), 5);
  EXPECT_EQ(read_all(fp), "hello");
  // Starts at a value no answer would have, so the check below proves that the size was written.
  int size = -7;
  EXPECT_NE(file_get_mem_data(fp, size), nullptr);
  EXPECT_EQ(size, 5);
  // A record in memory is read-only: a write answers 0 bytes written, not -1.
  EXPECT_EQ(file_write(fp, "x", 1), 0);
  EXPECT_EQ(file_printf(fp, "%d", 1), 0);
  EXPECT_EQ(file_close(fp), 0);
  EXPECT_EQ(file_close(fp), 0); // a free record is left alone

  // Not read-only: the name goes to the disk, where it is not.
  EXPECT_EQ(file_open("b64://aGVsbG8=.txt", DF_RDWR), nullptr);

  FileStat st;
  EXPECT_EQ(file_stat_by_name("b64://aGVsbG8=.txt", st), 0);
  EXPECT_EQ(st.size, 5);
  // Neither 0 for success nor the -1 of a missing disk file: this scheme has an answer of its own,
  // with the size set to -1.
  EXPECT_EQ(file_stat_by_name("asset://x", st), 2);
  EXPECT_EQ(st.size, -1);
}

TEST_F(FileIo, ShortPaddedPayloadKeepsItsRecordUsed)
{
  // The payload decodes to no bytes at all. Its record must still count as taken, or a later open
  // would be handed the same one.
  FileHandle eq = file_open("b64://=", DF_READ);
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(file_length(eq), 0);
  std::vector<FileHandle> open;
  // Starts at 1 because `eq` already holds one record of the table.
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
  // Lines of a record in memory come without their newline, and the last line needs none to be
  // returned.
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "ab");
  EXPECT_STREQ(file_gets(line, sizeof(line), fp), "cd");
  EXPECT_EQ(file_gets(line, sizeof(line), fp), nullptr);

  EXPECT_EQ(file_seek_end(fp, 1), -1);
  EXPECT_EQ(file_seek_end(fp, -2), 0);
  EXPECT_EQ(file_tell(fp), 3);
  // From 3, going back 4 would land before the start: the seek is refused and the position stays
  // at 3.
  EXPECT_EQ(file_seek_rel(fp, -4), -1);
  EXPECT_EQ(file_tell(fp), 3);
  // The end itself, 5, is a valid place to seek to, where a read gives 0 bytes; one further is
  // refused.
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
  // A folder of the wanted name stands in the first base path. On Linux fopen can open a folder
  // for reading, so the search has to pass over it to find the file in `two`.
  fs::create_directories(one.file("same"));
  write_file(two.file("same"), "second");
  FileHandle fp = file_open("same", DF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(read_all(fp), "second");
  file_close(fp);

  fp = file_open("sub/new.txt", DF_WRITE);
  EXPECT_EQ(fp, nullptr); // folders are not made by opening
  // Takes the file's name, not the folder's, and makes the folders leading to it under the first
  // base path.
  ASSERT_TRUE(make_dirs_for_file("sub/new.txt"));
  fp = file_open("./sub/new.txt", DF_WRITE);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_printf(fp, "%s-%d", "line", 7), 6);
  file_close(fp);
  EXPECT_EQ(read_file(one.file("sub/new.txt")), "line-7");

  // Combined with DF_APPEND, DF_READ leaves the contents in place and the write lands behind them.
  // The absolute name is used as it stands.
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
  // Flags of 0 name no kind of access, so the open is refused with a logged error instead of being
  // treated as a missing file.
  EXPECT_EQ(file_open("x.txt", 0), nullptr);
  EXPECT_TRUE(log.has(LOGLEVEL_ERR,
    "cannot open 'x.txt', expected DF_READ or DF_WRITE or DF_RDWR or DF_APPEND in flags"));
  // A null handle gives the error answer -1 in each of these calls, so a caller can pass on a
  // failed open.
  EXPECT_EQ(file_close(nullptr), -1);
  EXPECT_EQ(file_read(nullptr, nullptr, 1), -1);
  EXPECT_EQ(file_length(nullptr), -1);
}

// Game packs pass 2 GiB: a length beyond the int answer must read as an
// error, never as a cut size that a reader or a map would then trust.
TEST_F(FileIo, LengthBeyondTheIntRangeIsAnError)
{
  std::string big = one.path + "/big.bin";
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(INT32_MAX) + 4097), 0); // sparse: no disk used
  ::close(fd);
  FileHandle fp = file_open(big.c_str(), DF_READ);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(file_length(fp), -1);
  FileStat st{};
  // The stat holds a 64-bit size, so the exact length, 2147487744, can still be had here.
  ASSERT_EQ(file_stat(fp, st), 0);
  EXPECT_EQ(st.size, int64_t(INT32_MAX) + 4097);
  int total = 0;
  // The total is an int as well, so the map is refused rather than given a wrong length.
  EXPECT_EQ(file_mmap(fp, &total), nullptr);
  file_close(fp);
}

TEST(FileIoHelpers, Base64TempFileAndErrorText)
{
  // Only whole groups of four characters count when the padding is left off: "YWJjZA" gives the 3
  // bytes of its first group and the last two characters are dropped.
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
    // Even an empty result is a real allocation, so null is not the sign of empty input, and the
    // caller frees it in each case.
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_EQ(len, c.len) << c.text;
    EXPECT_EQ(std::string(static_cast<char *>(out), size_t(len)), c.bytes) << c.text;
    tars_free(out);
  }

  TempDir dir;
  std::string tmpl = dir.file("tmpXXXXXX");
  // The name picked is written into the template, which is why it must be a writable buffer and
  // not a literal.
  FILE *fp = make_temp_file(tmpl.data());
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(tmpl.find("XXXXXX"), std::string::npos);
  EXPECT_TRUE(fs::exists(tmpl));
  EXPECT_EQ(file_close(fp), 0);

  char text[128];
  // errno is set by hand, so the answer does not hang on which call failed last.
  errno = ENOENT;
  EXPECT_EQ(get_last_os_error_text(text, sizeof(text)), ENOENT);
  EXPECT_STRNE(text, "");
  // The buffer still holds the text from before, so the empty string below proves that it is
  // cleared when there is no error.
  errno = 0;
  EXPECT_EQ(get_last_os_error_text(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "");
}

namespace
{
// A file another writer is still appending to, as a download in progress
// is: each hook call appends the next piece of `rest` and answers whether
// there was one, so the read is retried only while the file grows.
struct GrowingFile
{
  std::string path;
  std::string rest;
  size_t piece = 0;
  // One hook call as the read reported it. `pos` is where the read began and stays the same over
  // its retries, while `got` counts all bytes so far: 6, then 14 for a read of 20 from 4. The
  // error hook has no count, so -1 is stored for it.
  struct Call
  {
    int64_t pos;
    int asked, got;
    bool eof;
    bool operator==(const Call &) const = default;
  };
  std::vector<Call> calls;
  int brokenFd = -1; // set: the next read fails until a hook mends it

  // Appends through a stream of its own and closes it, which flushes the bytes into the file
  // before the reader tries again. With nothing left it answers false, which ends the retries.
  bool grow()
  {
    if (rest.empty())
      return false;
    const size_t n = std::min(piece, rest.size());
    FILE *f = fopen(path.c_str(), "ab");
    fwrite(rest.data(), 1, n, f);
    fclose(f);
    rest.erase(0, n);
    return true;
  }
};
// The way from the hooks to the running test's file; it is set only between SetUp and TearDown.
GrowingFile *growing = nullptr;

bool grow_at_eof(FILE *, int64_t pos, int asked, int got)
{
  // Recorded before growing, so the last call, which is answered with false, is in the list too.
  growing->calls.push_back({pos, asked, got, true});
  return growing->grow();
}

// Puts the file back under the stream's descriptor after a failed read.
bool mend_after_error(FILE *fp, int64_t pos, int asked, bool eof)
{
  growing->calls.push_back({pos, asked, -1, eof});
  if (growing->brokenFd < 0)
    return false;
  // dup2 puts the saved file back under the same descriptor number, so the FILE goes on working
  // without knowing of the swap. The spare descriptor is then closed and marked as gone, so a
  // second error is not retried.
  dup2(growing->brokenFd, fileno(fp));
  close(growing->brokenFd);
  growing->brokenFd = -1;
  growing->grow();
  return true;
}

class FileReadRetry : public ::testing::Test
{
protected:
  TempDir dir;
  GrowingFile file;
  void SetUp() override
  {
    file.path = dir.file("growing.bin");
    growing = &file;
  }
  // The hooks go before the pointer they use. A failed assertion can leave a test with the saved
  // descriptor still open, so it is closed here.
  void TearDown() override
  {
    file_eof_hook = nullptr;
    file_read_error_hook = nullptr;
    growing = nullptr;
    if (file.brokenFd >= 0)
      close(file.brokenFd);
  }
};

// Distinct bytes, so data read from a wrong offset shows.
std::string numbered(size_t n)
{
  std::string s(n, '\0');
  // Capitals and small letters take turns in runs of 26: index 25 is 'Z' and 26 is 'a'. The bytes
  // repeat only after 52, more than the tests use.
  for (size_t i = 0; i < n; i++)
    s[i] = char('A' + i % 26 + (i / 26) % 2 * 32);
  return s;
}
} // namespace

TEST_F(FileReadRetry, EndOfFileHookRereadsFromTheSamePlaceWhileTheFileGrows)
{
  const std::string all = numbered(40);
  using Call = GrowingFile::Call;
  // Each case first reads 4 bytes, then asks for 20. With 10 on disk that gives 6; pieces of 8
  // raise it to 14 and then to 20, so two calls are enough. In the last case 5 more bytes come as
  // 3 and 2, giving 6, 9 and 11; the third call finds nothing left and the read ends with 11.
  struct Case
  {
    const char *what;
    size_t onDisk, grownTo, piece;
    int ask;
    std::string expected;
    std::vector<Call> calls;
  } cases[] = {
    {"grows past the read in two pieces", 10, 40, 8, 20, all.substr(4, 20),
     {{4, 20, 6, true}, {4, 20, 14, true}}},
    {"grows exactly to the read's end", 10, 24, 14, 20, all.substr(4, 20), {{4, 20, 6, true}}},
    {"stops growing short of it", 10, 15, 3, 20, all.substr(4, 11),
     {{4, 20, 6, true}, {4, 20, 9, true}, {4, 20, 11, true}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    write_file(file.path, all.substr(0, c.onDisk));
    // Just the bytes between the two sizes, so the grown file is again a prefix of `all` and can
    // be compared with it.
    file.rest = all.substr(c.onDisk, c.grownTo - c.onDisk);
    file.piece = c.piece;
    file.calls.clear();
    FileHandle fp = file_open(file.path.c_str(), DF_READ);
    ASSERT_NE(fp, nullptr);
    char head[4];
    ASSERT_EQ(file_read(fp, head, 4), 4); // a whole read asks nothing
    EXPECT_TRUE(file.calls.empty());

    file_eof_hook = grow_at_eof;
    std::string got(size_t(c.ask), '\0');
    const int n = file_read(fp, got.data(), c.ask);
    file_eof_hook = nullptr;
    ASSERT_GE(n, 0);
    got.resize(size_t(n));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(file.calls, c.calls);
    EXPECT_EQ(file_tell(fp), 4 + n) << "the stream stands behind what was read";
    file_close(fp);
  }
}

TEST_F(FileReadRetry, ReadErrorHookGetsThePlaceAndARetryReadsFromIt)
{
  const std::string all = numbered(30);
  using Call = GrowingFile::Call;
  enum Break
  {
    WRITE_ONLY, // reads fail (EBADF), the position stays known
    FOLDER,     // reads fail (EISDIR) and the position is lost
  };
  // `whole` tells whether all 20 bytes must arrive. Only 7 of them are on disk at first, so a
  // whole read needs both the mended descriptor and the growth the hook adds.
  struct Case
  {
    const char *what;
    Break breakWith;
    bool hook;
    bool whole;
    std::vector<Call> calls;
  } cases[] = {
    {"the hook mends the stream", WRITE_ONLY, true, true, {{5, 20, -1, false}}},
    {"no hook: the read ends short", WRITE_ONLY, false, false, {}},
    {"position unknown: no retry from a wrong place", FOLDER, true, false, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    write_file(file.path, all.substr(0, 12));
    file.rest = all.substr(12);
    file.piece = 18;
    file.calls.clear();
    FileHandle fp = file_open(file.path.c_str(), DF_READ);
    ASSERT_NE(fp, nullptr);
    char head[5];
    ASSERT_EQ(file_read(fp, head, 5), 5);

    // The stream's descriptor is swapped for one that cannot be read until
    // the hook puts the file back (the hook also lets the file grow).
    auto *stream = static_cast<FILE *>(fp);
    const int real = fileno(stream);
    // Keeps the real file open under a spare number, since the dup2 below closes the stream's own
    // descriptor.
    file.brokenFd = dup(real);
    const int broken = c.breakWith == FOLDER ? open(dir.path.c_str(), O_RDONLY | O_DIRECTORY)
                                             : open(file.path.c_str(), O_WRONLY);
    ASSERT_GE(broken, 0);
    // A freshly opened descriptor stands at 0. It is given the real one's offset, so the stream
    // can still work out its place; the folder does not get this, as its case wants the place
    // unknown.
    if (c.breakWith == WRITE_ONLY)
      lseek(broken, lseek(real, 0, SEEK_CUR), SEEK_SET);
    ASSERT_GE(dup2(broken, real), 0);
    close(broken);

    file_read_error_hook = c.hook ? mend_after_error : nullptr;
    // Set in each case, so the expected lists also prove that a failed read is not taken for the
    // end of the file.
    file_eof_hook = grow_at_eof;
    std::string got(20, '\0');
    const int n = file_read(fp, got.data(), 20);
    file_read_error_hook = nullptr;
    file_eof_hook = nullptr;
    ASSERT_GE(n, 0);
    // Without a retry the answer is a short count, not -1, so bytes that were already read are not
    // lost to the caller.
    EXPECT_EQ(n == 20, c.whole) << n;
    got.resize(size_t(n));
    EXPECT_EQ(got, all.substr(5, size_t(n))) << "read from where the stream stood";
    EXPECT_EQ(file.calls, c.calls);
    file_close(fp);
    // Where no hook mended the stream, the saved descriptor is still open and the next case would
    // overwrite its number. Setting -1 keeps TearDown from closing it a second time.
    if (file.brokenFd >= 0)
      close(file.brokenFd);
    file.brokenFd = -1;
  }
}
