// Purify: the full clean (list form, and the mask form without masks) and
// the mask clean; links are deleted themselves, never followed.
#include "actionsFixture.h"

namespace
{
// Lays strays beside a small package, runs one of the two Purify forms and checks which paths
// survive and which event closes the run: purifyDone, terminated or checkFailed. This two-file
// manifest serves as the package in all cases but the archive one. The actions run directly on the
// calling thread, except in the last case, where the project queues them and the test waits for
// the events.
KavpTestManifest owned_manifest()
{
  KavpTestManifest m;
  m.files = {{"data/owned.bin", "owned", 1000}, {"top.bin", "top", 1000}};
  return m;
}
} // namespace

TEST_F(ActionsTest, ListPurifyKeepsNamedFilesAndThePackageAndDeletesTheRest)
{
  open(owned_manifest());
  TempFolder outside;
  ASSERT_TRUE(put_file(outside / "sentinel.txt", "sentinel"));
  ASSERT_TRUE(put_file(dir / "d1/d2/keep.txt", "mine"));
  ASSERT_TRUE(put_file(dir / "game_old.kavp", "old"));
  ASSERT_TRUE(put_file(dir / "stray/deeper/junk.txt", "junk"));
  ASSERT_TRUE(put_file(dir / "data/extra.txt", "junk"));
  // Only game.kavp and game_old.kavp are the project's manifests; the extension alone protects
  // nothing.
  ASSERT_TRUE(put_file(dir / "Other.kavp", "other"));
  ASSERT_EQ(::symlink(outside.str().c_str(), (dir / "data/link").c_str()), 0);
  KavdProject::Purify action(project.get(), std::vector<std::string>{"d1/d2/keep.txt"});
  run(action);

  for (const char *kept : {"d1/d2/keep.txt", "d1/d2", "d1", "game.kavp", "game_old.kavp", "data/owned.bin", "top.bin"})
    EXPECT_TRUE(exists_no_follow(dir / kept)) << kept;
  for (const char *gone : {"stray/deeper/junk.txt", "stray/deeper", "stray", "data/extra.txt", "Other.kavp",
         "data/link"})
    EXPECT_FALSE(exists_no_follow(dir / gone)) << gone;
  EXPECT_EQ(read_text(outside / "sentinel.txt"), "sentinel");
  // The link is listed as a file, so the file loop deletes it and its target is not entered.
  EXPECT_TRUE(log.hasLine("File to clean: " + dir / "data/link"));
  const auto events = cb.events();
  EXPECT_EQ(count_lines(events, "purifyDone"), 1u);
  // Nine files lie in the folder, so the loop ends at 8 * 100 / 9, about 88.9, and the single 100
  // comes from run.
  EXPECT_EQ(count_lines(events, "progress 100.0"), 1u);
}

TEST_F(ActionsTest, FullCleanKeepsArchiveMembersAndPackRequestFiles)
{
  const std::string zip = zip_bytes(dir / "scratch.zip", {{"bin/one.dll", "1"}});
  KavpTestManifest m;
  m.files = {{"tools/pack.zip", zip, 1000}};
  m.tags["bin"][""] = {"tools/pack.zip"};
  open(m);
  // The scratch zip was built here just to obtain its bytes; it is deleted so that the folder
  // holds only the files laid out for the test.
  ASSERT_TRUE(kav_delete_file(KavPath(dir / "scratch.zip")));
  ASSERT_TRUE(put_file(dir / "tools/bin/one.dll", "1"));
  // Lies beside a real member but is not in the zip, so it must go: members are spared by path,
  // not by folder.
  ASSERT_TRUE(put_file(dir / "tools/bin/two.dll", "2"));
  ASSERT_TRUE(put_file(dir / "req/hd.rq2", "1"));
  ASSERT_TRUE(put_file(dir / "req/hd.ver", "1.0"));
  ASSERT_TRUE(put_file(dir / "req/note.txt", "x"));
  // Sets the folder in which the full clean spares *.rq2, *.rqp and *.ver files.
  project->loadContentPackRequests((dir / "req").c_str());
  // No cleanup masks: the mask form runs the full clean.
  KavdProject::Purify action(project.get(), std::vector<std::string>{}, std::vector<std::string>{"*.txt"});
  run(action);
  for (const char *kept : {"tools/pack.zip", "tools/bin/one.dll", "req/hd.rq2", "req/hd.ver", "game.kavp"})
    EXPECT_TRUE(exists_no_follow(dir / kept)) << kept;
  EXPECT_FALSE(exists_no_follow(dir / "tools/bin/two.dll"));
  // Ignore masks are not used by the full clean.
  EXPECT_FALSE(exists_no_follow(dir / "req/note.txt"));
}

TEST_F(ActionsTest, MaskPurifyProtectsTheProjectManifestsButNotOthers)
{
  open(owned_manifest());
  ASSERT_TRUE(put_file(dir / "game_old.kavp", "old"));
  ASSERT_TRUE(put_file(dir / "other.kavp", "other"));
  ASSERT_TRUE(put_file(dir / "sub/third.kavp", "third"));
  ASSERT_TRUE(put_file(dir / "stray.txt", "not matched"));
  // The mask data matches this file's folder as well, but losing held.kavp does not empty it,
  // since owned.bin belongs to the package.
  ASSERT_TRUE(put_file(dir / "data/held.kavp", "held"));
  // Only folders a mask matches are tried, and only while empty.
  KavdProject::Purify action(project.get(), std::vector<std::string>{"*.kavp", "sub", "data"},
    std::vector<std::string>{});
  // The constructor adds both names itself because *.kavp matches them; no ignore mask was passed.
  EXPECT_EQ(action.ignored().count("game.kavp"), 1u);
  EXPECT_EQ(action.ignored().count("game_old.kavp"), 1u);
  run(action);
  for (const char *kept : {"game.kavp", "game_old.kavp", "stray.txt", "data/owned.bin"})
    EXPECT_TRUE(exists_no_follow(dir / kept)) << kept;
  EXPECT_FALSE(exists_no_follow(dir / "other.kavp"));
  EXPECT_FALSE(exists_no_follow(dir / "sub/third.kavp"));
  EXPECT_FALSE(exists_no_follow(dir / "data/held.kavp"));
  EXPECT_FALSE(exists_no_follow(dir / "sub"));
  EXPECT_TRUE(log.hasLine("Removed empty folder sub"));
  EXPECT_TRUE(exists_no_follow(dir / "data/owned.bin"));
  // The folder data was matched but not empty, which must not count as a failure.
  EXPECT_EQ(count_lines(cb.events(), "purifyDone"), 1u);
}

TEST_F(ActionsTest, PurifyStoppedInTheFileLoopLeavesTheRest)
{
  struct Case
  {
    const char *what;
    std::vector<std::string> masks;
  };
  // An empty mask list selects the full clean, so one constructor drives both file loops.
  for (const Case &c : {Case{"full clean", {}}, Case{"mask clean", {"*.txt"}}})
  {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    StoppingCallback own;
    ASSERT_TRUE(write_text(folder / "game.kavp", owned_manifest().bytes()));
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
      ASSERT_TRUE(put_file(folder / name, "junk"));
    ProjectPtr p = make_project(folder.str(), &own);
    KavdProject::Purify action(p.get(), c.masks, std::vector<std::string>{});
    // Progress 0 does not set the event. b.txt reports 20 in the full clean, which also counts
    // game.kavp, and 25 in the mask clean. The loop tests for a stop before it reports, so b.txt
    // is still deleted and c.txt is not.
    own.stopOn = &action.stopEvent;
    run(action);
    size_t left = 0;
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
      left += exists_no_follow(folder / name);
    // a.txt goes at 0 %, b.txt reports more and is the last one.
    EXPECT_EQ(left, 2u);
    const auto events = own.events();
    EXPECT_EQ(count_lines(events, "terminated"), 1u);
    EXPECT_EQ(count_lines(events, "purifyDone"), 0u);
  }
}

TEST_F(ActionsTest, PurifyReportsUndeletableFilesAsAFailedCheck)
{
  // The action runs as a plain user (root's tests drop to one) over a
  // folder it may not write.
  ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
  ASSERT_TRUE(put_file(dir / "locked/stuck.txt", "stuck"));
  // Deleting a file needs write permission on its folder, so mode 0555 makes stuck.txt undeletable
  // for a plain user while it stays visible.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  // Problems come back as text, so the folder's mode is restored before the final assertion can
  // fail.
  const std::string report = kavd_as_plain_user([&]() -> std::string {
    if (::access((dir / "locked").c_str(), W_OK) == 0)
      return "the locked folder is writable for this user: run the tests without rights that ignore folder modes";
    if (!write_text(dir / "game.kavp", owned_manifest().bytes()))
      return "setup failed";
    std::string out;
    // Both forms can share the folder, as neither is able to delete stuck.txt.
    for (bool masks : {false, true})
    {
      StoppingCallback own;
      ProjectPtr p = make_project(dir.str(), &own);
      KavdProject::Purify action = masks
        ? KavdProject::Purify(p.get(), std::vector<std::string>{"*.txt"}, std::vector<std::string>{})
        : KavdProject::Purify(p.get(), std::vector<std::string>{});
      if (!action.prepare())
        return "prepare failed";
      action.run();
      const auto events = own.events();
      if (count_lines(events, "checkFailed " + dir / "locked/stuck.txt") != 1)
        out += std::string(masks ? "mask" : "full") + ": no failed check;";
      if (count_lines(events, "purifyDone"))
        out += "purify reported done;";
    }
    return out;
  });
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(report, "");
}

TEST_F(ActionsTest, ProjectQueuesBothPurifyForms)
{
  open(owned_manifest());
  ASSERT_TRUE(put_file(dir / "junk.txt", "junk"));
  ASSERT_TRUE(put_file(dir / "keep.txt", "keep"));
  // The count of 2 passed below includes the null entry, which the list form has to accept.
  const char *names[] = {"keep.txt", nullptr};
  project->purifyListed(names, 2);
  ASSERT_TRUE(wait_until([&] { return count_lines(cb.events(), "purifyDone") == 1; }));
  EXPECT_FALSE(exists_no_follow(dir / "junk.txt"));
  EXPECT_TRUE(exists_no_follow(dir / "keep.txt"));
  const char *masks[] = {"*.txt"};
  project->purify(masks, 1, nullptr, 0);
  // The first purifyDone stays among the events, so the second run is recognised by a count of 2.
  ASSERT_TRUE(wait_until([&] { return count_lines(cb.events(), "purifyDone") == 2; }));
  EXPECT_FALSE(exists_no_follow(dir / "keep.txt"));
  EXPECT_TRUE(exists_no_follow(dir / "top.bin"));
}
