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

