// What keeps a request's secrets with their host and its waits bounded:
// redirects of requests that carry credentials stay on their origin,
// answers reach the log with every secret hidden, and stalled or trickling
// servers end the transfer.
#include <testing/loopbackServer.h>
#include "traceCallback.h"
#include <testing/logCapture.h>

#include <kav/kavHttp.h>
#include <kav/kavHttpManager.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A place a redirect may lead to. It answers everything with "landed", so both the body and its
// connection count show that a request left the home server.
struct Landing
{
  LoopbackServer server;
  explicit Landing(const char *address)
      : server([](int fd, const SeenRequest &) { answer(fd, 200, "landed"); }, address)
  {
  }
};

// The whole SDK log of a capture as one text.
std::string all_lines(const ErrorLogCapture &log)
{
  // The newline after each line keeps a search from matching across two log entries.
  std::string all;
  for (const std::string &line : log.appCalls())
    all += line + "\n";
  return all;
}
} // namespace

TEST(KavHttpGuards, RedirectsOfRequestsWithCredentialsStayOnTheirOrigin)
{
  // Declared before home, whose handler refers to both, so they are destroyed after it.
  Landing otherPort("127.0.0.1");
  Landing otherHost("127.0.0.2");
  // /<code>/<where>: a redirect to this server, another port or another host.
  LoopbackServer home([&](int fd, const SeenRequest &r) {
    // GET fields arrive in the query, so "/302/port?token=t0k3n" is cut to "/302/port" before it
    // is taken apart.
    const std::string target = r.target.substr(0, r.target.find('?'));
    if (target == "/landed")
      return answer(fd, 200, "home " + r.method + " " + r.body);
    // In "/302/port" characters 1 to 3 are the code and the rest from 5 is the place, so codes
    // must have three digits.
    const std::string code = target.substr(1, 3);
    const std::string where = target.substr(5);
    const std::string location = where == "same"   ? "/landed"
                                 : where == "port" ? otherPort.server.url("/landed")
                                                   : otherHost.server.url("/landed");
    answer(fd, std::stoi(code), "", "Location: " + location + "\r\n");
  });

  struct Request
  {
    const char *label;
    KavHttp::Method method;
    KavHttpParams fields;
    KavHttpParams headers;
    // True when the request carries something that must not leave its origin.
    bool keepsHome;
  } requests[] = {
    {"login POST", KavHttp::POST, {{"login", "user@example"}, {"password", "hunter2"}}, {}, true},
    {"token in the query", KavHttp::GET, {{"token", "t0k3n"}}, {}, true},
    {"authorization header", KavHttp::GET, {}, {{"Authorization", "Bearer t0k3n"}}, true},
    {"cookie header", KavHttp::GET, {}, {{"Cookie", "sid=s3ss10n"}}, true},
    {"plain GET", KavHttp::GET, {{"page", "2"}}, {}, false},
  };
  for (const Request &request : requests)
    for (const char *code : {"301", "302", "303", "307", "308"})
      for (const char *where : {"same", "port", "host"})
      {
        SCOPED_TRACE(std::string(request.label) + " " + code + " " + where);
        // The servers count over the whole test, so each round compares against the count before
        // it.
        const size_t elsewhere = otherPort.server.connections() + otherHost.server.connections();
        // A fresh capture per round keeps an earlier refusal from satisfying the log check.
        ErrorLogCapture log;
        Trace trace;
        KavHttp::HttpReq req(home.url("/" + std::string(code) + "/" + where), request.fields, request.headers,
                             request.method, 5, 20, &trace);
        req.run();
        // A cookie sent towards "port" must be stopped, while the plain GET may go there and any
        // request may follow "same".
        const bool follows = std::string(where) == "same" || !request.keepsHome;
        const size_t reachedElsewhere = otherPort.server.connections() + otherHost.server.connections() - elsewhere;
        if (follows)
        {
          EXPECT_EQ(trace.error, 0);
          // Four letters tell the servers apart: "home GET ..." against "landed".
          EXPECT_EQ(trace.data.substr(0, 4), std::string(where) == "same" ? "home" : "land");
          EXPECT_EQ(reachedElsewhere, std::string(where) == "same" ? 0u : 1u);
        }
        else
        {
          EXPECT_EQ(trace.error, CURLE_UNSUPPORTED_PROTOCOL);
          EXPECT_EQ(reachedElsewhere, 0u);
          // The address is cut after "127.0.0." so that the text fits both landing servers.
          EXPECT_NE(all_lines(log).find("carries credentials; its redirect to http://127.0.0."), std::string::npos);
        }
      }
  // A same-origin 307/308 keeps the method and body, as the server asked.
  Trace trace;
  KavHttp::HttpReq post(home.url("/307/same"), KavHttpParams{{"a", "1"}}, KavHttp::POST, 5, 20, &trace);
  post.run();
  // The home server echoes method and body, so a switch to GET or a lost body would change this
  // text.
  EXPECT_EQ(trace.data, "home POST a=1");
}

TEST(KavHttpGuards, AnswersReachTheLogWithoutTheirSecretsWhateverTheirType)
{
  // Every secret contains the word SECRET, so one search covers them all. The nick must survive,
  // so hiding the whole answer would fail as well.
  const std::string body = R"({"status":"OK","token":"tok-SECRET-1","jwt":"jwt-SECRET-2","nick":"visible-nick"})";
  const std::string form = "status=OK&token=tok-SECRET-1&gsid=gs-SECRET-3&nick=visible-nick";
  // The same texts come under fitting, misleading and absent types, so hiding that depends on the
  // declared type fails here.
  struct Case
  {
    const char *type; // empty: no Content-Type line
    const std::string *text;
  } cases[] = {
    {"application/json", &body}, {"text/plain", &body}, {"text/html; charset=utf-8", &body}, {"", &body},
    {"text/plain", &form},       {"application/x-www-form-urlencoded", &form},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.type) + " " + *c.text);
    LoopbackServer server([&](int fd, const SeenRequest &) {
      answer(fd, 200, *c.text, *c.type ? "Content-Type: " + std::string(c.type) + "\r\n" : "");
    });
    ErrorLogCapture log;
    // The URL carries its own secret beside a harmless field, which tests the logged address as
    // well as the answer. No callback is needed, since only the log is examined.
    KavHttp::HttpReq req(server.url("/login?token=query-SECRET-4&lang=en"), KavHttp::GET, 5, 20, nullptr);
    req.run();
    const std::string all = all_lines(log);
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
    EXPECT_NE(all.find("visible-nick"), std::string::npos) << all;
    EXPECT_NE(all.find("lang=en"), std::string::npos) << all;
  }
}

TEST(KavHttpGuards, StalledAndTricklingServersEndTheTransferWithoutATotalLimit)
{
  // The manager is shared, so the change made below must be undone before the test ends.
  KavHttpManager *manager = KavHttpManager::instance();
  EXPECT_EQ(manager->lowSpeedLimit, 64);
  EXPECT_EQ(manager->lowSpeedTime, 10);
  LoopbackServer server([](int fd, const SeenRequest &r) {
    if (r.target == "/silent")
      return wait_for_close(fd);
    if (r.target == "/drip")
    {
      // A byte every 5 s, head and body alike, until the client gives up.
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
      for (char c : answer)
      {
        // A failed send means the client has gone, which ends the drip.
        if (!send_text(fd, std::string_view(&c, 1)))
          return;
        pollfd p{fd, POLLIN, 0};
        // The poll is both the 5 s pause and the watch for a close. Undisturbed, the 49 bytes
        // would take about 245 s, so a quick end comes from the low-speed rule.
        if (::poll(&p, 1, 5000) > 0)
          return; // the client closed
      }
      return;
    }
    // 100 KiB/s for 4 s: slow, but far above any low-speed bound.
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 409600\r\n\r\n");
    // 40 pieces of 10240 bytes make the 409600 announced in the header.
    const std::string piece(10240, 'x');
    for (int i = 0; i < 40 && send_text(fd, piece); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  // The manager's low-speed time holds for a request that gives none; a
  // total of 0 still means no total limit.
  manager->lowSpeedTime = 2;
  struct Case
  {
    const char *path;
    int32_t error;
  } cases[] = {{"/silent", CURLE_OPERATION_TIMEDOUT}, {"/drip", CURLE_OPERATION_TIMEDOUT}, {"/steady", 0}};
  // The steady answer lasts about 4 s, longer than the 2 s low-speed time, so it shows that only
  // slow transfers are cut and not long ones.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.path);
    Trace trace;
    // The three zeros are the connect, total and low-speed times.
    KavHttp::HttpReq req(server.url(c.path), KavHttpParams{}, KavHttp::GET, 0, 0, 0, &trace);
    req.run();
    EXPECT_EQ(trace.error, c.error);
    if (!c.error)
    {
      EXPECT_EQ(trace.data.size(), 409600u);
    }
  }
  // Puts back the value checked at the start; the EXPECT checks do not leave the test early, so a
  // failed one still gets here.
  manager->lowSpeedTime = 10;
}
