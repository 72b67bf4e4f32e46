// httpRequest against a server on 127.0.0.1: the parameter table, what is
// sent, the result table on both delivery paths, and closing the VM.
#include "httpTestSupport.h"
#include "../httpInternal.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Server shared by the tests, where the path picks the answer. A path with no branch of its own,
// such as /ok, gets "hello" with exactly two headers, which the header counts rely on.
struct Server
{
  LoopbackServer server{[](int fd, const SeenRequest &r) {
    if (r.target == "/missing")
      answer(fd, 404, "gone", "Content-Type: text/html\r\n");
    else if (r.target == "/empty")
      answer(fd, 200, "", "Content-Type: text/html\r\nX-A: 1\r\n");
    else if (r.target == "/slow")
    {
      // Long enough to exceed a 100 ms timeout and to let a VM close while the request is still
      // running.
      sleep_msec(300);
      answer(fd, 200, "late", "Content-Type: text/html\r\n");
    }
    else // exactly two header lines; the body ends with the connection
      send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-A: 1\r\n\r\nhello");
  }};
};
} // namespace

class HttpRequestTest : public HttpModuleTest
{
protected:
  Server s;
  std::string url(const char *path) { return s.server.url(path); }
  // A request with the given extra parameters; "started" or the error.
  std::string start(const std::string &extra)
  {
    // Sends a POST-by-default request to /ok with no callback, so the tests judge it by what the
    // server saw.
    return run("let p = {url = \"" + url("/ok") + "\"" + (extra.empty() ? "" : ", " + extra) +
               "}\nlet id = http.httpRequest(p)\nreturn typeof id == \"integer\" ? \"started\" : \"bad id\"");
  }
};

// The scripts break one rule each: url, method, body, callback, event name or header. Line breaks
// and a zero byte in a header are refused because they could end the line early and start another.
TEST_F(HttpRequestTest, RejectedParametersRaiseTheirErrorAndStartNothing)
{
  const struct
  {
    const char *script;
    const char *error;
  } cases[] = {
    {"http.httpRequest({})", "No url provided"},
    {"http.httpRequest({url = null})", "No url provided"},
    {"http.httpRequest({url = \"\"})", "No url provided"},
    {"http.httpRequest({url = \"http://127.0.0.1:1/\", method = \"get\"})",
     "Only GET, POST and HEAD methods are supported"},
    {"http.httpRequest({url = \"http://127.0.0.1:1/\", data = \"a\", json = {}})",
     "Only one of 'data' and 'json' arguments can be provided"},
    {"http.httpRequest({url = \"http://127.0.0.1:1/\", callback = 5})", "Provided callback is not of callable type"},
    {"http.httpRequest({url = \"http://127.0.0.1:1/\", respEventId = 5})", "'respEventId' must be a string"},
    {"http.httpRequest({url = \"http://127.0.0.1:1/\", headers = {X = \"a\\r\\nX: y\"}})",
     "Invalid character in header"},
    {"http.httpRequest({url = \"http://127.0.0.1:1/\", headers = {[\"X\\nY\"] = \"a\"}})",
     "Invalid character in header"},
    {"http.httpRequest({url = \"http://127.0.0.1:1/\", headers = {X = \"a\" + (0).tochar() + \"b\"}})", "Invalid character in header"},
    {"http.httpRequest({url = \"http://127.0.0.1:1/\", headers = {[1] = \"a\"}})", "Header name is not a string"},
    {"http.httpRequest({url = \"http://127.0.0.1:1/\", data = 5})",
     "Unsupported 'data' type integer (0X4000002), only string, table, class and instance are supported"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(run(c.script), std::string("error: ") + c.error) << c.script;
  // Neither queued nor running: the checks raise their errors before the client is given anything.
  EXPECT_EQ(httprequests::pending_request_count(), 0u);
  EXPECT_EQ(httprequests::active_request_count(), 0u);
}

// Starts five requests and then looks at what reached the server. They may arrive in any order, so
// they are told apart by their bodies.
TEST_F(HttpRequestTest, ParametersShapeTheRequestSent)
{
  ASSERT_EQ(start("method = 5"), "started");
  // A null `data` counts as not given, so it does not clash with `json`.
  ASSERT_EQ(start("data = null, json = {}"), "started");
  // The script's own content type, in unusual case, must replace the JSON default and not be sent
  // beside it.
  ASSERT_EQ(start("json = {}, headers = {[\"content-TYPE\"] = \"text/x\"}"), "started");
  ASSERT_EQ(start("data = {a = \"x y\"}"), "started");
  // Writes the single byte 65, so the body the server sees is "A".
  ASSERT_EQ(run("let b = iostream.blob(); b.writen(65, 'b'); return http.httpRequest({url = \"" + url("/ok") +
                "\", data = b}) != 0"),
            "true");
  // Up to 1000 passes with 5 ms between them, about 5 s. The size check below reports a request
  // that never came.
  for (int i = 0; i < 1000 && s.server.requests().size() < 5; ++i)
  {
    mainLoopPass();
    sleep_msec(5);
  }
  const std::vector<SeenRequest> seen = s.server.requests();
  ASSERT_EQ(seen.size(), 5u);
  // Gives the first request with this body, or null. The callers assert on null before they use
  // the result.
  auto byBody = [&](const std::string &body) -> const SeenRequest * {
    for (const SeenRequest &r : seen)
      if (r.body == body)
        return &r;
    return nullptr;
  };
  int withOwnType = 0;
  for (const SeenRequest &r : seen)
    if (r.body == "{}")
    {
      const std::string type = r.header("Content-Type");
      EXPECT_TRUE(type == "application/json" || type == "text/x") << type;
      // The comparison adds 1 or 0, so exactly one of the two "{}" requests must carry the
      // script's own type.
      withOwnType += type == "text/x";
      int typeLines = 0;
      for (const std::string &line : r.headerLines)
        typeLines += strncasecmp(line.c_str(), "content-type:", 13) == 0;
      EXPECT_EQ(typeLines, 1);
    }
  EXPECT_EQ(withOwnType, 1);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const SeenRequest &r) { return r.body == "{}"; }), 2);
  ASSERT_NE(byBody("a=x y"), nullptr);
  EXPECT_EQ(byBody("a=x y")->method, "POST");
  EXPECT_EQ(byBody("a=x y")->header("Content-Type").rfind("application/x-www-form-urlencoded", 0), 0u)
    << "libcurl's own form default";
  ASSERT_NE(byBody("A"), nullptr);
  EXPECT_EQ(byBody("A")->header("Content-Type"), "application/octet-stream");
  ASSERT_NE(byBody(""), nullptr);
  EXPECT_EQ(byBody("")->method, "POST") << "a method that is no string gives POST";
}

// Checks the timeout by its effect on a slow answer. TimeoutHandedToTheClient checks the exact
// numbers without waiting.
TEST_F(HttpRequestTest, TimeoutValues)
{
  // A 300 ms answer: 100 ms is too short; no limit (0, -3), the clamped
  // 50000 and the default that a float gives wait for it.
  ASSERT_EQ(run("http.httpRequest({url = \"" + url("/slow") + "\", timeout_ms = 100, callback = @(r) rec.r <- r})"),
            "null");
  ASSERT_TRUE(passUntil("\"r\" in rec"));
  EXPECT_EQ(run("return rec.r.status"), "1");
  for (const char *timeout : {"0", "-3", "50000", "1.5"})
  {
    // rec.r is set to null before each request, so the wait cannot end on the previous round's
    // result.
    ASSERT_EQ(run("rec.r <- null; http.httpRequest({url = \"" + url("/slow") + "\", timeout_ms = " + timeout +
                  ", callback = @(r) rec.r <- r})"),
              "null");
    ASSERT_TRUE(passUntil("rec.r != null")) << timeout;
    EXPECT_EQ(run("return rec.r.status"), "0") << timeout;
  }
}

// The whole-request timeout handed to the client (which sets none for 0):
// read from the parameter table, without waiting for any of them.
TEST_F(HttpRequestTest, TimeoutHandedToTheClient)
{
  struct Case
  {
    const char *param;
    int32_t ms;
  };
  // An integer is clamped to 0..20000, and a missing or non-integer value gives 10000. The two
  // 48-bit values show that clamping comes before narrowing: the low 32 bits of 0x7FFFFFFFFFFF are
  // -1, and those of its negative are 1, where 20000 and 0 are expected.
  const Case cases[] = {{"", 10000}, {"timeout_ms = 0", 0}, {"timeout_ms = -3", 0},
    {"timeout_ms = 50000", 20000}, {"timeout_ms = 20000", 20000}, {"timeout_ms = 19999", 19999},
    {"timeout_ms = 1", 1}, {"timeout_ms = 1.5", 10000}, {"timeout_ms = \"500\"", 10000},
    {"timeout_ms = null", 10000}, {"timeout_ms = 0x7FFFFFFFFFFF", 20000}, {"timeout_ms = -0x7FFFFFFFFFFF", 0}};
  for (const Case &c : cases)
  {
    // The script just builds the table. It goes straight to the parser, and no request is started.
    const Sqglue::Object params =
      eval(std::string("return {url = \"") + url("/ok") + "\"" + (*c.param ? ", " : "") + c.param + "}");
    httprequests::AsyncRequestParams req;
    bindnuvel::ParamStrings strings;
    ASSERT_TRUE(bindnuvel::parse_http_request_params(v, params, req, strings)) << c.param << ": " << lastError();
    EXPECT_EQ(req.reqTimeoutMs, c.ms) << c.param;
  }
}

// One request asks for both deliveries, and the same checks run on both tables: headers, blob
// body, context, and the refusal to change a slot.
TEST_F(HttpRequestTest, ResultTableOnCallbackAndEvent)
{
  ASSERT_EQ(run("eb.subscribe(\"got\", @(r) rec.ev <- r)\n"
                "http.httpRequest({url = \"" + url("/ok") + "\", method = \"GET\", context = {k = 7},"
                " callback = @(r) rec.cb <- r, respEventId = \"got\"})"),
            "null");
  ASSERT_TRUE(passUntil("\"cb\" in rec && \"ev\" in rec"));
  for (const char *which : {"rec.cb", "rec.ev"})
  {
    const std::string r = which;
    EXPECT_EQ(run("return " + r + ".status == http.HTTP_SUCCESS && " + r + ".http_code == 200"), "true") << r;
    EXPECT_EQ(run("return " + r + ".headers.len()"), "2") << r;
    EXPECT_EQ(run("return " + r + ".headers[\"Content-Type\"] + \"|\" + " + r + ".headers[\"X-A\"]"), "text/html|1")
      << r;
    EXPECT_EQ(run("return typeof " + r + ".body + \":\" + " + r + ".body.as_string()"), "blob:hello") << r;
    EXPECT_EQ(run("return " + r + ".context.k"), "7") << r;
    EXPECT_EQ(run("try { " + r + ".status = 5; return \"changed\" } catch (e) { return \"refused\" }"), "refused")
      << r;
  }
}

// An empty body leaves the "body" slot out altogether, so scripts must test for it. A 404 still
// has status 0, because status describes the transfer and not the HTTP code.
TEST_F(HttpRequestTest, EmptyBodyAndNotFound)
{
  ASSERT_EQ(run("http.httpRequest({url = \"" + url("/empty") + "\", method = \"GET\", callback = @(r) rec.a <- r})\n"
                "http.httpRequest({url = \"" + url("/missing") + "\", method = \"GET\", callback = @(r) rec.b <- r})"),
            "null");
  ASSERT_TRUE(passUntil("\"a\" in rec && \"b\" in rec"));
  EXPECT_EQ(run("return (\"body\" in rec.a) + \" \" + rec.a.http_code"), "false 200");
  EXPECT_EQ(run("return rec.b.status + \" \" + rec.b.http_code"), "0 404");
}

// The VM goes away while the 300 ms answer is outstanding. The request itself is not aborted: it
// must still reach the server and end without using the released callback or context.
TEST_F(HttpRequestTest, ClosingTheVmMidRequestCallsNothingInIt)
{
  ASSERT_EQ(run("http.httpRequest({url = \"" + url("/slow") + "\", callback = @(r) rec.cb <- r, context = {}})"),
            "null");
  mainLoopPass();
  closeModules();
  closeVm(); // also checks that the VM gave every block back
  const int start = get_time_msec();
  // The client still needs passes after the VM is closed, as the request may not have been sent by
  // then.
  while (s.server.requests().empty() && get_time_msec() - start < 5000)
    mainLoopPass();
  ASSERT_EQ(s.server.requests().size(), 1u);
  // Allows 100 times 10 ms, about 1 s, against the server's delay of 300 ms.
  for (int i = 0; i < 100 && (httprequests::active_request_count() + httprequests::pending_request_count()) > 0; ++i)
  {
    mainLoopPass();
    sleep_msec(10);
  }
  EXPECT_EQ(httprequests::active_request_count(), 0u) << "the request went on and ended";
}

// Covers the host check on the first url and then on redirects. The server at `s` counts what
// reaches it, which shows whether a refused redirect was still followed.
TEST_F(HttpRequestTest, AllowListChecksTheRealHostAndRedirects)
{
  LoopbackServer redirector([&](int fd, const SeenRequest &r) {
    if (r.target == "/fine")
      answer(fd, 200, "fine");
    else if (r.target == "/rel")
      answer(fd, 302, "", "Location: /fine\r\n");
    else
      // A name the allow-list does not hold, reaching a listening server:
      // followed, the request would succeed there.
      answer(fd, 302, "", "Location: http://localhost:" + std::to_string(s.server.port()) + "/ok\r\n");
  });
  bindnuvel::set_allowed_http_hosts(v, {"127.0.0.1"});
  const std::string port = std::to_string(s.server.port());
  const struct
  {
    // `result` is the error text or "started". In the third url the part before '@' is user name
    // and password, so the host to check is 127.0.0.2. The last one shows that the scheme may be
    // in upper case.
    std::string url;
    const char *result;
  } cases[] = {
    {"ftp://127.0.0.1/", "error: Unknown scheme (only http and https are supported)"},
    {"http:127.0.0.1/", "error: Host name / address required"},
    {"http://127.0.0.1:x@127.0.0.2/", "error: Request to host '127.0.0.2' is forbidden"},
    {"HTTP://127.0.0.1:" + port + "/ok", "started"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(run("http.httpRequest({url = \"" + c.url + "\", method = \"GET\", callback = @(r) rec.ok <- r})\n"
                  "return \"started\""),
              c.result)
      << c.url;
  // Of the four urls just the last passes the check, so rec.ok can come from no other request.
  ASSERT_TRUE(passUntil("\"ok\" in rec"));
  EXPECT_EQ(run("return rec.ok.http_code"), "200");
  // An integer url is checked (and would be requested) as its text; the
  // check keeps the test from leaving the machine.
  EXPECT_EQ(run("http.httpRequest({url = 12345})"), "error: Unknown scheme (only http and https are supported)");

  {
    ASSERT_EQ(run("http.httpRequest({url = \"" + redirector.url("/r") +
                  "\", method = \"GET\", callback = @(r) rec.red <- r})"),
              "null");
    ASSERT_TRUE(passUntil("\"red\" in rec"));
    EXPECT_EQ(run("return rec.red.status"), "1") << "the redirect to localhost is refused";
    // The one request is the upper-case url from above. A followed redirect would have made it
    // two.
    EXPECT_EQ(s.server.requests().size(), 1u) << "the refused target was never contacted";
    EXPECT_EQ(log.texts("HTTP: the redirect of '%s' to '%s' leaves the allowed hosts and is refused"),
      std::vector<std::string>{"HTTP: the redirect of '" + redirector.url("/r") + "' to 'http://localhost:" + port +
                               "/ok' leaves the allowed hosts and is refused"});
  }

  // A relative Location stays on the allowed host and is followed.
  ASSERT_EQ(run("http.httpRequest({url = \"" + redirector.url("/rel") +
                "\", method = \"GET\", callback = @(r) rec.rel <- r})"),
            "null");
  ASSERT_TRUE(passUntil("\"rel\" in rec"));
  EXPECT_EQ(run("return rec.rel.status + \" \" + rec.rel.http_code + \" \" + rec.rel.body.as_string()"), "0 200 fine");
}

// The server announces and sends one byte more than MAX_HTTP_RESPONSE_SIZE, the smallest body that
// must fail.
TEST_F(HttpRequestTest, ResponsesPastTheLimitFail)
{
  LoopbackServer huge([](int fd, const SeenRequest &) {
    const uint64_t size = bindnuvel::MAX_HTTP_RESPONSE_SIZE + 1;
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n");
    std::string block(1 << 20, 'x');
    for (uint64_t sent = 0; sent < size;)
    {
      // Sends blocks of 1 MiB, with the last cut to what is left, so that exactly `size` bytes are
      // offered.
      const size_t n = size_t(std::min<uint64_t>(block.size(), size - sent));
      // The client may hang up once it refuses the answer; the failed send then ends the handler.
      if (!send_text(fd, std::string_view(block).substr(0, n)))
        return;
      sent += n;
    }
  });
  ASSERT_EQ(run("http.httpRequest({url = \"" + huge.url("/") + "\", method = \"GET\", callback = @(r) rec.r <- r})"),
            "null");
  // The longer limit of 60 s leaves time for a body of that size to be moved if the client reads
  // it through.
  ASSERT_TRUE(passUntil("\"r\" in rec", 60000));
  EXPECT_EQ(run("return rec.r.status"), "1");
}

// The request starts in the fixture's VM and the listener lives in a second one. A script value
// cannot cross VMs, so the listener gets null for the context and the rest of the result
// unchanged.
TEST_F(HttpRequestTest, AnotherVmsListenerGetsTheResultWithoutTheContext)
{
  SQVM *other = sq_open(1024);
  SqModulesNativeOnlyAccess otherFiles;
  auto *otherModules = new SqModules(other, &otherFiles);
  otherModules->registerIoStreamLib();
  sqeventbus::bind_eventbus(otherModules, "other", false, false);
  Sqglue::Table otherBindings(other);
  otherBindings.SetValueObject("eb", *otherModules->findNativeModule("eventbus"));
  // rec2 is a table of the second VM, made on its stack, stored in the bindings and then popped.
  // It plays the part that `rec` has in the fixture.
  sq_newtable(other);
  otherBindings.SetValueObject("rec2", Sqglue::Object::FromStack(other, -1));
  sq_poptop(other);
  auto runOther = [&](const std::string &src) { return run_script_text(other, src, otherBindings.GetObject()); };

  ASSERT_EQ(runOther("eb.subscribe(\"got\", @(r) rec2.ev <- r)"), "null");
  ASSERT_EQ(run("http.httpRequest({url = \"" + url("/ok") + "\", method = \"GET\", context = {k = 7},"
                " respEventId = \"got\"})"),
            "null");
  const int start = get_time_msec();
  // The second VM's events are processed by an explicit call here, next to the pass that drives
  // the client.
  while (runOther("return \"ev\" in rec2") != "true" && get_time_msec() - start < 10000)
  {
    mainLoopPass();
    sqeventbus::process_events(other);
  }
  EXPECT_EQ(runOther("let r = rec2.ev; return r.status + \" \" + (r.context == null) + \" \" + r.body.as_string()"),
            "0 true hello");

  // The order matters: the event bus and the HTTP module let go of the VM first, then the bindings
  // and modules that hold its objects are freed, and the VM is closed last.
  sqeventbus::unbind_eventbus(other);
  bindnuvel::shutdown_tarsk_http(other);
  otherBindings.Release();
  delete otherModules;
  sq_close(other);
}
