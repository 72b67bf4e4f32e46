#pragma once
// Game folder project tests: a script VM with recording functions (the
// callback tests' fixture), an SDK root and project that record the calls
// the driver makes and deliver the notifications a test queues, and a
// manifest view built from a table.
#include "../../scriptCb/tests/scriptCbTestSupport.h"
#include "../../statsd/tests/statsdTestSupport.h"

#include <launcher/downloaderProject.h>
#include <launcher/kavloadStatsd.h>
#include <launcher/launcherState.h>
#include <launcher/messageBox.h>

#include <kav/kavHttpManager.h>

#include <testing/testDir.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ViewEntry
{
  std::string path;
  int64_t size = 0;
  int32_t status = 0;
  std::vector<std::string> tags;
  int32_t zipIndex = -1;
  // The size that pack totals count; -1: the size.
  int64_t unpackedSize = -1;
  std::string hash{};
};

class TableKavpFile final : public IKavrel2KavpFile
{
public:
  explicit TableKavpFile(const ViewEntry &e) : entry(e) {}
  const char *getPath() override { return entry.path.c_str(); }
  const char *getHash() override { return entry.hash.c_str(); }
  int64_t getSize() override { return entry.size; }
  int64_t getUnpackedSize() override { return entry.unpackedSize < 0 ? entry.size : entry.unpackedSize; }
  uint32_t getListSize() override { return uint32_t(entry.tags.size()); }
  const char *getListItem(uint32_t i) override { return i < entry.tags.size() ? entry.tags[i].c_str() : nullptr; }
  bool isZipSection() override { return false; }
  int32_t getKind() override { return 0; }
  bool isInPack(const char *) override { return false; }
  IKavrel2Strings *getPacks() override { return nullptr; }
  int32_t getStatus() override { return entry.status; }
  int32_t getZipIndex() override { return entry.zipIndex; }

private:
  ViewEntry entry;
};

class TableKavp final : public IKavrel2Kavp
{
public:
  // `onRead` (when set) is called as a reader first asks for the count.
  explicit TableKavp(const std::vector<ViewEntry> &entries, std::function<void()> onRead = {})
    : onRead(std::move(onRead))
  {
    for (const ViewEntry &e : entries)
      files.push_back(std::make_unique<TableKavpFile>(e));
  }
  const char *getProject() override { return "test"; }
  const char *getVersion() override { return "1"; }
  uint32_t getNumber() override { return 16384; }
  uint32_t getFileCount() override
  {
    if (onRead)
      std::exchange(onRead, {})();
    return uint32_t(files.size());
  }
  IKavrel2KavpFile *getFile(uint32_t i) override { return i < files.size() ? files[i].get() : nullptr; }
  void release() override { delete this; }

private:
  std::function<void()> onRead;
  std::vector<std::unique_ptr<TableKavpFile>> files;
};

// A peer list over a copy of the records; released by its reader.
class RecordedPeers final : public IKavrel2DownloaderPeers
{
public:
  explicit RecordedPeers(std::vector<KavdPeerRecord> records) : peers(std::move(records)) {}
  uint32_t getCount() override { return uint32_t(peers.size()); }
  const KavdPeerRecord *getPeer(uint32_t index) override { return index < peers.size() ? &peers[index] : nullptr; }
  void release() override { delete this; }

private:
  std::vector<KavdPeerRecord> peers;
};

// The SDK project as the driver sees it: every call is recorded by name,
// the state is the test's, and poll() delivers the queued notifications
// one at a time.
class RecordingSdkProject final : public IKavrel2DownloaderProject
{
public:
  std::vector<std::string> calls;
  int32_t state = 0;
  bool hasView = true;
  std::vector<ViewEntry> view;
  std::deque<std::function<void()>> queued;
  // What a running download reports; no stats and no peer list unless set.
  bool hasStats = false;
  KavdNetStatus stats{};
  bool hasPeers = false;
  std::vector<KavdPeerRecord> peers;

  int32_t getState() override { return state; }
  bool getStats(KavdNetStatus *out) override
  {
    if (hasStats)
      *out = stats;
    return hasStats;
  }
  IKavrel2DownloaderPeers *getPeers() override { return hasPeers ? new RecordedPeers(peers) : nullptr; }
  // Called where the next view handed out is first read (once).
  std::function<void()> viewRead;
  IKavrel2Kavp *getKavp() override { return hasView ? new TableKavp(view, std::exchange(viewRead, {})) : nullptr; }
  // Set before an operation starts; read on the manifest update's thread.
  std::string kavpPath;
  const char *getKavpPath() override { return kavpPath.c_str(); }
  bool poll() override
  {
    if (queued.empty())
      return false;
    std::function<void()> f = std::move(queued.front());
    queued.pop_front();
    f();
    return !queued.empty();
  }
  void stop() override { calls.push_back("stop"); }
  void cancel() override { calls.push_back("cancel"); }
  // The queries and settings that start no operation, one line each
  // ("pack a"), apart from `calls` so the operation order stays plain.
  std::vector<std::string> asked;
  bool pauseAnswer = false;
  std::string errorText;
  uint64_t packSize = 0;
  bool pauseDownload() override
  {
    asked.push_back("pause");
    return pauseAnswer;
  }
  bool resumeDownload() override
  {
    asked.push_back("resume");
    return pauseAnswer;
  }
  bool isPaused() override { return false; }
  void checkFast() override { calls.push_back("checkFast"); }
  void download() override { calls.push_back("download"); }
  bool partialDownload(const char **, uint32_t) override { return false; }
  void update() override { calls.push_back("update"); }
  void seed() override { calls.push_back("seed"); }
  void uninstall() override { calls.push_back("uninstall"); }
  void purifyListed(const char **, uint32_t) override {}
  void purify(const char **, uint32_t count, const char **, uint32_t ignore) override
  {
    calls.push_back("purify " + std::to_string(count) + " " + std::to_string(ignore));
  }
  void confirmDownload() override {}
  void setKavpCacheFolder(const char *f) override { calls.push_back(std::string("cache ") + f); }
  void loadContentPackRequests(const char *f) override { asked.push_back(std::string("packRequests ") + f); }
  void enablePack(const char *pack) override { asked.push_back(std::string("enable ") + pack); }
  void enableTag(const char *) override {}
  void enableAdditionalDownloads() override {}
  void setPackPriority(const char *pack, uint32_t priority) override
  {
    asked.push_back(std::string("priority ") + pack + " " + std::to_string(priority));
  }
  uint64_t getPackFilesSize(const char *pack) override
  {
    asked.push_back(std::string("size ") + pack);
    return packSize;
  }
  uint64_t getPacksFilesSize(const char **packs, uint32_t count) override
  {
    std::string line = "sizes";
    for (uint32_t i = 0; i < count; i++)
      line += std::string(" ") + packs[i];
    asked.push_back(line);
    return packSize;
  }
  void enableSelectedFilesOnly() override {}
  void enablePackPriorities() override {}
  void setFileTimeCheckMode(uint32_t mode) override { asked.push_back("fileTime " + std::to_string(mode)); }
  void setGlobalOption() override {}
  void keepTorrentFiles() override {}
  void addExecutablePlatform(const char *) override {}
  void resetFastCheckResult() override { asked.push_back("resetFastCheck"); }
  void requireDownloadConfirmation() override {}
  void setProtectedPath(const char *) override {}
  void registerExtraFile(const char *f) override { calls.push_back(std::string("extra ") + f); }
  void copySettingsFrom(IKavrel2DownloaderProject *) override {}
  void addCleanupMask(const char *m) override { asked.push_back(std::string("mask ") + m); }
  void addCleanupIgnoreMask(const char *m) override { asked.push_back(std::string("ignore ") + m); }
  const char *getErrorText() override { return errorText.c_str(); }
  // Runs on the manifest update's thread (set before the update starts);
  // without one the comparison never answers.
  std::function<void()> onCompare;
  std::atomic<int> compares{0};
  void compareKavp() override
  {
    compares++;
    if (onCompare)
      onCompare();
  }
  bool stopCurrentAction() override
  {
    calls.push_back("stopCurrentAction");
    return true;
  }
};

class RecordingSdkRoot final : public IKavrel2Downloader
{
public:
  std::vector<std::unique_ptr<RecordingSdkProject>> made;
  // The network settings it was given, one line each ("dht 1").
  std::vector<std::string> settings;

  void release() override {}
  bool getStats(KavdLoaderStats *) override { return false; }
  void setStatsSink(IKavrel2DownloaderStats *) override {}
  void addHttpSeed(const char *, int32_t) override {}
  void addHighbandHttpSeed(const char *) override {}
  void forceHttpSeed(const char *url) override { settings.push_back(std::string("seed ") + url); }
  void setListenPorts(uint16_t, uint16_t) override {}
  void addGlobalTrackers(const char **, uint32_t) override {}
  void addLocalTrackers(const char **, uint32_t) override {}
  void addSeederTrackers(const char **, uint32_t) override {}
  void setHttpSeedBalancerSpeeds(uint32_t, uint32_t) override {}
  void setForeignCdnTimeout(int32_t s) override { settings.push_back("cdnTimeout " + std::to_string(s)); }
  void setHttpSeedCheckPeriod(uint32_t) override {}
  void setSilentMode(bool) override {}
  void setSilentModeLimits(uint32_t, int32_t) override {}
  void forceAddPeer(const char *host, uint16_t port) override
  {
    settings.push_back(std::string("peer ") + host + ":" + std::to_string(port));
  }
  void setDht(bool on) override { settings.push_back("dht " + std::to_string(on)); }
  void setLocalPeerDiscovery(bool) override {}
  void setPeerExchange(bool on) override { settings.push_back("pex " + std::to_string(on)); }
  void setMetadataExchange(bool) override {}
  void setUnusedNetFlag(bool) override {}
  void setUtp(bool on) override { settings.push_back("utp " + std::to_string(on)); }
  void setForceIncomingEncryption(bool) override {}
  void setForceOutgoingEncryption(bool) override {}
  void setEncryptionLevel(int32_t) override {}
  void setPreferRc4(bool) override {}
  void setDownloadLimit(uint32_t l) override { settings.push_back("down " + std::to_string(l)); }
  void setUploadLimit(uint32_t l) override { settings.push_back("up " + std::to_string(l)); }
  // The pairs it was asked for, "name@folder" each; it makes a project for
  // every pair, empty texts too.
  std::vector<std::string> asked;
  IKavrel2DownloaderProject *createProject(const char *name, const char *folder, IKavrel2DownloaderProjectCB *) override
  {
    asked.push_back(std::string(name) + "@" + folder);
    made.push_back(std::make_unique<RecordingSdkProject>());
    return made.back().get();
  }
};

// Runs the scope in `folder` as the current folder, then goes back.
struct CurrentFolderScope
{
  std::filesystem::path previous = std::filesystem::current_path();
  explicit CurrentFolderScope(const std::string &folder) { std::filesystem::current_path(folder); }
  ~CurrentFolderScope() { std::filesystem::current_path(previous); }
  CurrentFolderScope(const CurrentFolderScope &) = delete;
  CurrentFolderScope &operator=(const CurrentFolderScope &) = delete;
};

// Boxes answered by the test: every request is kept, the answer is the
// button position in `answer`.
struct RecordedBoxes
{
  static inline std::vector<MessageBoxRequest> shown;
  static inline int answer = 1;
  static int present(const MessageBoxRequest &r)
  {
    shown.push_back(r);
    return answer;
  }
};

// Recording functions for each kind of project report; they add to the
// global `log`.
inline constexpr const char *project_test_recorders = R"(
::p <- function p(x) { ::log += "p" + x + ";" }
::done <- function done() { ::log += "done;" }
::check <- function check(ok) { ::log += "c" + ok + ";" }
::broken <- function broken() { ::log += "b;" }
::err <- function err(c) { ::log += "e" + c + ";" }
::st <- function st(s) { ::log += "s" + s + ";" }
::net <- function net(t) { ::log += "n;" }
::pack <- function pack(n) { ::log += "k" + n + ";" }
::zero <- function zero() { ::log += "z;" }
::one <- function one(x) { ::log += "o" + x + ";" }
)";

class ProjectTest : public ScriptCbTest
{
protected:
  void SetUp() override
  {
    ScriptCbTest::SetUp();
    run(project_test_recorders);
    launcher_state().downloader = &root;
    downloader_project_settings().shutdownWaitMs = 300;
    downloader_project_settings().actionStopWaitMs = 300;
    RecordedBoxes::shown.clear();
    RecordedBoxes::answer = 1;
    prevPresenter = set_message_box_presenter(&RecordedBoxes::present);
    StatsdCollector collector;
    collector.port = listener.port();
    kavload_statsd().setCollector(collector);
    kavload_statsd().init("test", "proj");
    launcher_state().restartAtExit = false;
  }
  void TearDown() override
  {
    release_downloader_projects();
    downloader_project_hooks() = DownloaderProjectHooks{};
    launcher_state().downloader = nullptr;
    set_message_box_presenter(prevPresenter);
    set_game_bundle_path(KavPath());
    kavload_statsd().shutdown();
    ScriptCbTest::TearDown();
  }

  Sqglue::Object fn(const char *name) { return Sqglue::Object(v, global(name)); }
  Sqglue::Object none() { return Sqglue::Object(v, HSQOBJECT{}); }
  DownloaderProject *make(const char *name = "alpha")
  {
    DownloaderProject *p = get_downloader_project(name, dir.path.c_str());
    EXPECT_NE(p, nullptr);
    return p;
  }
  RecordingSdkProject &sdk(DownloaderProject *p) { return *static_cast<RecordingSdkProject *>(p->getSdkProject()); }

  // The metric names (and tags) that reached the collector so far.
  std::vector<std::string> metrics()
  {
    std::vector<std::string> out;
    while (std::optional<std::string> d = listener.receive(100))
    {
      size_t comma = d->find(',');
      std::string name = d->substr(0, comma);
      if (d->find("error=timeout_shutdown") != std::string::npos)
        name += " timeout_shutdown";
      out.push_back(name);
    }
    return out;
  }

  UdpListener listener;
  RecordingSdkRoot root;
  TempDir dir;
  message_box_presenter_t prevPresenter = nullptr;
};
