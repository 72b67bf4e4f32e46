#pragma once
// The skin suite: the real KelvarnDL bundle (laid out by the shell tests'
// TestBundle) started over a small skin written as a skin author writes
// one: modules taken with `let { X } = require(...)`, classes constructed
// from those locals. Every skin takes its checks from "skincheck.nut",
// which logs one "[skin] ok <name>" or "[skin] FAIL <name>: ..." line per
// check and ends the launcher through app.window's exit with code 0 (all
// passed) or 3 at done(). A skin that stops half-way (a script error) never
// reaches done(): the run fails on that, naming the log.
#include "launcherTestSupport.h"

#include <testing/x11Windows.h>
#include <testing/xvfbDisplay.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The checks' module, in the data folder beside every skin's script.
inline const char SKIN_CHECK_NUT[] = R"(// The skin suite's checks.
let { exit } = require("app.window")
local failed = 0
let function check(name, got, want = true) {
  if (got == want)
    print($"[skin] ok {name}")
  else {
    failed++
    print($"[skin] FAIL {name}: got {got}, want {want}")
  }
}
// Runs `f`; a raised error fails the check named `name`.
let function checkNoThrow(name, f) {
  try {
    f()
    print($"[skin] ok {name}")
  }
  catch (e) {
    failed++
    print($"[skin] FAIL {name}: raised {e}")
  }
}
let function done() {
  print($"[skin] done, {failed} failed")
  exit(failed == 0 ? 0 : 3)
}
// A callback of a step that must not fail: what it hears fails the check
// `name`, and the skin ends.
let function failsWith(name) {
  return function(what) {
    check(name, what, null)
    done()
  }
}
return { check, checkNoThrow, done, failsWith }
)";

struct Skin
{
  Skin(std::string script_text, std::map<std::string, std::string> more_files = {}) :
    script(std::move(script_text)), files(std::move(more_files))
  {
  }
  std::string script;
  // More files of the data folder (name below it -> content).
  std::map<std::string, std::string> files;
  std::string settings = "appIdMac:t=\"SkinSuite\"\nstatProject:t=\"skins\"\n";
  std::string html = "<html><body><p id=\"hello\">Kelvarn</p></body></html>";
};

struct SkinOutcome
{
  int exitCode = -1;
  std::string log;
  std::vector<std::string> oks, failures;
  bool done = false;
};

inline std::vector<std::string> skin_lines(const std::string &log, const std::string &mark)
{
  std::vector<std::string> out;
  for (size_t at = 0; (at = log.find(mark, at)) != std::string::npos;)
  {
    const size_t end = log.find('\n', at);
    out.push_back(log.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size()));
    at = end == std::string::npos ? log.size() : end;
  }
  return out;
}

// A skin laid out in a bundle of its own; start() runs the launcher over it.
class SkinBundle
{
public:
  explicit SkinBundle(const Skin &skin) : bundle(skin.settings)
  {
    write_file(bundle.data + "/script.nut", skin.script);
    write_file(bundle.data + "/main.html", skin.html);
    write_file(bundle.data + "/skincheck.nut", SKIN_CHECK_NUT);
    for (const auto &[name, content] : skin.files)
    {
      std::filesystem::create_directories(std::filesystem::path(bundle.data + "/" + name).parent_path());
      write_file(bundle.data + "/" + name, content);
    }
  }

  // The launcher's working folder (its bundle's game folder).
  std::string workFolder() const { return bundle.game; }

  LauncherRun start(const std::vector<std::string> &more = {}) const
  {
    std::filesystem::create_directories(bundle.game);
    return start_launcher(bundle.exe, bundle.args(more), bundle.dir.path);
  }

  // Waits for the launcher's own end (the skin's done()); a launcher still
  // running at the limit is stopped and fails the run.
  SkinOutcome finish(LauncherRun &run, int limit_ms = 60000) const
  {
    SkinOutcome o;
    // A script error stops the skin where it stands: the launcher is ended
    // then (in order), instead of waiting for the limit.
    wait_until(
      [&] {
        if (!run.ended && waitpid(run.pid, &run.status, WNOHANG) == run.pid)
          run.ended = true;
        return run.ended || bundle.allLogs().find("AN ERROR HAS OCCURRED") != std::string::npos;
      },
      limit_ms);
    if (!run.ended)
      end_in_loop(run, limit_ms);
    o.exitCode = run.exitCode(limit_ms);
    o.log = bundle.allLogs();
    o.oks = skin_lines(o.log, "[skin] ok ");
    o.failures = skin_lines(o.log, "[skin] FAIL ");
    o.done = o.log.find("[skin] done, ") != std::string::npos;
    return o;
  }

  SkinOutcome run(const std::vector<std::string> &more = {}, int limit_ms = 60000) const
  {
    LauncherRun r = start(more);
    return finish(r, limit_ms);
  }

  TestBundle bundle;
};

// Every check of the skin passed, the skin reached its end and the launcher
// ended with code 0.
inline ::testing::AssertionResult skin_passed(const SkinOutcome &o)
{
  if (o.exitCode == 0 && o.done && o.failures.empty() && !o.oks.empty())
    return ::testing::AssertionSuccess();
  auto r = ::testing::AssertionFailure() << "exit code " << o.exitCode << (o.done ? "" : ", the skin never reached done()");
  for (const std::string &f : o.failures)
    r << "\n  FAIL " << f;
  return r << "\n--- log ---\n" << o.log;
}

// A key as settings.blk gives it: the public key's base64 body on one line.
inline std::string settings_key(const std::string &pem)
{
  std::string body;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("-----", 0) != 0)
      body += line;
  return body;
}

inline bool has_line(const std::vector<std::string> &lines, const std::string &prefix)
{
  for (const std::string &l : lines)
    if (l.rfind(prefix, 0) == 0)
      return true;
  return false;
}

inline bool log_holds(const std::string &log, const std::string &part) { return log.find(part) != std::string::npos; }

// A skin whose launchers run on a private Xvfb display (a row needs
// `ready()`, else it names the Xvfb package it lacks).
class SkinOnDisplay
{
public:
  explicit SkinOnDisplay(const Skin &s) : skin(s) {}
  bool ready() const { return xvfb.ready(); }

  // Starts a launcher; true once its window is on the display and `shown`
  // holds, within the limit.
  bool startShown(const std::function<bool()> &shown = {}, int limit_ms = 30000)
  {
    run = skin.start();
    window = std::make_unique<ProcessWindowOnDisplay>(run.pid);
    return wait_until([&] { return window->find() && (!shown || shown()); }, limit_ms);
  }
  bool logged(const std::string &part) const { return log_holds(skin.bundle.allLogs(), part); }

  XvfbDisplay xvfb{"1024x768x24"};
  SkinBundle skin;

private:
  // After the bundle, which runs its launchers headless unless told.
  EnvScope onDisplay{"KELVARN_HEADLESS", "0"};
  // Sent key and button events are core X events; GTK reads only XInput2
  // ones unless told.
  EnvScope coreEvents{"GDK_CORE_DEVICE_EVENTS", "1"};

public:
  LauncherRun run;
  std::unique_ptr<ProcessWindowOnDisplay> window;
};
