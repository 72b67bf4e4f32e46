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

#include <kav/kavdRateMeter.h>
#include <launcher/kavloadStatsd.h>
#include <launcher/launcherMain.h>
#include <launcher/launcherState.h>

#include <testing/loopbackNginx.h>
#include <testing/prerequisite.h>

#include <osApiWrappers/tarsDelayedAction.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>

namespace
{
// What the script heard, one word each: "s<state>", "kp<percent>" (the
// manifest update), "kavpDone", "p<percent>", "n<keys>" followed by
// "v<bytes per second>/<eta>" (a network table), "k<pack>", "done",
// "e<code>". `::count` is the number of words so far.
constexpr const char *kRoadScript = R"(
let kd = require("launcher.kavdownload")
::events <- []
::ended <- false
::tables <- 0
::count <- 0
let rec = function(what) { ::events.append(what); ::count = ::events.len() }
let units = [1, 1024, 1048576, 1073741824]
::heard <- function() { local out = ""; foreach (e in ::events) out += e + " "; return out }
::download <- function(folder) {
  kd.updateGameVersion(folder, "game", {
    progress = @(x) rec("p" + x),
    state = function(s) { rec("s" + s); if (s == KAV2_STATE_SEEDING) ::ended = true },
    done = function() { rec("done"); ::ended = true },
    error = function(e) { rec("e" + e); ::ended = true },
    status = function(t) {
      rec("n" + t.len())
      rec("v" + (t.speed * units[t.speed_m]).tointeger() + "/" + t.eta)
      ::tables++
    },
    pack = @(n) rec("k" + n)
  })
}
::startRoad <- function(folder, seed, limit, fromManifest = true) {
  if (seed != "")
    kd.forceHttpSeed([seed])
  kd.setDownloadLimit(limit)
  if (!fromManifest) {
    ::download(folder)
    return
  }
  kd.updateKavp(folder, "game", "", @(x) rec("kp" + x), @(s) rec("s" + s),
    function() {
      rec("kavpDone")
      ::download(folder)
    },
    function(e) { rec("e" + e); ::ended = true })
}
)";

// The swarm's files and one of 8 MB (many pieces, from both sources; some
// seconds at the limit of the reports' test, more than a 4 MiB volume holds).
KavpTestManifest road_manifest()
{
  KavpTestManifest m = swarm_manifest();
  m.files.push_back({"big/f.bin", pattern_bytes(8000000, 7), 1700000400});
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

// Where the game files come from.
enum class Sources
{
  Both,
  SeederOnly,
  WebSeedOnly,
};

class UpdateRoadTest : public ScriptHostTest, protected ManifestMaster
{
protected:
  virtual Sources sources() const { return Sources::Both; }

  void SetUp() override
  {
    ScriptHostTest::SetUp();
    ASSERT_TRUE(tracker.start({kavd_hash_hex(package.infoHash())}));
    const std::string announce = tracker.announceUrl();
    const char *trackers[] = {announce.c_str()};
    root->addGlobalTrackers(trackers, 1);
    if (sources() != Sources::WebSeedOnly)
    {
      ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), announce)) << seeder.log();
    }
    // The web seed serves <root>/<project>/<version>/<torrent name>/...
    std::filesystem::create_directories(web.path + "/" + package.manifest.project);
    std::filesystem::create_directory_symlink(package.seedFolder(),
      web.path + "/" + package.manifest.project + "/" + package.manifest.version);
    ASSERT_TRUE(nginx.start(web.path)) << nginx.errorLog();
    launcher_state().downloader = root.get();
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
    launcher_state().downloader = nullptr;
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

  // Starts the script's road under a download limit and runs the main
  // loop's steps until the script says it has ended; `each` runs after
  // every pass.
  bool drive(int ms = 60000, int limit = 50000000, const std::function<void()> &each = {}, bool fromManifest = true)
  {
    const std::string seed = sources() == Sources::SeederOnly ? "" : nginx.url("/");
    const std::string call = "return ::startRoad(\"" + folder + "\", \"" + seed + "\", " + std::to_string(limit) +
                             (fromManifest ? ", true)" : ", false)");
    EXPECT_EQ(run(call), "null");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ended = false;
    while (std::chrono::steady_clock::now() < end && !ended)
    {
      pass();
      if (each)
        each();
      ended = global("ended") == "true";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Until the road has nothing more to tell: every project's update has
    // ended or seeds, and the main loop holds nothing it was handed, so a
    // late report (a second done, a report after an error) is heard before
    // the test looks. The bound is against a hang only.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(20000);
    while (ended && !roadQuiet() && std::chrono::steady_clock::now() < bound)
    {
      pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // While seeding the project still sends a network table each second.
    const auto tableDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (ended && std::chrono::steady_clock::now() < tableDue && global("tables") == "0")
    {
      pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ended;
  }
  // No project runs an update other than seeding, and the main loop's
  // queues are empty.
  static bool roadQuiet()
  {
    bool busy = false;
    for_each_downloader_project([&](DownloaderProject &p) {
      const bool seeding = p.getSdkProject() && p.getSdkProject()->getState() == KAV2_STATE_SEEDING;
      if (p.isAsyncActionRunning() && !seeding)
        busy = true;
    });
    return !busy && !delayed_actions_pending() && script_cb_queue.size() == 0;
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

  // Bytes the file system holds for the game files.
  int64_t bytesOnDisk() const { return bytes_on_disk(package.manifest, folder + "/game_kavpcache", folder); }
  int64_t packageBytes() const
  {
    int64_t n = 0;
    for (const KavpTestFile &f : package.manifest.files)
      n += int64_t(f.content.size());
    return n;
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
  DownloaderProject *project = get_downloader_project("game", folder.c_str());
  ASSERT_TRUE(project && project->waitStatusFileSaved(10000));
  const std::string status = read_file(folder + "/content/game.blk");
  for (const KavpTestFile &f : package.manifest.files)
  {
    EXPECT_TRUE(read_file(folder + "/" + f.path) == f.content) << f.path;
    EXPECT_NE(status.find("path:t=\"" + f.path + "\"\n  size:i64=" + std::to_string(f.content.size()) +
                          "\n  status:i="),
      std::string::npos)
      << f.path << "\n" << status;
  }
  // The forced web seed was offered to the transfer. Whether it is asked
  // for bytes here is the engine's choice of timing: beside a loopback
  // seeder at full speed on a busy machine the seeder may deliver all
  // before the web seed's connection is up. The web-seed-only road of the
  // reports' test proves it is asked (it has no other source).
  EXPECT_EQ(sdkLog.linesStartingWith("HTTP seed " + nginx.url("/") + "game/1.0.0 added").size(), 1u)
    << all_lines(sdkLog);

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

// The game folder on a volume of its own (a tmpfs, which needs root): read
// only, or 4 MiB (half the package) with a file of the user's.
TEST_F(UpdateRoadTest, ErrorsNameTheFolderAndTheSystemsReason)
{
  const std::string manifest = signedManifest();
  serve(manifest);
  const std::string other = std::string(100000, 'u');
  struct Case
  {
    const char *what;
    // Read only once the manifest is in place (the download's own check).
    bool readOnly, manifestFirst;
    std::vector<std::string> codes;
    std::vector<std::string> parts;
  } cases[] = {
    {"a read-only games folder, at the manifest", true, false, {"e1"},
      {"Read-only file system: cannot write in " + folder}},
    {"a read-only games folder, at the download", true, true, {"e1", "e5"}, {"Read-only file system: ", folder}},
    {"a full 4 MiB games volume", false, false, {"e2"}, {"No space left on device: ", " MB more needed on " + folder}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const char *size = c.readOnly ? "size=64m" : "size=4m";
    const bool mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, size) == 0;
    TEST_NEEDS(mounted, "a tmpfs mount of the games folder (run as root)");
    struct Unmount
    {
      const std::string &path;
      ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder};
    if (c.readOnly)
    {
      if (c.manifestFirst)
        write_file(folder + "/game.kavp", manifest);
      ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, size), 0) << strerror(errno);
    }
    else
      write_file(folder + "/photos.bin", other);
    EXPECT_EQ(run("::events <- []\n::count = 0\n::ended = false\nreturn null"), "null");
    ASSERT_TRUE(drive(60000, 50000000, {}, !c.manifestFirst)) << ::testing::PrintToString(heard());
    const std::vector<std::string> events = heard();
    std::vector<std::string> errors;
    for (const std::string &e : events)
      if (e[0] == 'e')
        errors.push_back(e);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(events);
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), errors[0]), c.codes.end()) << ::testing::PrintToString(events);
    const std::string desc = run("return require(\"launcher.kavdownload\").getErrorDesc(\"" + folder + "\", \"game\")");
    for (const std::string &part : c.parts)
      EXPECT_NE(desc.find(part), std::string::npos) << "\"" << desc << "\" lacks \"" << part << "\"";
    // Nothing else changed: no byte of the game, the user's file as it was.
    EXPECT_EQ(bytesOnDisk(), 0) << desc;
    if (!c.readOnly)
    {
      EXPECT_EQ(read_file(folder + "/photos.bin"), other);
    }
  }
}

// The reports of a download under a limit, from each kind of source,
// against the bytes of the game files on disk (in the contents cache or
// the game folder) read after each main-loop pass.
class RoadReportsTest : public UpdateRoadTest, public ::testing::WithParamInterface<Sources>
{
protected:
  Sources sources() const override { return GetParam(); }
};

TEST_P(RoadReportsTest, SpeedEtaAndProgressFollowTheBytesOnDisk)
{
  serve(signedManifest());
  // About 8 s for the package.
  const int limit = 1000000;
  const int64_t total = packageBytes();
  // The time of each word the script heard and the bytes on disk read
  // right after it; the bytes on disk every 50 ms.
  std::vector<int64_t> wordMs, wordBytes;
  std::vector<std::pair<int64_t, int64_t>> disk;
  const auto start = std::chrono::steady_clock::now();
  const auto ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  ASSERT_TRUE(drive(120000, limit, [&] {
    const int64_t now = ms();
    const int64_t bytes = bytesOnDisk();
    const size_t count = size_t(std::stoul("0" + global("count")));
    while (wordMs.size() < count)
    {
      wordMs.push_back(now);
      wordBytes.push_back(bytes);
    }
    if (disk.empty() || now - disk.back().first >= 50)
      disk.emplace_back(now, bytes);
  })) << ::testing::PrintToString(heard());
  const std::vector<std::string> events = heard();
  const std::string all = ::testing::PrintToString(events);
  ASSERT_LE(wordMs.size(), events.size());
  // The download's span: from the first byte on disk to the last, or to
  // the state "done" if that was heard first (the final steps after the
  // last byte take a while on a busy machine, and show no speed).
  int64_t firstByte = -1, end = -1;
  for (const auto &[t, bytes] : disk)
    if (bytes > 0)
    {
      firstByte = t;
      break;
    }
  for (size_t i = 0; i < wordMs.size(); ++i)
    if (events[i] == "s5")
    {
      end = wordMs[i];
      break;
    }
  for (const auto &[t, bytes] : disk)
    if (bytes >= total)
    {
      end = end < 0 ? t : std::min(end, t);
      break;
    }
  ASSERT_GE(firstByte, 0) << all;
  ASSERT_GT(end, firstByte) << all;

  // Each report of the download itself, past its first two seconds: its
  // speed against the bytes on disk over the span the meter measured, from
  // the report at or before four seconds earlier (else the first, the
  // meter's base) to this one, each read when the script heard it, so a
  // report that comes late moves both ends alike (each within a third,
  // their median within a fifth: the page shows tenths of a MiB); its time
  // left against the time that was left.
  std::vector<double> ratios, etaRatios;
  std::vector<size_t> tables;
  int64_t lastRate = -2, lastEta = -2;
  for (size_t i = 0; i < wordMs.size(); ++i)
  {
    const std::string &e = events[i];
    const int64_t t = wordMs[i];
    if (e[0] == 'p' && std::isdigit(static_cast<unsigned char>(e[1])))
    {
      // Never more than the share of the bytes on disk, so 0 before the first.
      EXPECT_LE(double(std::stoi(e.substr(1))), double(wordBytes[i]) * 100.0 / double(total))
        << "at " << t << " ms, " << wordBytes[i] << " of " << total << " bytes: " << all;
      continue;
    }
    if (e[0] != 'v')
      continue;
    const size_t slash = e.find('/');
    lastRate = std::stoll(e.substr(1, slash - 1));
    lastEta = std::stoll(e.substr(slash + 1));
    tables.push_back(i);
    if (t < firstByte + 2000 || t > end - 1000)
      continue;
    // The report that starts a span of the meter: the last at or before
    // `windowMs` earlier, else the first; for the time left no earlier than
    // the last with no byte yet, unless that starts the shown span.
    const auto spanStart = [&](uint32_t windowMs, bool fromFirstByte) {
      size_t from = 0;
      while (from + 1 < tables.size() && wordMs[tables[from + 1]] <= t - int64_t(windowMs))
        ++from;
      while (fromFirstByte && from + 1 < tables.size() && wordBytes[tables[from + 1]] == 0 &&
             wordMs[tables[from + 1]] <= t - int64_t(KavdRateMeter::WINDOW_MS))
        ++from;
      return tables[from];
    };
    const auto rateSince = [&](size_t from) {
      return double(wordBytes[i] - wordBytes[from]) * 1000.0 / double(std::max<int64_t>(1, t - wordMs[from]));
    };
    // The meter took the sample that starts its span after the script heard
    // the report before that one (the first: after the start) and no later
    // than the report itself: on a starved machine a lump can reach the disk
    // in between, so the rate on disk over the span lies between what it is
    // from any of those moments.
    const auto rateRange = [&](size_t from) {
      const auto at = std::find(tables.begin(), tables.end(), from);
      const size_t before = at == tables.begin() ? 0 : *(at - 1);
      const int64_t earliest = before ? wordMs[before] : 0;
      const auto since = [&](int64_t when, int64_t bytes) {
        return double(wordBytes[i] - bytes) * 1000.0 / double(std::max<int64_t>(1, t - when));
      };
      double lo = rateSince(from), hi = lo;
      const auto widen = [&](int64_t when, int64_t bytes) {
        lo = std::min(lo, since(when, bytes));
        hi = std::max(hi, since(when, bytes));
      };
      widen(earliest, before ? wordBytes[before] : 0);
      for (const auto &[when, bytes] : disk)
        if (when >= earliest && when < wordMs[from])
          widen(when, bytes);
      return std::pair{lo, hi};
    };
    const size_t from = spanStart(KavdRateMeter::WINDOW_MS, false);
    const auto [slowest, fastest] = rateRange(from);
    const double onDisk = std::clamp(double(lastRate), slowest, fastest);
    EXPECT_NEAR(double(lastRate), onDisk, onDisk / 3)
      << "at " << t << " ms, from " << wordMs[from] << " ms (" << slowest << " to " << fastest << " B/s): " << all;
    if (onDisk > 0)
      ratios.push_back(double(lastRate) / onDisk);
    // The time left from a third on: before that the engine's first lumps
    // (a banked second or two of the limit) still sway the rate.
    if (double(wordBytes[i]) < double(total) / 3)
      continue;
    // Against the time that was left: a source that stalls or slows for
    // seconds (the seeder on a busy machine) sways the reports before it,
    // so each within double. Against what the rest takes at the rate on
    // disk over the meter's longer span: their median within a fifth.
    const double left = double(end - t);
    EXPECT_NEAR(double(lastEta) * 1000.0, left, std::max(left, 3000.0)) << "at " << t << " ms: " << all;
    // The page shows whole seconds, so only where the rest takes two or
    // more, or one second's rounding would weigh more than the fifth.
    const double steady = rateSince(spanStart(KavdRateMeter::LONG_WINDOW_MS, true));
    const double restMs = steady > 0 ? double(total - wordBytes[i]) * 1000.0 / steady : 0;
    // Whole seconds are shown: a time left that rounds the rest to its
    // nearest second is exact, so only what lies beyond half a second counts.
    if (restMs >= 2000)
      etaRatios.push_back(std::clamp(restMs, double(lastEta) * 1000.0 - 500.0, double(lastEta) * 1000.0 + 500.0) / restMs);
  }
  ASSERT_GE(ratios.size(), 3u) << all;
  ASSERT_GE(etaRatios.size(), 1u) << all;
  std::sort(ratios.begin(), ratios.end());
  EXPECT_NEAR(ratios[ratios.size() / 2], 1.0, 0.2) << all;
  std::sort(etaRatios.begin(), etaRatios.end());
  EXPECT_NEAR(etaRatios[etaRatios.size() / 2], 1.0, 0.2) << ::testing::PrintToString(etaRatios) << all;
  // Once it ended the page is shown no speed and no time left.
  EXPECT_EQ(lastRate, 0) << all;
  EXPECT_EQ(lastEta, -1) << all;

  // The bytes keep coming: never four seconds without any (a web seed's
  // request of the whole package came only at its end, after eight), and
  // between any two samples never more than the limit allows over the time
  // between them plus 1.5 s of it (a lump of about one second comes at
  // most; the engine banks up to three, and before the finer ticks were
  // held from the torrent's addition, and made 25 ms, lumps of 1.3–2 s came
  // at the start and after a seeder's stall).
  const DiskSteadiness even = disk_steadiness(disk, limit, total, end);
  EXPECT_LE(even.burst, limit * 1.5) << even.burst << " bytes beyond the limit from " << even.burstFromMs
                                       << " to " << even.burstToMs << " ms";
  EXPECT_LE(even.longestGapMs, 4000) << "no byte for " << even.longestGapMs << " ms from " << even.gapFromMs
                                       << " ms";
  // The first lump is the engine's first grant, half a second of the limit:
  // within 300 ms of the first byte at most 0.6 s of it is on disk. When
  // the session still ticked every 500 ms as the first connection asked,
  // the time of that tick came with the grant: 0.7–1 s of the limit at once.
  int64_t firstLump = 0;
  for (const auto &[t, bytes] : disk)
    if (t <= firstByte + 300)
      firstLump = bytes;
  EXPECT_LE(firstLump, limit * 6 / 10) << "within 300 ms of the first byte at " << firstByte << " ms";
}

INSTANTIATE_TEST_SUITE_P(EachSource, RoadReportsTest,
  ::testing::Values(Sources::Both, Sources::SeederOnly, Sources::WebSeedOnly), [](const auto &info) {
    switch (info.param)
    {
    case Sources::SeederOnly:
      return std::string("SeederOnly");
    case Sources::WebSeedOnly:
      return std::string("WebSeedOnly");
    default:
      return std::string("Both");
    }
  });
