#pragma once
// Fixtures of the project tests: a callback that records what it hears, small
// test actions with gates, and a project owned by a test.
#include "../../../files/tests/tempFolder.h"
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavpWriter.h"

#include <kav/kavSessionString.h>
#include <kav/kavdProject.h>

#include <gtest/gtest.h>
#include <testing/waitUntil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline std::string list_text(IKavrel2Strings *list)
{
  std::string out;
  for (uint32_t i = 0; list && i < list->getCount(); ++i)
    out += (i ? "," : "") + std::string(list->getString(i));
  return out;
}

// Every call as one line: "status 4 0", "progress 30.0", "error 4", ...
class RecordingCallback : public IKavrel2DownloaderProjectCB
{
public:
  explicit RecordingCallback(bool polling = true) : polled(polling) {}
  ~RecordingCallback() override = default;

  std::vector<std::string> events()
  {
    std::lock_guard<std::mutex> g(m);
    return recorded;
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(m);
    recorded.clear();
    netRecords.clear();
    netTimes.clear();
  }
  // Every network-status record heard, oldest first.
  std::vector<KavdNetStatus> netStatuses()
  {
    std::lock_guard<std::mutex> g(m);
    return netRecords;
  }
  // When each of them was heard (steady clock, ms).
  std::vector<int64_t> netStatusTimes()
  {
    std::lock_guard<std::mutex> g(m);
    return netTimes;
  }

  void onStatus(int32_t state, int32_t previous) override
  {
    add("status " + std::to_string(state) + " " + std::to_string(previous));
    if (whenStatus)
      whenStatus(state);
  }
  void onProgress(float percent) override
  {
    char text[32];
    std::snprintf(text, sizeof(text), "progress %.1f", double(percent));
    add(text);
  }
  void onNetStatus(const KavdNetStatus *s) override
  {
    add("net " + std::to_string(s->downloaded));
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> g(m);
    netRecords.push_back(*s);
    netTimes.push_back(now);
  }
  void onPackComplete(const char *pack) override { add(std::string("pack ") + pack); }
  void onVersionUpdated(const char *path) override { add(std::string("version ") + path); }
  void onTerminated() override { add("terminated"); }
  void onCheckFailed(IKavrel2Strings *broken) override { add("checkFailed " + list_text(broken)); }
  void onCheckDone() override { add("checkDone"); }
  void onDownloadDone() override { add("downloadDone"); }
  void onUninstallDone() override { add("uninstallDone"); }
  void onPurifyDone() override { add("purifyDone"); }
  void onError(int32_t code) override { add("error " + std::to_string(code)); }
  void onTorrentPause(int32_t paused) override { add("pause " + std::to_string(paused)); }
  void onFilesToDownload(IKavrel2Strings *files) override
  {
    add("files " + std::to_string(files->getCount()) + " " + list_text(files));
  }
  void onDownloadSize(uint64_t toDownload, uint64_t total) override
  {
    add("size " + std::to_string(toDownload) + " " + std::to_string(total));
  }
  void onChangedFiles(IKavrel2Strings *files) override { add(files ? "changed " + list_text(files) : "changed null"); }
  IKavrel2String *onUnpackFile(const char *target, const char *entry, uint32_t type) override
  {
    add(std::string("unpack ") + target + " " + entry + " " + std::to_string(type));
    std::lock_guard<std::mutex> g(m);
    return replacement.empty() ? nullptr : new KavSessionString(replacement);
  }
  bool wantsPolling() override { return polled; }

  // Answer of onUnpackFile; empty: keep the target.
  std::string replacement;
  // Runs in onStatus, on the thread that reports (set before the project runs).
  std::function<void(int32_t state)> whenStatus;

private:
  void add(const std::string &line)
  {
    std::lock_guard<std::mutex> g(m);
    recorded.push_back(line);
  }

  bool polled;
  std::mutex m;
  std::vector<std::string> recorded;
  std::vector<KavdNetStatus> netRecords;
  std::vector<int64_t> netTimes;
};

// What the test actions of one test share: the order they ran in and the
// calls forwarded to them.
struct ActionJournal
{
  std::mutex m;
  std::vector<std::string> lines;
  void add(const std::string &line)
  {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(line);
  }
  std::vector<std::string> get()
  {
    std::lock_guard<std::mutex> g(m);
    return lines;
  }
};

// Runs until its stop event (then reports stopped) or its gate opens.
// `ignoreStop` makes it wait for the gate alone.
class GateAction : public KavdProject::Action
{
public:
  GateAction(KavdProject *project, const char *name, ActionJournal &j, bool baseprepare = false)
    : Action(project, name), journal(j), useBasePrepare(baseprepare)
  {
  }

  bool prepare() override { return useBasePrepare ? Action::prepare() : true; }
  void run() override
  {
    journal.add("run " + name);
    started.set();
    if (ignoreStop)
      gate->wait(-1);
    else
      kav_wait_either_event(&stopEvent, gate, uint32_t(-1));
    if (stopEvent.isSet())
    {
      // The manager may delete this action right after run: a test that
      // wants to see the stop watches an event of its own.
      if (stopSeen)
        stopSeen->set();
      stopped();
    }
  }
  void pause() override { journal.add("pause " + name); }
  void resume() override { journal.add("resume " + name); }
  bool isPaused() override { return true; }
  void setPackPriority(const std::string &pack, uint32_t priority) override
  {
    journal.add("priority " + pack + " " + std::to_string(priority));
  }
  void confirm() override { journal.add("confirm " + name); }

  ActionJournal &journal;
  bool useBasePrepare;
  bool ignoreStop = false;
  KavEvent started;
  KavEvent ownGate;
  KavEvent *gate = &ownGate;
  KavEvent *stopSeen = nullptr; // set before the stop is asked for
};

// A download-kind action: answers kind 0 and has a network status.
class DownloadKindAction : public GateAction
{
public:
  using GateAction::GateAction;
  KavdRtti *cast(int32_t kind) override { return kind == KAVD_RTTI_DOWNLOAD ? this : nullptr; }
  bool getNetStatus(KavdNetStatus &out) override
  {
    out = KavdNetStatus{};
    out.downloaded = 1234;
    return true;
  }
};

struct ProjectDeleter
{
  void operator()(KavdProject *p) const { EXPECT_TRUE(KavdProject::destroy(p, 10000)); }
};
using ProjectPtr = std::unique_ptr<KavdProject, ProjectDeleter>;

inline ProjectPtr make_project(const std::string &folder, IKavrel2DownloaderProjectCB *cb, const char *name = "game")
{
  if (cb && cb->wantsPolling())
    return ProjectPtr(new KavdProjectPoll(nullptr, name, KavPath(folder), cb));
  return ProjectPtr(new KavdProject(nullptr, name, KavPath(folder), cb));
}

// Polls until the queue is empty (bounded), returning what was delivered.
inline std::vector<std::string> drain(KavdProject &project, RecordingCallback &cb)
{
  for (int i = 0; i < 1000 && project.poll(); ++i)
  {
  }
  return cb.events();
}

// The first event that begins with `prefix`, or -1.
inline ptrdiff_t index_of(const std::vector<std::string> &events, const std::string &prefix)
{
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].rfind(prefix, 0) == 0)
      return ptrdiff_t(i);
  return -1;
}

inline bool heard(RecordingCallback &cb, const std::string &prefix) { return index_of(cb.events(), prefix) >= 0; }

// Whether the first event that begins with `prefix` came at or after `mark`,
// a count of events taken before the call that may cause it: an event heard
// before the mark (too early) or never fails.
inline bool first_heard_after(RecordingCallback &cb, const std::string &prefix, size_t mark)
{
  return index_of(cb.events(), prefix) >= ptrdiff_t(mark);
}
