/*
 * Drives the manager's blocking getSync and postSync calls against a local server that echoes
 * method, target and body, so a test can read from the answer what was sent. The first test holds
 * the outputs through failures, the second shows that an accepted answer, even an empty one,
 * replaces them. The last calls the two receiver classes by hand, without a server.
 */
#include <testing/loopbackServer.h>

#include <kav/kavHttpManager.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

std::function<void(int, const SeenRequest &)> by_path()
{
  // rfind(prefix, 0) looks at position 0 alone, so a query after the path still matches. The echo
  // of a request without a body ends in a space, as in "GET /g?a=1 ".
  return [](int fd, const SeenRequest &r) {
    if (r.target.rfind("/missing", 0) == 0)
      answer(fd, 404, "not here");
    else if (r.target.rfind("/empty", 0) == 0)
      answer(fd, 200, "");
    else
      answer(fd, 200, r.method + " " + r.target + " " + r.body);
  };
}

// A port on 127.0.0.1 that nobody listens on.
int closed_port()
{
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port makes bind() pick a free port, which getsockname() reads back. The socket
  // never listens and is closed again, so a connection there is refused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }
} // namespace

TEST(KavHttpSync, FailuresLeaveTheOutputAndTellTheCode)
{
  LoopbackServer server(by_path());
  KavHttpManager &m = *KavHttpManager::instance();
  Bytes bytes{'o', 'l', 'd'};
  std::string str = "old";
  int32_t error = -1;

  EXPECT_FALSE(m.getSync(server.url("/missing"), bytes, error));
  EXPECT_EQ(error, KAV_HTTP_ERR_STATUS);
  EXPECT_EQ(text(bytes), "old");
  EXPECT_FALSE(m.getSync(server.url("/missing"), str));
  EXPECT_EQ(str, "old");
  // Reset, or the code left by getSync would satisfy the next check even if postSync wrote
  // nothing.
  error = -1;
  EXPECT_FALSE(m.postSync(server.url("/missing"), KavHttpParams{{"a", "1"}}, bytes, error));
  EXPECT_EQ(error, KAV_HTTP_ERR_STATUS);
  EXPECT_EQ(text(bytes), "old");

  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  EXPECT_FALSE(m.getSync(nobody, KavHttpParams{}, 0, 0, bytes, error));
  EXPECT_EQ(error, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(text(bytes), "old");

  // A success reports no error code.
  EXPECT_TRUE(m.getSync(server.url("/ok"), bytes, error));
  // error still held CURLE_COULDNT_CONNECT from the refused call, so this call must have written
  // the 0.
  EXPECT_EQ(error, 0);
}

TEST(KavHttpSync, AcceptedAnswerReplacesTheOutput)
{
  LoopbackServer server(by_path());
  KavHttpManager &m = *KavHttpManager::instance();
  Bytes bytes{'o', 'l', 'd'};
  std::string str = "old";
  EXPECT_TRUE(m.getSync(server.url("/empty"), bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(m.postSync(server.url("/empty"), str));
  EXPECT_TRUE(str.empty());

  // Each form sends its own content and method.
  const KavHttpParams params{{"a", "1"}};
  const KavHttpParams headers{{"X-H", "v"}};
  const KavHttpFiles files{{"f", {"", {'d'}}}};
  const Bytes body{'r', 'a', 'w'};
  int32_t error = -1;
  EXPECT_TRUE(m.getSync(server.url("/g"), params, str));
  EXPECT_EQ(str, "GET /g?a=1 ");
  EXPECT_TRUE(m.getSync(server.url("/g"), params, bytes, error));
  EXPECT_EQ(text(bytes), "GET /g?a=1 ");
  EXPECT_TRUE(m.postSync(server.url("/p"), params, headers, str));
  EXPECT_EQ(str, "POST /p a=1");
  EXPECT_TRUE(m.postSync(server.url("/p"), body, headers, bytes));
  EXPECT_EQ(text(bytes), "POST /p raw");
  EXPECT_TRUE(m.postSync(server.url("/p"), params, 0, 0, bytes, error));
  EXPECT_EQ(text(bytes), "POST /p a=1");
  EXPECT_TRUE(m.postSync(server.url("/f"), files, 0, 0, 0, bytes));
  // The blank line must follow name="f" at once, so a further attribute or part header after the
  // name would fail the match.
  EXPECT_NE(text(bytes).find("name=\"f\"\r\n\r\nd\r\n"), std::string::npos);

  const auto seen = server.requests();
  // Two /empty, two /g, three /p and one /f make 8. Entries 4 and 5 are the two /p posts that were
  // given headers.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[4].header("X-H"), "v");
  EXPECT_EQ(seen[5].header("X-H"), "v");
}

// The receivers on their own: onStart clears `done`, onComplete sets it,
// and only onData writes the output.
TEST(KavHttpSync, ReceiversRecordTheOutcome)
{
  Bytes bytes{'x'};
  KavHttpSimpleCb cb(&bytes);
  EXPECT_FALSE(cb.ok);
  EXPECT_EQ(cb.errorCode, 0);
  // Set by hand, so the check after onStart() passes only if onStart() cleared it.
  cb.done.set();
  EXPECT_TRUE(cb.onStart("u"));
  EXPECT_FALSE(cb.done.isSet());
  cb.onData("u", Bytes{'y'});
  EXPECT_TRUE(cb.ok);
  cb.onError("u", 7);
  EXPECT_FALSE(cb.ok);
  EXPECT_EQ(cb.errorCode, 7);
  EXPECT_EQ(text(bytes), "y");
  KavHttpParams h;
  EXPECT_TRUE(cb.onHeaders("u", h));
  cb.onComplete("u");
  EXPECT_TRUE(cb.done.isSet());

  std::string str = "x";
  KavHttpSimpleCbString scb(&str);
  EXPECT_TRUE(scb.onStart("u"));
  // The zero byte in the middle shows that the copy goes by length; the expected string needs its
  // explicit 3 for the same reason.
  scb.onData("u", Bytes{'a', 0, 'b'});
  EXPECT_TRUE(scb.ok);
  EXPECT_EQ(str, std::string("a\0b", 3));
  scb.onError("u", 22);
  EXPECT_FALSE(scb.ok);
  scb.onComplete("u");
  EXPECT_TRUE(scb.done.isSet());
}
