#pragma once
// launcher.system's tests: the host's VM with the test's file roots
// (ScriptRootsTest), and the callbacks the workers post delivered as the
// main loop delivers them.
#include "../../scriptHost/tests/scriptHostTestSupport.h"

#include <launcher/downloaderProject.h>
#include <launcher/launcherSystem.h>

#include <testing/testSigning.h>
#include <testing/waitUntil.h>

#include <sys/stat.h>

class SystemModuleTest : public ScriptRootsTest
{
protected:
  // `body` after `let sys = require("launcher.system")`.
  std::string sys(const std::string &body) { return run("let sys = require(\"launcher.system\")\n" + body); }

  // Delivers queued callbacks until the root table's `name` is set (its
  // text), or "" after the bound.
  std::string delivered(const char *name, int limit_ms = 20000)
  {
    std::string value;
    wait_until(
      [&] {
        while (script_cb_queue.process())
        {
        }
        value = global(name);
        return !value.empty() && value != "null";
      },
      limit_ms);
    return value == "null" ? "" : value;
  }

  // Every worker of the pool ended (their callbacks are queued by then).
  static void joinWorkers() { scripthost::script_thread_pool().stopAll(20000); }

  static void makeExecutable(const std::string &path, const std::string &text)
  {
    write_file(path, text);
    chmod(path.c_str(), 0755);
  }
};

// Two signing keys made once per test program, outside every test's folder
// (make them before a fixture points TMPDIR into its own): "main" is set
// as the configured key by the tests that check signatures.
struct SystemModuleKeys
{
  std::string folder = make_temp_dir();
  TestKey main = make_test_key(folder, "main", 2048);
  TestKey other = make_test_key(folder, "other", 2048);
  ~SystemModuleKeys() { std::filesystem::remove_all(folder); }

  static const SystemModuleKeys &get()
  {
    static SystemModuleKeys k;
    return k;
  }
};
