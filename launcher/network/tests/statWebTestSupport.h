/*
 * Lets a test fetch pages and open status sockets against a live server without blocking the main
 * loop's queue. A StatWebTest prepares the queue, two pages, a mount and a port, but the server
 * runs only once the test calls start(). Requests then go through run_stat_web_client, which pumps
 * main-thread calls until the child ends; stat_web_get decodes its single JSON line, while
 * frames() hands back the raw lines. TearDown stops the server before the fixture's mounts and
 * root are destroyed.
 */
#pragma once
// The status server tests: pages in a mounted folder, the server on a free
// 127.0.0.1 port, real clients (python3's urllib and websocket-client, run
// as a child process) and the test thread standing in for the main loop
// while a client runs.
#include "../../projects/tests/projectTestSupport.h"

#include <launcher/mainThreadCalls.h>
#include <launcher/resourceMounts.h>
#include <launcher/statWebServer.h>

#include <testing/loopbackServer.h>
#include <testing/prerequisite.h>
#include <testing/testDir.h>

#include <json/json.h>

#include <cstdio>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

inline constexpr const char *STAT_WEB_PYTHON = "/usr/bin/python3";

inline bool stat_web_client_available()
{
  const std::string probe = std::string(STAT_WEB_PYTHON) + " -c 'import websocket' >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// A port nothing listens on right now.
inline int stat_web_free_port()
{
  // Port 0 lets the system choose; the socket is closed again so that the server can bind the
  // number itself.
  const int fd = LoopbackListener::bind_loopback("127.0.0.1", 0);
  const int port = LoopbackListener::bound_port(fd);
  ::close(fd);
  return port;
}

// The client's output lines, while `pump` runs on this thread (the main
// loop's stand-in) until the client has ended.
inline std::vector<std::string> run_stat_web_client(const std::string &args,
  const std::function<void()> &pump = [] { run_main_thread_calls(); })
{
  // Callers quote their own arguments, since a shell reads this text. Error output is merged in,
  // so a Python traceback shows up among the returned lines.
  const std::string command =
    std::string(STAT_WEB_PYTHON) + " '" + KELVARN_STAT_WEB_CLIENT + "' " + args + " 2>&1";
  // The async policy matters: a deferred future never becomes ready in wait_for, so the loop below
  // would pump forever.
  std::future<std::string> out = std::async(std::launch::async, [command] {
    std::string text;
    if (FILE *p = popen(command.c_str(), "r"))
    {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        text.append(buffer, n);
      pclose(p);
    }
    return text;
  });
  while (out.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
    pump();
  std::vector<std::string> lines;
  std::istringstream in(out.get());
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

struct StatWebAnswer
{
  int status = 0;
  std::string type, length, body;
};

// `host`, when given, is sent as the Host header.
inline StatWebAnswer stat_web_get(int port, const std::string &path, const std::string &host = "")
{
  const std::vector<std::string> lines = run_stat_web_client(
    "http 'http://127.0.0.1:" + std::to_string(port) + path + "'" + (host.empty() ? "" : " '" + host + "'"));
  StatWebAnswer a;
  Json::Value v;
  Json::CharReaderBuilder b;
  std::istringstream in(lines.empty() ? std::string() : lines[0]);
  std::string errors;
  // Exactly one line of JSON counts as an answer; otherwise the test is marked failed and the
  // status stays 0.
  if (lines.size() != 1 || !Json::parseFromStream(b, in, &v, &errors))
  {
    ADD_FAILURE() << "client said: " << (lines.empty() ? "" : lines[0]);
    return a;
  }
  a.status = v["status"].asInt();
  a.type = v["type"].asString();
  a.length = v["length"].asString();
  const std::string hex = v["body"].asString();
  // The body arrives as two hex digits per byte, so any byte survives the line-based output:
  // "3c68" becomes "<h".
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    a.body += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return a;
}

class StatWebTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TEST_NEEDS(stat_web_client_available(), "python3 with its websocket module (python3-websocket)");
    // Clears a stop left by an earlier test, after which posted calls would be refused.
    restart_main_thread_calls();
    launcher_state().downloader = &root;
    write_file(pages.file("webui.html"), WEBUI);
    write_file(pages.file("launcher-status.html"), STATUS_PAGE);
    ASSERT_TRUE(mounts.mountFolder("", KavPath(pages.path)));
    port = stat_web_free_port();
  }
  void TearDown() override
  {
    stop_stat_web_server();
    release_downloader_projects();
    downloader_project_hooks() = DownloaderProjectHooks{};
    launcher_state().downloader = nullptr;
  }

  void start(ResourceMounts *m) { start_stat_web_server(m, uint32_t(port), true); }
  std::string wsUrl() const { return "ws://127.0.0.1:" + std::to_string(port) + "/status"; }
  std::string sameOrigin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The host argument is left out when empty, so frames(3) passes the URL, '-', 3 and 1.
  std::vector<std::string> frames(
    int count, const std::string &origin = "-", int connections = 1, const std::string &host = "")
  {
    return run_stat_web_client("ws '" + wsUrl() + "' '" + origin + "' " + std::to_string(count) + " " +
                               std::to_string(connections) + (host.empty() ? "" : " '" + host + "'"));
  }
  // The cast is unchecked and relies on the project's SDK object being a RecordingSdkProject.
  RecordingSdkProject &addProject(const char *name)
  {
    DownloaderProject *p = get_downloader_project(name, projectsDir.path.c_str());
    EXPECT_NE(p, nullptr);
    return *static_cast<RecordingSdkProject *>(p->getSdkProject());
  }

  // The check mark takes three bytes in UTF-8, so this page's byte length differs from its
  // character count.
  static constexpr const char *WEBUI = "<html><body>web ui \xE2\x9C\x93</body></html>\n";
  static constexpr const char *STATUS_PAGE = "<html>launcher status</html>";
  TempDir pages;
  TempDir projectsDir;
  RecordingSdkRoot root;
  ResourceMounts mounts{false, true};
  int port = 0;
};
