// Uninstall: manifest files and archive members deleted, emptied folders
// removed deepest first, undeletable files reported as a failed check.
#include "actionsFixture.h"

namespace
{
// Lays out files of a manifest, runs the uninstall and checks the disk, the log and the closing
// event. This manifest gives one branch that empties fully, one that an unlisted file can keep
// alive, and one entry that the first case leaves unwritten. The failed checks seen here name
// files as the manifest lists them, not by full path. In the last case the project's thread runs
// the action and the test waits for uninstallDone; the others run it directly.
KavpTestManifest nested_manifest()
{
  KavpTestManifest m;
  m.files = {{"a/b/c/deep.bin", "deep", 1000}, {"a/top.bin", "top", 1000}, {"p/q/r/f.bin", "f", 1000},
    {"gone.bin", "never written", 1000}};
  return m;
}
} // namespace

TEST_F(ActionsTest, UninstallRemovesFilesAndEmptiedFoldersOnly)
{
  KavpTestManifest m = nested_manifest();
  open(m, false);
  // Stops before gone.bin, which stays listed but missing.
  for (size_t i = 0; i < 3; ++i)
    ASSERT_TRUE(put_file(dir / m.files[i].path, m.files[i].content));
  ASSERT_TRUE(put_file(dir / "p/q/unlisted.txt", "mine"));
  KavdProject::Uninstall action(project.get());
  run(action);

  for (const char *gone : {"a/b/c/deep.bin", "a/top.bin", "a/b/c", "a/b", "a", "p/q/r/f.bin", "p/q/r"})
    EXPECT_FALSE(exists_no_follow(dir / gone)) << gone;
  for (const char *kept : {"p/q/unlisted.txt", "p/q", "p", "game.kavp"})
    EXPECT_TRUE(exists_no_follow(dir / kept)) << kept;
  // Children went first: the only folders that failed are the two that
  // still hold the unlisted file.
  EXPECT_TRUE(log.hasLine("Couldn't remove folder " + dir / "p/q"));
  EXPECT_TRUE(log.hasLine("Couldn't remove folder " + dir / "p"));
  EXPECT_FALSE(log.hasText("Couldn't remove folder " + dir / "a"));
  // The missing file: no line, no failure.
  EXPECT_FALSE(log.hasText("gone.bin"));
  const auto events = cb.events();
  EXPECT_EQ(count_lines(events, "uninstallDone"), 1u);
  // One event precedes the run's opening report, so progress 0 stands at index 1.
  EXPECT_EQ(events[1], "progress 0.0");
  // With four files the loop reports 0, 25, 50 and 75; 100 is sent once, after the folder pass.
  EXPECT_EQ(count_lines(events, "progress 100.0"), 1u);
  EXPECT_EQ(project->getState(), KAV2_STATE_UNKNOWN);
}

TEST_F(ActionsTest, UninstallRemovesArchiveMembersAndNamesTheMissingOnes)
{
  const std::string zip = zip_bytes(dir / "scratch.zip",
    {{"bin/one.dll", "1"}, {"bin/two.dll", "2"}, {"three.txt", "3"}});
  KavpTestManifest m;
  m.files = {{"tools/pack.zip", zip, 1000}};
  m.tags["bin"][""] = {"tools/pack.zip"};
  open(m);
  // Only one of the three members is put on disk; the other two must be logged as gone without
  // counting as failures.
  ASSERT_TRUE(put_file(dir / "tools/bin/one.dll", "1"));
  KavdProject::Uninstall action(project.get());
  run(action);

  EXPECT_FALSE(exists_no_follow(dir / "tools/bin/one.dll"));
  // The archive is deleted after its members, because their names are read from it.
  EXPECT_FALSE(exists_no_follow(dir / "tools/pack.zip"));
  EXPECT_TRUE(log.hasLine("Removed file " + dir / "tools/bin/one.dll"));
  EXPECT_TRUE(log.hasLine("File " + dir / "tools/bin/two.dll already gone"));
  EXPECT_TRUE(log.hasLine("File " + dir / "tools/three.txt already gone"));
  EXPECT_EQ(count_lines(cb.events(), "uninstallDone"), 1u);
}

TEST_F(ActionsTest, UninstallNeverRemovesThroughALinkedFolder)
{
  TempFolder outside;
  ASSERT_TRUE(put_file(outside / "x.bin", "precious"));
  KavpTestManifest m;
  m.files = {{"linked/x.bin", "x", 1000}};
  // The listed file is not written, which leaves the name linked free for the symlink.
  open(m, false);
  // x.bin can be reached through the link, so it passes the existence test; the check for links on
  // the way then refuses it.
  ASSERT_EQ(::symlink(outside.str().c_str(), (dir / "linked").c_str()), 0);
  KavdProject::Uninstall action(project.get());
  run(action);
  EXPECT_EQ(read_text(outside / "x.bin"), "precious");
  EXPECT_EQ(count_lines(cb.events(), "checkFailed linked/x.bin"), 1u);
}

TEST_F(ActionsTest, UninstallReportsUndeletableFilesAsAFailedCheck)
{
  // The action runs as a plain user (root's tests drop to one) over a
  // folder it may not write.
  ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
  ASSERT_TRUE(put_file(dir / "locked/stuck.bin", "stuck"));
  // Mode 0555 denies removing entries from the folder, so a plain user cannot delete stuck.bin.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  const std::string report = kavd_as_plain_user([&]() -> std::string {
    if (::access((dir / "locked").c_str(), W_OK) == 0)
      return "the locked folder is writable for this user: run the tests without rights that ignore folder modes";
    KavpTestManifest m;
    // free.bin must be gone after the same run that reports stuck.bin as failed.
    m.files = {{"free.bin", "free", 1000}, {"locked/stuck.bin", "stuck", 1000}};
    if (!write_text(dir / "game.kavp", m.bytes()) || !put_file(dir / "free.bin", "free"))
      return "setup failed";
    StoppingCallback own;
    ProjectPtr p = make_project(dir.str(), &own);
    KavdProject::Uninstall action(p.get());
    if (!action.prepare())
      return "prepare failed";
    action.run();
    const auto events = own.events();
    std::string out;
    if (count_lines(events, "checkFailed locked/stuck.bin") != 1)
      out += "no failed check;";
    if (count_lines(events, "uninstallDone"))
      out += "uninstall reported done;";
    if (exists_no_follow(dir / "free.bin"))
      out += "free file left;";
    // A failed check resets the state just as a complete uninstall does.
    if (p->getState() != KAV2_STATE_UNKNOWN)
      out += "state not 0;";
    return out;
  });
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(report, "");
}

TEST_F(ActionsTest, UninstallStoppedBeforeItStartsRemovesNothing)
{
  KavpTestManifest m = nested_manifest();
  open(m);
  KavdProject::Uninstall action(project.get());
  ASSERT_TRUE(action.prepare());
  // Set after prepare, so run meets the stop at its first test, before it reports progress or
  // deletes a file.
  action.stopEvent.set();
  action.run();
  EXPECT_TRUE(exists_no_follow(dir / "a/top.bin"));
  const auto events = cb.events();
  EXPECT_EQ(count_lines(events, "terminated"), 1u);
  EXPECT_EQ(count_lines(events, "uninstallDone"), 0u);
}

TEST_F(ActionsTest, ProjectQueuesTheUninstallOnItsThread)
{
  KavpTestManifest m;
  m.files = {{"x/one.bin", "one", 1000}};
  open(m);
  project->uninstall();
  // uninstallDone follows the folder pass, so the folder x can be checked right away.
  ASSERT_TRUE(wait_until([&] { return count_lines(cb.events(), "uninstallDone") == 1; }));
  EXPECT_FALSE(exists_no_follow(dir / "x"));
}
