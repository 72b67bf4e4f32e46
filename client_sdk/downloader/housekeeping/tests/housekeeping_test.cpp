/*
 * Runs the housekeeping functions against real files: saving manifests with their backups, the
 * pending-update list, the ".obsolete" folder, single-file removal, cleanup masks and the contents
 * cache. Tests that touch the disk build their own temporary folder, so no state passes from one
 * to the next. They check what is left on disk as well as the return value, since several
 * functions report success for having nothing to do. Where log lines are checked, the KavdTestLog
 * is created before the calls expected to write them.
 */
#include "../../../files/tests/tempFolder.h"
#include "../../testkit/kavdTestLog.h"

#include <kav/kavFiles.h>
#include <kav/kavSync.h>
#include <kav/kavdHousekeeping.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The names in a folder, sorted.
std::vector<std::string> entries(const std::string &folder)
{
  // A folder that can't be opened gives an empty list, so an empty result alone doesn't prove that
  // the folder exists.
  std::vector<std::string> out;
  if (DIR *d = opendir(folder.c_str()))
  {
    while (const dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Lists from the update-list reader go back through kav_release_strings, not a plain delete.
// unique_ptr skips the deleter for null, so a failed read can be held in the same type.
struct StringsDeleter
{
  void operator()(KavdStrings *s) const { kav_release_strings(s); }
};
using Strings = std::unique_ptr<KavdStrings, StringsDeleter>;
} // namespace

TEST(KavdNames, DerivedFromTheManifestPath)
{
  struct Case
  {
    const char *manifest, *resume, *update, *old;
  };
  // The resume and update names append to the whole file name, while the old name first drops the
  // last extension: "N.x.kavp" gives "N.x_old.kavp". The "dir.d" case shows that a dot in a folder
  // name is not taken for an extension.
  const Case cases[] = {
    {"/g/N.kavp", "/g/N.kavp.resume", "/g/N.kavp.update", "/g/N_old.kavp"},
    {"/g/N", "/g/N.resume", "/g/N.update", "/g/N_old.kavp"},
    {"/g/dir.d/N", "/g/dir.d/N.resume", "/g/dir.d/N.update", "/g/dir.d/N_old.kavp"},
    {"N.x.kavp", "N.x.kavp.resume", "N.x.kavp.update", "N.x_old.kavp"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(kavd_resume_name(KavPath(c.manifest)).str(), c.resume);
    EXPECT_EQ(kavd_update_name(KavPath(c.manifest)).str(), c.update);
    EXPECT_EQ(kavd_old_kavp_name(KavPath(c.manifest)).str(), c.old);
  }
}

TEST(KavdSaveKavp, KeepsThePreviousManifestAndABackup)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const KavPath manifest(dir / "N.kavp");
  ASSERT_TRUE(write_text(manifest.str(), "A"));
  // A neighbour whose name also starts with the manifest's; neither saving nor the backup cleanup
  // may touch it.
  ASSERT_TRUE(write_text(dir / "N.kavp.resume", "resume"));
  KavdTestLog log;
  // No N_old.kavp exists yet, so "A" only moves to that name and no numbered backup is made.
  ASSERT_TRUE(kavd_save_kavp(manifest, bytes_of("B")));
  EXPECT_TRUE(log.hasLine("New .kavp saved to " + manifest.str()));
  EXPECT_EQ(read_text(dir / "N_old.kavp"), "A");
  EXPECT_EQ(read_text(manifest.str()), "B");

  // Now N_old.kavp holds "A" and the manifest "B". They differ and no backup holds "A", so "A"
  // goes to a numbered backup, "B" becomes N_old.kavp and "C" the manifest: four names with the
  // resume file.
  ASSERT_TRUE(kavd_save_kavp(manifest, bytes_of("C")));
  const std::vector<std::string> names = entries(dir.str());
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "N.kavp");
  EXPECT_EQ(names[1], "N.kavp.resume");
  EXPECT_EQ(names[2], "N_old.kavp");
  const std::string backup = names[3];
  ASSERT_EQ(backup.rfind("N_old.kavp.", 0), 0u) << backup;
  // "N_old.kavp." is 11 characters long, so the check starts at the time suffix, which must be
  // digits to the end.
  EXPECT_EQ(backup.find_first_not_of("0123456789", 11), std::string::npos) << backup;
  EXPECT_EQ(read_text(dir / backup), "A");
  EXPECT_EQ(read_text(dir / "N_old.kavp"), "B");
  EXPECT_EQ(read_text(manifest.str()), "C");
  EXPECT_TRUE(log.hasLine("File " + dir / "N_old.kavp" + " renamed to " + dir / backup));

  // Shares the text "N_old.kavp" but not the dot after it, so the cleanup must leave it alone.
  ASSERT_TRUE(write_text(dir / "N_old.kavpx", "not a backup"));
  kavd_remove_old_kavp_backups(manifest);
  EXPECT_TRUE(log.hasLine("Removed obsolete " + dir / backup));
  // N_old.kavp survives too: the cleanup takes the backups of the previous manifest, not that
  // manifest itself.
  EXPECT_EQ(entries(dir.str()), (std::vector<std::string>{"N.kavp", "N.kavp.resume", "N_old.kavp", "N_old.kavpx"}));
  EXPECT_EQ(read_text(dir / "N_old.kavp"), "B");
}

// A manifest saved over and over (a download restarted many times before it
// ends) keeps each earlier manifest once: every version the folder may still
// hold files of stays listed, and nothing piles up. Saves come within one
// second, so backups named by the time alone would also overwrite each other.
TEST(KavdSaveKavp, RepeatedSavesKeepEachEarlierManifestOnce)
{
  struct Case
  {
    const char *what;
    std::vector<std::string> saves;
    std::vector<std::string> backups; // the texts of N_old.kavp.*, sorted
  };
  const std::vector<std::string> restarts(20, "B");
  std::vector<std::string> aThenRestarts{"A"};
  aThenRestarts.insert(aThenRestarts.end(), restarts.begin(), restarts.end());
  // In the first case the second "B" backs up "A" and makes N_old.kavp another "B". From the third
  // "B" on, N_old.kavp equals the manifest and is dropped instead of backed up, so 20 saves leave
  // the one backup. In the last case the fifth save finds "A" already among the backups and adds
  // no second copy.
  const Case cases[] = {
    {"one update restarted 20 times", aThenRestarts, {"A"}},
    {"three versions, each saved twice", {"A", "A", "B", "B", "C", "C"}, {"A", "B"}},
    {"back and forth", {"A", "B", "A", "B", "A", "B", "A", "B"}, {"A", "B"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const KavPath manifest(dir / "N.kavp");
    for (const std::string &text : c.saves)
      ASSERT_TRUE(kavd_save_kavp(manifest, bytes_of(text)));
    std::vector<std::string> backups;
    for (const std::string &name : entries(dir.str()))
      if (name.rfind("N_old.kavp.", 0) == 0)
        backups.push_back(read_text(dir / name));
    // Backup names depend on the clock and on collisions, so the texts are compared in sorted
    // order rather than by name.
    std::sort(backups.begin(), backups.end());
    EXPECT_EQ(backups, c.backups);
    EXPECT_EQ(read_text(manifest.str()), c.saves.back());
    // The previous manifest is the text of the save before the last, even when both texts are
    // equal. This needs at least two saves in each case.
    EXPECT_EQ(read_text(dir / "N_old.kavp"), c.saves[c.saves.size() - 2]);
  }
}

TEST(KavdSaveKavp, FirstSaveAndAFailedWrite)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const KavPath manifest(dir / "N.kavp");
  ASSERT_TRUE(kavd_save_kavp(manifest, bytes_of("first")));
  // With no manifest to keep, the first save leaves neither an old manifest nor a staged file
  // behind.
  EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"N.kavp"});
  ASSERT_TRUE(kavd_save_kavp(manifest, bytes_of("second")));
  EXPECT_EQ(read_text(dir / "N_old.kavp"), "first");

  // A write cut short by the file-size limit (in a child, which ignores the
  // limit's signal so the write fails instead).
  const std::string big(256 * 1024, 'x');
  // The size limit holds for a whole process, so it is set in a child and the parent can go on
  // writing files.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    signal(SIGXFSZ, SIG_IGN);
    // 64 KiB against a text of 256 KiB: the staged write has to fail partway.
    struct rlimit limit = {64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Exit code 0 means the save failed as expected. _exit runs no destructors or exit handlers,
    // so the child leaves the folder and the test framework's state to the parent.
    _exit(kavd_save_kavp(manifest, bytes_of(big)) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
  // The staged file is written before either older manifest is moved, so a failed write leaves
  // both as they were. The listing below shows that the partial file is gone as well.
  EXPECT_EQ(read_text(manifest.str()), "second");
  EXPECT_EQ(read_text(dir / "N_old.kavp"), "first");
  EXPECT_EQ(entries(dir.str()), (std::vector<std::string>{"N.kavp", "N_old.kavp"}));

  // A folder that does not exist: nothing to save into.
  EXPECT_FALSE(kavd_save_kavp(KavPath(dir / "none/N.kavp"), bytes_of("x")));
}

TEST(KavdUpdateList, WriteReadRemove)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const KavPath manifest(dir / "N.kavp");
  EXPECT_FALSE(kavd_update_list_exists(manifest));
  EXPECT_EQ(kavd_read_update_list(manifest), nullptr);

  // A space and a colon inside the strings: each is written with its length in front, so neither
  // needs escaping. "c:d" becomes "3:c:d".
  KavdStrings *written = new KavdStrings({"a b", "c:d"});
  ASSERT_TRUE(kavd_write_update_list(manifest, *written));
  kav_release_strings(written);
  EXPECT_TRUE(kavd_update_list_exists(manifest));
  EXPECT_EQ(read_text(dir / "N.kavp.update"), "l3:a b3:c:de");
  Strings back(kavd_read_update_list(manifest));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->strings, (std::vector<std::string>{"a b", "c:d"}));

  // An empty list keeps the file there.
  KavdStrings *none = new KavdStrings();
  EXPECT_TRUE(kavd_write_update_list(manifest, *none));
  kav_release_strings(none);
  EXPECT_EQ(read_text(dir / "N.kavp.update"), "l3:a b3:c:de");

  struct Case
  {
    const char *text;
    bool null;
    std::vector<std::string> strings;
  };
  // Text that isn't complete bencode gives null, such as "l3:abc" without its closing "e". "i5e"
  // parses but is no list, so it gives an empty one. In the last case the number turns into "42"
  // and the dictionary into an empty string, which keeps its place in the list.
  const Case cases[] = {{"not bencode", true, {}}, {"", true, {}}, {"l3:abc", true, {}}, {"i5e", false, {}},
    {"li42e1:xd1:ai1eee", false, {"42", "x", ""}}};
  for (const Case &c : cases)
  {
    ASSERT_TRUE(write_text(dir / "N.kavp.update", c.text));
    Strings got(kavd_read_update_list(manifest));
    EXPECT_EQ(got == nullptr, c.null) << c.text;
    if (got)
    {
      EXPECT_EQ(got->strings, c.strings) << c.text;
    }
  }

  EXPECT_TRUE(kavd_remove_update_list(manifest));
  EXPECT_FALSE(kavd_update_list_exists(manifest));
  // Removing a list that is already gone still counts as success.
  EXPECT_TRUE(kavd_remove_update_list(manifest));
}

TEST(KavdObsolete, EveryMoveGetsItsOwnNumberedName)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const KavPath game(dir.str());
  ASSERT_TRUE(write_text(dir / "a.dll", "one"));
  KavPath first, second;
  KavdTestLog log;
  ASSERT_TRUE(kavd_move_to_obsolete_as(KavPath(dir / "a.dll"), game, first));
  // The first move took a.dll away, so this is a new file under the same name; only the random
  // suffix keeps the two apart in ".obsolete".
  ASSERT_TRUE(write_text(dir / "a.dll", "two"));
  ASSERT_TRUE(kavd_move_to_obsolete_as(KavPath(dir / "a.dll"), game, second));
  EXPECT_NE(first.str(), second.str());
  EXPECT_EQ(read_text(first.str()), "one");
  EXPECT_EQ(read_text(second.str()), "two");
  EXPECT_EQ(first.parent().str(), dir / ".obsolete");
  EXPECT_EQ(first.fileName().str().rfind("a.dll.", 0), 0u);
  EXPECT_TRUE(log.hasLine(dir / "a.dll" + " renamed to " + second.str()));
  EXPECT_FALSE(kav_path_exists(KavPath(dir / "a.dll")));

  ASSERT_EQ(mkdir((dir / "plugin").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(dir / "plugin/p.so", "p"));
  // A folder moves as one entry with its contents, so ".obsolete" holds three entries: two a.dll
  // files and the plugin folder.
  ASSERT_TRUE(kavd_move_to_obsolete(KavPath(dir / "plugin"), game));
  EXPECT_EQ(entries(dir / ".obsolete").size(), 3u);

  TempFolder other;
  // A plain file in the folder's place makes both the folder check and the creation fail, so "x"
  // isn't moved.
  ASSERT_TRUE(write_text(other / ".obsolete", "a file where the folder goes"));
  ASSERT_TRUE(write_text(other / "x", "x"));
  EXPECT_FALSE(kavd_move_to_obsolete(KavPath(other / "x"), KavPath(other.str())));
  EXPECT_TRUE(log.hasLine("Couldn't create folder " + other / ".obsolete"));
  EXPECT_FALSE(kavd_move_to_obsolete(KavPath(dir / "missing"), game));
  // The target name ends in a random number, so only the start of the line can be compared.
  EXPECT_FALSE(log.linesStartingWith("Couldn't rename " + dir / "missing" + " to ").empty());
}

TEST(KavdObsolete, ClearKeepsFoldersAndNeverFollowsLinks)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string obsolete = dir / ".obsolete";
  ASSERT_EQ(mkdir(obsolete.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((obsolete + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((obsolete + "/sub/deeper").c_str(), 0755), 0);
  // Lies outside ".obsolete" and is reachable from it only through the two links made below.
  ASSERT_EQ(mkdir((dir / "keep").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(obsolete + "/a", "a"));
  ASSERT_TRUE(write_text(obsolete + "/sub/b", "b"));
  ASSERT_TRUE(write_text(obsolete + "/sub/deeper/c", "c"));
  ASSERT_TRUE(write_text(dir / "keep/sentinel", "must stay"));
  ASSERT_EQ(symlink((dir / "keep").c_str(), (obsolete + "/folder-link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "keep/sentinel").c_str(), (obsolete + "/sub/file-link").c_str()), 0);

  {
    KavEvent stop;
    // Set before the call, so the clear returns after listing and before its first unlink; "a"
    // must still be there.
    stop.set();
    EXPECT_FALSE(kavd_clear_obsolete(KavPath(dir.str()), &stop));
    EXPECT_TRUE(exists_no_follow(obsolete + "/a"));
  }
  KavdTestLog log;
  EXPECT_TRUE(kavd_clear_obsolete(KavPath(dir.str()), nullptr));
  // Files and links are gone at every depth while the nested folders stay, since only non-folders
  // are unlinked.
  EXPECT_EQ(entries(obsolete), std::vector<std::string>{"sub"});
  EXPECT_EQ(entries(obsolete + "/sub"), std::vector<std::string>{"deeper"});
  EXPECT_TRUE(entries(obsolete + "/sub/deeper").empty());
  EXPECT_EQ(read_text(dir / "keep/sentinel"), "must stay");
  EXPECT_TRUE(log.hasLine("Obsolete " + obsolete + "/sub/deeper/c removed"));
  EXPECT_TRUE(log.hasLine("Obsolete " + obsolete + "/folder-link removed"));

  TempFolder empty;
  // A game folder without ".obsolete" has nothing to clear, which is success.
  EXPECT_TRUE(kavd_clear_obsolete(KavPath(empty.str()), nullptr));
}

TEST(KavdRemoveFile, TrueWhenNothingRemains)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(write_text(dir / "f", "x"));
  KavdTestLog log;
  EXPECT_TRUE(kavd_remove_file(KavPath(dir / "f"), true));
  EXPECT_TRUE(log.hasLine("Removed file " + dir / "f"));
  EXPECT_FALSE(exists_no_follow(dir / "f"));
  // Nothing was deleted here, but nothing remains at the path either.
  EXPECT_TRUE(kavd_remove_file(KavPath(dir / "never"), true));
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  // File removal doesn't take a folder, and since it is still there the result is false.
  EXPECT_FALSE(kavd_remove_file(KavPath(dir / "folder"), false));
}

TEST(KavdPathMatchesAny, WholePathOrLastComponent)
{
  struct Case
  {
    const char *path;
    std::vector<std::string> patterns;
    bool match;
  };
  const Case cases[] = {{"logs/a.LOG", {"*.log"}, true}, {"a/b/c.txt", {"c.txt"}, true}, {"a/b/c.txt", {"b"}, false},
    {"a/b/c.txt", {"a/*"}, true}, {"a/b/c.txt", {"x", "?.txt"}, true}, {"cache", {"cach"}, false},
    {"x", {}, false}};
  for (const Case &c : cases)
    EXPECT_EQ(kavd_path_matches_any(KavPath(c.path), c.patterns), c.match) << c.path;
}

TEST(KavdCache, PushPopAndResolve)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const KavPath game(dir / "game"), cache(dir / "cache");
  ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((game / "sub").c_str(), 0755), 0);
  const KavPath rel("sub/f.bin");
  ASSERT_TRUE(write_text((game / "sub/f.bin").str(), "game copy"));
  ASSERT_TRUE(kav_set_file_time(game / "sub/f.bin", 1500000000));

  // Starts as true so that the check below proves the push cleared it. A missing game file is a
  // success with nothing pushed.
  bool pushed = true;
  EXPECT_TRUE(kavd_cache_push(game, cache, KavPath("none"), pushed));
  EXPECT_FALSE(pushed);

  // A cached copy left from before is replaced.
  ASSERT_TRUE(kav_create_folders(cache / "sub"));
  ASSERT_TRUE(write_text((cache / "sub/f.bin").str(), "stale cached copy"));
  KavdTestLog log;
  ASSERT_TRUE(kavd_cache_push(game, cache, rel, pushed));
  EXPECT_TRUE(pushed);
  EXPECT_EQ(read_text((cache / "sub/f.bin").str()), "game copy");
  // The cached copy keeps the game file's time, which the push reads before the rename and sets
  // again afterwards.
  EXPECT_EQ(kav_file_time(cache / "sub/f.bin"), 1500000000);
  EXPECT_FALSE(kav_path_exists(game / "sub/f.bin"));
  EXPECT_TRUE(log.hasLine(".kavp cache push " + (game / "sub/f.bin").str() + " to " + (cache / "sub/f.bin").str()));

  bool inCache = false;
  // The file is only in the cache now, so the cached path is returned.
  EXPECT_EQ(kavd_resolve_path(game, cache, rel, &inCache).str(), (cache / "sub/f.bin").str());
  EXPECT_TRUE(inCache);
  // An empty cache folder means no cache: the game path comes back even though no file is there.
  EXPECT_EQ(kavd_resolve_path(game, KavPath(), rel, &inCache).str(), (game / "sub/f.bin").str());
  EXPECT_FALSE(inCache);

  // Popping replaces a newer game copy with the cached one.
  ASSERT_TRUE(write_text((game / "sub/f.bin").str(), "partial"));
  // The given time differs from the 1500000000 the cached copy carries, so the check below shows
  // that the pop sets its argument rather than keeping the old time.
  ASSERT_TRUE(kavd_cache_pop(game, cache, rel, 1600000000, false));
  EXPECT_EQ(read_text((game / "sub/f.bin").str()), "game copy");
  EXPECT_EQ(kav_file_time(game / "sub/f.bin"), 1600000000);
  EXPECT_FALSE(kav_path_exists(cache / "sub/f.bin"));
  EXPECT_TRUE(log.hasLine(".kavp cache pop " + (cache / "sub/f.bin").str() + " to " + (game / "sub/f.bin").str()));
  // With a game copy back in place the cache is no longer consulted.
  EXPECT_EQ(kavd_resolve_path(game, cache, rel, &inCache).str(), (game / "sub/f.bin").str());
  EXPECT_FALSE(inCache);

  // Without a cached copy a pop only fixes the game copy's time.
  ASSERT_TRUE(kav_set_file_time(game / "sub/f.bin", 1400000000));
  EXPECT_TRUE(kavd_cache_pop(game, cache, rel, 1600000000, false));
  EXPECT_EQ(kav_file_time(game / "sub/f.bin"), 1600000000);
  EXPECT_EQ(read_text((game / "sub/f.bin").str()), "game copy");
  // With neither a cached nor a game copy there is nothing to restore; the pop succeeds and
  // creates nothing.
  EXPECT_TRUE(kavd_cache_pop(game, cache, KavPath("missing"), 1600000000, false));
  EXPECT_FALSE(kav_path_exists(game / "missing"));
}

TEST(KavdCache, NamesThatLeaveTheFoldersAreRefused)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const KavPath game(dir / "game"), cache(dir / "cache");
  ASSERT_EQ(mkdir(game.c_str(), 0755), 0);
  ASSERT_TRUE(write_text(dir / "outside", "keep"));
  // A step up, an absolute path, and a path that enters a folder first and then climbs out past
  // it.
  for (const char *name : {"../outside", "/etc/passwd", "a/../../outside"})
  {
    // Both flags start as true, so the checks show that they are cleared even when the name is
    // refused.
    bool pushed = true;
    EXPECT_FALSE(kavd_cache_push(game, cache, KavPath(name), pushed)) << name;
    EXPECT_FALSE(pushed) << name;
    EXPECT_FALSE(kavd_cache_pop(game, cache, KavPath(name), 1, false)) << name;
    bool inCache = true;
    EXPECT_TRUE(kavd_resolve_path(game, cache, KavPath(name), &inCache).empty()) << name;
    EXPECT_FALSE(inCache) << name;
  }
  EXPECT_EQ(read_text(dir / "outside"), "keep");
  // The refusal comes before any folder is made, so the cache folder never appears.
  EXPECT_FALSE(kav_path_exists(cache));
}

// A manifest name holding pattern characters names only its own backups.
TEST(KavdSaveKavp, BackupCleanupMatchesTheNameLiterally)
{
  for (const std::string name : {"a*", "a?", "[ab]", "a*.kavp"})
  {
    SCOPED_TRACE(name);
    TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const KavPath manifest(dir / name);
    const std::string own = kavd_old_kavp_name(manifest).fileName().str();
    const std::string other = kavd_old_kavp_name(KavPath(dir / "ab.kavp")).fileName().str();
    // Read as a pattern, "a*_old.kavp.*" would also take "ab_old.kavp.222"; compared literally,
    // only the ".111" file belongs to the manifest "a*".
    for (const std::string &file : {own + ".111", other, other + ".222", std::string("ab_old.kavp.333")})
      ASSERT_TRUE(write_text(dir / file, "x"));
    kavd_remove_old_kavp_backups(manifest);
    std::vector<std::string> want = {other, other + ".222", "ab_old.kavp.333"};
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(entries(dir.str()), want);
  }
}
