// The launcher's own update as a skin drives it, in the real KelvarnDL: the
// version check and the update program against the web API's stand-in,
// and the two ways a skin ends the launcher to start it again.
#include "skinWorld.h"

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace
{
// The version check against a newer and an older announcement; then an
// unsigned program, refused and not kept, and a signed one, kept.
const char UPDATE_SKIN[] = R"(let { check, done } = require("skincheck.nut")
let { getGameNews } = require("launcher.net")
let { checkLauncherUpdates, updateLauncher } = require("launcher.system")
let { overrideKavpmaster } = require("launcher.kavdownload")
let { find_files } = require("tarsk.fs")
let w = require("where.nut")

let function signed() {
  overrideKavpmaster(w.api)
  updateLauncher(w.install, function(percent) {},
    function() {
      check("the signed program is kept", find_files($"{w.install}/launcher_upd/*.exe").len(), 1)
      done()
    },
    function() {
      check("the signed program's error", false)
      done()
    })
}

let function unsigned() {
  overrideKavpmaster($"{w.api}/unsigned")
  updateLauncher(w.install, function(percent) {},
    function() {
      check("an unsigned program is refused", false)
      done()
    },
    function() {
      check("nothing of the unsigned program is kept", find_files($"{w.install}/launcher_upd/*").len(), 0)
      signed()
    })
}

::onInitComplete <- function() {
  // The news come first: their host gets the bundle's authority.
  getGameNews($"{w.api}/news.html", function(text) {
    overrideKavpmaster(w.api)
    checkLauncherUpdates(function(newer) {
      check("a newer launcher is an update", newer, true)
      overrideKavpmaster($"{w.api}/older")
      checkLauncherUpdates(function(older) {
        check("an older launcher is none", older, false)
        unsigned()
      })
    })
  })
}
)";

std::string program_zip(const std::string &folder, const TestKey *key)
{
  const ZipEntries entries{{"setup.bin", std::string(200000, 'u')}};
  if (key)
    return signed_zip(folder, entries, *key);
  const std::string path = folder + "/unsigned.zip";
  EXPECT_TRUE(write_zip(path, entries));
  return read_file(path);
}
} // namespace

// checkLauncherUpdates and updateLauncher against the web service: only a
// newer version is an update, and only a program signed with the
// configured key is written into "launcher_upd" of the folder named.
TEST(SkinLauncherUpdate, TheVersionCheckAndTheUpdateProgramGoThroughTheWebService)
{
  const TestKeyPair &keys = test_key_pair();
  SkinAgainstApi world({UPDATE_SKIN}, "signPublicKey:t=\"" + settings_key(keys.main.publicPem) + "\"\n");
  TempDir zips;
  const std::string program = program_zip(zips.path, &keys.main), unsigned_program = program_zip(zips.path, nullptr);
  const std::string install = world.skin.workFolder() + "/install";
  fs::create_directories(install + "/launcher_upd");
  write_file(install + "/launcher_upd/stale.exe", "old");
  write_file(world.skin.bundle.data + "/where.nut", where_nut({{"api", world.base()}, {"install", install}}));
  world.api.script("/news.html", WebApiAnswer{"<html><body>news</body></html>", 200, 0, "Content-Type: text/html\r\n"});
  world.api.script("/launcher/version.php", "999.0");
  world.api.script("/older/launcher/version.php", "0.0.1");
  world.api.script("/launcher/update.php", md5_hex(program) + "\n" + world.base() + "/files/upd.exe");
  world.api.script("/files/upd.exe", WebApiAnswer{program, 200, 0, "Content-Type: application/octet-stream\r\n"});
  world.api.script("/unsigned/launcher/update.php",
    md5_hex(unsigned_program) + "\n" + world.base() + "/files/unsigned.exe");
  world.api.script("/files/unsigned.exe",
    WebApiAnswer{unsigned_program, 200, 0, "Content-Type: application/octet-stream\r\n"});

  const SkinOutcome o = world.skin.run();
  EXPECT_TRUE(skin_passed(o));
  std::vector<std::string> kept;
  for (const auto &e : fs::directory_iterator(install + "/launcher_upd"))
    kept.push_back(e.path().filename().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(std::regex_match(kept[0], std::regex(".+_upd[A-Y]{8}\\.exe"))) << kept[0];
  EXPECT_EQ(read_file(install + "/launcher_upd/" + kept[0]), program);
  std::map<std::string, std::map<std::string, std::string>> asked;
  for (const WebApiRequest &r : world.api.requests())
    asked[r.path] = r.fields;
  EXPECT_EQ(asked["/launcher/update.php"]["consist"], "1");
  EXPECT_FALSE(asked["/launcher/version.php"]["app_id"].empty());
  EXPECT_FALSE(asked["/launcher/version.php"]["ver"].empty());
}

namespace
{
// The first start marks the working folder and asks for the restart its
// row names; the start after it finds the mark and ends.
std::string restarting_skin(const std::string &module, const std::string &ask)
{
  return R"(let { check, done } = require("skincheck.nut")
let { file_exists, write_text_to_file, read_text_from_file_on_disk } = require("tarsk.fs")
let { launcherHasUpdate } = require("launcher.kavdownload")
let { )" + ask + R"( } = require(")" + module + R"(")
local asked = false
let function restart() {
  if (asked)
    return
  asked = true
  print("[skin] restarting")
  )" + ask + R"(()
}
::onInitComplete <- function() {
  if (file_exists("started.txt")) {
    check("started again", read_text_from_file_on_disk("started.txt"), "once")
    done()
    return
  }
  write_text_to_file("started.txt", "once")
  if (")" + ask + R"(" == "restartLauncher")
    restart()
}
// The starter's restart request, as the self-updater writes it once it
// has an update, reaches the skin through launcherHasUpdate.
::on3SecTick <- function() {
  if (launcherHasUpdate())
    restart()
}
)";
}
} // namespace

// restartLauncher and app.window's exitToUpdateLauncher end the launcher
// and start it again over the same data folder, which takes the data
// folder's lock again; the update's exit first removes the restart
// request, so the starter of the new start decides afresh.
TEST(SkinLauncherUpdate, ARestartEndsTheLauncherAndStartsItAgain)
{
  struct Case
  {
    const char *module, *native, *logged;
  } cases[] = {
    {"launcher.system", "restartLauncher", "Trying to run new "},
    {"app.window", "exitToUpdateLauncher", "to let startapp restart Launcher after update"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.native);
    SkinBundle skin(Skin{restarting_skin(c.module, c.native)});
    skin.bundle.addStarter();
    EnvScope request{"KELVARN_STARTER_WRITE", std::string(c.native) == "exitToUpdateLauncher" ? "launcher_restart.rq"
                                                                                             : nullptr};
    const SkinOutcome o = skin.run();
    EXPECT_TRUE(skin_passed(o));
    EXPECT_EQ(count_of(o.log, "[skin] restarting"), 1) << o.log;
    EXPECT_EQ(count_of(o.log, "Message loop started"), 2) << o.log;
    EXPECT_TRUE(log_holds(o.log, c.logged)) << o.log;
    EXPECT_FALSE(log_holds(o.log, "handed over its request")) << "the new start is the only launcher\n" << o.log;
    // The starter is not waited for: the new start may end before its
    // starter has written its block.
    EXPECT_TRUE(wait_until([&] { return skin.bundle.starterRuns().size() >= 2; }));
    EXPECT_EQ(skin.bundle.starterRuns().size(), 2u) << "the starter runs at each start";
  }
}
