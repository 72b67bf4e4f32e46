// Manifest comparison: files whose content moved to another path are moved
// on disk, then the files that still differ are reported.
#include "actionsFixture.h"

#include <kav/kavLog.h>

namespace
{
// Runs the comparison over a temporary game folder with a current and, in all cases but one, a
// previous manifest, and judges it by the files on disk, the log and the callback's events. The
// new paths are not written beforehand when there is a previous manifest, so they can appear only
// through a move. In the events, "changed " with nothing after it is an empty list and "changed
// null" is no list at all. The last case lets the project run the action and has to wait for its
// report.
constexpr int64_t OLD_TIME = 1600000000;
// Differs from OLD_TIME so that a test can tell whether a moved file took the time of the current
// manifest.
constexpr int64_t NEW_TIME = 1700000000;

struct CompareTest : ActionsTest
{
  // Writes the previous manifest and its files, then the current manifest.
  void open2(const KavpTestManifest &previous, const KavpTestManifest &current)
  {
    ASSERT_TRUE(write_text(dir / "game_old.kavp", previous.bytes()));
    for (const KavpTestFile &f : previous.files)
      ASSERT_TRUE(put_file(dir / f.path, f.content, f.mtime));
    // Comes last because open also creates the project, which therefore starts with both manifests
    // and the old files on disk.
    open(current, false);
  }
  std::vector<std::string> compare()
  {
    KavdProject::KavpCompare action(project.get());
    // EXPECT, as ASSERT needs a function that returns void.
    EXPECT_TRUE(action.prepare());
    action.run();
    return cb.events();
  }
};
} // namespace

TEST_F(CompareTest, RenamedFilesMoveAndTheRestIsReported)
{
  KavpTestManifest previous, current;
  // name.bin keeps its content under a new path and moves; changed.bin goes from v1 to v2, so no
  // move can fill its new path. The twins share one content, while the current manifest has a
  // single place for it.
  previous.files = {{"old/name.bin", "renamed content", OLD_TIME}, {"twin/first.bin", "twin", OLD_TIME},
    {"twin/second.bin", "twin", OLD_TIME + 2}, {"changed.bin", "v1", OLD_TIME}, {"same.bin", "same", OLD_TIME},
    {"dropped.bin", "dropped", OLD_TIME}, {"dropped_gone.bin", "gone", OLD_TIME}};
  current.files = {{"new/name.bin", "renamed content", NEW_TIME}, {"twin.bin", "twin", NEW_TIME},
    {"moved/changed.bin", "v2", NEW_TIME}, {"same.bin", "same", NEW_TIME}, {"fresh.bin", "fresh", NEW_TIME}};
  open2(previous, current);
  // Listed before but no longer on disk, so the report must leave it out, unlike dropped.bin.
  ASSERT_TRUE(kav_delete_file(KavPath(dir / "dropped_gone.bin")));
  const auto events = compare();

  EXPECT_TRUE(log.hasLine(dir / "old/name.bin renamed to " + dir / "new/name.bin"));
  EXPECT_EQ(read_text(dir / "new/name.bin"), "renamed content");
  // The file was written with OLD_TIME, so the move must also set the time.
  EXPECT_EQ(kav_file_time(KavPath(dir / "new/name.bin")), NEW_TIME);
  // Of the two previous files with that hash the later one moved.
  EXPECT_TRUE(log.hasLine(dir / "twin/second.bin renamed to " + dir / "twin.bin"));
  EXPECT_TRUE(exists_no_follow(dir / "twin/first.bin"));
  EXPECT_EQ(kav_file_time(KavPath(dir / "twin.bin")), NEW_TIME);
  // same.bin is as the previous manifest left it; moved/changed.bin has new
  // content; changed.bin and dropped.bin are no longer in the package but
  // still on disk.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "changed changed.bin,dropped.bin,fresh.bin,moved/changed.bin");
  EXPECT_EQ(count_lines(events, events.back()), 1u);
}

TEST_F(CompareTest, MovedLineCountsFilesAndBytes)
{
  struct Case
  {
    std::vector<std::string> contents;
    const char *line;
  };
  // Three files of 512 bytes make 1536, which is 1.5 times 1024 and prints as 1.5KB; a single one
  // stays below 1024 and prints in bytes.
  const Case cases[] = {
    {{std::string(512, 'a'), std::string(512, 'b'), std::string(512, 'c')}, "Moved 1.5KB of 3 files"},
    {{std::string(512, 'a')}, "Moved 512B of 1 files"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.line);
    TempFolder folder;
    KavdTestLog own;
    StoppingCallback cbs;
    KavpTestManifest previous, current;
    for (size_t i = 0; i < c.contents.size(); ++i)
    {
      previous.files.push_back({"a" + std::to_string(i), c.contents[i], OLD_TIME});
      // Equal contents and times leave nothing to report after the moves, hence the empty list
      // below.
      current.files.push_back({"b" + std::to_string(i), c.contents[i], OLD_TIME});
    }
    ASSERT_TRUE(write_text(folder / "game_old.kavp", previous.bytes()));
    ASSERT_TRUE(write_text(folder / "game.kavp", current.bytes()));
    for (const KavpTestFile &f : previous.files)
      ASSERT_TRUE(put_file(folder / f.path, f.content, f.mtime));
    ProjectPtr p = make_project(folder.str(), &cbs);
    KavdProject::KavpCompare action(p.get());
    ASSERT_TRUE(action.prepare());
    action.run();
    EXPECT_TRUE(own.hasLine(c.line));
    EXPECT_EQ(cbs.events().back(), "changed ");
  }
}

TEST_F(CompareTest, NoMovesNoMovedLine)
{
  KavpTestManifest previous, current;
  previous.files = {{"a.bin", "a", OLD_TIME}};
  current.files = {{"a.bin", "a", OLD_TIME}};
  open2(previous, current);
  EXPECT_EQ(compare().back(), "changed ");
  EXPECT_FALSE(log.hasText("Moved "));
}

TEST_F(CompareTest, WithoutPreviousManifestTheReportIsNull)
{
  KavpTestManifest current;
  current.files = {{"a.bin", "a", NEW_TIME}};
  open(current);
  EXPECT_EQ(compare().back(), "changed null");
}

TEST_F(CompareTest, StoppedComparisonReportsNothing)
{
  KavpTestManifest previous, current;
  previous.files = {{"old.bin", "content", OLD_TIME}};
  current.files = {{"new.bin", "content", NEW_TIME}};
  open2(previous, current);
  KavdProject::KavpCompare action(project.get());
  ASSERT_TRUE(action.prepare());
  action.stopEvent.set();
  action.run();
  // rfind from position 0 can match only at the start, so this says that no event begins with
  // "changed".
  for (const std::string &event : cb.events())
    EXPECT_NE(event.rfind("changed", 0), 0u) << event;
  EXPECT_FALSE(log.hasText("renamed to"));
}

namespace
{
// Set by the second log sink at the first move.
KavEvent *stopAtFirstMove = nullptr;
// The sink is a plain function pointer, so the event reaches it through the variable above. It is
// set from within the log call of the move, so the stop does not depend on timing.
void stop_on_move(const char *line)
{
  if (stopAtFirstMove && std::string(line).find(" renamed to ") != std::string::npos)
    stopAtFirstMove->set();
}
} // namespace

TEST_F(CompareTest, StopBetweenMovesReportsNothing)
{
  KavpTestManifest previous, current;
  previous.files = {{"old1.bin", "one", OLD_TIME}, {"old2.bin", "two", OLD_TIME}};
  current.files = {{"new1.bin", "one", OLD_TIME}, {"new2.bin", "two", OLD_TIME}};
  open2(previous, current);
  KavdProject::KavpCompare action(project.get());
  ASSERT_TRUE(action.prepare());
  stopAtFirstMove = &action.stopEvent;
  const KavLogSink before = kav_log_set_sink(&stop_on_move);
  action.run();
  // The sink goes back before the pointer is cleared and before the action that owns the event is
  // gone.
  kav_log_set_sink(before);
  stopAtFirstMove = nullptr;
  // The first move was finished before the stop took effect; the second did not begin.
  EXPECT_TRUE(exists_no_follow(dir / "new1.bin"));
  EXPECT_TRUE(exists_no_follow(dir / "old2.bin"));
  for (const std::string &event : cb.events())
    EXPECT_NE(event.rfind("changed", 0), 0u) << event;
}

TEST_F(CompareTest, ProjectQueuesTheComparison)
{
  KavpTestManifest previous, current;
  previous.files = {{"old.bin", "content", OLD_TIME}};
  current.files = {{"new.bin", "content", OLD_TIME}};
  open2(previous, current);
  project->compareKavp();
  // The move precedes the report, so new.bin can be checked as soon as the report is in.
  ASSERT_TRUE(wait_until([&] { return count_lines(cb.events(), "changed ") == 1; }));
  EXPECT_TRUE(exists_no_follow(dir / "new.bin"));
}
