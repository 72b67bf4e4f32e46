// httpDownload against a server on 127.0.0.1: the part file beside the
// target, preallocation, progress and done events, and every way a
// download can fail leaving an existing file as it was.
#include "httpTestSupport.h"

#include <osApiWrappers/tarsRootedFiles.h>
#include <testing/prerequisite.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <zlib.h>

#include <atomic>
#include <filesystem>

namespace
{
// The alphabet repeated over 1000 bytes, so a lost or shifted piece shows in a comparison. The
// last byte, index 999, is 'l' because 999 % 26 is 11.
const std::string kBody = [] {
  std::string b(1000, '\0');
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = char('a' + i % 26);
  return b;
}();

// Packs the text in a single deflate call. That works because deflateBound gives a buffer large
// enough for the worst case, which is then cut to the bytes really written.
std::string gzip(const std::string &text)
{
  z_stream z{};
  // 15 is zlib's largest window, and adding 16 asks for a gzip header and trailer in place of the
  // zlib ones.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bytes gzip cannot shrink: the packed answer is longer than the body.
const std::string kNoise = [] {
  std::string b(1000, '\0');
  // A fixed seed gives the same bytes in each run. The top byte of the state is taken because the
  // low bits of such a generator repeat after short periods. The unsigned arithmetic wraps by
  // definition.
  uint32_t x = 12345;
  for (char &c : b)
    c = char((x = x * 1103515245u + 12345u) >> 24);
  return b;
}();

// Gives -1 for a missing file, which the waiting loops can tell apart from an empty one.
int64_t file_size_of(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}
} // namespace

// Fixture with one temporary folder as write root and an existing target file. The script side
// records the done event in rec.done and the downloaded counts in rec.progress, which the tests
// poll while mainLoopPass drives the client.
class HttpDownloadTest : public HttpModuleTest
{
protected:
  void SetUp() override
  {
    HttpModuleTest::SetUp();
    dir = make_temp_dir();
    // The folder is the one write root, as the launcher gives its game
    // folders.
    set_script_write_roots({dir});
    target = dir + "/game.bin";
    write_file(target, "old contents");
    ASSERT_EQ(run("eb.subscribe(\"done\", @(e) rec.done <- e)\n"
                  "rec.progress <- []\n"
                  "eb.subscribe(\"prog\", @(e) rec.progress.append(e.downloaded))"),
              "null");
  }
  void TearDown() override
  {
    // Set before anything else, so a handler still holding back its body stops at its next 5 ms
    // check instead of looping for up to 10 s.
    release = true;
    HttpModuleTest::TearDown();
    set_script_write_roots({});
    std::filesystem::remove_all(dir);
  }
  // Starts a download of the path into `file`; "started" or the error.
  std::string download(const std::string &url, const std::string &extra = "", const std::string &file = "")
  {
    // The id is kept in rec.id for httpAbort. An error raised by httpDownload comes back from run
    // as "error: ..." in place of "started".
    return run("rec.id <- http.httpDownload({url = \"" + url + "\", filepath = \"" + (file.empty() ? target : file) +
               "\", doneEventId = \"done\", id = \"d1\"" + (extra.empty() ? "" : ", " + extra) +
               "})\nreturn \"started\"");
  }
  // The common end of a failed download: the target has its old bytes and no part file is left
  // beside it.
  void expectOldFileKept()
  {
    EXPECT_EQ(read_file(target), "old contents");
    EXPECT_FALSE(path_exists(target + ".part"));
  }

  std::string dir, target;
  // Declared before the server, whose handlers read it, so it is destroyed after the server. It is
  // atomic because the test sets it while a handler is looping on it.
  std::atomic<bool> release{false};
  // Serves kBody with Content-Length; "/hold" waits after the head until
  // `release`, "/chunks" sends three pieces 60 ms apart, "/missing" is a 404
  // page.
  LoopbackServer server{[this](int fd, const SeenRequest &r) {
    if (r.target == "/missing")
      return answer(fd, 404, "not here");
    // The same server under another host name: the redirect would succeed if it were followed.
    if (r.target == "/away")
      return answer(fd, 302, "", "Location: http://localhost:" + std::to_string(server.port()) + "/plain\r\n");
    if (r.target == "/gzip")
    {
      const std::string packed = gzip(kNoise);
      return answer(fd, 200, packed, "Content-Encoding: gzip\r\n");
    }
    if (r.target == "/lower")
    {
      // The first body byte comes with the head, so its progress event
      // says the head was read.
      send_text(fd, "HTTP/1.1 200 OK\r\ncontent-length: 1000\r\nConnection: close\r\n\r\n" + kBody.substr(0, 1));
      for (int i = 0; i < 2000 && !release; ++i)
        sleep_msec(5);
      return (void)send_text(fd, std::string_view(kBody).substr(1));
    }
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
    // Waits 2000 times 5 ms at most, so a test that fails early cannot hold the handler for more
    // than about 10 s. The body is then sent by the last branch.
    if (r.target == "/hold")
      for (int i = 0; i < 2000 && !release; ++i)
        sleep_msec(5);
    if (r.target == "/chunks")
      for (int part = 0; part < 3; ++part)
      {
        // The pieces cover bytes 0-299, 300-599 and 600-999, together the announced 1000.
        send_text(fd, std::string_view(kBody).substr(size_t(part) * 300, part == 2 ? 400 : 300));
        sleep_msec(60);
      }
    else
      send_text(fd, kBody);
  }};
};

// The server holds the body back after the head, which leaves a window where the part file can
// have its full size only through preallocation.
TEST_F(HttpDownloadTest, PartFileIsPreallocatedThenRenamedOverTheTarget)
{
  ASSERT_EQ(download(server.url("/hold")), "started");
  const int start = get_time_msec();
  // The passes drive the client until the head has been handled. The 5 s limit turns a missing
  // preallocation into a failed expectation rather than a hang.
  while (file_size_of(target + ".part") != 1000 && get_time_msec() - start < 5000)
    mainLoopPass();
  EXPECT_EQ(file_size_of(target + ".part"), 1000) << "the announced length, before any body byte";
  EXPECT_EQ(read_file(target), "old contents") << "the target is untouched while the download runs";
  release = true;
  ASSERT_TRUE(passUntil("\"done\" in rec"));
  // Status 0 is success, and the id given at the start comes back in the event.
  EXPECT_EQ(run("let d = rec.done; return d.status + \" \" + d.http_code + \" \" + d.id + \" \" + d.downloaded"), "0 200 d1 1000");
  EXPECT_EQ(read_file(target), kBody);
  EXPECT_FALSE(path_exists(target + ".part"));
}

// Two cases where the file's size must come from the bytes written: a length header in lower case,
// and a gzip answer whose announced length is not that of the decoded body.
TEST_F(HttpDownloadTest, LowerCaseLengthIsNotPreallocatedAndCompressedBodiesAreWrittenDecoded)
{
  ASSERT_EQ(download(server.url("/lower"), "progressEventId = \"prog\", updatePeriodMs = 0"), "started");
  // The head is handled before the first chunk, whose progress event the
  // script then hears: a preallocation would have made the file 1000 long.
  ASSERT_TRUE(passUntil("rec.progress.len() > 0"));
  EXPECT_EQ(run("return rec.progress[0]"), "1");
  EXPECT_EQ(file_size_of(target + ".part"), 1) << "the name is looked up as \"Content-Length\" only";
  release = true;
  ASSERT_TRUE(passUntil("\"done\" in rec"));
  EXPECT_EQ(read_file(target), kBody);

  // The announced length is the packed one (longer here): the file holds
  // exactly the decoded body.
  ASSERT_EQ(run("rec.done <- null"), "null");
  // rec.done now exists with the value null, so the wait below tests for a value and not for the
  // key.
  ASSERT_EQ(download(server.url("/gzip")), "started");
  ASSERT_TRUE(passUntil("rec.done != null"));
  EXPECT_EQ(run("return rec.done.status + \" \" + rec.done.downloaded"), "0 1000");
  // Checks the premise: if the noise did shrink, the announced length would be below the body's
  // and the case would show something else.
  ASSERT_GT(gzip(kNoise).size(), kNoise.size());
  EXPECT_EQ(read_file(target), kNoise);
}

// With a period of 0 the three pieces, sent 60 ms apart, are expected to give at least three
// progress events. The count is a lower bound because the network may split a piece further.
TEST_F(HttpDownloadTest, ProgressPerChunkWithPeriodZero)
{
  ASSERT_EQ(download(server.url("/chunks"), "progressEventId = \"prog\", updatePeriodMs = 0"), "started");
  ASSERT_TRUE(passUntil("\"done\" in rec"));
  // The last progress may follow the done event.
  ASSERT_TRUE(passUntil("rec.progress.len() > 0 && rec.progress.top() == 1000"));
  EXPECT_EQ(run("return rec.progress.len() >= 3"), "true");
  EXPECT_EQ(run("return rec.progress.top()"), "1000");
  EXPECT_EQ(read_file(target), kBody);
}

// Each script breaks one parameter and expects the exact error text. Afterwards no request is
// queued, the old file is unchanged, and the missing folder x has not been created.
TEST_F(HttpDownloadTest, RejectedParametersLeaveTheFileSystemAlone)
{
  const std::string url = server.url("/plain");
  const struct
  {
    std::string script;
    std::string error;
  } cases[] = {
    {"http.httpDownload({url = \"" + url + "\", filepath = \"" + target + "\", doneEventId = \"done\"})",
     "id is required must be a string"},
    {"http.httpDownload({url = \"" + url + "\", filepath = \"" + target + "\", doneEventId = \"done\", id = 5})",
     "id is required must be a string"},
    {"http.httpDownload({url = \"" + url + "\", filepath = \"" + dir + "/x/f\", doneEventId = \"done\", id = \"a\"})",
     "Directory " + dir + "/x/ does not exist"},
    {"http.httpDownload({url = 5, filepath = \"" + target + "\", doneEventId = \"done\", id = \"a\"})",
     "Url is required and must be a string"},
    {"http.httpDownload({url = \"" + url + "\", filepath = \"" + target + "\", id = \"a\"})",
     "doneEventId is required and must be a string"},
    {"http.httpDownload({url = \"" + url + "\", filepath = \"" + target +
       "\", doneEventId = \"done\", id = \"a\", updatePeriodMs = 1.5})",
     "updatePeriodMs must be an integer"},
    {"http.httpDownload({url = \"" + url + "\", filepath = \"" + target +
       "\", doneEventId = \"done\", id = \"a\", preallocateFile = 1})",
     "preallocateFile must be a bool"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(run(c.script), "error: " + c.error) << c.script;
  EXPECT_EQ(httprequests::pending_request_count(), 0u);
  expectOldFileKept();
  EXPECT_FALSE(path_exists(dir + "/x"));
}

// First come names that lead out of the write root and must be refused, then links and leftovers
// inside it that must be replaced and not written through. In both halves keep.bin in the outside
// folder shows whether a write escaped.
TEST_F(HttpDownloadTest, OutsideNamesAndLinksNeverReceiveTheBody)
{
  const std::string outside = make_temp_dir();
  const std::string kept = outside + "/keep.bin";
  // Creates a link at `from` that points to `to`.
  const auto plant = [&](const std::string &from, const std::string &to) {
    ASSERT_EQ(symlink(to.c_str(), from.c_str()), 0) << from;
  };
  plant(dir + "/folder", outside);
  // Refused before anything is asked of the server.
  const struct
  {
    // An empty `error` means that just the start of the message is compared, as for the path with
    // ".." in it. `logged` is the log text that tells which check refused the name.
    std::string file, error, logged;
  } refused[] = {
    {kept, "Failed to open file " + kept, "Write outside the launcher's folders refused"},
    {dir + "/../" + outside.substr(outside.rfind('/') + 1) + "/keep.bin", "", "Write outside the launcher's folders refused"},
    {dir + "/folder/keep.bin", "Failed to open file " + dir + "/folder/keep.bin", "Link in the way"},
    {dir, "Failed to open file " + dir, "Write outside the launcher's folders refused"},
  };
  for (const auto &c : refused)
  {
    // Written anew in each round, so damage from one case cannot show up as a failure of the next.
    write_file(kept, "keep");
    log.clear();
    const std::string answer = download(server.url("/plain"), "", c.file);
    if (c.error.empty())
      EXPECT_EQ(answer.rfind("error: Failed to open file ", 0), 0u) << c.file << ": " << answer;
    else
      EXPECT_EQ(answer, "error: " + c.error) << c.file;
    EXPECT_GT(log.count(c.logged), 0) << c.file;
    EXPECT_EQ(read_file(kept), "keep") << c.file;
    EXPECT_FALSE(path_exists(kept + ".part")) << c.file;
  }
  // None of the four refusals may have reached the server.
  EXPECT_TRUE(server.requests().empty());

  // Links standing at the part file's or the target's name are replaced
  // themselves; a part file left by an earlier run is made anew.
  const struct
  {
    // The cases are a link at the part file's name, a link at the target's name, and a plain
    // leftover part file.
    std::string link, file;
  } replaced[] = {
    {target + ".part", target},
    {dir + "/linked.bin", dir + "/linked.bin"},
    {dir + "/stale.bin.part", dir + "/stale.bin"},
  };
  for (const auto &c : replaced)
  {
    write_file(kept, "keep");
    // The leftover is 5000 bytes long against a body of 1000, so reusing it without cutting it
    // would leave 4000 bytes of 's' behind the body.
    if (c.link.find("stale") != std::string::npos)
      write_file(c.link, std::string(5000, 's'));
    else
      plant(c.link, kept);
    ASSERT_EQ(run("rec.done <- null"), "null");
    ASSERT_EQ(download(server.url("/plain"), "", c.file), "started") << c.file;
    ASSERT_TRUE(passUntil("rec.done != null")) << c.file;
    EXPECT_EQ(run("return rec.done.status + \" \" + rec.done.http_code"), "0 200") << c.file;
    EXPECT_EQ(read_file(c.file), kBody) << c.file;
    // The renamed part file took the place of the link itself. Had the link been followed,
    // keep.bin would hold the body.
    EXPECT_FALSE(std::filesystem::is_symlink(c.file)) << c.file;
    EXPECT_FALSE(path_exists(c.file + ".part")) << c.file;
    EXPECT_EQ(read_file(kept), "keep") << c.file;
  }
  std::filesystem::remove_all(outside);
}

// The abort comes while the server still holds the body back, so the download is surely
// unfinished.
TEST_F(HttpDownloadTest, AbortKeepsTheOldFile)
{
  ASSERT_EQ(download(server.url("/hold")), "started");
  const int start = get_time_msec();
  // A full-sized part file proves that the transfer is running, so the abort does not just hit a
  // request that has not begun.
  while (file_size_of(target + ".part") != 1000 && get_time_msec() - start < 5000)
    mainLoopPass();
  ASSERT_EQ(run("http.httpAbort(rec.id)"), "null");
  ASSERT_TRUE(passUntil("\"done\" in rec"));
  EXPECT_EQ(run("return rec.done.status == http.HTTP_ABORTED"), "true");
  expectOldFileKept();
}

// A 404 page is a completed transfer, hence status 0. The HTTP code is what keeps the page from
// replacing the target.
TEST_F(HttpDownloadTest, ErrorPageKeepsTheOldFileAndReportsItsCode)
{
  ASSERT_EQ(download(server.url("/missing")), "started");
  ASSERT_TRUE(passUntil("\"done\" in rec"));
  EXPECT_EQ(run("return rec.done.status + \" \" + rec.done.http_code"), "0 404");
  expectOldFileKept();
}

// A redirect to a host the allow-list does not hold is refused, even when
// that host reaches a server that would answer.
TEST_F(HttpDownloadTest, RedirectLeavingTheAllowedHostsIsRefused)
{
  bindnuvel::set_allowed_http_hosts(v, {"127.0.0.1"});
  ASSERT_EQ(download(server.url("/away")), "started");
  ASSERT_TRUE(passUntil("\"done\" in rec"));
  EXPECT_NE(run("return rec.done.status"), "0");
  expectOldFileKept();
  EXPECT_EQ(log.countFormat("HTTP: the redirect of '%s' to '%s' leaves the allowed hosts and is refused"), 1);
  std::vector<std::string> asked;
  for (const SeenRequest &r : server.requests())
    asked.push_back(r.target);
  // Just the first request arrived: the refusal came before /plain was asked for.
  EXPECT_EQ(asked, std::vector<std::string>{"/away"});
}

TEST_F(HttpDownloadTest, FullDiskAbortsAndKeepsTheOldFile)
{
  const std::string small = dir + "/small";
  std::filesystem::create_directory(small);
  // 8 KiB of room: the old file fits, the part file's body does not once
  // the filler takes the rest.
  const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") == 0;
  // Mounting needs privileges that a normal test run may lack.
  TEST_NEEDS(mounted, "a tmpfs mount (run as root)");
  const std::string file = small + "/game.bin";
  write_file(file, "old contents");
  // The filler is 8192 - 4096 - 500 = 3596 bytes. tmpfs hands out whole pages, so with 4 KiB pages
  // the 12-byte old file takes one of the two and the filler the other, leaving none for the part
  // file's body.
  write_file(small + "/filler", std::string(8192 - 4096 - 500, 'f'));
  // Without preallocation the shortage first shows when body bytes are written, which is the
  // failure under test.
  ASSERT_EQ(download(server.url("/plain"), "preallocateFile = false", file), "started");
  ASSERT_TRUE(passUntil("\"done\" in rec"));
  EXPECT_TRUE(log.has("Writing to the file failed, aborting download"));
  EXPECT_EQ(run("return rec.done.status == http.HTTP_ABORTED"), "true");
  EXPECT_EQ(read_file(file), "old contents");
  EXPECT_FALSE(path_exists(file + ".part"));
  // Unmounted before TearDown, whose remove_all could not remove a folder that is still a mount
  // point.
  umount(small.c_str());
}
