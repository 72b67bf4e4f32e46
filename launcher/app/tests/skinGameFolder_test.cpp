// A game folder's life as a skin drives it in the real KelvarnDL, against
// opentracker, nginx as the web seed and a python3-libtorrent leecher on
// 127.0.0.1: the download from a forced web seed, seeding on request to a
// peer that has nothing, and the uninstall.
#include "skinWorld.h"

#include <testing/loopbackSwarm.h>
#include <testing/prerequisite.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace
{
// The CDN configuration names no web seed and nobody seeds: the forced web
// seed is the download's only source. The skin waits for the test's marks
// (files it writes) between the steps.
const char GAME_FOLDER_SKIN[] = R"(let { check, done, failsWith } = require("skincheck.nut")
let { getGameNews } = require("launcher.net")
let { file_exists } = require("tarsk.fs")
let { overrideKavpmaster, setupCDN, updateKavp, downloadFiles, forceHttpSeed, forceSeeding, uninstallGame,
  setDownloadLimit, getRespatchStep, KAV2_STATE_DOWNLOADING, KAV2_STATE_SEEDING } = require("launcher.kavdownload")
let w = require("where.nut")
// The download is too short for a network table (one a second); the
// seeding, which waits for the leecher, hears them.
let heard = { states = [], progress = [], seedTables = 0 }
local phase = "download"

let function step() {
  let s = getRespatchStep()
  return $"{s[0]}/{s[1]}"
}

let function uninstall() {
  phase = "uninstall"
  uninstallGame(w.folder, w.project, @(p) null,
    function() {
      check("the game's files are gone", file_exists($"{w.folder}/readme.txt") || file_exists($"{w.folder}/data/a.bin"),
        false)
      done()
    },
    failsWith("the uninstall's error"))
}

let function downloaded() {
  if (phase != "download")
    return
  phase = "downloaded"
  check("the downloading state was heard", heard.states.indexof(KAV2_STATE_DOWNLOADING) != null, true)
  check("the progress ends at 100", heard.progress.len() > 0 && heard.progress.top() == 100, true)
  check("the files are there", file_exists($"{w.folder}/data/a.bin") && file_exists($"{w.folder}/readme.txt"), true)
  print("[skin] downloaded")
}

::on3SecTick <- function() {
  if (phase == "downloaded" && file_exists(w.leecherUp)) {
    phase = "seeding"
    forceSeeding(w.folder, w.project, @(t) heard.seedTables++)
    print("[skin] seeding")
  }
  else if (phase == "seeding" && file_exists(w.leeched)) {
    check("the seeding's network tables", heard.seedTables > 0, true)
    uninstall()
  }
}

let function download() {
  check("a manifest update moves the patch step", step(), "1/0")
  let limit = w.limit.tointeger()
  if (limit > 0)
    setDownloadLimit(limit)
  downloadFiles(w.folder, w.project, @(p) heard.progress.append(p),
    function(s) {
      heard.states.append(s)
      if (s == KAV2_STATE_SEEDING)
        downloaded()
    },
    downloaded, failsWith("the download's error"), @(t) null, @(pack) null)
}

::onInitComplete <- function() {
  check("no patch step before a manifest update", step(), "0/0")
  overrideKavpmaster(w.api)
  getGameNews($"{w.api}/news.html", function(text) {
    setupCDN(w.api, w.project, "", function(t) {
      forceHttpSeed(w.webSeed)
      updateKavp(w.folder, w.project, "", @(p) null, @(s) null, download, failsWith("the manifest's error"))
      return t
    }, failsWith("the CDN configuration's failure"))
  })
}
)";
} // namespace

// downloadFiles takes the game from the web seed forceHttpSeed gave (the
// only source); forceSeeding then serves it to a leecher that has nothing;
// uninstallGame removes its files. getRespatchStep moves with the manifest
// update. `downloadLimit` (bytes a second, 0 for none) is set before the
// download and stays on while the folder is seeded.
static void download_seed_and_uninstall(uint32_t downloadLimit)
{
  GameServers game;
  const std::string missing = game.start();
  TEST_NEEDS(missing.empty(), missing);
  const GamePackage &package = game.package;
  const GameWebSeed &seed = game.seed;
  LoopbackTracker &tracker = game.tracker;

  SkinAgainstApi world({GAME_FOLDER_SKIN}, game_settings(test_key_pair()));
  TempDir games;
  const std::string folder = games.file("Game");
  fs::create_directories(folder);
  write_file(world.skin.bundle.data + "/where.nut",
    where_nut({{"api", world.base()}, {"project", "game"}, {"folder", folder}, {"webSeed", seed.nginx.url("/")},
      {"leecherUp", games.file("leecher.up")}, {"leeched", games.file("leeched")},
      {"limit", std::to_string(downloadLimit)}}));
  serve_game(world, read_file(package.manifest), tracker.announceUrl(), "[]");

  LauncherRun run = world.skin.start();
  const auto logged = [&](const char *part) { return log_holds(world.skin.bundle.allLogs(), part); };
  ASSERT_TRUE(wait_until([&] { return logged("[skin] downloaded") || logged("[skin] done"); }, 90000))
    << world.skin.bundle.allLogs();
  ASSERT_FALSE(logged("[skin] done")) << world.skin.bundle.allLogs();
  for (const auto &[path, content] : package.files)
    EXPECT_TRUE(read_file(folder + "/" + path) == content) << path;
  EXPECT_TRUE(log_holds(seed.nginx.accessLog(), "/game/1.0/Game/")) << seed.nginx.accessLog();

  // A peer with nothing, known to the tracker before the launcher seeds.
  TempDir leeched;
  PythonPeer leecher;
  ASSERT_TRUE(leecher.start(package.manifest, leeched.path, tracker.announceUrl(), false)) << leecher.log();
  write_file(games.file("leecher.up"), "");
  EXPECT_TRUE(leecher.waitComplete(90000)) << leecher.log() << "\n" << world.skin.bundle.allLogs();
  for (const auto &[path, content] : package.files)
    EXPECT_TRUE(read_file(leeched.path + "/Game/" + path) == content) << path;
  write_file(games.file("leeched"), "");

  const SkinOutcome o = world.skin.finish(run, 60000);
  EXPECT_TRUE(skin_passed(o));
  for (const auto &[path, content] : package.files)
    EXPECT_FALSE(fs::exists(folder + "/" + path)) << path;
}

TEST(SkinGameFolder, ADownloadFromTheForcedWebSeedIsSeededOnRequestAndUninstalled)
{
  download_seed_and_uninstall(0);
}

// With the launcher's download limit on, the folder seeded after its
// download reaches the leecher whole: the limit is on what comes in (the
// seeder still reads the leecher's requests through it), not on what the
// seeding sends.
TEST(SkinGameFolder, UnderADownloadLimitTheDownloadedFolderIsSeededWhole)
{
  download_seed_and_uninstall(1000000);
}
