#include <launcher/resolveAsync.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>
#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Answer
{
  int family;
  std::string text;
  int port;
  bool onMainThread;
};
std::mutex answers_mutex;
std::vector<Answer> answers;

void record(sockets::SocketAddr<OSAF_IPV4> &addr)
{
  Answer a{};
  a.family = os_socket_addr_get_family(&addr, int(sizeof(addr)));
  if (a.family == OSAF_IPV4)
  {
    char text[64];
    os_socket_addr_to_string(&addr, int(sizeof(addr)), text, int(sizeof(text)));
    a.text = text;
    a.port = os_socket_addr_get_port(&addr, int(sizeof(addr)));
  }
  a.onMainThread = is_main_thread();
  std::lock_guard<std::mutex> g(answers_mutex);
  answers.push_back(a);
}

class ResolveAsync : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    answers.clear();
  }
  // Runs the delayed actions until `n` answers came (about 5 s at most).
  bool waitAnswers(size_t n)
  {
    for (int i = 0; i < 5000; i++)
    {
      perform_delayed_actions();
      {
        std::lock_guard<std::mutex> g(answers_mutex);
        if (answers.size() >= n)
          return true;
      }
      usleep(1000);
    }
    return false;
  }
};
} // namespace

TEST_F(ResolveAsync, AnswersOnTheMainThreadOnce)
{
  struct Case
  {
    const char *host;
    int family;
    const char *text;
  };
  const Case cases[] = {
    {nullptr, OSAF_UNSPEC, ""},
    {"", OSAF_UNSPEC, ""},
    {"127.0.0.1", OSAF_IPV4, "127.0.0.1"},
    {"127.3.4.5", OSAF_IPV4, "127.3.4.5"},
    {"localhost", OSAF_IPV4, "127.0.0.1"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.host ? c.host : "(null)");
    answers.clear();
    sockets::resolve_socket_addr_async(c.host, 20011, record);
    ASSERT_TRUE(sockets::wait_async_resolves(5000));
    // The thread only queued its answer; nothing ran the callback yet.
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(waitAnswers(1));
    for (int i = 0; i < 5; i++)
      perform_delayed_actions();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].family, c.family);
    EXPECT_TRUE(answers[0].onMainThread);
    if (c.family == OSAF_IPV4)
    {
      EXPECT_EQ(answers[0].text, c.text);
      EXPECT_EQ(answers[0].port, 20011);
    }
  }
}

TEST_F(ResolveAsync, LogsTheLookup)
{
  ErrorLogCapture log;
  sockets::resolve_socket_addr_async("127.0.0.1", 20011, record);
  sockets::resolve_socket_addr_async(nullptr, 7, record);
  ASSERT_TRUE(waitAnswers(2));
  EXPECT_TRUE(log.hasText("[network] async resolving address 127.0.0.1:20011"));
  EXPECT_TRUE(log.hasText("[network] 127.0.0.1:20011 has been resolved: 127.0.0.1"));
  EXPECT_TRUE(log.hasText("[network] async resolving address :7"));
  EXPECT_TRUE(log.hasText("[network] :7 has been failed"));
}

TEST_F(ResolveAsync, SeveralAtOnce)
{
  const char *hosts[] = {"127.0.0.1", "127.0.0.2", "", "localhost", "127.0.0.9", nullptr};
  for (const char *h : hosts)
    sockets::resolve_socket_addr_async(h, 1234, record);
  ASSERT_TRUE(waitAnswers(6));
  ASSERT_TRUE(sockets::wait_async_resolves(5000));
  for (int i = 0; i < 5; i++)
    perform_delayed_actions();
  ASSERT_EQ(answers.size(), 6u);
  int valid = 0;
  for (const Answer &a : answers)
  {
    EXPECT_TRUE(a.onMainThread);
    valid += a.family == OSAF_IPV4;
  }
  EXPECT_EQ(valid, 4);
}
