// Reading a resolved script file: the bytes and one zero byte, or the
// not-found and short-read errors.
#include "scriptFilesFixture.h"

#include <osApiWrappers/tarsFileIo.h>
#include <testing/logCapture.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// Checks the outcomes of readFile: full text with its closing zero, a missing file, and a read
// that fails after the open succeeded. The failing read is staged with two hooks of the file
// layer, one that spoils the stream once it is open and one that counts read errors in this
// variable. The captured log tells the cases apart, as only the failed read may write to it.
int read_errors_seen = 0;

// Puts a write-only descriptor of the same file under the stream, so the
// next read fails (and the layer asks the read-error hook).
void break_reads(const char *path, FileHandle fp, int)
{
  const int writer = open(path, O_WRONLY);
  ASSERT_GE(writer, 0);
  // dup2 keeps the stream's descriptor number but points it at the write-only opening, so the
  // length can still be queried while reads fail. The stream then has its own duplicate, and
  // writer can be closed.
  ASSERT_GE(dup2(writer, fileno(static_cast<FILE *>(fp))), 0);
  close(writer);
}

bool count_read_error(FILE *, int64_t, int, bool)
{
  read_errors_seen++;
  return false;
}
} // namespace

TEST_F(ScriptFiles, ReadGivesTheBytesAndOneZeroByte)
{
  write_file(base + "ui/empty.nut", "");
  write_file(base + "ui/ten.nut", "0123456789");
  SqModulesTarskFileAccess access(false, 0);
  ErrorLogCapture log;
  struct Case
  {
    const char *resolved;
    std::vector<char> text;
  } cases[] = {
    {"%ui/empty.nut", {0}},
    {"%ui/ten.nut", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0}},
    {"ui/pages/lib.nut", {'p', 'a', 'c', 'k', 'e', 'd', ' ', 'l', 'i', 'b', '.', 'n', 'u', 't', 0}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.resolved);
    // Starts with old content to show that readFile replaces the vector and does not append to it.
    std::vector<char> text = {'j', 'u', 'n', 'k'};
    std::string error;
    EXPECT_TRUE(access.readFile(c.resolved, "x.nut", text, error)) << error;
    EXPECT_EQ(text, c.text);
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(ScriptFiles, MissingFilesAreReportedWithoutALogLine)
{
  SqModulesTarskFileAccess access(false, 0);
  ErrorLogCapture log;
  int missing_hook_calls = 0;
  // A static pointer can be used inside the lambda without a capture.
  static int *calls = &missing_hook_calls;
  file_missing_hook = [](const char *) { (*calls)++; };
  EXPECT_EQ(read_through(access, "%ui/x.nut", "x.nut"), "Script file x.nut (%ui/x.nut) not found");
  EXPECT_EQ(read_through(access, "", "x.nut"), "Script file x.nut () not found");
  // The explicit lengths keep the NUL in both strings: 15 characters and the NUL make 16, and the
  // message is 19 + 16 + 11 = 46. The resolved name is shown whole, while the requested one would
  // be cut at a NUL.
  EXPECT_EQ(read_through(access, std::string("%ui/pages/a.nut\0", 16), "x.nut"),
            std::string("Script file x.nut (%ui/pages/a.nut\0) not found", 46));
  file_missing_hook = nullptr;
  EXPECT_EQ(missing_hook_calls, 0);
  EXPECT_TRUE(log.messages().empty()) << log.allText();
}

TEST_F(ScriptFiles, AShortReadIsLoggedAndReported)
{
  write_file(base + "ui/x.nut", "0123456789");
  SqModulesTarskFileAccess access(false, 0);
  ErrorLogCapture log;
  // Reset here because the counter is shared by the whole file and the test expects exactly one
  // error.
  read_errors_seen = 0;
  file_opened_hook = break_reads;
  file_read_error_hook = count_read_error;
  std::vector<char> text;
  std::string error;
  const bool ok = access.readFile("%ui/x.nut", "x.nut", text, error);
  // The hooks are global, so they are taken down before anything is checked.
  file_opened_hook = nullptr;
  file_read_error_hook = nullptr;
  EXPECT_FALSE(ok);
  EXPECT_EQ(read_errors_seen, 1);
  EXPECT_EQ(error, "Failed to read script file x.nut (%ui/x.nut)");
  EXPECT_EQ(log.countFormat("Failed to read script file %s (%s)", LOGLEVEL_ERR), 1);
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "Failed to read script file x.nut (%ui/x.nut)"));
}
