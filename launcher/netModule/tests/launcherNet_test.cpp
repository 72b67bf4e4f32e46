// "launcher.net" through the script host: JSON posts and the news page
// against a server on 127.0.0.1, the waitable posts, the statsd natives
// against a UDP listener, the news cut and the CA set-up of https hosts.
#include "netModuleTestSupport.h"

#include "../../statsd/tests/statsdTestSupport.h"

#include <launcher/kavloadStatsd.h>
#include <launcher/launcherNet.h>

#include <testing/loopbackSwarm.h>

namespace
{
// Runs script snippets against a local HTTP server whose answer depends on the path, so a test
// picks success, failure, delay or a news page by its URL. Posts end on other threads and only
// queue their script calls. A test therefore waits for the "ended" log lines, drains the queue and
// then reads what the callbacks wrote into a global.
class LauncherNetTest : public NetModuleTest
{
protected:
  void SetUp() override
  {
    NetModuleTest::SetUp();
    // Answers the body it got; "/fail" answers 500.
    server = std::make_unique<LoopbackServer>([](int fd, const SeenRequest &r) {
      // The pause falls through to the normal 200 answer: "/slow" is late, not failing.
      if (r.target == "/slow")
        kav_sleep_ms(400);
      if (r.target == "/fail")
        answer(fd, 500, "failed");
      else
        answer(fd, 200, r.target == "/news" ? "x<body>Hello</body>y" : "got " + r.body);
    });
  }
  void TearDown() override
  {
    // The base TearDown releases the HTTP manager, so the server goes only after the side that
    // sends requests to it.
    NetModuleTest::TearDown();
    server.reset();
  }
  // Runs the body with `net` the module's exports.
  std::string net(const std::string &body)
  {
    // A script exception comes back as text starting with "error: ", which lets tests search the
    // message of a refused call.
    return run("let net = require(\"launcher.net\")\ntry {\n" + body + "\n} catch (e) { return \"error: \" + e }");
  }
  std::string url(const char *path) { return server->url(path); }
  // Requests of launcher.net that have ended: their script calls are queued.
  static size_t ended(const ErrorLogCapture &log) { return log.texts("Request of %s ended").size(); }
  // Runs every script call queued so far.
  static void drainCallbacks()
  {
    while (script_cb_queue.process())
    {
    }
  }
  std::vector<std::string> bodies()
  {
    std::vector<std::string> out;
    for (const SeenRequest &r : server->requests())
      out.push_back(r.body);
    return out;
  }

  std::unique_ptr<LoopbackServer> server;
};
} // namespace

TEST_F(LauncherNetTest, TheSixNativesAreModuleMembersAndGlobalsWithTheirCounts)
{
  // Each count is one above the required arguments: statsdCount("clicks") passes one and counts
  // two. The optional error function of the two posts is not in their four.
  const char *counts = "pingHostAsync/3 getGameNews/3 httpPostJson/4 httpPostJsonSync/4 statsdCount/2 statsdTime/3 ";
  EXPECT_EQ(net(R"(local out = ""
foreach (name in ["pingHostAsync", "getGameNews", "httpPostJson", "httpPostJsonSync", "statsdCount", "statsdTime"])
  out += name + "/" + net[name].getfuncinfos().parameters.len() + " "
return out)"),
    counts);
  // The same natives again, looked up in the root table this time.
  EXPECT_EQ(net(R"(local out = ""
foreach (name in ["pingHostAsync", "getGameNews", "httpPostJson", "httpPostJsonSync", "statsdCount", "statsdTime"])
  out += name + "/" + getroottable()[name].getfuncinfos().parameters.len() + " "
return out)"),
    counts);
  EXPECT_NE(net("return net.httpPostJson(5, \"x\", null)").find("Wrong argument type, expected 'string', got 'integer'"),
    std::string::npos);
}

TEST_F(LauncherNetTest, PostBodiesByTheKindOfData)
{
  // A string is sent as it stands, even when it is not valid JSON. A table becomes an object whose
  // values are all strings, with its keys sorted: b is written first here, yet a leads in the
  // body. An array of tables becomes an array of such objects, and null turns into the text
  // "null".
  struct Case
  {
    const char *data, *body;
  } cases[] = {
    {"\"{not json\"", "{not json"},
    {"{b = true, a = 1}", R"({"a":"1","b":"true"})"},
    {"[{x = 1.5}, {y = null, z = \"t\"}]", R"([{"x":"1.5"},{"y":"null","z":"t"}])"},
  };
  for (const Case &c : cases)
  {
    // Taken before the post, so that the wait below ends with this case's request and back() is
    // that one.
    const size_t before = server->requests().size();
    EXPECT_EQ(net(std::string("return net.httpPostJson(\"") + url("/post") + "\", " + c.data + ", null)"), "true");
    // The native returns true without waiting for the server, so the body can be read only after
    // the request has arrived.
    ASSERT_TRUE(wait_until([&] { return server->requests().size() == before + 1; }));
    const SeenRequest r = server->requests().back();
    EXPECT_EQ(r.body, c.body) << c.data;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST_F(LauncherNetTest, RefusedDataAndEmptyUrlsSendNothing)
{
  ErrorLogCapture log;
  EXPECT_EQ(net(std::string("return net.httpPostJson(\"") + url("/post") + "\", 5, null)"), "false");
  // Messages are looked up by their format string and come back formatted, so the type number has
  // to be filled in on the expected side.
  EXPECT_EQ(log.texts("Unsupported JSON object type %d"),
    std::vector<std::string>{"Unsupported JSON object type " + std::to_string(int(OT_INTEGER))});
  // A fresh capture, so that the message about the integer is not among those checked for the
  // empty URL, which must be refused without a log line.
  ErrorLogCapture quiet;
  EXPECT_EQ(net("return net.httpPostJson(\"\", \"x\", null)"), "false");
  // Only the snippet's own mount lines.
  for (const auto &l : quiet.messages())
    if (l.text.rfind("Mounted ", 0) != 0 && l.text.find(" link to ") == std::string::npos)
      ADD_FAILURE() << l.text;
  // A post that is sent, after both: once it has ended, it is the only
  // connection the server saw.
  EXPECT_EQ(net(std::string("return net.httpPostJson(\"") + url("/post") + "\", \"x\", null)"), "true");
  ASSERT_TRUE(wait_until([&] { return ended(quiet) == 1; }));
  // Connections are counted as well as bodies, so a refused post that had merely connected would
  // show too.
  EXPECT_EQ(server->connections(), 1u);
  EXPECT_EQ(bodies(), std::vector<std::string>{"x"});
}

TEST_F(LauncherNetTest, TheCallbackHearsOnlyA200AnswerOnceWithItsBody)
{
  ErrorLogCapture log;
  // The callback of the failing post would add "fail:" to the log, so its absence at the end shows
  // that it was not called.
  EXPECT_EQ(net(std::string("::log = \"\"\nnet.httpPostJson(\"") + url("/fail") +
                "\", \"a\", function(t) { ::log += \"fail:\" + t + \";\" })\n"
                "return net.httpPostJson(\"" + url("/post") + "\", \"b\", function(t) { ::log += t + \";\" })"),
    "true");
  // Both requests must have ended before the queue is drained. Otherwise a missing "fail:" could
  // just mean that the failure had not come in yet.
  ASSERT_TRUE(wait_until([&] { return ended(log) == 2; }));
  drainCallbacks();
  EXPECT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(global("log"), "got b;");
}

TEST_F(LauncherNetTest, AnErrorFunctionHearsWhyAPostFailedAndASuccessStaysTheAnswersOwn)
{
  // Nobody listens there: the web API is down.
  const std::string down = "https://127.0.0.1:" + std::to_string(loopback_free_port()) + "/login.php";
  // `heard` is the whole text that the two functions may write between them, so a second call or a
  // call of the wrong function breaks the comparison. A refused connection and a 500 answer give
  // different reasons.
  struct Case
  {
    const char *native;
    std::string url;
    const char *heard;
  } cases[] = {
    {"httpPostJson", down, "error:Couldn't connect to server;"},
    {"httpPostJsonSync", down, "error:Couldn't connect to server;"},
    {"httpPostJson", url("/fail"), "error:The server answered with an error status;"},
    {"httpPostJson", url("/post"), "ok:got b;"},
  };
  ErrorLogCapture log;
  for (const Case &c : cases)
  {
    // One capture spans all the cases, so its count keeps growing and each wait is relative to the
    // count before the post.
    const size_t before = ended(log);
    EXPECT_EQ(net(std::string("::log = \"\"\nreturn net.") + c.native + "(\"" + c.url +
                  "\", \"b\", function(t) { ::log += \"ok:\" + t + \";\" }, function(r) { ::log += \"error:\" + r + \";\" })"),
      "true")
      << c.native << " " << c.url;
    // Nothing more comes after the one call.
    ASSERT_TRUE(wait_until([&] { return ended(log) == before + 1; })) << c.url;
    drainCallbacks();
    EXPECT_EQ(global("log"), c.heard) << c.native << " " << c.url;
  }
  // Without an error function a failure calls nothing, as before.
  const size_t before = ended(log);
  // The success function is given here, yet it must stay silent: a failure is not passed to it in
  // place of the missing error function.
  EXPECT_EQ(net("::log = \"\"\nreturn net.httpPostJson(\"" + down + "\", \"b\", function(t) { ::log += t })"), "true");
  ASSERT_TRUE(wait_until([&] { return ended(log) == before + 1; }));
  drainCallbacks();
  EXPECT_EQ(global("log"), "");
  // Four arguments are the most the native takes, and a fifth is a script error.
  EXPECT_NE(net("return net.httpPostJson(\"" + down + "\", \"b\", null, null, null)").find("wrong number of parameters"),
    std::string::npos);
}

TEST_F(LauncherNetTest, SyncPostsAddWaitableEventsThatTheirEndSets)
{
  // Events left by earlier tests would shift the numbers: the log lines below expect to start at
  // #0 and the count to be exactly two.
  scripthost::clear_waitable_events();
  ErrorLogCapture log;
  // "/slow" holds its answer back for 400 ms, so that the shutdown has something to wait for.
  // "/fail" shows that a failed post sets its event too, since otherwise the wait would run to its
  // limit.
  EXPECT_EQ(net(std::string("::log = \"\"\nnet.httpPostJsonSync(\"") + url("/slow") + "\", \"one\", null)\n"
                "return net.httpPostJsonSync(\"" + url("/fail") + "\", \"two\", function(t) { ::log += t })"),
    "true");
  EXPECT_EQ(log.texts("Created waitable event #%u for %s"),
    (std::vector<std::string>{"Created waitable event #0 for JSON sender", "Created waitable event #1 for JSON sender"}));
  EXPECT_EQ(scripthost::waitable_event_count(), 2u);
  // Both under way (the first answers late): the shutdown waits for both
  // events, within its bound.
  ASSERT_TRUE(wait_until([&] { return server->connections() == 2; }));
  scripthost::shutdown_script_vm();
  EXPECT_EQ(log.texts("Waiting for %u waitable events...").size(), 1u);
  EXPECT_EQ(log.texts("All waitable events occured").size(), 1u);
  // This is the line for a wait that ran out, so its absence means that both events were set in
  // time.
  EXPECT_TRUE(log.texts("%u waitable events still not occurred after %u ms, going on").empty());
}

TEST_F(LauncherNetTest, NewsIsTheBodyTextAndPingNeverCallsBack)
{
  ErrorLogCapture log;
  // The ping comes first, so a callback from it would show up as "ping;" in the text compared at
  // the end. The snippet returns nothing, hence "null".
  EXPECT_EQ(net(std::string("::log = \"\"\nnet.pingHostAsync(\"127.0.0.1\", function(t) { ::log += \"ping;\" })\n"
                            "net.getGameNews(\"") + url("/news") + "\", function(t) { ::log += t + \";\" })"),
    "null");
  // The news request is the only one: a ping sends nothing.
  ASSERT_TRUE(wait_until([&] { return ended(log) == 1; }));
  drainCallbacks();
  EXPECT_EQ(log.texts("Request of %s ended"), std::vector<std::string>{"Request of " + url("/news") + " ended"});
  EXPECT_EQ(global("log"), "Hello;");
}

TEST(LauncherNetNews, TheTextBetweenTheBodyTags)
{
  // The cut needs both complete tags, and without them the whole page is the text. A closing tag
  // ahead of the opening one is passed over, so "a</body>b<body>c</body>" gives "c", and of two
  // bodies the first one counts.
  struct Case
  {
    std::string_view page, text;
  } cases[] = {
    {"x<body>Hello</body>y", "Hello"},
    {"<body></body>", ""},
    {"<html>no body here</html>", "<html>no body here</html>"},
    {"<body>x</b", "<body>x</b"},
    {"<body>open only, never closed", "<body>open only, never closed"},
    {"a</body>b<body>c</body>", "c"},
    {"<body>one</body><body>two</body>", "one"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(news_text_of(c.page), c.text) << c.page;
}

TEST_F(LauncherNetTest, TheCaFileGoesToEachHttpsHostOnce)
{
  // The bundle's CA file is missing here: each attempt logs that.
  ErrorLogCapture log;
  ensure_host_ca_bundle("https://news.kelvarn.example/a");
  ensure_host_ca_bundle("https://news.kelvarn.example/b");
  ensure_host_ca_bundle("http://plain.kelvarn.example/");
  ensure_host_ca_bundle("HTTPS://upper.kelvarn.example/");
  ensure_host_ca_bundle("https:///nohost");
  // Five calls make one attempt: the second has the host of the first, which is remembered even
  // though the file was missing. Plain http, the upper-case scheme and the empty host make none.
  EXPECT_EQ(log.texts("CA file %s doesn't exist").size(), 1u);
}

TEST_F(LauncherNetTest, StatsdNativesReachTheCollector)
{
  // Bound before the collector is set up, because its port has to go into the collector's settings
  // ahead of init().
  UdpListener listener;
  statsd::reset_state();
  StatsdCollector c;
  c.port = listener.port();
  kavload_statsd().setCollector(c);
  ASSERT_TRUE(kavload_statsd().init("launcher", "alpha"));
  // The second through the root table.
  EXPECT_EQ(net("net.statsdCount(\"clicks\")\n::statsdTime(\"load\", 12.5)"), "null");
  const auto first = listener.receive();
  const auto second = listener.receive();
  // Shut down before the assertion, which leaves the test on failure and would skip this call.
  kavload_statsd().shutdown();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->find("clicks"), std::string::npos) << *first;
  // A count called without a value is sent as 1.
  EXPECT_NE(first->find(":1|c"), std::string::npos) << *first;
  EXPECT_NE(second->find("load"), std::string::npos) << *second;
  EXPECT_NE(second->find(":12.5"), std::string::npos) << *second;
}
