#pragma once
// Boxes of pages as headless Chromium lays them out: every page of a table
// goes into one frame of a single page, so the browser starts once; the
// page's script prints each element's id and getBoundingClientRect, which
// --dump-dom hands back inside the dumped document.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace uigtk
{
constexpr const char *chromium_path = "/usr/bin/chromium";

struct BrowserBox
{
  double left, top, right, bottom;
};
// Per page (by its index in the table), the boxes of its elements by id.
using BrowserLayout = std::vector<std::map<std::string, BrowserBox>>;

inline std::string escape_attribute(const std::string &text)
{
  std::string out;
  for (char c : text)
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  return out;
}

// Lays out `pages` at width x height each. Empty on failure, with the reason
// in `error`.
inline BrowserLayout browser_layout(const std::vector<std::string> &pages, int width, int height, std::string &error)
{
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kelvarn_browser_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string frames;
  for (size_t i = 0; i < pages.size(); ++i)
    frames += "<iframe id=\"p" + std::to_string(i) + "\" style=\"border:0;display:block;width:" + std::to_string(width) +
              "px;height:" + std::to_string(height) + "px\" srcdoc=\"" + escape_attribute(pages[i]) + "\"></iframe>\n";
  const std::string main = "<!DOCTYPE html><html><body>" + frames + R"(<pre id="boxes"></pre><script>
window.onload = function() {
  var out = [];
  document.querySelectorAll('iframe').forEach(function(frame) {
    frame.contentDocument.querySelectorAll('[id]').forEach(function(e) {
      var r = e.getBoundingClientRect();
      out.push('box ' + frame.id.substring(1) + ' ' + e.id + ' ' + r.left + ' ' + r.top + ' ' + r.right + ' ' + r.bottom);
    });
  });
  out.push('end');
  document.getElementById('boxes').textContent = out.join('\n');
};
</script></body></html>)";
  const fs::path page = dir / "pages.html";
  std::ofstream(page) << main;

  const std::string profile = "--user-data-dir=" + (dir / "profile").string();
  const std::string url = "file://" + page.string();
  // The sandbox cannot start as root; as anyone else it stays on.
  std::vector<const char *> argv = {chromium_path, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync", "--hide-scrollbars",
    profile.c_str(), "--dump-dom", url.c_str()};
  if (geteuid() == 0)
    argv.insert(argv.begin() + 1, "--no-sandbox");
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0)
  {
    error = "pipe failed";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string dumped;
  if (rc == 0)
  {
    // The browser gets two minutes at most on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    char buf[4096];
    for (;;)
    {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
      {
        error = "the browser did not finish in time";
        kill(pid, SIGKILL);
        break;
      }
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0)
        break;
      dumped.append(buf, size_t(n));
    }
    waitpid(pid, nullptr, 0);
  }
  else
    error = "cannot start " + std::string(chromium_path);
  close(out[0]);
  fs::remove_all(dir);

  BrowserLayout layout(pages.size());
  std::istringstream lines(dumped);
  std::string line;
  bool ended = false;
  while (std::getline(lines, line))
  {
    const size_t at = line.find("box ");
    if (line.find("end") == 0 || line == "end</pre>")
      ended = true;
    if (at == std::string::npos)
      continue;
    // "box <page> <id> <left> <top> <right> <bottom>"
    std::vector<std::string> f;
    std::istringstream fields(line.substr(at + 4));
    for (std::string w; fields >> w;)
      f.push_back(w);
    size_t index = 0;
    double v[4];
    bool ok = f.size() >= 6 && std::from_chars(f[0].data(), f[0].data() + f[0].size(), index).ec == std::errc{};
    for (int i = 0; ok && i < 4; ++i)
      ok = std::from_chars(f[2 + i].data(), f[2 + i].data() + f[2 + i].size(), v[i]).ec == std::errc{};
    if (ok && index < layout.size())
      layout[index][f[1]] = BrowserBox{v[0], v[1], v[2], v[3]};
  }
  if (!ended && error.empty())
    error = "the browser's dump holds no boxes";
  if (!error.empty())
    return {};
  return layout;
}
} // namespace uigtk
