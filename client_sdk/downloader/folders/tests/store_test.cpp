// The store of other game folders: entry files, the loader thread, the hash
// index and findCopy.
#include "../../../files/tests/tempFolder.h"
#include "../../project/tests/projectFixture.h"
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavpWriter.h"

#include <kav/kavFiles.h>
#include <kav/kavdFolderStore.h>
#include <kav/kavdLoader.h>

#include <testing/threadWakeups.h>

#include <gtest/gtest.h>

namespace
{
constexpr int64_t TIME = 1650000000;

bool put(const std::string &path, const std::string &content, int64_t time)
{
  return kav_create_folders(KavPath(path).parent()) && write_text(path, content) &&
    kav_set_file_time(KavPath(path), time);
}

// A game folder with its manifest "game.kavp" and the files on disk.
void make_game(const std::string &folder, const std::vector<KavpTestFile> &files)
{
  KavpTestManifest m;
  m.files = files;
  ASSERT_TRUE(kav_create_folders(KavPath(folder)));
  ASSERT_TRUE(write_text(folder + "/game.kavp", m.bytes()));
  for (const KavpTestFile &f : files)
    ASSERT_TRUE(put(folder + "/" + f.path, f.content, f.mtime));
}

std::string sha1_of(const std::string &content)
{
  return kavd_sha1_hex(content.data(), content.size());
}

struct StoreTest : ::testing::Test
{
  TempFolder home;
  TempFolder games;
  KavdTestLog log;

  std::string game(const std::string &name) const { return games / name; }
  // Scans `name` and waits (bounded) for `lines` registrations.
  static bool scanned(KavdStorage &store, const std::string &name, size_t hashes)
  {
    store.addFolder(name);
    return wait_until([&] { return store.hashCount() >= hashes; });
  }
};
} // namespace

TEST_F(StoreTest, EntryFileNamesTheFolderOncePerProject)
{
  KavdStorage store{KavPath(home.str())};
  EXPECT_EQ(store.folder().str(), home / "My Games/Norvik/downloads");
  EXPECT_TRUE(kav_is_folder(store.folder()));
  const KavPath folder(game("one"));
  store.registerFolder(folder, "game");
  const std::string &text = folder.str();
  const KavPath entry = store.folder() / "game" / kavd_sha1_hex(text.data(), text.size());
  EXPECT_EQ(store.entryPath(folder, "game"), entry);
  EXPECT_EQ(read_text(entry.str()), "d6:folder" + std::to_string(text.size()) + ":" + text + "e");
  // The same path text gives the same entry, which is not rewritten.
  ASSERT_TRUE(write_text(entry.str(), "d6:folder1:xe"));
  store.registerFolder(KavPath(text), "game");
  EXPECT_EQ(read_text(entry.str()), "d6:folder1:xe");
  // A project name cannot leave the store.
  store.registerFolder(folder, "../escape");
  EXPECT_FALSE(exists_no_follow(home / "My Games/Norvik/escape"));
}

TEST_F(StoreTest, WithoutHomeTheStoreIsOff)
{
  KavdStorage store{KavPath()};
  EXPECT_TRUE(log.hasLine(".kavp DB folder not used"));
  store.registerFolder(KavPath(game("one")), "game");
  store.addFolder("game");
  EXPECT_FALSE(store.loaderRunning());
  EXPECT_TRUE(store.findCopy(sha1_of("x"), KavPath(game("two")), 1).empty());
}

TEST_F(StoreTest, ScanDropsEntriesWhoseFolderOrManifestIsGone)
{
  KavdStorage store{KavPath(home.str())};
  make_game(game("one"), {{"a.bin", "alpha", TIME}});
  store.registerFolder(KavPath(game("one")), "game");
  store.registerFolder(KavPath(game("missing")), "game");
  ASSERT_TRUE(kav_create_folders(KavPath(game("nomanifest"))));
  store.registerFolder(KavPath(game("nomanifest")), "game");
  ASSERT_TRUE(write_text((store.folder() / "game" / "junk").str(), "not bencode"));
  ASSERT_TRUE(scanned(store, "game", 1));
  ASSERT_TRUE(wait_until([&] { return log.linesStartingWith("Folder ").size() == 3; }));
  EXPECT_TRUE(log.hasLine("Folder " + game("missing") + " from " +
    store.entryPath(KavPath(game("missing")), "game").str() + " doesn't exist or have no proper .kavp file"));
  EXPECT_FALSE(kav_path_exists(store.entryPath(KavPath(game("missing")), "game")));
  EXPECT_FALSE(kav_path_exists(store.entryPath(KavPath(game("nomanifest")), "game")));
  EXPECT_FALSE(kav_path_exists(store.folder() / "game" / "junk"));
  EXPECT_TRUE(kav_path_exists(store.entryPath(KavPath(game("one")), "game")));
  EXPECT_TRUE(log.hasLine("Registered 1 files from " + game("one") + "/game.kavp"));
}

// A first run: the store's folder went after the start (or never was), and
// a save's temporary file lies beside the entries while the loader scans.
TEST_F(StoreTest, AFirstSaveMakesItsFoldersAndTheScanLeavesASavesTemporaryFileAlone)
{
  KavdStorage store{KavPath(home.str())};
  make_game(game("one"), {{"a.bin", "alpha", TIME}});
  ASSERT_TRUE(kav_delete_folder(store.folder()));
  store.registerFolder(KavPath(game("one")), "game");
  EXPECT_TRUE(kav_path_exists(store.entryPath(KavPath(game("one")), "game")));
  const std::string temp = (store.folder() / "game" / ".0123456789abcdef.kavtmp-abcdefgh").str();
  ASSERT_TRUE(write_text(temp, "d6:fol"));
  ASSERT_TRUE(scanned(store, "game", 1));
  // The scan goes on past the registration in an order of its own. A second
  // folder registered now is found by the next scan only (the first listed
  // its entries before), so once it counts the first scan is over.
  make_game(game("two"), {{"b.bin", "beta", TIME}});
  store.registerFolder(KavPath(game("two")), "game");
  ASSERT_TRUE(scanned(store, "game", 2));
  EXPECT_TRUE(exists_no_follow(temp));
  EXPECT_EQ(read_text(temp), "d6:fol");
  EXPECT_TRUE(log.linesStartingWith("Folder ").empty());
  EXPECT_FALSE(log.hasLine("Couldn't create folder " + (store.folder() / "game").str()));
}

// Between names the loader sleeps (it used to look at its queue ten
// times a second) and a new name still wakes it.
TEST_F(StoreTest, AnIdleLoaderSleepsUntilTheNextName)
{
  KavdStorage store{KavPath(home.str())};
  make_game(game("a"), {{"a.bin", "alpha", TIME}});
  store.registerFolder(KavPath(game("a")), "game");
  ASSERT_TRUE(scanned(store, "game", 1));
  const long before = thread_voluntary_switches("Shared projects loader");
  ASSERT_GE(before, 0);
  // A window by nature: the loader must stay asleep through it.
  kav_sleep_ms(600);
  EXPECT_LE(thread_voluntary_switches("Shared projects loader") - before, 1);
  make_game(game("b"), {{"b.bin", "beta", TIME}});
  store.registerFolder(KavPath(game("b")), "game");
  EXPECT_TRUE(scanned(store, "game", 2));
}

TEST_F(StoreTest, FindCopySkipsTheRequesterAndChangedCopies)
{
  KavdStorage store{KavPath(home.str())};
  const std::string content = "shared content";
  for (const char *name : {"a", "b", "c", "d"})
  {
    make_game(game(name), {{"data/shared.bin", content, TIME}});
    store.registerFolder(KavPath(game(name)), "game");
  }
  ASSERT_TRUE(scanned(store, "game", 1));
  ASSERT_TRUE(wait_until([&] { return log.linesStartingWith("Registered 1 files from ").size() == 4; }));
  // b changed its size, c its time: the next record, d, is the answer for a;
  // a's own copy is never the answer.
  ASSERT_TRUE(write_text(game("b") + "/data/shared.bin", content + "!"));
  ASSERT_TRUE(kav_set_file_time(KavPath(game("b") + "/data/shared.bin"), TIME));
  ASSERT_TRUE(kav_set_file_time(KavPath(game("c") + "/data/shared.bin"), TIME + 10));
  const int64_t size = int64_t(content.size());
  EXPECT_EQ(store.findCopy(sha1_of(content), KavPath(game("a")), size).str(), game("d") + "/data/shared.bin");
  EXPECT_EQ(store.findCopy(sha1_of(content), KavPath(game("D")), size).str(), game("a") + "/data/shared.bin");
  // The size asked for is the one compared.
  EXPECT_EQ(store.findCopy(sha1_of(content), KavPath(game("a")), size + 1).str(), game("b") + "/data/shared.bin");
  EXPECT_TRUE(store.findCopy(sha1_of(content), KavPath(game("a")), size + 2).empty());
  EXPECT_TRUE(store.findCopy(sha1_of("other"), KavPath(game("a")), size).empty());
}

TEST_F(StoreTest, RootRegistersEachNewProjectAndStartsTheLoader)
{
  make_game(game("one"), {{"a.bin", "alpha", TIME}});
  KavdLoader *root = new KavdLoader();
  root->setStoreHome(KavPath(home.str()));
  EXPECT_EQ(root->otherFolders(), nullptr);
  RecordingCallback cb(false);
  ASSERT_NE(root->createProject("game", game("one").c_str(), &cb), nullptr);
  KavdStorage *store = root->otherFolders();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->loaderRunning());
  EXPECT_TRUE(kav_path_exists(store->entryPath(KavPath(game("one")), "game")));
  // The first scan may have run before the entry was written; queue a scan
  // that surely comes after it.
  store->addFolder("game");
  EXPECT_TRUE(wait_until([&] { return store->hashCount() == 1; }));
  EXPECT_TRUE(store->findCopy(sha1_of("alpha"), KavPath(game("two")), 5) == KavPath(game("one") + "/a.bin"));
  root->release();
}
