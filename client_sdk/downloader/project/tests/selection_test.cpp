// The project's manifest (load modes, previous manifest, cache sweep) and
// the file selection its actions make from packs, tags and flags.
#include "projectFixture.h"

#include <kav/kavFiles.h>

#include <functional>
#include <mutex>

namespace
{
// base.bin and extra/x.txt (tag "extra") in no pack; hd/* in pack "hd";
// vo/en.ogg in pack "voice".
KavpTestManifest game_manifest(const std::string &version = "1.0.0")
{
  // Contents are kept short so that sizes can be checked by hand: 9, 5, 11, 9 and 10 bytes, 44 in
  // all. Tests refer to the files by position, so their order matters: files[0] is base.bin,
  // files[1] is extra/x.txt and the last is vo/en.ogg.
  KavpTestManifest m;
  m.version = version;
  m.files = {{"base.bin", "base data"}, {"extra/x.txt", "extra"}, {"hd/t1.dds", "texture one"},
    {"hd/t2.dds", "texture 2"}, {"vo/en.ogg", "voice over"}};
  m.tags["pack_hd"][""] = {"hd/*"};
  m.tags["pack_voice"][""] = {"vo/*"};
  m.tags["extra"][""] = {"extra/*"};
  return m;
}

// Each test gets a fresh folder holding game.kavp and a project named "game" on it. Nothing has
// asked for the manifest yet when the test body starts, so a test can still replace the file
// before the first load.
struct SelectionTest : ::testing::Test
{
  TempFolder dir;
  KavdTestLog log;
  RecordingCallback cb;
  // Declared last so that it is destroyed first: the project's destruction can still log, call
  // back and touch the folder, and all three have to outlive it.
  ProjectPtr project;

  void SetUp() override
  {
    ASSERT_TRUE(write_text(dir / "game.kavp", game_manifest().bytes()));
    // The callback wants polling by default, so make_project builds the polling kind of project
    // here.
    project = make_project(dir.str(), &cb);
  }
  // One preparation as the action thread runs it; the selected paths.
  std::vector<std::string> prepare(bool expectOk = true)
  {
    ActionJournal journal;
    // The last argument sends prepare() to the base class; without it GateAction would just answer
    // true and select nothing. run() is never called, so the gate and the journal play no part.
    GateAction action(project.get(), "Select", journal, true);
    EXPECT_EQ(action.prepare(), expectOk);
    std::vector<std::string> out;
    // The selection is indexed like manifest.files, so both are read under the project's lock.
    // Walking by index returns the paths in manifest order, which is why the expected lists can be
    // compared as plain vectors.
    std::lock_guard<KavMutex> g(project->lock);
    for (size_t i = 0; i < project->manifest.files.size(); ++i)
      if (action.selection.test(i))
        out.push_back(project->manifest.files[i].path.str());
    return out;
  }
  // The log is not cleared between preparations, so counts taken from it add up over the whole
  // test.
  std::vector<std::string> skipped() const { return log.linesStartingWith("Skipped file "); }
};

// Each row starts from a new project, applies its settings and compares the exact list of selected
// paths. The rows cover how the settings combine, such as a priority of 0 against a pack that was
// enabled by name.
TEST_F(SelectionTest, EnabledPacksTagsAndPrioritiesDecideWhatIsSelected)
{
  struct Case
  {
    const char *what;
    std::function<void(KavdProject &)> setup;
    std::vector<std::string> selected;
  };
  const Case cases[] = {
    {"nothing enabled: files in no pack", [](KavdProject &) {}, {"base.bin", "extra/x.txt"}},
    {"one pack", [](KavdProject &p) { p.enablePack("hd"); }, {"base.bin", "extra/x.txt", "hd/t1.dds", "hd/t2.dds"}},
    {"a pack tag enabled directly, other case", [](KavdProject &p) { p.enableTag("PACK_VOICE"); },
      {"base.bin", "extra/x.txt", "vo/en.ogg"}},
    {"pack priorities: no-pack files need an enabled tag",
      [](KavdProject &p) { p.enablePackPriorities(); p.enablePack("voice"); }, {"vo/en.ogg"}},
    {"pack priorities with a tag", [](KavdProject &p) { p.enablePackPriorities(); p.enableTag("extra"); },
      {"extra/x.txt"}},
    {"additional downloads enable every pack", [](KavdProject &p) { p.enableAdditionalDownloads(); },
      {"base.bin", "extra/x.txt", "hd/t1.dds", "hd/t2.dds", "vo/en.ogg"}},
    {"additional downloads leave out a pack of priority 0",
      [](KavdProject &p) {
        // Voice has priority 0, so enabling every pack passes over it, while hd with priority 2 is
        // taken: four of the five files remain.
        p.enableAdditionalDownloads();
        p.setPackPriority("voice", 0);
        p.setPackPriority("hd", 2);
      },
      {"base.bin", "extra/x.txt", "hd/t1.dds", "hd/t2.dds"}},
    {"priority 0 keeps a pack enabled before",
      [](KavdProject &p) {
        // The same priority 0 as in the row above, but the pack was enabled by name first, and
        // that wins: all five files are selected.
        p.enablePack("voice");
        p.enableAdditionalDownloads();
        p.setPackPriority("voice", 0);
      },
      {"base.bin", "extra/x.txt", "hd/t1.dds", "hd/t2.dds", "vo/en.ogg"}},
    {"null and empty names change nothing",
      [](KavdProject &p) {
        // The result has to equal the first row's, where nothing was enabled.
        p.enablePack(nullptr);
        p.enablePack("");
        p.enableTag(nullptr);
        p.enableTag("");
      },
      {"base.bin", "extra/x.txt"}},
  };
  for (const Case &c : cases)
  {
    // The old project must be gone before the next one opens the same folder. A plain assignment
    // would construct the new project first and have both alive at once.
    project.reset();
    project = make_project(dir.str(), &cb);
    c.setup(*project);
    EXPECT_EQ(prepare(), c.selected) << c.what;
  }
}

// Preparing again with the same settings must not repeat the lines, while a changed set of enabled
// names logs them anew.
TEST_F(SelectionTest, SkippedFilesAreLoggedOncePerDistinctSelection)
{
  project->enablePack("hd");
  prepare();
  EXPECT_EQ(skipped(), std::vector<std::string>{"Skipped file vo/en.ogg"});
  prepare();
  EXPECT_EQ(skipped().size(), 1u);
  // No file carries this tag, so the outcome stays the same and vo/en.ogg is still the only file
  // skipped. It is logged a second time all the same: a change in the enabled tags is enough, even
  // if the selected files do not differ.
  project->enableTag("unused");
  prepare();
  EXPECT_EQ(skipped().size(), 2u);
}

// Sizes come from the loaded manifest and do not depend on which packs are enabled: nothing is
// enabled here.
TEST_F(SelectionTest, PacksFilesSizesSumTheAskedPacks)
{
  // Sizes: base 9, extra 5, hd 11 + 9, voice 10.
  EXPECT_EQ(project->getPackFilesSize("hd"), 0u) << "the size of one pack does not load the manifest";
  struct Case
  {
    std::vector<const char *> names;
    uint64_t size;
  };
  // "-" asks for the files in no pack, 9 + 5 = 14, and adding hd gives 14 + 20 = 34. Pack names
  // match in any case. Null and unknown names add nothing, so the fourth row counts voice alone,
  // and an empty list gives 0.
  const Case cases[] = {{{"-"}, 14}, {{"-", "hd"}, 34}, {{"HD"}, 20}, {{"voice", nullptr, "nope"}, 10}, {{}, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(project->getPacksFilesSize(const_cast<const char **>(c.names.data()), uint32_t(c.names.size())), c.size)
      << c.names.size();
  // The same call answered 0 at the start of the test. Asking for several packs has loaded the
  // manifest since, so now it finds 11 + 9 = 20.
  EXPECT_EQ(project->getPackFilesSize("hd"), 20u);
  EXPECT_EQ(project->getPackFilesSize("voice"), 10u);
}

// A partial pack adds only files that already exist. The lookup is made once for a loaded manifest
// and its answer kept, so the test changes the disk first and the manifest afterwards to tell the
// two effects apart.
TEST_F(SelectionTest, APartialPackFileCountsOnlyWhenOnDiskAndIsLookedUpOncePerLoad)
{
  project->enablePartialPack("voice");
  EXPECT_EQ(prepare(), (std::vector<std::string>{"base.bin", "extra/x.txt"}));
  // Appearing later does not count until the manifest is loaded again.
  ASSERT_TRUE(kav_create_folders(KavPath(dir / "vo")));
  ASSERT_TRUE(write_text(dir / "vo/en.ogg", "voice over"));
  // This preparation reuses the loaded manifest and with it the earlier answer that vo/en.ogg is
  // missing.
  EXPECT_EQ(prepare(), (std::vector<std::string>{"base.bin", "extra/x.txt"}));
  EXPECT_TRUE(log.linesStartingWith("Additional download ").empty());
  // Only the version differs, the files are the same. That is enough for the next preparation to
  // load the manifest again and repeat the lookup, which now finds the file.
  ASSERT_TRUE(write_text(dir / "game.kavp", game_manifest("1.0.1-rc").bytes()));
  EXPECT_EQ(prepare(), (std::vector<std::string>{"base.bin", "extra/x.txt", "vo/en.ogg"}));
  EXPECT_EQ(log.linesStartingWith("Additional download vo/en.ogg").size(), 1u);
}

TEST_F(SelectionTest, APartialPackFileInTheCacheCounts)
{
  // A relative cache folder is taken from the project's folder, so this is the "cache" folder
  // created below.
  project->setKavpCacheFolder("cache");
  ASSERT_TRUE(kav_create_folders(KavPath(dir / "cache/vo")));
  // The file exists in the cache alone, not at its final path. It is written before the first
  // preparation because the lookup is not repeated for the same manifest.
  ASSERT_TRUE(write_text(dir / "cache/vo/en.ogg", "voice over"));
  project->enablePartialPack("voice");
  EXPECT_EQ(prepare(), (std::vector<std::string>{"base.bin", "extra/x.txt", "vo/en.ogg"}));
}

// In this mode the manifest is compared with a previous one and only new or changed files are
// selected; enabled packs do not widen that set.
TEST_F(SelectionTest, SelectedFilesOnlyTakesTheFilesChangedAgainstThePreviousManifest)
{
  project->enableSelectedFilesOnly();
  // Without a previous manifest the preparation fails.
  prepare(false);
  // The default previous manifest is the project's name with "_old" added, in the project's
  // folder.
  EXPECT_EQ(log.linesStartingWith("File " + (dir / "game_old.kavp") + " doesn't exist").size(), 1u);

  KavpTestManifest old = game_manifest("0.9");
  old.files[0].content = "old base data";           // base.bin changed
  old.files.erase(old.files.begin() + 1);           // extra/x.txt is new
  ASSERT_TRUE(write_text(dir / "game_old.kavp", old.bytes()));
  // Enabling hd makes no difference, because its two files are unchanged. They appear among the
  // skipped files below.
  project->enablePack("hd");
  EXPECT_EQ(prepare(), (std::vector<std::string>{"base.bin", "extra/x.txt"}));
  EXPECT_EQ(skipped(), (std::vector<std::string>{"Skipped file hd/t1.dds", "Skipped file hd/t2.dds",
                         "Skipped file vo/en.ogg"}));

  // A protected path names the previous manifest instead.
  ASSERT_TRUE(write_text(dir / "protected.kavp", game_manifest().bytes()));
  // This manifest equals the current one, so nothing has changed and nothing is selected. The
  // preparation still succeeds: an empty selection is not a failure.
  project->setProtectedPath((dir / "protected.kavp").c_str());
  EXPECT_TRUE(prepare().empty());
}

// The name of a request file carries the request: the part before the extension is the pack,
// ".rq2" enables it and ".rqp" makes it partial. The files are empty here, so their contents
// cannot matter.
TEST_F(SelectionTest, PackRequestFilesEnablePacksAndPartialPacks)
{
  const std::string folder = dir / "requests";
  ASSERT_TRUE(kav_create_folders(KavPath(folder + "/sub")));
  // The last two must have no effect: a request in a subfolder is not picked up, and neither is a
  // file with another extension.
  for (const char *name : {"hd.rq2", "voice.rqp", "sub/deep.rq2", "notes.txt"})
    ASSERT_TRUE(write_text(folder + "/" + name, ""));
  // Loading requests replaces what was enabled before: this tag is missing from the set checked
  // below.
  project->enableTag("extra");
  project->loadContentPackRequests(folder.c_str());
  {
    std::lock_guard<KavMutex> g(project->lock);
    // An enabled pack is kept twice, by its bare name here and as the tag "pack_hd" among the
    // tags. Partial packs are kept in the tag form only.
    EXPECT_EQ(project->enabledPacks, std::set<std::string>{"hd"});
    EXPECT_EQ(project->enabledTags, std::set<std::string>{"pack_hd"});
    EXPECT_EQ(project->partialPacks, std::set<std::string>{"pack_voice"});
  }
  EXPECT_EQ(log.linesStartingWith("Found pack request " + folder + "/hd.rq2").size(), 1u);
  EXPECT_EQ(log.linesStartingWith("Found partial pack request " + folder + "/voice.rqp").size(), 1u);

  project->loadContentPackRequests("");
  EXPECT_EQ(log.linesStartingWith("Content packs list clear").size(), 1u);
  // With additional downloads on, a pack enabled beforehand survives the load: voice stays and hd
  // is added to it.
  project->enableAdditionalDownloads();
  project->enablePack("voice");
  project->loadContentPackRequests(folder.c_str());
  std::lock_guard<KavMutex> g(project->lock);
  EXPECT_EQ(project->packRequestFolder, KavPath(folder));
  EXPECT_EQ(project->enabledPacks, (std::set<std::string>{"hd", "voice"}));
}

// The copy replaces the packs and tags of the receiving project instead of merging them, and
// leaves partial packs behind.
TEST_F(SelectionTest, CopiedSettingsAreThePacksAndTagsOnly)
{
  // The callback and the folder are declared before the second project, so they outlive it.
  RecordingCallback otherCb;
  TempFolder otherDir;
  ProjectPtr other = make_project(otherDir.str(), &otherCb);
  other->enablePack("hd");
  other->enableTag("extra");
  other->enablePartialPack("voice");
  // This tag must disappear, which shows that the old tags are overwritten.
  project->enableTag("gone");
  project->copySettingsFrom(nullptr);
  project->copySettingsFrom(other.get());
  std::lock_guard<KavMutex> g(project->lock);
  EXPECT_EQ(project->enabledPacks, std::set<std::string>{"hd"});
  // "pack_hd" comes from enablePack on the source, which records the pack's tag as well.
  EXPECT_EQ(project->enabledTags, (std::set<std::string>{"extra", "pack_hd"}));
  EXPECT_TRUE(project->partialPacks.empty());
}

// getKavp keeps handing out what is loaded even after the file has changed, while loadKavp(1)
// notices the change. If nothing changed, it reuses the parsed manifest but resets the state of
// its files.
TEST_F(SelectionTest, ALoadedManifestIsParsedAgainOnlyByAPreparationAfterAChange)
{
  IKavrel2Kavp *view = project->getKavp();
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view->getVersion(), "1.0.0");
  // The view belongs to the caller and has to be released with this call.
  kav_release_kavp(view);
  KavpTestManifest changed = game_manifest("2.0.0");
  // Drops vo/en.ogg, so the new file lists four files. The view taken next still reports five,
  // along with the old version.
  changed.files.pop_back();
  ASSERT_TRUE(write_text(dir / "game.kavp", changed.bytes()));
  view = project->getKavp();
  EXPECT_STREQ(view->getVersion(), "1.0.0");
  EXPECT_EQ(view->getFileCount(), 5u);
  kav_release_kavp(view);

  EXPECT_TRUE(project->loadKavp(1));
  {
    std::lock_guard<KavMutex> g(project->lock);
    EXPECT_EQ(project->manifest.version, "2.0.0");
    // Marks every file so that the reuse below has something to reset; a fresh parse would not
    // prove that the statuses are cleared.
    for (KavpFile &f : project->manifest.files)
      f.status = KAVD_STATUS_BROKEN;
  }
  EXPECT_TRUE(log.linesStartingWith("Using previously loaded").empty());
  // The file has not changed since the last load, so this call takes the reuse path, which is
  // logged exactly once.
  EXPECT_TRUE(project->loadKavp(1));
  EXPECT_EQ(log.linesStartingWith("Using previously loaded " + (dir / "game.kavp")).size(), 1u);
  std::lock_guard<KavMutex> g(project->lock);
  for (const KavpFile &f : project->manifest.files)
    EXPECT_EQ(f.status, KAVD_STATUS_UNCHECKED) << f.path.str();
}

TEST_F(SelectionTest, AManifestThatCannotBeLoadedLeavesNothingLoaded)
{
  // Neither way of loading may leave a half-read manifest: getKavp answers null, loadKavp answers
  // false, and the file list stays empty.
  ASSERT_TRUE(write_text(dir / "game.kavp", "not bencode"));
  EXPECT_EQ(project->getKavp(), nullptr);
  EXPECT_FALSE(project->loadKavp(1));
  std::lock_guard<KavMutex> g(project->lock);
  EXPECT_TRUE(project->manifest.files.empty());
}

// No manifest is written for this project, so these settings have to work without one.
TEST(ProjectSettings, PathsModesAndListsAreStoredAsGiven)
{
  TempFolder dir;
  KavdTestLog log;
  RecordingCallback cb;
  ProjectPtr project = make_project(dir.str(), &cb, "mygame");
  EXPECT_STREQ(project->getKavpPath(), (dir / "mygame.kavp").c_str());
  // The action thread logs its start whenever it gets to run: the line a
  // setting writes is the last one that is not from a thread start.
  auto lastSettingLine = [&log] {
    // Searches from the newest line backwards and passes over thread starts, which can land at any
    // moment. Returns an empty string if no other line exists.
    std::vector<std::string> calls = log.appCalls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->rfind("Thread \"", 0) != 0)
        return *it;
    return std::string();
  };

  const struct
  {
    uint32_t mode;
    const char *line;
  } modes[] = {{0, "File time check mode set to check"}, {1, "File time check mode set to ignore"},
    {2, "File time check mode set to force"}, {5, "File time check mode set to "}};
  // Mode 5 has no name: it is stored unchanged, and the log line simply ends after "to ".
  for (const auto &m : modes)
  {
    project->setFileTimeCheckMode(m.mode);
    EXPECT_EQ(project->fileTimeCheckMode, m.mode);
    EXPECT_EQ(lastSettingLine(), m.line);
  }

  // A relative folder is resolved against the project's folder, an absolute one is kept, and null
  // turns caching off.
  project->setKavpCacheFolder("cache");
  EXPECT_EQ(project->cacheFolder, KavPath(dir / "cache"));
  EXPECT_EQ(lastSettingLine(), "Using .kavp contents cache in " + (dir / "cache"));
  project->setKavpCacheFolder("/var/cache/x");
  EXPECT_EQ(project->cacheFolder, KavPath("/var/cache/x"));
  project->setKavpCacheFolder(nullptr);
  EXPECT_TRUE(project->cacheFolder.empty());
  EXPECT_EQ(lastSettingLine(), ".kavp contents caching off");

  // Paths follow the same rule as the cache folder, and an empty one is dropped instead of naming
  // the project's folder itself.
  project->registerExtraFile("a/b.txt");
  project->registerExtraFile("/abs/c.txt");
  project->registerExtraFile("");
  EXPECT_EQ(project->extraFiles, (KavPathSet{KavPath(dir / "a/b.txt"), KavPath("/abs/c.txt")}));
  project->addCleanupMask("*.tmp");
  project->addCleanupMask("");
  project->addCleanupIgnoreMask("keep/*");
  EXPECT_EQ(project->cleanupMasks, std::set<std::string>{"*.tmp"});
  EXPECT_EQ(project->cleanupIgnoreMasks, std::set<std::string>{"keep/*"});

  project->addExecutablePlatform("");
  project->addExecutablePlatform("linux-test");
  project->addExecutablePlatform("linux-test");
  // The list is read through a free function, not through the project. The name added twice
  // appears once, and the empty name is not stored.
  const auto &platforms = kavd_executable_platforms();
  EXPECT_EQ(std::count(platforms.begin(), platforms.end(), "linux-test"), 1);
  EXPECT_EQ(std::count(platforms.begin(), platforms.end(), ""), 0);

  EXPECT_EQ(project->keepTorrent, 1);
  project->keepTorrentFiles();
  EXPECT_EQ(project->keepTorrent, 0);
  project->requireDownloadConfirmation();
  EXPECT_EQ(project->confirmationRequired, 1);
}

// The cache folder disappears as a whole unless one of the manifest's files is in it; then just
// the foreign files leave.
TEST(ProjectCache, TheCacheIsSweptAtDestructionUnlessItHoldsAManifestFile)
{
  struct Case
  {
    const char *what;
    std::vector<std::string> cached;
    // Files of the manifest stay; every other file goes to ".obsolete".
    std::vector<std::string> stay;
  };
  // "HD/T1.dds" stands for hd/t1.dds of the manifest, so the match ignores case. The files
  // expected in ".obsolete" are 3 - 0 = 3, 2 - 1 = 1 and 0.
  const Case cases[] = {
    {"only foreign files", {"old/a.bin", "old/deeper/b.bin", "c.bin"}, {}},
    {"a manifest file in the cache", {"old/a.bin", "HD/T1.dds"}, {"HD/T1.dds"}},
    {"an empty cache", {}, {}},
  };
  for (const Case &c : cases)
  {
    TempFolder dir;
    ASSERT_TRUE(write_text(dir / "game.kavp", game_manifest().bytes()));
    RecordingCallback cb;
    ProjectPtr project = make_project(dir.str(), &cb);
    project->setKavpCacheFolder("cache");
    ASSERT_TRUE(kav_create_folders(KavPath(dir / "cache")));
    for (const std::string &f : c.cached)
    {
      ASSERT_TRUE(kav_create_folders(KavPath(dir / ("cache/" + f)).parent()));
      ASSERT_TRUE(write_text(dir / ("cache/" + f), f));
    }
    // Loaded before the project goes away, so that it holds a manifest to compare the cached files
    // with.
    ASSERT_TRUE(project->loadKavp(0));
    // Destruction is what starts the sweep. The deleter also checks that destroy succeeded, so the
    // folder can be examined right after.
    project.reset();
    EXPECT_EQ(exists_no_follow(dir / "cache"), !c.stay.empty()) << c.what;
    for (const std::string &f : c.cached)
    {
      const bool stays = std::count(c.stay.begin(), c.stay.end(), f) != 0;
      EXPECT_EQ(exists_no_follow(dir / ("cache/" + f)), stays) << c.what << " " << f;
    }
    EXPECT_EQ(kav_find_files(KavPath(dir / ".obsolete"), "*", true).size(), c.cached.size() - c.stay.size())
      << c.what;
  }
}

// A link in the cache is removed as an entry of its own; the folder it points to keeps its files.
TEST(ProjectCache, TheSweepNeverEntersALink)
{
  TempFolder dir;
  TempFolder outside;
  ASSERT_TRUE(write_text(outside / "precious.txt", "keep me"));
  ASSERT_TRUE(write_text(dir / "game.kavp", game_manifest().bytes()));
  ASSERT_TRUE(kav_create_folders(KavPath(dir / "cache")));
  ASSERT_EQ(symlink(outside.str().c_str(), (dir / "cache/link").c_str()), 0);
  RecordingCallback cb;
  ProjectPtr project = make_project(dir.str(), &cb);
  project->setKavpCacheFolder("cache");
  project.reset();
  EXPECT_EQ(read_text(outside / "precious.txt"), "keep me");
  // Checked without following links, so this looks at the link itself and not at the folder behind
  // it.
  EXPECT_FALSE(exists_no_follow(dir / "cache/link"));
}

// The leftovers are there before the project is created, and no call asks for the cleaning.
TEST(ProjectCleaner, TheObsoleteFolderIsEmptiedOnceAProjectExists)
{
  TempFolder dir;
  ASSERT_TRUE(kav_create_folders(KavPath(dir / ".obsolete/sub")));
  ASSERT_TRUE(write_text(dir / ".obsolete/sub/a.bin.1", "old"));
  ASSERT_TRUE(write_text(dir / ".obsolete/b.bin.2", "old"));
  RecordingCallback cb;
  ProjectPtr project = make_project(dir.str(), &cb);
  // The files go away in the background after construction, so the test waits for both instead of
  // checking once.
  EXPECT_TRUE(wait_until([&] {
    return !exists_no_follow(dir / ".obsolete/sub/a.bin.1") && !exists_no_follow(dir / ".obsolete/b.bin.2");
  }));
}
} // namespace

#include <kav/kavdStorage.h>

#include <libtorrent/torrent_info.hpp>

namespace
{
// The project's storage state maps the torrent of the project's manifest
// into the project's folders, with the cache folder as set later.
TEST_F(SelectionTest, StorageStateWritesIntoTheProjectsCache)
{
  // The storage exists from construction on, before the cache folder is set and the manifest
  // loaded.
  ASSERT_NE(project->storage, nullptr);
  const std::string cacheDir = dir.str() + "/cache";
  project->setKavpCacheFolder(cacheDir.c_str());
  ASSERT_TRUE(project->loadKavp(0));
  // The same bytes as game.kavp, so the torrent describes exactly the manifest the project has
  // loaded.
  const std::string bytes = game_manifest().bytes();
  lt::torrent_info info(lt::span<char const>(bytes.data(), static_cast<long>(bytes.size())), lt::from_span);
  ASSERT_TRUE(project->storage->attach(4, info.files(), info.info_hashes().get_best(), nullptr));
  EXPECT_EQ(project->storage->torrentToManifest().size(), 9u); // five files, four pads
  const std::string data = "base data";
  lt::span<char const> buf(data.data(), static_cast<long>(data.size()));
  lt::storage_error ec;
  // base.bin is the first file and 9 bytes long, so writing 9 bytes at the start of piece 0 fills
  // it completely.
  EXPECT_EQ(project->storage->writev(lt::span<const lt::span<char const>>(&buf, 1), 0, 0, ec), 9);
  EXPECT_TRUE(kav_path_exists(KavPath(cacheDir + "/base.bin")));
  // Until the piece is reported finished the data is only expected in the cache; afterwards
  // base.bin must exist at its final path.
  EXPECT_TRUE(project->storage->pieceFinished(0));
  EXPECT_TRUE(kav_path_exists(dir / "base.bin"));
}
} // namespace
