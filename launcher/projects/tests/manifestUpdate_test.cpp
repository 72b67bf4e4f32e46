// The manifest update against a real session and the HTTPS manifest master:
// signed manifests stored, compared, mounted and reported once; refused
// manifests change nothing; every failure reaches the error function; a
// stalled fetch ends with the stop.
#include "manifestTestSupport.h"

#include <kav/kavdLoader.h>
#include <launcher/launcherState.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace
{
struct ManifestLoaderRelease
{
  void operator()(KavdLoader *r) const { r->release(); }
};

std::string flipped_byte(std::string bytes, const std::string &inside)
{
  size_t at = bytes.find(inside);
  if (at != std::string::npos)
    bytes[at] ^= 0x20;
  return bytes;
}
} // namespace

// The real downloader's project: its comparison moves a file the new
// version keeps under another name.
TEST_F(ManifestTest, ASignedManifestIsStoredComparedMountedAndDoneOnce)
{
  std::unique_ptr<KavdLoader, ManifestLoaderRelease> loader(static_cast<KavdLoader *>(createKavdLoader()));
  loader->setNetworkScope(KavdNetworkScope{false, "127.0.0.1"});
  loader->setStoreHome(KavPath());
  launcher_state().downloader = loader.get();

  KavpTestManifest old = manifest("1.0");
  old.files = {{"a.bin", "alpha"}};
  std::filesystem::create_directories(game);
  const std::string oldBytes = old.bytes();
  write_file(manifestPath, oldBytes);
  write_file(game + "/a.bin", "alpha");

  KavpTestManifest fresh = manifest("2.0");
  fresh.files = {{"moved/a.bin", "alpha"}};
  KavParserVal tree = fresh.tree();
  tree["ui"] = zip({{"page.html", "<p>new</p>"}});
  const std::string bytes = signedBytes(tree);
  serve(bytes);

  DownloaderProject *p = get_downloader_project("game", game.c_str());
  ASSERT_NE(p, nullptr);
  p->addZipSectionHandler("ui", "update_ui", fn("mounted"), false);
  p->addZipSectionHandler("absent", "update_absent", Sqglue::Object(run("return \"sectionEvent\"")), false);
  ErrorLogCapture capture;
  update(p);
  ASSERT_TRUE(runUntil("done;")) << log();
  ASSERT_TRUE(settle(p));
  EXPECT_EQ(log().rfind("s7;", 0), 0u) << log();
  EXPECT_EQ(count_of(log(), "done;"), 1) << log();
  EXPECT_NE(log().find("mtrue;"), std::string::npos) << log();
  EXPECT_NE(log().find("evfalse[];"), std::string::npos) << log();
  EXPECT_EQ(log().find("e0;"), std::string::npos) << log();

  EXPECT_EQ(read_file(manifestPath), bytes);
  EXPECT_EQ(read_file(game + "/game_old.kavp"), oldBytes);
  EXPECT_TRUE(capture.hasLine("File " + manifestPath + " renamed to " + game + "/game_old.kavp"));
  // The comparison ran before the end: the file is where the new version has it.
  EXPECT_EQ(read_file(game + "/moved/a.bin"), "alpha");
  EXPECT_FALSE(path_exists(game + "/a.bin"));
  MemGeneralLoadCB *page = get_resource_mounts().openFile("update_ui/page.html");
  EXPECT_NE(page, nullptr);

  std::vector<WebApiRequest> asks;
  for (const WebApiRequest &r : server().requests())
    if (r.path == kavpAsk)
      asks.push_back(r);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].fields.at("proj"), "game");
  EXPECT_EQ(asks[0].fields.at("tag"), "") << "an empty version asks for the current manifest";

  // A given version is asked for as it stands.
  server().reset();
  serve(bytes);
  update(p, "1.5.2");
  ASSERT_TRUE(pumpUntil([&] { return count_of(log(), "done;") == 2; })) << log();
  asks.clear();
  for (const WebApiRequest &r : server().requests())
    if (r.path == kavpAsk)
      asks.push_back(r);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].fields.at("tag"), "1.5.2");
  p->shutdown();
}

// A download left unfinished is taken up again at each start with the same
// manifest: 20 starts keep the manifest before the update once, beside the
// previous one, instead of a backup more per start.
TEST_F(ManifestTest, RepeatedStartsOfOneUpdateKeepOneBackupManifest)
{
  std::unique_ptr<KavdLoader, ManifestLoaderRelease> loader(static_cast<KavdLoader *>(createKavdLoader()));
  loader->setNetworkScope(KavdNetworkScope{false, "127.0.0.1"});
  loader->setStoreHome(KavPath());
  launcher_state().downloader = loader.get();

  std::filesystem::create_directories(game);
  const std::string oldBytes = manifest("1.0").bytes();
  write_file(manifestPath, oldBytes);
  const std::string bytes = signedBytes(manifest("2.0").tree());
  serve(bytes);

  DownloaderProject *p = get_downloader_project("game", game.c_str());
  ASSERT_NE(p, nullptr);
  constexpr int starts = 20;
  for (int i = 1; i <= starts; ++i)
  {
    update(p);
    ASSERT_TRUE(pumpUntil([&] { return count_of(log(), "done;") == i; })) << i << ": " << log();
  }
  std::vector<std::string> backups;
  for (const auto &e : std::filesystem::directory_iterator(game))
    if (e.path().filename().string().rfind("game_old.kavp.", 0) == 0)
      backups.push_back(read_file(e.path().string()));
  EXPECT_EQ(backups, std::vector<std::string>{oldBytes});
  EXPECT_EQ(read_file(game + "/game_old.kavp"), bytes);
  EXPECT_EQ(read_file(manifestPath), bytes);
  p->shutdown();
}

TEST_F(ManifestTest, UnsignedTamperedOrOtherKeyManifestsChangeNothing)
{
  KavParserVal tree = manifest().tree();
  tree["kavp"]["respatch"] = std::string("IMAGE");
  tree["ui"] = zip({{"refused.html", "x"}});
  const std::string good = signedBytes(tree);
  struct Case
  {
    const char *what;
    std::string bytes;
  } cases[] = {
    {"unsigned", KavpTestManifest::encode(tree)},
    {"tampered", flipped_byte(good, "kavp test writer")},
    {"other key", signedWith(tree, keys().other)},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    write_file(manifestPath, "old");
    DownloaderProject *p = project();
    p->addZipSectionHandler("ui", "refused_ui", fn("mounted"), false);
    serve(c.bytes);
    ErrorLogCapture capture;
    update(p);
    ASSERT_TRUE(runUntil("e4;")) << log();
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(read_file(manifestPath), "old");
    EXPECT_EQ(sdk(p).compares.load(), 0);
    EXPECT_EQ(log().find("m"), std::string::npos) << log();
    EXPECT_EQ(log().find("done;"), std::string::npos) << log();
    EXPECT_EQ(capture.count("Patching res"), 0);
    EXPECT_EQ(get_resource_mounts().openFile("refused_ui/refused.html"), nullptr);
    EXPECT_FALSE(path_exists(game + "/game_kavpcache")) << "no cache folders made for it";
    release_downloader_projects();
    run("::log = \"\"");
  }
}

TEST_F(ManifestTest, EveryFailureReachesTheErrorFunction)
{
  const std::string good = signedBytes(manifest().tree());
  struct Case
  {
    const char *what;
    std::function<void()> arrange;
    const char *want;
    const char *line;
    const char *item = "game";
  } cases[] = {
    {"no such item", [] { server().script(kavpAsk, "NOITEM"); }, "e10;", "Couldn't perform kavrel2 action, status 5"},
    {"no item named", [] {}, "e0;", "Couldn't perform kavrel2 action, status 2", ""},
    {"unexpected answer", [] { server().script(kavpAsk, "WRONG"); }, "e0;",
      "Couldn't perform kavrel2 action, status 65535"},
    // The session itself ends an empty download as a failure.
    {"empty manifest", [this] { serve(""); }, "e0;", "Couldn't perform kavrel2 action, status 65535"},
    {"not bencode", [this] { serve("this is no manifest"); }, "e4;", ".kavp file format error"},
    {"game folder not writable", [this, good] {
       // A file where the game folder's manifest folder should be: no
       // file can be made there, not even by root.
       write_file(game + "/blocked", "x");
       manifestPath = game + "/blocked/game.kavp";
       serve(good);
     },
      "e1;", nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    manifestPath = game + "/game.kavp";
    server().reset();
    c.arrange();
    DownloaderProject *p = project();
    ErrorLogCapture capture;
    p->updateKavp(KavPath(manifestPath), c.item, "", fn("p"), fn("done"), fn("err"), fn("st"));
    ASSERT_TRUE(runUntil(c.want)) << log();
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(log(), std::string("s7;") + c.want);
    if (c.line)
    {
      EXPECT_EQ(capture.count(c.line), 1) << c.line << "\n" << capture.allText();
    }
    EXPECT_FALSE(path_exists(manifestPath));
    release_downloader_projects();
    run("::log = \"\"");
  }

  // Nobody to tell.
  manifestPath = game + "/game.kavp";
  server().script(kavpAsk, "NOITEM");
  DownloaderProject *p = project();
  ErrorLogCapture capture;
  p->updateKavp(KavPath(manifestPath), "game", "", none(), none(), none(), none());
  EXPECT_TRUE(pumpUntil([&] { return capture.count("Trying to call NULL script callback!") == 1; }));
}

// The stop of the operation that replaces the update ends a real fetch the
// manifest master holds up, long before the bound.
TEST_F(ManifestTest, AReplacedUpdateStalledInItsFetchEndsWithinTheBound)
{
  downloader_project_settings().actionStopWaitMs = 5000;
  serve(signedBytes(manifest().tree()), 30000);
  DownloaderProject *p = project();
  update(p);
  ASSERT_TRUE(server().waitRequests(1));
  ASSERT_TRUE(p->isAsyncActionRunning());
  ErrorLogCapture capture;
  const auto start = std::chrono::steady_clock::now();
  p->checkFilesFast(fn("p"), fn("check"), fn("broken"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(capture.count("did not stop in"), 0);
  EXPECT_FALSE(p->isAsyncActionRunning());
  EXPECT_TRUE(capture.hasLine("Action 4 stopped by its caller"));
  EXPECT_EQ(sdk(p).calls.back(), "checkFast");
  ASSERT_TRUE(settle(p));
  EXPECT_EQ(log(), "s7;") << "a stopped update calls nothing more";
  EXPECT_FALSE(path_exists(manifestPath));
  // The session is free for the next fetch at once.
  server().reset();
  server().script(kavpAsk, "NOITEM");
  update(p);
  EXPECT_TRUE(runUntil("e10;")) << log();
}
