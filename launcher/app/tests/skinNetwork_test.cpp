// What a skin reaches over the network, shown by running the real
// KelvarnDL over a skin against servers of its own on 127.0.0.1: the web
// API's HTTPS stand-in (its authority placed as the bundle's
// "ca-bundle.crt", as an install ships it), a statsd collector,
// opentracker, a python3-libtorrent seeder and nginx as a web seed.
#include "skinWorld.h"

#include <testing/loopbackNginx.h>
#include <testing/loopbackSwarm.h>
#include <testing/prerequisite.h>
#include <testing/testSigning.h>
#include <testing/webApiServer.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
// The skin ends only after heard() has run four times: for the news, the login answer, the refused
// post's error and the waitable post's answer. With waiting = 4 the fourth call brings it to 0 and
// calls done(). The ping's callback and the unsupported body do not count, so neither can hold the
// skin open or end it early. If the login fails, its error branch records a failed check but does
// not call heard(), so done() is not reached. A new counted request needs waiting raised with it.
const char NET_SKIN[] = R"(let { check, done } = require("skincheck.nut")
let { getGameNews, httpPostJson, httpPostJsonSync, statsdCount, statsdTime, pingHostAsync } = require("launcher.net")
let { parse_json } = require("json")
let { api } = require("where.nut")
local waiting = 4
let function heard() {
  if (--waiting == 0)
    done()
}
let function posts() {
  check("login posted", httpPostJson($"{api}/login.php", { login = "skin", password = "pw" },
    function(text) {
      check("the login's answer", parse_json(text)?.nick, "Skin player")
      heard()
    },
    @(reason) check("the login failed", reason, null)), true)
  check("refused post started", httpPostJson($"{api}/refused.php", "{\"a\":1}",
    @(text) check("a refused post's answer is not heard", text, null),
    function(reason) {
      check("a refused post tells why", reason, "The server answered with an error status")
      heard()
    }), true)
  check("waitable post started", httpPostJsonSync($"{api}/sync.php", [{ a = 1 }, { b = "x" }], function(text) {
    check("the waitable post's answer", parse_json(text)?.status, "OK")
    heard()
  }), true)
  check("an unsupported body starts nothing", httpPostJson($"{api}/never.php", 5, @(t) null), false)
  check("pingHostAsync", pingHostAsync($"{api}/ping", @(x) check("ping answered", x, null)), null)
  statsdCount("skin.count")
  statsdTime("skin.time", 12.5)
}
::onInitComplete <- function() {
  // The news come first: their host gets the bundle's authority for every
  // later request to it.
  getGameNews($"{api}/news.html", function(text) {
    check("the news between the body tags", text, "Welcome to the skin world")
    posts()
    heard()
  })
}
)";
} // namespace

// launcher.net against the web API: news, posts (answered, refused,
// waitable, unsupported) and the statsd natives.
TEST(SkinNetwork, LauncherNetTalksToTheWebApiAndStatsd)
{
  // The collector has to exist before the world, because the port it listens on is written into
  // the launcher's settings below.
  UdpCollector statsd(0);
  ASSERT_TRUE(statsd.ready());
  SkinAgainstApi world({NET_SKIN}, "statsdHost:t=\"127.0.0.1\"\nstatsdPort:i=" + std::to_string(statsd.port()) + "\n");
  // Written between building the world and running it: base() is known only once the world exists,
  // and the skin requires where.nut as soon as it loads.
  write_file(world.skin.bundle.data + "/where.nut", where_nut({{"api", world.base()}}));
  // The answers are scripted before run(), since the skin asks for them while run() is under way.
  // This page carries its text inside html and body tags, and the skin expects to get just
  // "Welcome to the skin world" out of it.
  world.api.script("/news.html", WebApiAnswer{"<html><body>Welcome to the skin world</body></html>", 200, 0,
                                   "Content-Type: text/html\r\n"});
  world.api.script("/login.php", R"({"status": "OK", "nick": "Skin player"})");
  // The body is valid JSON, so it is the status 500 that has to send this post to the skin's error
  // callback instead of its answer callback.
  world.api.script("/refused.php", WebApiAnswer{"{}", 500});
  world.api.script("/sync.php", R"({"status": "OK"})");
  const SkinOutcome o = world.skin.run();
  EXPECT_TRUE(skin_passed(o));
  // Keyed by path, so a second request to the same path would replace the first and the checks
  // below would see only the last one. They do not notice a repeated post.
  std::map<std::string, SeenRequest> seen;
  for (const WebApiRequest &r : world.api.requests())
    seen[r.path] = r.raw;
  // operator[] adds an empty entry for a path that was not requested, so a post that did not
  // arrive shows up as a failed comparison here rather than a crash.
  EXPECT_EQ(seen["/login.php"].method, "POST");
  EXPECT_EQ(seen["/login.php"].header("Content-Type"), "application/json");
  // The skin passed a table, and it arrives as compact JSON with its keys in this order. The
  // comparison is on the exact text, so a change of spacing or key order fails it too.
  EXPECT_EQ(seen["/login.php"].body, R"({"login":"skin","password":"pw"})");
  // This body was given as a string and goes out as it stands, so the 1 stays a number.
  EXPECT_EQ(seen["/refused.php"].body, R"({"a":1})");
  // Here the body was an array of tables, and the number in it arrives as text: a = 1 is posted as
  // "a":"1", unlike the string body above.
  EXPECT_EQ(seen["/sync.php"].body, R"([{"a":"1"},{"b":"x"}])");
  // count() rather than operator[], which would itself create the entry whose absence is checked.
  EXPECT_EQ(seen.count("/never.php"), 0u);
  // The search includes the closing quote, as in "password":"pw". The two letters alone could turn
  // up inside some unrelated word of the log.
  EXPECT_FALSE(log_holds(o.log, "pw\"")) << "the password stays out of the log\n" << o.log;
  std::string datagrams;
  // Each datagram gets a line end, which the patterns below rely on: (^|\n) ties a metric's name
  // to the start of a datagram, and the final \n ties its type to the end. The order of arrival
  // does not matter, as each metric is searched for on its own.
  for (const std::string &d : statsd.receiveAll(3000))
    datagrams += d + "\n";
  // Tagged with the launcher's project, as every metric of it.
  EXPECT_TRUE(std::regex_search(datagrams, std::regex(R"((^|\n)skin\.count,[^\n]*project=skins[^\n]*:1\|c\n)")))
    << datagrams;
  // The zeros are optional, so the time matches however many decimals it is printed with: both
  // 12.5 and 12.500000 pass, while 12.51 does not.
  EXPECT_TRUE(std::regex_search(datagrams, std::regex(R"((^|\n)skin\.time,[^\n]*project=skins[^\n]*:12\.5(0*)\|ms\n)")))
    << datagrams;
}

namespace
{
// The same skin serves both cases: "trusted" from where.nut sets want, the status expected of the
// fetch, the request and the download. The aborted request expects HTTP_ABORTED either way. These
// are the four calls of heard() that waiting counts, and they come on failure as well as on
// success, so the skin reaches done() in the untrusted case too. Codes, bodies and headers are
// checked only on success.
const char HTTP_SKIN[] = R"(let { check, checkNoThrow, done } = require("skincheck.nut")
let { httpRequest, httpFetch, httpDownload, httpAbort, poll, HTTP_SUCCESS, HTTP_FAILED, HTTP_ABORTED
} = require("tarsk.http")
let { subscribe } = require("eventbus")
let { read_text_from_file_on_disk, file_exists } = require("tarsk.fs")
let { api, trusted } = require("where.nut")
let want = trusted == "yes" ? HTTP_SUCCESS : HTTP_FAILED
local waiting = 4
let function heard() {
  if (--waiting == 0)
    done()
}
let fetchText = async function() {
  let r = await httpFetch({ url = $"{api}/fetch.txt", method = "GET", headers = { ["X-Skin"] = "fetch" } })
  check("the fetch's status", r.status, want)
  if (want == HTTP_SUCCESS) {
    check("the fetch's code", r.http_code, 201)
    check("the fetch's body", r.body.as_string(), "fetched text")
  }
  heard()
}
::onInitComplete <- function() {
  checkNoThrow("httpFetch awaited", fetchText)
  // The server holds this answer back: the request is aborted first.
  let slow = httpRequest({ url = $"{api}/slow", callback = function(r) {
    check("an aborted request's status", r.status, HTTP_ABORTED)
    heard()
  } })
  check("httpAbort", httpAbort(slow), null)
  check("poll", poll(), null)
  check("a request started", type(httpRequest({ url = $"{api}/data.json", method = "POST", data = "k=v&n=1",
    needResponseHeaders = true,
    callback = function(r) {
      check("the request's status", r.status, want)
      if (want == HTTP_SUCCESS) {
        check("its code", r.http_code, 200)
        check("its body", r.body.as_string(), "{\"k\":\"v\"}")
        check("its headers", r.headers?["Content-Type"], "application/json")
      }
      heard()
    }
  })), "integer")
  subscribe("skin.fetched", function(r) {
    check("the download's status", r.status, want)
    check("the download's id", r.id, "pack")
    check("the file is there only when fetched", file_exists("fetched/pack.bin"), want == HTTP_SUCCESS)
    if (want == HTTP_SUCCESS) {
      check("what it fetched", read_text_from_file_on_disk("fetched/pack.bin"), "pack bytes")
      check("the bytes it counted", r.downloaded, 10)
    }
    heard()
  })
  check("a download started", type(httpDownload({ url = $"{api}/pack.bin", filepath = "fetched/pack.bin",
    doneEventId = "skin.fetched", id = "pack" })), "integer")
}
)";
} // namespace

// tarsk.http checks the server against the system trust store: untrusted
// the requests fail; with the authority placed where the TLS library is
// told (SSL_CERT_FILE, as an administrator does) they get their answers.
TEST(SkinNetwork, TarskHttpRequestsAndDownloadsOverTheSystemTrustStore)
{
  // Declared outside the loop so that the authority's file is still on disk when the second case
  // runs.
  TempDir trust;
  write_file(trust.file("ca.pem"), TestPki::get().caCert);
  struct Case
  {
    // Doubles as the "trusted" value in where.nut. The skin compares it with "yes", so any other
    // name makes it expect failures.
    const char *name;
    // Null marks the untrusted case; the checks after the run branch on it, so it has to agree
    // with name.
    const char *certFile;
  } cases[] = {
    {"no", nullptr},
    {"yes", nullptr},
  };
  // Kept in a named string because cases[1] stores only the pointer from c_str(). Taken from a
  // temporary, that pointer would dangle before the loop reads it.
  const std::string caFile = trust.file("ca.pem");
  cases[1].certFile = caFile.c_str();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string("trusted: ") + c.name);
    // A new world for each case, so the requests read back below belong to this case alone. The
    // untrusted case depends on that, as it expects an empty list.
    SkinAgainstApi world({HTTP_SKIN});
    // The skin downloads to the relative name "fetched/pack.bin", which lies below the working
    // folder, so the folder is made there before the run.
    std::filesystem::create_directories(world.skin.workFolder() + "/fetched");
    write_file(world.skin.bundle.data + "/where.nut", where_nut({{"api", world.base()}, {"trusted", c.name}}));
    world.api.script("/data.json", R"({"k":"v"})");
    // The answer is held back so that the request is still open when the skin calls httpAbort
    // right after starting it. Answered at once, it could finish before the abort.
    world.api.script("/slow", WebApiAnswer{"late", 200, 5000});
    // 201 instead of the usual 200 lets the skin tell that http_code is the server's own status
    // and not a fixed value for success.
    world.api.script("/fetch.txt", WebApiAnswer{"fetched text", 201, 0, "Content-Type: text/plain\r\n"});
    // "pack bytes" is 10 characters long (4 + 1 + 5), the number the skin expects in r.downloaded.
    // Changing the text means changing that check as well.
    world.api.script("/pack.bin", WebApiAnswer{"pack bytes", 200, 0, "Content-Type: application/octet-stream\r\n"});
    // Opened before run(), because the launcher started there has to find the variable in its
    // environment, and inside the loop, so that each case has its own setting.
    EnvScope store{"SSL_CERT_FILE", c.certFile};
    const SkinOutcome o = world.skin.run();
    EXPECT_TRUE(skin_passed(o));
    const std::vector<WebApiRequest> seen = world.api.requests();
    if (c.certFile)
    {
      // Counts per path, so a request that is repeated fails the checks as much as one that is not
      // made. "/slow" is left out on purpose: the skin aborts it at once, and whether the server
      // had already seen it depends on timing.
      std::map<std::string, int> asked;
      for (const WebApiRequest &r : seen)
        asked[r.path]++;
      EXPECT_EQ(asked["/data.json"], 1);
      EXPECT_EQ(asked["/pack.bin"], 1);
      EXPECT_EQ(asked["/fetch.txt"], 1);
      for (const WebApiRequest &r : seen)
        if (r.path == "/data.json")
        {
          EXPECT_EQ(r.method, "POST");
          // The skin sent the text "k=v&n=1", which the server splits into the fields k = v and n
          // = 1. Comparing the whole map also rules out extra fields.
          EXPECT_EQ(r.fields, (std::map<std::string, std::string>{{"k", "v"}, {"n", "1"}}));
        }
        else if (r.path == "/fetch.txt")
        {
          EXPECT_EQ(r.method, "GET");
          EXPECT_EQ(r.raw.header("X-Skin"), "fetch");
        }
      // A finished download leaves pack.bin alone, with no partial file beside it.
      EXPECT_FALSE(fs::exists(world.skin.workFolder() + "/fetched/pack.bin.part"));
    }
    else
      EXPECT_TRUE(seen.empty()) << "an untrusted server hears no request";
  }
}

namespace
{
// The road of a game folder: the CDN configuration (tracker and web seed),
// the manifest from the manifest master, the download from the seeder and
// the web seed (paused and resumed on the way), the installed version, its
// signature and a fast check; then a manifest signed with another key,
// which is refused, and the download stopped.
const char DOWNLOAD_SKIN[] = R"(let { check, checkNoThrow, done, failsWith } = require("skincheck.nut")
let { getGameNews } = require("launcher.net")
let { file_exists } = require("tarsk.fs")
let { overrideKavpmaster, setupCDN, updateKavp, updateGameVersion, getLocalGameVersion, kavpExist, checkKavpSign,
  checkFilesFast, pauseDownload, resumeDownload, stopDownload, getErrorDesc, setDownloadLimit, getKavpFiles,
  getPackFilesSize, getPacksFilesSize, purifyGame, getTimeDiff, isLauncherRestartNeeded, launcherHasUpdate,
  forceAddPeer, kavpmasterFallbackIp, kavpmasterFallbackHosts, setSeedingOn, setUploadLimit, setDHT, setPeerExchange,
  setUTP, setForeignCdnTimeout, ignoreFileTimeInFastCheck, forceFileTimeInFastCheck, resetFastCheckResult,
  addCleanupMask, addCleanupIgnoreMask, enableContentPacks, enableContentPack, setPackPriority, checkGameVersion
} = require("launcher.kavdownload")
// Its KAV2_ constants are the launcher's global constants.
let w = require("where.nut")
let heard = { states = [], kavpStates = [], progress = [], tables = 0, paused = null, resumed = null }
local ended = false

let function forged() {
  overrideKavpmaster($"{w.api}/forged")
  // This master announces the installed version, and a manifest signed with
  // another key.
  checkGameVersion(w.folder, w.project, "", function(update) {
    check("the installed version is current", update, false)
    updateKavp(w.forgedFolder, w.project, "", @(p) null, @(s) null,
      function() {
        check("a manifest signed with another key is refused", false)
        done()
      },
      function(code) {
        check("the refused manifest's error", code, KAV2_ERROR_KAVP)
        check("its description", getErrorDesc(w.forgedFolder, w.project).len() > 0, true)
        check("nothing of it is installed", kavpExist(w.forgedFolder, w.project), false)
        stopDownload(w.folder, w.project)
        check("a stopped project has nothing to pause", pauseDownload(w.folder, w.project), false)
        done()
      })
  }, 0)
}

// What a skin asks of an installed folder, and the switches it turns.
let function installedQueries() {
  let files = getKavpFiles(w.folder, w.project)
  check("getKavpFiles lists the manifest's files", files?.files?.len(), 2)
  check("no content packs", files?.packs?.len(), 0)
  check("its untagged files' size", files?.size?["-"], w.size.tointeger())
  check("no such pack", getPackFilesSize(w.folder, w.project, "nothing"), 0)
  check("no packs asked", getPacksFilesSize(w.folder, w.project, []), 0)
  check("getTimeDiff", getTimeDiff(false) >= 0, true)
  check("isLauncherRestartNeeded", isLauncherRestartNeeded(), false)
  check("launcherHasUpdate", launcherHasUpdate(), false)
  check("forceAddPeer", forceAddPeer("127.0.0.1", w.seederPort.tointeger()), true)
  check("forceAddPeer without a port", forceAddPeer("127.0.0.1", 0), false)
  checkNoThrow("the switches", function() {
    kavpmasterFallbackIp("")
    kavpmasterFallbackHosts([])
    setSeedingOn(false)
    setUploadLimit(0)
    setDHT(false)
    setPeerExchange(false)
    setUTP(false)
    setForeignCdnTimeout(10)
    ignoreFileTimeInFastCheck(w.folder, w.project)
    forceFileTimeInFastCheck(w.folder, w.project)
    resetFastCheckResult(w.folder, w.project)
    addCleanupMask(w.folder, w.project, ["*.bak"])
    addCleanupIgnoreMask(w.folder, w.project, ["keep/*"])
    enableContentPacks(w.folder, w.project)
    enableContentPack(w.folder, w.project, "extra")
    setPackPriority(w.folder, w.project, "extra", 1)
  })
  check("a stale file is there", file_exists($"{w.folder}/stale.tmp"), true)
  purifyGame(w.folder, w.project, ["*.tmp"], null, function(finished) {
    check("purifyGame finished", finished, true)
    check("it removed the file the manifest lacks", file_exists($"{w.folder}/stale.tmp"), false)
    check("and kept the manifest's", file_exists($"{w.folder}/readme.txt"), true)
    // The first master announces a newer version; a folder without a
    // manifest needs one.
    checkGameVersion(w.folder, w.project, "", function(update) {
      check("a newer version is announced", update, true)
      checkGameVersion(w.forgedFolder, w.project, "", function(missing) {
        check("a folder without its manifest needs an update", missing, true)
        forged()
      }, 0)
    }, 0)
  })
}

let function installed() {
  if (ended)
    return
  ended = true
  check("the manifest's version is installed", getLocalGameVersion(w.folder, w.project), w.version)
  check("kavpExist", kavpExist(w.folder, w.project), true)
  check("signed with the given key", checkKavpSign(w.folder, w.project, w.key), true)
  check("the manifest's fetch was heard", heard.kavpStates.indexof(KAV2_STATE_DOWNLOADING_KAVP) != null, true)
  check("the downloading state was heard", heard.states.indexof(KAV2_STATE_DOWNLOADING) != null, true)
  check("the progress ends at 100", heard.progress.len() > 0 && heard.progress.top() == 100, true)
  check("a network table was heard", heard.tables > 0, true)
  check("paused while downloading", heard.paused, true)
  check("resumed", heard.resumed, true)
  checkFilesFast(w.folder, w.project, @(p) null,
    function(intact) {
      check("the fast check finds the files intact", intact, true)
      installedQueries()
    },
    function() {
      check("the fast check found broken files", false)
      done()
    },
    function() {
      check("the fast check found an unfinished download", false)
      done()
    })
}

let function download() {
  updateGameVersion(w.folder, w.project, {
    progress = @(p) heard.progress.append(p)
    state = function(s) {
      heard.states.append(s)
      if (s == KAV2_STATE_DOWNLOADING && heard.paused == null) {
        heard.paused = pauseDownload(w.folder, w.project)
        heard.resumed = resumeDownload(w.folder, w.project)
      }
      if (s == KAV2_STATE_SEEDING)
        installed()
    }
    done = installed
    error = failsWith("the download's error")
    status = @(t) heard.tables++
    pack = @(n) null
  })
}

::onInitComplete <- function() {
  setDownloadLimit(w.limit.tointeger())
  overrideKavpmaster(w.api)
  // The news come first: their host gets the bundle's authority for every
  // later request to it.
  getGameNews($"{w.api}/news.html", function(text) {
    check("setupCDN started", setupCDN(w.api, w.project, "", function(t) {
      check("the CDN table names the tracker", t?.tracker_0, w.tracker)
      let seeds = []
      foreach (k, v in t)
        if (k.indexof("http_seed_") == 0)
          seeds.append(v)
      check("and the web seed", seeds.indexof(w.webSeed) != null, true)
      updateKavp(w.folder, w.project, "", @(p) null, @(s) heard.kavpStates.append(s), download,
        failsWith("the manifest's error"))
      return t
    }, failsWith("the CDN configuration's failure")), true)
  })
}
)";

} // namespace

// The skin moves on from callback to callback: news, CDN table, manifest, download, fast check,
// queries, purifyGame, version checks, then the forged master. A step that does not call back
// stops the chain before done(). The download can report its end twice, through the seeding state
// and through done, so installed() uses a flag to go on only once. Two masters are played by one
// server: the plain base address, and the same address with "/forged" added, to which the skin
// switches at the end.
TEST(SkinNetwork, LauncherKavdownloadRunsTheRoadOfAGameFolder)
{
  // Two keys are in play: the public half of main goes to the skin for checkKavpSign, while other
  // signs the manifest that has to be refused.
  const TestKeyPair &keys = test_key_pair();
  GameServers game;
  // start() gives back an empty string when the servers are up, and otherwise the text that is
  // handed to TEST_NEEDS.
  const std::string missing = game.start();
  TEST_NEEDS(missing.empty(), missing);
  // References into game, which owns the package and the servers, so game has to stay alive for
  // the whole test.
  const GamePackage &package = game.package;
  LoopbackTracker &tracker = game.tracker;
  const LoopbackNginx &nginx = game.seed.nginx;
  // Built like a proper package but signed with the other key, so that the signature is what sets
  // its manifest apart.
  GamePackage forged(keys.other.privatePath, "forged");
  ASSERT_TRUE(forged.ok);
  PythonSeeder seeder;
  // Started after the tracker, because it is given the tracker's announce address. It shares the
  // files of the proper package, not of the forged one.
  ASSERT_TRUE(seeder.start(package.manifest, package.seedRoot(), tracker.announceUrl())) << seeder.log();

  SkinAgainstApi world({DOWNLOAD_SKIN}, game_settings(keys));
  TempDir games;
  // Game receives the installation. Forged stays without a manifest: the skin uses it first to see
  // that such a folder needs an update, then as the target of the refused manifest.
  const std::string folder = games.file("Game"), forgedFolder = games.file("Forged");
  fs::create_directories(folder);
  fs::create_directories(forgedFolder);
  // Every value is passed as text, so the skin turns limit, seederPort and size into numbers with
  // tointeger(). The tracker and web seed addresses are the same strings that the CDN
  // configuration below gives out, since the skin compares them for equality.
  write_file(world.skin.bundle.data + "/where.nut",
    where_nut({{"api", world.base()}, {"project", "game"}, {"version", "1.0"}, {"folder", folder},
      {"forgedFolder", forgedFolder}, {"key", keys.main.publicPem}, {"tracker", tracker.announceUrl()},
      {"webSeed", nginx.url("/")}, {"limit", "1000000"}, {"seederPort", std::to_string(seeder.port)},
      {"size", std::to_string(package.size())}}));
  // Not the manifest's: purifyGame takes it away.
  write_file(folder + "/stale.tmp", "stale");
  const std::string bytes = read_file(package.manifest), forgedBytes = read_file(forged.manifest);
  serve_game(world, bytes, tracker.announceUrl(), R"([{"url": ")" + nginx.url("/") + R"(", "tier": 2}])");
  // One step above the installed 1.0, so once the game is installed checkGameVersion reports an
  // update.
  world.api.script("/kavitem/get_version.php", "1.1");
  // The forged master names the version that is already installed, so here the same call reports
  // no update. Together the two answers show that overrideKavpmaster took effect.
  world.api.script("/forged/kavitem/get_version.php", "1.0");
  // The answer has two lines, the manifest's MD5 and its address. The sum is taken from the forged
  // bytes themselves, so it matches what is downloaded and a wrong checksum cannot be the reason
  // for the refusal.
  world.api.script("/forged/kavitem/get_kavp.php",
    md5_hex(forgedBytes) + "\n" + world.base() + "/forged/files/game.kavp\n");
  world.api.script("/forged/files/game.kavp",
    WebApiAnswer{forgedBytes, 200, 0, "Content-Type: application/octet-stream\r\n"});

  const SkinOutcome o = world.skin.run({}, 120000);
  EXPECT_TRUE(skin_passed(o));
  // Read after the skin has ended, so this also shows that purifyGame left the manifest's files
  // unchanged. EXPECT_TRUE on the comparison prints just the path on failure, where EXPECT_EQ
  // would print both contents.
  for (const auto &[path, content] : package.files)
    EXPECT_TRUE(read_file(folder + "/" + path) == content) << path;
  // The refusal is checked on disk as well: the skin only asked kavpExist, which tells about the
  // manifest and not about the game's files.
  EXPECT_FALSE(fs::exists(forgedFolder + "/readme.txt"));
  EXPECT_FALSE(fs::exists(folder + "/stale.tmp"));
  // Both sources served: the web seed's log names the file's path.
  EXPECT_TRUE(log_holds(nginx.accessLog(), "/game/1.0/Game/")) << nginx.accessLog();
}
