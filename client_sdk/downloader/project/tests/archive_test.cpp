// The action base's loop over a zip archive's entries.
#include "projectFixture.h"
#include "../../testkit/kavdTestZip.h"

#include <kav/kavFiles.h>
#include <kav/kavdFiles.h>

#include <zip.h>

#include <algorithm>
#include <map>

namespace
{
// Unpacks each entry it is handed (so a wrong target would really be
// written) and records target, name and size.
class UnpackAction : public KavdProject::Action
{
public:
  UnpackAction(KavdProject *project) : Action(project, "Unpack test") {}
  // The tests call processArchive directly and never queue the action, so there is nothing to run.
  void run() override {}
  bool processArchiveEntry(zip_file *entry, const KavPath &target, const struct zip_stat &info,
    uint32_t unpackType) override
  {
    // Recorded before the refusal check, so a refused entry shows up in seen too. The form is
    // target, name, size, unpack type, as in "data/a.txt data/a.txt 5 7" for a five byte entry and
    // type 7.
    seen.push_back(target.str() + " " + info.name + " " + std::to_string(info.size) + " " +
      std::to_string(unpackType));
    if (refuse && std::string(info.name) == refuse)
      return false;
    return kavd_unpack_file(entry, project->gameFolder, target, int64_t(info.size), 0, false, false, &stopEvent);
  }
  std::vector<std::string> seen;
  const char *refuse = nullptr;
};

// One archive and what processArchive should make of it. The refuse field names the entry the
// action turns down, or is null. Lines in logged must each start exactly one log line, those in
// notLogged none, and errorText is the project's whole text afterwards.
struct ArchiveCase
{
  const char *what;
  std::vector<ZipEntry> entries;
  std::string replacement;
  const char *refuse;
  bool result;
  // Targets relative to the temp folder ("@" stands for it in replacements).
  std::vector<std::string> seen;
  std::vector<std::string> logged;
  std::vector<std::string> notLogged;
  std::string errorText;
};

// Runs each case in a fresh folder with a fresh project, then checks the return value, the entries
// handed over, the log, the error text and the files on disk.
TEST(ArchiveLoop, EntriesReachTheActionUnderTheArchiveFolder)
{
  const ArchiveCase cases[] = {
    {"no entries", {}, "", nullptr, true, {}, {"0 files in pack.zip", "@/pack.zip done"}, {}, ""},
    {"folders and empty files are passed over",
      {{"data/", "", true}, {"empty.txt", ""}, {"data/a.txt", "alpha"}}, "", nullptr, true,
      {"@/data/a.txt data/a.txt 5 7"}, {"3 files in pack.zip", "@/pack.zip done"}, {"@/data/a.txt translated"}, ""},
    {"the application's replacement is used as given", {{"a.txt", "alpha"}}, "@/moved/b.txt", nullptr, true,
      {"@/moved/b.txt a.txt 5 7"}, {"@/a.txt translated to @/moved/b.txt"}, {}, ""},
    {"an entry leaving the folder ends the archive",
      {{"a.txt", "alpha"}, {"../evil.txt", "evil"}, {"z.txt", "zulu"}}, "", nullptr, false,
      {"@/a.txt a.txt 5 7"}, {"Unsafe path ../evil.txt in @/pack.zip"}, {"@/pack.zip done"}, ""},
    {"an absolute entry ends the archive", {{"/tmp/abs-evil.txt", "evil"}}, "", nullptr, false, {},
      {"Unsafe path /tmp/abs-evil.txt in @/pack.zip"}, {"@/pack.zip done"}, ""},
    {"a refusing action stops and names the target", {{"a.txt", "alpha"}, {"b.txt", "bravo"}}, "", "a.txt", false,
      {"@/a.txt a.txt 5 7"}, {"Stop processing @/pack.zip"}, {"@/pack.zip done"}, "\n@/a.txt"},
  };
  for (const ArchiveCase &c : cases)
  {
    TempFolder outer;
    // The game folder sits one level down, so "../evil.txt" would land in the outer temp folder,
    // where the test looks for it and which is removed with the rest.
    const std::string root = outer / "game";
    ASSERT_TRUE(kav_create_folder(KavPath(root)));
    // Puts the game folder in place of each "@". The search restarts from the front every time, so
    // the folder's own path must not contain that sign.
    auto at = [&](std::string text) {
      for (size_t p; (p = text.find('@')) != std::string::npos;)
        text.replace(p, 1, root);
      return text;
    };
    ASSERT_TRUE(write_zip(root + "/pack.zip", c.entries)) << c.what;
    KavdTestLog log;
    RecordingCallback cb;
    cb.replacement = at(c.replacement);
    ProjectPtr project = make_project(root, &cb);
    // Leftover text from before: each case expects it gone, replaced by nothing or by the refused
    // target.
    project->appendErrorText("old text");
    UnpackAction action(project.get());
    action.refuse = c.refuse;
    // The 7 is an arbitrary unpack type that has to come back as the last field of each seen line.
    EXPECT_EQ(action.processArchive(KavPath(root + "/pack.zip"), 7), c.result) << c.what;
    std::vector<std::string> seen;
    for (const std::string &s : c.seen)
      seen.push_back(at(s));
    EXPECT_EQ(action.seen, seen) << c.what;
    for (const std::string &line : c.logged)
      EXPECT_EQ(log.linesStartingWith(at(line)).size(), 1u) << c.what << ": " << at(line);
    for (const std::string &line : c.notLogged)
      EXPECT_TRUE(log.linesStartingWith(at(line)).empty()) << c.what << ": " << at(line);
    EXPECT_EQ(project->getErrorText(), at(c.errorText)) << c.what;
    EXPECT_FALSE(exists_no_follow(outer / "evil.txt")) << c.what;
    EXPECT_FALSE(exists_no_follow("/tmp/abs-evil.txt")) << c.what;
    // The unpacked files hold their entries.
    for (const std::string &s : seen)
    {
      const std::string target = s.substr(0, s.find(' '));
      // The name is the text between the first and second space, so targets and entry names in the
      // cases must have no spaces. It is needed because a replaced target, such as moved/b.txt for
      // a.txt, no longer tells which entry it came from.
      const std::string name = s.substr(s.find(' ') + 1, s.find(' ', s.find(' ') + 1) - s.find(' ') - 1);
      const auto entry =
        std::find_if(c.entries.begin(), c.entries.end(), [&](const ZipEntry &e) { return e.name == name; });
      // The refused entry was recorded but never unpacked, so there is no file to read.
      if (c.refuse && name == c.refuse)
        continue;
      EXPECT_EQ(read_text(target), entry->content) << c.what;
    }
  }
}

TEST(ArchiveLoop, UnopenableArchivesAndStopRequestsEndTheLoopWithoutErrorText)
{
  TempFolder dir;
  KavdTestLog log;
  RecordingCallback cb;
  ProjectPtr project = make_project(dir.str(), &cb);
  UnpackAction action(project.get());
  project->appendErrorText("kept");
  EXPECT_FALSE(action.processArchive(KavPath(dir / "missing.zip"), 0));
  // Only the start of the line is compared, as the error that follows is left open.
  EXPECT_EQ(log.linesStartingWith("Couldn't open " + (dir / "missing.zip") + ", error ").size(), 1u);
  // The old text is cleared even though the archive couldn't be opened.
  EXPECT_STREQ(project->getErrorText(), "");

  // This file exists but is no zip, and has to end in the same log line as a missing one.
  ASSERT_TRUE(write_text(dir / "junk.zip", "not an archive at all"));
  EXPECT_FALSE(action.processArchive(KavPath(dir / "junk.zip"), 0));
  EXPECT_EQ(log.linesStartingWith("Couldn't open " + (dir / "junk.zip") + ", error ").size(), 1u);

  ASSERT_TRUE(write_zip(dir / "ok.zip", {{"a.txt", "alpha"}}));
  project->appendErrorText("kept");
  // With the stop set beforehand a good archive is not touched: no entry reaches the action, and
  // the earlier error text stays, unlike after a failed open.
  action.stopEvent.set();
  EXPECT_FALSE(action.processArchive(KavPath(dir / "ok.zip"), 0));
  EXPECT_TRUE(action.seen.empty());
  EXPECT_STREQ(project->getErrorText(), "kept");
}
} // namespace
