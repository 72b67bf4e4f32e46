#pragma once
// Fixture of the removing actions' tests: a game folder with its manifest,
// a project over it whose callback hears every report at once, and helpers
// to lay files out on disk.
#include "../../project/tests/projectFixture.h"
#include "../../testkit/kavdPlainUser.h"
#include "../../testkit/kavdTestZip.h"

#include <kav/kavFiles.h>
#include <kav/kavdActions.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

inline bool put_file(const std::string &path, const std::string &content, int64_t time = 0)
{
  if (!kav_create_folders(KavPath(path).parent()) || !write_text(path, content))
    return false;
  return !time || kav_set_file_time(KavPath(path), time);
}

inline size_t count_lines(const std::vector<std::string> &lines, const std::string &line)
{
  return size_t(std::count(lines.begin(), lines.end(), line));
}

// A callback that may also stop the action once it reports progress past 0.
class StoppingCallback : public RecordingCallback
{
public:
  StoppingCallback() : RecordingCallback(false) {}
  void onProgress(float percent) override
  {
    RecordingCallback::onProgress(percent);
    if (stopOn && percent > 0)
      stopOn->set();
  }
  KavEvent *stopOn = nullptr;
};

struct ActionsTest : ::testing::Test
{
  TempFolder dir;
  KavdTestLog log;
  StoppingCallback cb;
  ProjectPtr project;

  std::string game(const std::string &name) const { return dir / name; }
  // Writes the manifest (and, when given, the previous one) and the files
  // of the manifest with their recorded times.
  void open(const KavpTestManifest &m, bool writeFiles = true)
  {
    ASSERT_TRUE(write_text(dir / "game.kavp", m.bytes()));
    for (const KavpTestFile &f : m.files)
    {
      if (writeFiles)
      {
        ASSERT_TRUE(put_file(dir / f.path, f.content, f.mtime));
      }
    }
    project = make_project(dir.str(), &cb);
  }
  // Prepares and runs the action on this thread, as the action thread would.
  template <typename A> void run(A &action, bool expectPrepared = true)
  {
    ASSERT_EQ(action.prepare(), expectPrepared);
    action.run();
  }
};
