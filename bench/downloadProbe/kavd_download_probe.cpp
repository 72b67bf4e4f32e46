// One download of a package by the downloader, for the download bench:
//   kavd_download_probe <game folder> <tracker url> [<http seed url>]
// The game folder holds the manifest "game.kavp". Prints "probe: download
// done <seconds>" once the application hears the download is done, timed
// from just before the downloader is made (or "probe: download failed
// <error>"), then releases the downloader and exits
// (KELVARN_DOWNLOAD_PROBE_LOG=1 adds the downloader's log on stderr). The
// caller reads the process's CPU time and peak RSS. Each project state is
// printed as "probe: state <n> at <seconds>" on the same clock, so the
// bench can split the run into its phases.
#include <kav/kavLog.h>
#include <kav/kavdLoader.h>
#include <kav/kavdProject.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
// Set again just before the downloader is made.
auto start = std::chrono::steady_clock::now();

double seconds_since_start()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class DoneCallback : public IKavrel2DownloaderProjectCB
{
public:
  std::atomic<int> done{0};
  std::atomic<int> error{0};

  void onStatus(int32_t state, int32_t) override
  {
    std::printf("probe: state %d at %.3f\n", int(state), seconds_since_start());
    std::fflush(stdout);
  }
  void onProgress(float) override {}
  void onNetStatus(const KavdNetStatus *) override {}
  void onPackComplete(const char *) override {}
  void onVersionUpdated(const char *) override {}
  void onTerminated() override {}
  void onCheckFailed(IKavrel2Strings *) override {}
  void onCheckDone() override {}
  void onDownloadDone() override { done = 1; }
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t code) override { error = code; }
  void onTorrentPause(int32_t) override {}
  void onFilesToDownload(IKavrel2Strings *) override {}
  void onDownloadSize(uint64_t, uint64_t) override {}
  void onChangedFiles(IKavrel2Strings *) override {}
  IKavrel2String *onUnpackFile(const char *, const char *, uint32_t) override { return nullptr; }
  bool wantsPolling() override { return false; }
};
// Each line with its time since the start, to find where the time goes.
void log_to_stderr(const char *line)
{
  std::fprintf(stderr, "%.3f %s", seconds_since_start(), line);
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 3)
  {
    std::fprintf(stderr, "usage: %s <game folder> <tracker url> [<http seed url>]\n", argv[0]);
    return 2;
  }
  // KELVARN_DOWNLOAD_PROBE_LOG=1: the downloader's log on stderr.
  if (const char *log = std::getenv("KELVARN_DOWNLOAD_PROBE_LOG"); log && *log == '1')
    kav_log_set_sink(log_to_stderr);
  DoneCallback callback;
  start = std::chrono::steady_clock::now();
  auto *root = static_cast<KavdLoader *>(createKavdLoader());
  root->setNetworkScope(KavdNetworkScope{false, "127.0.0.1"});
  // No store of other game folders under the real home folder.
  root->setStoreHome(KavPath());
  // Any free port: the seeder and the tracker are on 127.0.0.1 too.
  root->setListenPorts(0, 0);
  // TCP only, like the bench's seeder: a uTP attempt to it waits until the
  // seeder dials in.
  root->setUtp(false);
  // The seeder, nginx and the tracker's other peers all share 127.0.0.1.
  root->setMultipleConnectionsPerIp(true);
  const char *trackers[] = {argv[2]};
  root->addGlobalTrackers(trackers, 1);
  if (argc > 3)
    root->addHttpSeed(argv[3], 1);
  auto *project = root->createProject("game", argv[1], &callback);
  project->download();
  // Bounded: a download that cannot finish ends the probe.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(30);
  while (!callback.done && !callback.error && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (callback.done)
    std::printf("probe: download done %.6f\n", seconds_since_start());
  else
    std::printf("probe: download failed %d\n", callback.error.load());
  std::fflush(stdout);
  root->release();
  return callback.done ? 0 : 1;
}
