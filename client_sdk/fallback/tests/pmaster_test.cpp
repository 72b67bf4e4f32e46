/*
 * Runs whole fetches against a loopback server that plays both the master and the file host. Each
 * test gives MasterServer a script that turns the round number into the master's answer, starts a
 * WatchedFetch and waits for two events: the target's onComplete, then the destruction of the
 * fetch. After that it compares the calls recorded by Trace, the requests the server saw and the
 * captured log lines. Each question and each download counts as one "start", so a fetch that
 * succeeds at once shows two.
 */
#include <testing/loopbackServer.h>
#include "../../http/tests/traceCallback.h"
#include <testing/logCapture.h>

#include <kav/kavEncoding.h>
#include <kav/kavFallback.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
// The fetch ends its own life, so the tests never delete it; the event tells them when that has
// happened.
struct WatchedFetch : KavpmasterGetFile
{
  WatchedFetch(int32_t retries, const std::vector<std::string> &hosts, KavEvent &goneEvent)
      : KavpmasterGetFile(retries, hosts, ""), gone(goneEvent)
  {
  }
  ~WatchedFetch() override { gone.set(); }
  // Belongs to the test and has to outlive the fetch, whose destructor sets it.
  KavEvent &gone;
};

const std::string kFile = "the file's own bytes\n";

std::string upper(std::string text)
{
  // toupper() is undefined for negative values, hence the cast to unsigned char first.
  for (char &c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// The master at /master answers by round (0 for its first question); the
// files are served from /file/<name>.
class MasterServer
{
public:
  using Script = std::function<std::string(int round)>;
  // The server is the last member to be built, so script and rounds are ready before a request can
  // reach serve().
  explicit MasterServer(Script s)
      : script(std::move(s)), server([this](int fd, const SeenRequest &r) { serve(fd, r); })
  {
  }
  std::string masterUrl() const { return server.url("/master"); }
  std::string fileUrl(const std::string &name) const { return server.url("/file/" + name); }
  // Leaves the downloads out and keeps the order of arrival, so index 1 is the second question.
  std::vector<SeenRequest> masterQuestions() const
  {
    std::vector<SeenRequest> out;
    for (const SeenRequest &r : server.requests())
      if (r.target.rfind("/master", 0) == 0)
        out.push_back(r);
    return out;
  }
  // Counts questions and downloads together.
  size_t requests() const { return server.requests().size(); }

private:
  void serve(int fd, const SeenRequest &r)
  {
    // Matched by prefix because the question carries its fields in the query string; the file
    // paths below must match exactly, and other names, such as "missing", get a 404.
    if (r.target.rfind("/master", 0) == 0)
      answer(fd, 200, script(rounds++));
    else if (r.target == "/file/good")
      answer(fd, 200, kFile, "X-File: good\r\n");
    else if (r.target == "/file/wrong")
      answer(fd, 200, "not the file");
    else if (r.target == "/file/stall")
    {
      // Promises 100000 bytes, sends 7 and keeps the connection open, so only a time limit or an
      // abort on the client's side ends this download.
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
      wait_for_close(fd);
    }
    else
      answer(fd, 404, "no such file");
  }

  Script script;
  // Runs on for the server's whole life: a second fetch from the same server doesn't start at
  // round 0 again.
  std::atomic<int> rounds{0};
  LoopbackServer server; // last: joined before the members above go
};

class KavpmasterFetch : public ::testing::Test
{
protected:
  void SetUp() override { KavHttpManager::release(); }
  void TearDown() override
  {
    // The setting is process-wide; without the reset, the limit of DownloadTimeLimit would also
    // cut the downloads of later tests.
    kavpmasterFileTimeout = 0;
    KavHttpManager::release();
  }
  // Starts a fetch of `retries` and waits for its end.
  void run(MasterServer &server, int32_t retries, const std::vector<std::string> &hosts, Trace &trace,
           const KavHttpParams &fields = {{"item", "x"}})
  {
    KavEvent gone;
    auto *fetch = new WatchedFetch(retries, hosts, gone);
    // From here on the fetch may destroy itself at any moment, so the pointer isn't used again.
    ASSERT_NE(fetch->request(server.masterUrl(), fields, &trace), nullptr);
    ASSERT_TRUE(trace.completed.wait(30000));
    ASSERT_TRUE(gone.wait(30000));
  }
};
} // namespace

TEST_F(KavpmasterFetch, MasterAnswers)
{
  const std::string md5 = kav_md5_hex(kFile.data(), kFile.size());
  // The rows sit just outside what is accepted: a hash of 31 characters, one of 33 because the CR
  // stays on it, and an address of exactly the four letters "http". With no other host to ask,
  // each one is final.
  struct Case
  {
    const char *what;
    std::string answer; // "%s" stands for the file URL
    int32_t error;
    bool unexpected;
  } cases[] = {
    {"no item", "NOITEM", KAV_HTTP_ERR_NO_ITEM, false},
    {"no item with more text", "NOITEM here\nhttp://x", KAV_HTTP_ERR_NO_ITEM, false},
    {"31-character hash", md5.substr(1) + "\n%s", KAV_HTTP_ERR_BAD_ANSWER, true},
    {"ftp address", md5 + "\nftp://127.0.0.1/file", KAV_HTTP_ERR_BAD_ANSWER, true},
    {"CR LF lines", md5 + "\r\n%s\r\n", KAV_HTTP_ERR_BAD_ANSWER, true},
    {"one line only", md5, KAV_HTTP_ERR_BAD_ANSWER, true},
    {"address too short", md5 + "\nhttp", KAV_HTTP_ERR_BAD_ANSWER, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string text = c.answer;
    // The script needs the server's port, which is known only once the server exists. self is
    // filled in after construction and before the first request, so the script never sees it null.
    MasterServer *self = nullptr;
    MasterServer server([&](int) {
      std::string t = text;
      const size_t at = t.find("%s");
      if (at != std::string::npos)
        t.replace(at, 2, self->fileUrl("good"));
      return t;
    });
    self = &server;
    ErrorLogCapture log;
    Trace trace;
    run(server, 5, {}, trace);
    EXPECT_EQ(trace.outcome(), (Calls{"start", "error", "complete"}));
    EXPECT_EQ(trace.error, c.error);
    EXPECT_EQ(log.hasLine("Unexpected answer from " + server.masterUrl()), c.unexpected);
    // One request means neither a download nor a second question: the 5 retries are for failed
    // downloads only.
    EXPECT_EQ(server.requests(), 1u);
  }
}

TEST_F(KavpmasterFetch, UnexpectedAnswersMoveToTheNextMasterHost)
{
  // The first answer has two lines but a 10-character hash, the second has a single line; both
  // count as unexpected.
  MasterServer server([](int round) { return round == 0 ? "NOT A HASH\nhttp://x" : "still nothing"; });
  ErrorLogCapture log;
  Trace trace;
  run(server, 5, {"localhost"}, trace);
  // The first bad answer stays hidden from the target, which hears one error after the last host
  // has failed too.
  EXPECT_EQ(trace.outcome(), (Calls{"start", "start", "error", "complete"}));
  EXPECT_EQ(trace.error, KAV_HTTP_ERR_BAD_ANSWER);
  const auto questions = server.masterQuestions();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].header("Host").rfind("localhost:", 0), 0u);

  // NOITEM is final even with a host left.
  MasterServer none([](int) { return "NOITEM"; });
  Trace noItem;
  run(none, 5, {"localhost"}, noItem);
  EXPECT_EQ(noItem.error, KAV_HTTP_ERR_NO_ITEM);
  EXPECT_EQ(none.requests(), 1u);
}

TEST_F(KavpmasterFetch, DeliversTheCheckedFile)
{
  const std::string md5 = kav_md5_hex(kFile.data(), kFile.size());
  MasterServer *self = nullptr;
  // Only the first two lines are read, so the third must do no harm.
  MasterServer server([&](int) { return md5 + "\n" + self->fileUrl("good") + "\nignored line"; });
  self = &server;
  Trace trace;
  run(server, 5, {}, trace);
  // "headers" comes after both starts because it is passed on only once the MD5 has matched.
  EXPECT_EQ(trace.outcome(), (Calls{"start", "start", "headers", "data", "complete"}));
  const Calls calls = trace.snapshot();
  ASSERT_GE(calls.size(), 2u);
  // No progress of the master question reaches the target.
  EXPECT_EQ(calls[1], "start");
  EXPECT_EQ(trace.data, kFile);
  EXPECT_EQ(trace.headers["X-File"], "good");
  // One URL is recorded per call, which lets the loop below use the same index for both lists.
  ASSERT_EQ(trace.urls.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i] == "headers" || calls[i] == "data" || calls[i] == "progress")
    {
      EXPECT_EQ(trace.urls[i], server.fileUrl("good")) << calls[i];
    }
}

// U1 is missing (404), U2 has the wrong bytes, the third address works:
// each new question names the addresses that failed so far.
TEST_F(KavpmasterFetch, FailedDownloadsAreNamedInTheNextQuestion)
{
  const std::string md5 = kav_md5_hex(kFile.data(), kFile.size());
  MasterServer *self = nullptr;
  // Indexed by round, so there may be three questions at most; the third download passes the check
  // and ends the fetch.
  const char *names[] = {"missing", "wrong", "good"};
  MasterServer server([&](int round) { return md5 + "\n" + self->fileUrl(names[round]); });
  self = &server;
  ErrorLogCapture log;
  Trace trace;
  run(server, 5, {}, trace, {{"item", "x"}, {"zone", "eu"}});
  // Six starts: three questions, each followed by its download. The two failures in between reach
  // the log, not the target.
  EXPECT_EQ(trace.outcome(), (Calls{"start", "start", "start", "start", "start", "start", "headers", "data",
                                    "complete"}));
  EXPECT_EQ(trace.data, kFile);
  const std::string u1 = server.fileUrl("missing"), u2 = server.fileUrl("wrong");
  const auto questions = server.masterQuestions();
  ASSERT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[0].target, "/master?item=x&zone=eu");
  // The fields are expected in order of name, so ignore comes before item and zone. The value is
  // form-encoded, the brackets in the name are not.
  EXPECT_EQ(questions[1].target, "/master?ignore[0]=" + kav_http_form_encode(u1) + "&item=x&zone=eu");
  EXPECT_EQ(questions[2].target, "/master?ignore[0]=" + kav_http_form_encode(u1) +
                                   "&ignore[1]=" + kav_http_form_encode(u2) + "&item=x&zone=eu");
  // 22 is curl's code for an HTTP status of 400 or above, here the 404 for the missing file.
  EXPECT_TRUE(log.hasLine("An error 22 occurred (" + std::string(curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR)) +
                          "), retrying"));
  const std::string wrong = "not the file";
  EXPECT_TRUE(log.hasLine(u2 + " hash " + kav_md5_hex(wrong.data(), wrong.size()) + " doesn't match with " + md5));
}

TEST_F(KavpmasterFetch, RetryLimit)
{
  const std::string md5 = kav_md5_hex(kFile.data(), kFile.size());
  MasterServer *self = nullptr;
  // An upper-case hash never equals the computed one.
  MasterServer server([&](int) { return upper(md5) + "\n" + self->fileUrl("good"); });
  self = &server;
  // The first download isn't a retry, so there is one more download than maxRetries. Each needs
  // its own question, which doubles the starts and the requests: 2 retries give 3 downloads and 6
  // requests.
  struct Case
  {
    int32_t maxRetries;
    size_t downloads;
  } cases[] = {{0, 1}, {2, 3}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.maxRetries);
    // Both cases share one server, so only the growth of its count belongs to this case.
    const size_t before = server.requests();
    Trace trace;
    run(server, c.maxRetries, {}, trace);
    EXPECT_EQ(trace.error, KAV_HTTP_ERR_TOO_MANY);
    EXPECT_EQ(trace.count("start"), 2 * c.downloads);
    EXPECT_EQ(trace.count("complete"), 1u);
    EXPECT_EQ(server.requests() - before, 2 * c.downloads);
    ASSERT_GE(trace.urls.size(), 2u);
    // The last call is "complete", the one before it the error.
    EXPECT_EQ(trace.urls[trace.urls.size() - 2], "") << "102 comes with an empty URL";
  }
}

// The download's total limit comes from the process-wide setting.
TEST_F(KavpmasterFetch, DownloadTimeLimit)
{
  const std::string md5 = kav_md5_hex(kFile.data(), kFile.size());
  MasterServer *self = nullptr;
  MasterServer server([&](int) { return md5 + "\n" + self->fileUrl("stall"); });
  self = &server;
  // Has to be set before run(), since send() copies the value when the question goes out.
  kavpmasterFileTimeout = 1;
  ErrorLogCapture log;
  Trace trace;
  run(server, 0, {}, trace);
  // With no retries allowed, the target hears that the tries are used up; the time-out itself,
  // curl's code 28, shows only in the log.
  EXPECT_EQ(trace.error, KAV_HTTP_ERR_TOO_MANY);
  EXPECT_TRUE(log.hasLine("An error 28 occurred (" + std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                          "), retrying"));
}

// An attempt the target declines ends the fetch: onComplete once, nothing
// else, and the object goes.
TEST_F(KavpmasterFetch, DeclinedAttemptEndsTheFetch)
{
  MasterServer server([](int) { return "NOITEM"; });
  Trace trace;
  trace.startAnswer = false;
  // A second host is on offer, yet declining must not lead to an attempt there.
  run(server, 5, {"localhost"}, trace);
  EXPECT_EQ(trace.snapshot(), (Calls{"start", "complete"}));
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(KavpmasterFetch, AbortDuringTheDownload)
{
  const std::string md5 = kav_md5_hex(kFile.data(), kFile.size());
  MasterServer *self = nullptr;
  MasterServer server([&](int) { return md5 + "\n" + self->fileUrl("stall"); });
  self = &server;
  KavEvent gone;
  Trace trace;
  // Started by hand rather than through run(), because the test needs the pointer while the fetch
  // is under way. The stalled download keeps the object alive until abort().
  auto *fetch = new WatchedFetch(5, {}, gone);
  ASSERT_NE(fetch->request(server.masterUrl(), {}, &trace), nullptr);
  const uint32_t begin = kav_monotonic_ms();
  // The second request is the download, so the abort falls in the file stage and not in the
  // master's question.
  while (server.requests() < 2 && kav_monotonic_ms() - begin < 20000)
    kav_sleep_ms(5);
  EXPECT_TRUE(fetch->abort());
  ASSERT_TRUE(trace.completed.wait(20000));
  ASSERT_TRUE(gone.wait(20000));
  EXPECT_EQ(trace.outcome(), (Calls{"start", "start", "error", "complete"}));
  EXPECT_EQ(trace.error, KAV_HTTP_ERR_ABORTED);
  // Still two: an abort is not retried, though 5 retries were left.
  EXPECT_EQ(server.requests(), 2u);
}
