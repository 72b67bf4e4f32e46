// The update road end to end, headless: a script asks for the manifest
// through updateKavp (the web-API HTTPS stand-in as manifest master, the
// manifest checked against the run-time key) and, from its done callback,
// for the game files through updateGameVersion (a real downloader root on
// 127.0.0.1 with opentracker, a python3-libtorrent seeder and nginx as a
// forced web seed); the metrics go to a UDP listener on 127.0.0.1. The test
// drives the main loop's steps until the script has heard the end.
#include "kavdownloadTestSupport.h"
#include "../../projects/tests/manifestTestSupport.h"
#include "../../../client_sdk/downloader/root/tests/swarmFixture.h"

#include <launcher/kavloadStatsd.h>
#include <launcher/launcherMain.h>

#include <testing/loopbackNginx.h>

#include <osApiWrappers/tarsDelayedAction.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

namespace
{
// What the script heard, one word each: "s<state>", "kp<percent>" (the
// manifest update), "kavpDone", "p<percent>", "n<keys>", "k<pack>",
// "done", "e<code>".
constexpr const char *kRoadScript = R"(
let kd = require("launcher.kavdownload")
::events <- []
::ended <- false
::tables <- 0
let rec = @(what) ::events.append(what)
::heard <- function() { local out = ""; foreach (e in ::events) out += e + " "; return out }
::startRoad <- function(folder, seed, limit) {
  kd.forceHttpSeed([seed])
  kd.setDownloadLimit(limit)
  kd.updateKavp(folder, "game", "", @(x) rec("kp" + x), @(s) rec("s" + s),
    function() {
      rec("kavpDone")
      kd.updateGameVersion(folder, "game", {
        progress = @(x) rec("p" + x),
        state = function(s) { rec("s" + s); if (s == KAV2_STATE_SEEDING) ::ended = true },
        done = function() { rec("done"); ::ended = true },
        error = function(e) { rec("e" + e); ::ended = true },
        status = function(t) { rec("n" + t.len()); ::tables++ },
        pack = @(n) rec("k" + n)
      })
    },
    function(e) { rec("e" + e); ::ended = true })
}
)";

// The swarm's files and one of 3 MB (many pieces, from both sources).
KavpTestManifest road_manifest()
{
  KavpTestManifest m = swarm_manifest();
  m.files.push_back({"big/f.bin", pattern_bytes(3000000, 7), 1700000400});
  return m;
}

std::vector<std::string> words(const std::string &text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}
} // namespace

class UpdateRoadTest : public ScriptHostTest, protected ManifestMaster
{
protected:
  void SetUp() override
  {
    ScriptHostTest::SetUp();
    ASSERT_TRUE(tracker.start({kavd_hash_hex(package.infoHash())}));
    const std::string announce = tracker.announceUrl();
    const char *trackers[] = {announce.c_str()};
    root->addGlobalTrackers(trackers, 1);
    ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), announce)) << seeder.log();
    // The web seed serves <root>/<project>/<version>/<torrent name>/...
    std::filesystem::create_directories(web.path + "/" + package.manifest.project);
    std::filesystem::create_directory_symlink(package.seedFolder(),
      web.path + "/" + package.manifest.project + "/" + package.manifest.version);
    ASSERT_TRUE(nginx.start(web.path)) << nginx.errorLog();
    downloader_project_hooks().root = root.get();
    // Seeding on, so the road ends in the seeding state (with it off the
    // project stops the seeding and reports state 0 after it). The product
    // reads the page's "seeding_on" box here (installed by the script host);
    // this road has no page, so the test answers for it.
    downloader_project_hooks().elementChecked = [](const char *) { return true; };
    LauncherLoopPasses loop;
    loop.scriptVmUpdate = &scripthost::script_vm_update;
    set_launcher_loop_passes(loop);
    downloader_project_settings().shutdownWaitMs = 5000;
    StatsdCollector collector;
    collector.port = listener.port();
    kavload_statsd().setCollector(collector);
    kavload_statsd().init("test", "proj");
    startMaster();
    folder = game.path + "/Game";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(startWith(kRoadScript));
  }
  void TearDown() override
  {
    ScriptHostTest::TearDown();
    release_downloader_projects();
    downloader_project_hooks() = DownloaderProjectHooks{};
    downloader_project_settings() = DownloaderProjectSettings{};
    stopMaster();
    perform_delayed_actions();
    kavload_statsd().shutdown();
    set_launcher_loop_passes(LauncherLoopPasses{});
  }

  // The signed manifest of the package, as its maker publishes it.
  std::string signedManifest()
  {
    KavParserVal tree = package.manifest.tree();
    return signedBytes(tree);
  }

  // Starts the script's road and runs the main loop's steps until the
  // script says it has ended.
  bool drive(int ms = 60000)
  {
    const std::string call = "return ::startRoad(\"" + folder + "\", \"" + nginx.url("/") + "\", 50000000)";
    EXPECT_EQ(run(call), "null");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ended = false;
    while (std::chrono::steady_clock::now() < end && !ended)
    {
      pass();
      ended = global("ended") == "true";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A little longer, so late reports show; while seeding the project
    // still sends a network table each second.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    const auto tableDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < settle ||
           (ended && std::chrono::steady_clock::now() < tableDue && global("tables") == "0"))
    {
      pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ended;
  }
  // One main-loop pass: the VM, the delayed actions, then the queue and
  // the projects in turn until neither has more.
  static void pass() { drain_launcher_queues(); }
  std::vector<std::string> heard() { return words(run("return ::heard()")); }
  std::vector<std::string> metrics()
  {
    std::vector<std::string> out;
    while (std::optional<std::string> d = listener.receive(200))
      out.push_back(d->substr(0, d->find(',')));
    return out;
  }
  bool gameFilesAbsent()
  {
    for (const KavpTestFile &f : package.manifest.files)
      if (std::filesystem::exists(folder + "/" + f.path))
        return false;
    return true;
  }

  SwarmPackage package{road_manifest()};
  LoopbackTracker tracker;
  PythonSeeder seeder;
  TempDir web;
  LoopbackNginx nginx;
  LoaderPtr root = make_loopback_loader();
  UdpListener listener;
  TempDir game;
  std::string folder;
};

TEST_F(UpdateRoadTest, TheScriptGetsTheManifestAndThenTheGameFiles)
{
  const std::string manifest = signedManifest();
  serve(manifest);
  KavdTestLog sdkLog;
  ASSERT_TRUE(drive()) << ::testing::PrintToString(heard()) << seeder.log();
  const std::vector<std::string> events = heard();
  const std::string all = ::testing::PrintToString(events);

  // The manifest update: state 7, then its done, no error.
  const auto kavpDone = std::find(events.begin(), events.end(), "kavpDone");
  ASSERT_NE(kavpDone, events.end()) << all;
  EXPECT_NE(std::find(events.begin(), kavpDone, "s7"), kavpDone) << all;
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string &e) { return e[0] == 'e'; }), 0)
    << all;
  EXPECT_EQ(read_file(folder + "/game.kavp"), manifest);

  // The game update after it: its states in order (repeats merged), rising
  // whole percents, network tables, one done.
  std::vector<int> states;
  // The percents of each state the project went through.
  std::vector<int> percents;
  std::map<int, std::vector<int>> phases;
  int tables = 0;
  for (auto e = kavpDone + 1; e != events.end(); ++e)
  {
    if (e->rfind("s", 0) == 0)
    {
      const int s = std::stoi(e->substr(1));
      if (states.empty() || states.back() != s)
        states.push_back(s);
    }
    else if (e->rfind("p", 0) == 0)
    {
      percents.push_back(std::stoi(e->substr(1)));
      phases[states.empty() ? -1 : states.back()].push_back(percents.back());
    }
    else if (e->rfind("n", 0) == 0)
      tables++;
  }
  ASSERT_GE(states.size(), 4u) << all;
  EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 3), (std::vector<int>{2, 1, 4})) << all;
  EXPECT_TRUE(states.back() == 5 || states.back() == 6) << all;
  // No percent twice in a row (the check's 100 and the download's 100 are
  // one report); within each state they only rise, and the last is 100.
  // Over loopback the transfer may take less than one report's time, so
  // the download may add only 0 and 100, or nothing.
  ASSERT_FALSE(percents.empty()) << all;
  EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end()) == percents.end()) << all;
  for (const auto &[state, values] : phases)
    EXPECT_TRUE(std::adjacent_find(values.begin(), values.end(), std::greater_equal<int>()) == values.end())
      << state << ": " << all;
  EXPECT_EQ(percents.back(), 100) << all;
  EXPECT_EQ(sdkLog.linesStartingWith("Set download limit to 50000000 ").size(), 1u);
  EXPECT_GT(tables, 0) << all;
  EXPECT_EQ(std::count(events.begin(), events.end(), "done"), 1) << all;

  // The files equal the seeder's, and the status file lists each of them.
  const std::string status = read_file(folder + "/content/game.blk");
  for (const KavpTestFile &f : package.manifest.files)
  {
    EXPECT_TRUE(read_file(folder + "/" + f.path) == f.content) << f.path;
    EXPECT_NE(status.find("path:t=\"" + f.path + "\"\n  size:i64=" + std::to_string(f.content.size()) +
                          "\n  status:i="),
      std::string::npos)
      << f.path << "\n" << status;
  }
  // The forced web seed was offered to the transfer.
  EXPECT_EQ(sdkLog.linesStartingWith("HTTP seed " + nginx.url("/") + "game/1.0.0 added").size(), 1u)
    << all_lines(sdkLog);
  EXPECT_NE(nginx.accessLog().find("/game/1.0.0/game/"), std::string::npos) << nginx.accessLog();

  const std::vector<std::string> sent = metrics();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "download_start"), sent.end()) << ::testing::PrintToString(sent);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "download_finished"), sent.end()) << ::testing::PrintToString(sent);
}

TEST_F(UpdateRoadTest, ATamperedManifestEndsTheRoadWithTheManifestError)
{
  std::string manifest = signedManifest();
  const size_t at = manifest.find("1.0.0");
  ASSERT_NE(at, std::string::npos);
  manifest[at + 4] = '1';
  serve(manifest);
  ASSERT_TRUE(drive()) << ::testing::PrintToString(heard());
  const std::vector<std::string> events = heard();
  std::vector<std::string> reports;
  for (const std::string &e : events)
    if (e[0] != 's' && e.rfind("kp", 0) != 0)
      reports.push_back(e);
  EXPECT_EQ(reports, std::vector<std::string>{"e4"}) << ::testing::PrintToString(events);
  EXPECT_FALSE(std::filesystem::exists(folder + "/game.kavp"));
  EXPECT_TRUE(gameFilesAbsent());
  const std::vector<std::string> sent = metrics();
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "download_start"), sent.end()) << ::testing::PrintToString(sent);
}
