// mountPlugin through the script natives against the update service's
// HTTPS stand-in: the immediate mount, the update check, the signed
// download and its save, the reports (calls and events) and the calls that
// do nothing.
#include "systemModuleTestSupport.h"
#include "../../appUpdater/tests/updateServiceFixture.h"
#include "../pluginMounts.h"

#include <launcher/kavpmasterSettings.h>

#include <kav/kavFiles.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <testing/prerequisite.h>

#include <sys/mount.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using launchersystem::plugin_folder;
using launchersystem::plugin_zip_path;

// Handed to countFormat with its %s unfilled, so it has to stay identical to the format string the
// mount code logs; the tests that wait for it would time out otherwise.
constexpr const char *NO_UPDATES = "Plugin %s already mounted and have no updates";

// The version goes into the page as well as into version.txt, so the text of ui.html tells which
// archive is mounted: plugin_zip("2.0") serves "<p>2.0</p>".
std::string plugin_zip(const std::string &version)
{
  return UpdateService::signedZip({{"version.txt", version}, {"ui.html", "<p>" + version + "</p>"}});
}

// The plugin folder made read-only for the scope: a read-only bind mount
// over it (root ignores permission bits), else its permission bits.
class ReadOnlyFolder
{
public:
  // Root needs two mount calls, because Linux ignores MS_RDONLY in the call that creates a bind
  // mount; the remount is what makes it read-only. The folder must already exist.
  explicit ReadOnlyFolder(const std::string &folder) : path(folder)
  {
    if (geteuid() == 0)
      bound = mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    else
      chmoded = chmod(path.c_str(), 0555) == 0;
  }
  // Undoes just the step that succeeded. As a local of the test body it ends before TearDown,
  // which needs a writable folder to remove the zip.
  ~ReadOnlyFolder()
  {
    if (bound)
      umount(path.c_str());
    if (chmoded)
      chmod(path.c_str(), 0755);
  }
  // False when neither way worked, for instance for root in a container that may not mount; the
  // test must check it before it relies on the folder refusing writes.
  bool ok() const { return bound || chmoded; }

private:
  std::string path;
  bool bound = false, chmoded = false;
};

// Joins the script host with the update service, so one test can call the native and set what the
// service answers. Plugin zips lie outside the test's own folder, hence the unique names and the
// removal by name in TearDown.
class PluginMountsTest : public SystemModuleTest, protected UpdateService
{
protected:
  void SetUp() override
  {
    // Made once, before the host's fixture points TMPDIR at a folder of
    // this test.
    keys();
    SystemModuleTest::SetUp();
    startService();
    savedMaster = kavpmaster_settings();
    // The service must be running by now, since its base URL is what the plugin requests are sent
    // to. The settings are shared by the process, so the old ones are kept for TearDown.
    kavpmaster_settings() = KavpmasterSettings{baseUrl(), {}, ""};
    static int count = 0;
    // Process id and counter keep parallel runs and the tests of one run apart: the second test of
    // process 4242 uses testplug_4242_2.
    name = "testplug_" + std::to_string(getpid()) + "_" + std::to_string(++count);
    zipPath = plugin_zip_path(name).str();
    // Both logs are root table strings that start empty in each test. The listener adds one entry
    // per event, such as "1[plug/ui.html,plug/version.txt,];", so order and number of events can
    // be compared as one text.
    sys("::modes <- \"\"\n::events <- \"\"\n"
        "let { eventbus_subscribe } = require(\"eventbus\")\n"
        "eventbus_subscribe(\"plugEvent\", function(p) {\n"
        "  local names = \"\"\n"
        "  foreach (f in p.files) names += f + \",\"\n"
        "  ::events += p.mode + \"[\" + names + \"];\"\n"
        "})");
  }
  void TearDown() override
  {
    // The host stops the HTTP requests, then the updaters.
    SystemModuleTest::TearDown();
    stopService();
    // Put back after the host has stopped, so that no updater still at work sees the settings
    // change under it.
    kavpmaster_settings() = savedMaster;
    fs::remove(zipPath);
    const fs::path obsolete = kav_module_folder().str() + "/.obsolete";
    // directory_iterator throws on a missing folder, hence the check. The prefix ends in ".zip.",
    // so cleaning up testplug_7_1 leaves the copies of testplug_7_10 alone.
    if (fs::is_directory(obsolete))
      for (const auto &e : fs::directory_iterator(obsolete))
        if (e.path().filename().string().rfind(name + ".zip.", 0) == 0)
          fs::remove(e.path());
  }

  // mountPlugin("plug", <name>, immediate, <callback script text>).
  void mountPlugin(const std::string &callback, bool immediate = true, const std::string &plugin = "")
  {
    // The callback is pasted in as script source, so a string callback has to bring its own
    // quotes. An empty plugin means the test's own name; a call with a really empty name must be
    // written out, as CallsThatDoNothing does.
    sys("sys.mountPlugin(\"plug\", \"" + (plugin.empty() ? name : plugin) + "\", " + (immediate ? "true" : "false") +
        ", " + callback + ")");
  }
  // Each report adds its mode and a semicolon: "1;2;" is a local mount followed by the result of
  // the update check, "0;" a failure.
  void mountWithModes(bool immediate = true) { mountPlugin("@(m) ::modes += m + \";\"", immediate); }

  // Runs the main loop's two queues until the global has `text`.
  bool loopUntil(const char *global_name, const std::string &text)
  {
    // Actions run before the callbacks, so a callback queued by an action is delivered in the same
    // pass. The text must match whole: after an unexpected mode the wait runs out and gives false.
    return wait_until([&] {
      perform_delayed_actions();
      while (script_cb_queue.process())
      {
      }
      return global(global_name) == text;
    });
  }
  std::string resource(const char *path)
  {
    // Gives "" when nothing is mounted under the path, which the tests use as proof that a plugin
    // was not mounted.
    return run("return require(\"launcher.system\").getResource(\"" + std::string(path) + "\")");
  }
  std::vector<std::string> obsoleteCopies() const
  {
    // Collects contents, not names, because the file name goes on after ".zip." with a part the
    // tests don't predict. The order is that of the directory listing, so compare it directly for
    // one copy at most.
    std::vector<std::string> out;
    const fs::path obsolete = kav_module_folder().str() + "/.obsolete";
    if (fs::is_directory(obsolete))
      for (const auto &e : fs::directory_iterator(obsolete))
        if (e.path().filename().string().rfind(name + ".zip.", 0) == 0)
          out.push_back(read_file(e.path().string()));
    return out;
  }

  KavpmasterSettings savedMaster;
  std::string name, zipPath;
};

TEST_F(PluginMountsTest, LocalZipWithTheServiceVersionIsReportedOnce)
{
  // The blanks and line end around 1.0 have to be trimmed before the comparison; otherwise the zip
  // would differ from the served "1.0" and an update would be requested.
  write_file(zipPath, UpdateService::signedZip({{"version.txt", " \t1.0\r\n"}, {"ui.html", "<p>1.0</p>"}}));
  serveVersion("1.0");
  ErrorLogCapture log;
  mountWithModes();
  EXPECT_EQ(global("modes"), "1;") << "reported before mountPlugin returned";
  EXPECT_EQ(resource("plug/ui.html"), "<p>1.0</p>");
  ASSERT_TRUE(wait_until([&] { return log.countFormat(NO_UPDATES) == 1; }));
  EXPECT_TRUE(log.hasText("Plugin " + name + " version 1.0"));
  // Showing that no second report comes takes this order: once the workers have ended, whatever
  // they reported is queued, and draining the queue would then add it to modes.
  joinWorkers();
  while (script_cb_queue.process())
  {
  }
  EXPECT_EQ(global("modes"), "1;");
  const auto asked = requestsTo(AppUpdater::VERSION_PATH);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].fields.at("app_id"), name);
  EXPECT_TRUE(requestsTo(AppUpdater::UPDATE_PATH).empty());
}

TEST_F(PluginMountsTest, FailingCheckMountsTheLocalZipAgain)
{
  write_file(zipPath, plugin_zip("1.0"));
  // With the server down the check fails with an error instead of a version.
  server().setDown(server().address(0), true);
  ErrorLogCapture log;
  mountWithModes();
  EXPECT_EQ(global("modes"), "1;");
  // Mode 2 closes the check even though nothing was downloaded; the page read below is still the
  // local 1.0.
  ASSERT_TRUE(loopUntil("modes", "1;2;"));
  EXPECT_EQ(log.countFormat("Couldn't check plugin %s version, error %d (%s)"), 1);
  EXPECT_EQ(resource("plug/ui.html"), "<p>1.0</p>");
}

TEST_F(PluginMountsTest, SignedUpdateWithoutLocalZipIsSavedAndMounted)
{
  const std::string update = plugin_zip("2.0");
  serveVersion("2.0");
  serveUpdate(update);
  mountWithModes();
  EXPECT_EQ(global("modes"), "") << "no local zip: nothing at once";
  ASSERT_TRUE(loopUntil("modes", "2;"));
  // The saved file is the download byte for byte, signature included, not an archive packed anew.
  EXPECT_EQ(read_file(zipPath), update);
  EXPECT_EQ(resource("plug/ui.html"), "<p>2.0</p>");
  const auto asked = requestsTo(AppUpdater::UPDATE_PATH);
  ASSERT_EQ(asked.size(), 1u);
  // Without a local zip there is no version to send, and the request carries "-" in its place.
  EXPECT_EQ(asked[0].fields.at("ver"), "-");
  EXPECT_EQ(asked[0].fields.at("app_id"), name);
}

TEST_F(PluginMountsTest, UpdateReplacesTheLocalZipAndKeepsTheOldOneInObsolete)
{
  const std::string old_zip = plugin_zip("1.0"), update = plugin_zip("2.0");
  write_file(zipPath, old_zip);
  serveVersion("2.0");
  serveUpdate(update);
  mountWithModes();
  ASSERT_TRUE(loopUntil("modes", "1;2;"));
  EXPECT_EQ(read_file(zipPath), update);
  // Exactly one copy, holding the old bytes: the replaced zip is kept, and the update itself does
  // not end up there.
  EXPECT_EQ(obsoleteCopies(), std::vector<std::string>{old_zip});
  EXPECT_EQ(resource("plug/ui.html"), "<p>2.0</p>");
  // The request names the version of the zip being replaced, read from its version.txt.
  EXPECT_EQ(requestsTo(AppUpdater::UPDATE_PATH).at(0).fields.at("ver"), "1.0");
}

TEST_F(PluginMountsTest, RefusedUpdatesAreNeitherSavedNorMounted)
{
  struct Case
  {
    const char *what;
    std::string bytes, headers;
  };
  // Each case breaks one condition and keeps the others. "type with parameters", for example, is
  // correctly signed and holds the announced 2.0, so its Content-Type alone gets it refused.
  const Case cases[] = {
    {"unsigned", UpdateService::zipBytes({{"version.txt", "2.0"}, {"ui.html", "new"}}, nullptr),
      "Content-Type: application/zip\r\n"},
    {"another key", UpdateService::zipBytes({{"version.txt", "2.0"}, {"ui.html", "new"}}, &keys().other),
      "Content-Type: application/zip\r\n"},
    {"type with parameters", plugin_zip("2.0"), "Content-Type: application/zip; x\r\n"},
    // Signed, but not the version announced: an old plugin served again.
    {"older version inside", plugin_zip("1.5"), "Content-Type: application/zip\r\n"},
    {"no version inside", UpdateService::signedZip({{"ui.html", "new"}}), "Content-Type: application/zip\r\n"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    server().reset();
    serveVersion("2.0");
    serveUpdate(c.bytes, c.headers);
    // Without this the "0;" of the previous case would satisfy loopUntil at once, and the new case
    // would not be tested.
    sys("::modes <- \"\"");
    mountWithModes();
    // Mode 0 because there is no local zip to fall back on; with one, a refused update ends in
    // mode 2, as RefusedUpdateLeavesTheLocalZipMounted shows.
    ASSERT_TRUE(loopUntil("modes", "0;"));
    EXPECT_FALSE(path_exists(zipPath));
    EXPECT_EQ(resource("plug/ui.html"), "");
  }
}

// An older or equal version at the service (a replayed answer) asks for
// no update: the local plugin stays as it is.
TEST_F(PluginMountsTest, AnOlderOrEqualServiceVersionAsksForNoUpdate)
{
  const std::string local = plugin_zip("2.0");
  for (const char *answer : {"2.0", "1.9", "1.10", "0.1"})
  {
    SCOPED_TRACE(answer);
    server().reset();
    write_file(zipPath, local);
    serveVersion(answer);
    // The update is really on offer and properly signed, so a wrong decision to ask for it would
    // show up as a request and a changed zip.
    serveUpdate(plugin_zip(answer));
    sys("::modes <- \"\"");
    ErrorLogCapture log;
    mountWithModes();
    EXPECT_EQ(global("modes"), "1;");
    ASSERT_TRUE(wait_until([&] { return log.countFormat(NO_UPDATES) == 1; }));
    joinWorkers();
    EXPECT_TRUE(requestsTo(AppUpdater::UPDATE_PATH).empty());
    EXPECT_EQ(read_file(zipPath), local);
    EXPECT_EQ(resource("plug/ui.html"), "<p>2.0</p>");
  }
}

// With a key of their own, plugins are told apart from what the main key
// signs (skins, resources): an archive signed with the main key is no
// plugin update, one signed with the plugins' key is.
TEST_F(PluginMountsTest, APluginKeyOfItsOwnRefusesArchivesSignedWithTheMainKey)
{
  // The key belongs to the process, not to the fixture, so the test has to clear it again at its
  // end.
  set_sign_public_key(SignedKind::PLUGIN, keys().other.publicPem);
  struct Case
  {
    const char *what;
    std::string bytes, modes;
  } cases[] = {
    {"main key", plugin_zip("2.0"), "0;"},
    {"plugin key", UpdateService::zipBytes({{"version.txt", "2.0"}, {"ui.html", "<p>2.0</p>"}}, &keys().other), "2;"},
  };
  // The order of the cases matters. The refused one leaves no zip behind; if the accepted one ran
  // first, its saved 2.0 would be mounted locally and the next case would report "1;" first.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    server().reset();
    serveVersion("2.0");
    serveUpdate(c.bytes);
    sys("::modes <- \"\"");
    mountWithModes();
    ASSERT_TRUE(loopUntil("modes", c.modes));
    EXPECT_EQ(path_exists(zipPath), c.modes == "2;");
  }
  EXPECT_EQ(resource("plug/ui.html"), "<p>2.0</p>");
  set_sign_public_key(SignedKind::PLUGIN, "");
}

TEST_F(PluginMountsTest, RefusedUpdateLeavesTheLocalZipMounted)
{
  const std::string old_zip = plugin_zip("1.0");
  write_file(zipPath, old_zip);
  serveVersion("2.0");
  serveUpdate(UpdateService::zipBytes({{"version.txt", "2.0"}, {"ui.html", "new"}}, nullptr));
  mountWithModes();
  // The refusal still ends in mode 2, since the local zip stays usable; that it is the old plugin
  // shows in the page, not in the mode.
  ASSERT_TRUE(loopUntil("modes", "1;2;"));
  EXPECT_EQ(read_file(zipPath), old_zip);
  EXPECT_TRUE(obsoleteCopies().empty());
  EXPECT_EQ(resource("plug/ui.html"), "<p>1.0</p>");
}

TEST_F(PluginMountsTest, ReadOnlyPluginFolderKeepsTheOldZip)
{
  const std::string old_zip = plugin_zip("1.0"), update = plugin_zip("2.0");
  write_file(zipPath, old_zip);
  serveVersion("2.0");
  serveUpdate(update);
  // Made after the old zip is written, which needs the folder writable, and before the mount,
  // whose save has to fail.
  ReadOnlyFolder read_only(plugin_folder().str());
  TEST_NEEDS(read_only.ok(), "a read-only bind mount (run as root)");
  ErrorLogCapture log;
  mountWithModes();
  ASSERT_TRUE(loopUntil("modes", "1;2;"));
  EXPECT_EQ(read_file(zipPath), old_zip);
  // The failed save must not cost the old zip: it is neither moved away nor copied.
  EXPECT_TRUE(obsoleteCopies().empty());
  EXPECT_EQ(log.countFormat("Couldn't save plugin %s"), 1);
  // The checked download is mounted from memory.
  EXPECT_EQ(resource("plug/ui.html"), "<p>2.0</p>");
}

TEST_F(PluginMountsTest, StringCallbackSendsTheMountEventOnTheMainThread)
{
  write_file(zipPath, plugin_zip("1.0"));
  serveVersion("2.0");
  serveUpdate(plugin_zip("2.0"));
  mountPlugin("\"plugEvent\"");
  // The listener gets paths under the mount folder "plug", with ui.html first although plugin_zip
  // names version.txt first.
  const std::string local = "1[plug/ui.html,plug/version.txt,];";
  EXPECT_EQ(global("events"), local) << "the listeners ran inside mountPlugin";
  // The update's event comes through the main loop's delayed actions, and
  // its listeners run within that step (no callback queue needed).
  ASSERT_TRUE(wait_until([&] {
    perform_delayed_actions();
    return global("events") != local;
  }));
  EXPECT_EQ(global("events"), local + "2[plug/ui.html,plug/version.txt,];");
}

TEST_F(PluginMountsTest, CallsThatDoNothing)
{
  // A good local zip and a matching service version are in place, so a call accepted by mistake
  // would leave a report, a mounted page or a request.
  write_file(zipPath, plugin_zip("1.0"));
  serveVersion("1.0");
  ErrorLogCapture log;
  // The first three have a callback that is neither a script function nor an event name: a number,
  // null and a native function. The fourth has an empty mount folder, the rest a plugin name that
  // is empty or leads out of the plugin folder.
  for (const std::string &call : std::vector<std::string>{
         "sys.mountPlugin(\"plug\", \"" + name + "\", true, 5)",
         "sys.mountPlugin(\"plug\", \"" + name + "\", true, null)",
         "sys.mountPlugin(\"plug\", \"" + name + "\", true, sys.getResource)",
         "sys.mountPlugin(\"\", \"" + name + "\", true, @(m) ::modes += m)",
         "sys.mountPlugin(\"plug\", \"../x\", true, @(m) ::modes += m)",
         "sys.mountPlugin(\"plug\", \"..\", true, @(m) ::modes += m)",
         "sys.mountPlugin(\"plug\", \"a/b\", true, @(m) ::modes += m)",
         "sys.mountPlugin(\"plug\", \"\", true, @(m) ::modes += m)",
       })
  {
    SCOPED_TRACE(call);
    sys(call);
  }
  EXPECT_EQ(global("modes"), "");
  EXPECT_EQ(resource("plug/ui.html"), "");
  EXPECT_EQ(log.countFormat("Immediately mounted plugin %s"), 0);
  // A valid call after them: its answer comes after anything they would
  // have asked.
  mountWithModes(false);
  // Without the immediate mount there is no "1;". The check finds 1.0 on both sides and mounts the
  // local zip then, which is reported as mode 2.
  ASSERT_TRUE(loopUntil("modes", "2;"));
  EXPECT_EQ(requestsTo(AppUpdater::VERSION_PATH).size(), 1u);
  EXPECT_FALSE(path_exists(plugin_folder().str() + "/../x.zip"));
}
} // namespace

namespace
{
TEST(PluginVersion, IsTheTrimmedTopLevelVersionText)
{
  using namespace std::string_literals;
  const std::string folder = make_temp_dir();
  struct Case
  {
    const char *what;
    ZipEntries entries;
    std::string version;
  };
  // The first text needs the s suffix: it holds two zero bytes, which have to be trimmed like
  // blanks, and a plain literal would end at the first of them.
  const Case cases[] = {
    {"trimmed", {{"ui.html", "x"}, {"version.txt", "\r\n 2.5.1\t\n\0\0"s}}, "2.5.1"},
    {"any letter case", {{"VERSION.TXT", "3"}}, "3"},
    {"only at the top level", {{"sub/version.txt", "4"}}, ""},
    {"none", {{"ui.html", "x"}}, ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string zip = folder + "/p.zip";
    ASSERT_TRUE(write_zip(zip, c.entries));
    EXPECT_EQ(launchersystem::read_plugin_version(KavPath(zip)), c.version);
  }
  // It starts with the letters of a zip signature but has no archive behind them. The answer is
  // "", the same as for a zip without a version.
  write_file(folder + "/broken.zip", "PK not an archive");
  EXPECT_EQ(launchersystem::read_plugin_version(KavPath(folder + "/broken.zip")), "");
  std::filesystem::remove_all(folder);
}
} // namespace
