#pragma once
// AppUpdater: the client of the launcher's update service for one
// downloadable item (a UI plugin). It asks "/launcher/version.php" for the
// item's latest version, over the base host, then each fallback host, then
// the failback host; compares the answer with the installed version; asks
// "/launcher/update.php" for the update through the manifest master's file
// getter; and can install an update archive into a folder, moving every
// file it replaces into the folder's ".obsolete" and moving them back when
// the installation fails.
//
// The answers arrive on the HTTP request's thread; the subclass's
// operations run there. Every request this object started ends with its
// onComplete, the last call into this object: `waitRequestsDone` lets an
// owner wait for that before the object goes.
#include <kav/kavHttp.h>
#include <kav/kavPath.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A version text as a file or an answer holds it: without the blanks and
// zero bytes around it.
std::string trimmed_version(const std::vector<uint8_t> &bytes);

class AppUpdater : public IHttpCallback
{
public:
  AppUpdater(std::string base_url, int32_t retry_limit);
  AppUpdater(std::string base_url, std::vector<std::string> fallback_hosts, std::string failback_host,
    int32_t retry_limit);
  virtual ~AppUpdater();
  AppUpdater(const AppUpdater &) = delete;
  AppUpdater &operator=(const AppUpdater &) = delete;

  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void onError(const std::string &url, int32_t code) override;
  void onComplete(const std::string &url) override;
  void onProgress(const std::string &url, int32_t percent) override;
  bool onHeaders(const std::string &url, KavHttpParams &headers) override;

  // The item's name at the service ("app_id").
  virtual std::string itemId() const = 0;
  // The installed version, empty when the item is not installed.
  virtual std::string currentVersion() const = 0;
  virtual bool stopRequested() = 0;
  // Whether the service announced a version newer than the installed one
  // (any version when none is installed): an older or equal one is never
  // an update, so a replayed answer cannot bring an old item back.
  virtual void onVersionChecked(bool update_available) = 0;
  virtual void onVersionCheckFailed(int32_t code) = 0;
  virtual void onUpdateReceived(const std::vector<uint8_t> &body, const std::string &content_type) = 0;
  virtual void onUpdateFailed(int32_t code) = 0;
  virtual bool acceptTarget(const KavPath &target);
  virtual bool acceptData(const KavPath &target, const std::vector<uint8_t> &bytes);

  // Starts the version request (again through the next fallback host
  // after a failure). A request that cannot start fails at once with 42.
  void checkVersion();
  // Starts the update download at the base host.
  void requestUpdate();

  // Only zip archives are installed; an empty type is taken from the
  // bytes' first letters.
  bool installUpdate(const std::vector<uint8_t> &bytes, std::string content_type, const KavPath &target_folder,
    const KavPath &temp_folder);
  // The archive must carry a valid zip signature and every entry name
  // must stay inside the target folder, or nothing is written there.
  bool installZip(const std::vector<uint8_t> &bytes, const KavPath &target_folder, const KavPath &temp_folder);

  // Until every started request has heard its onComplete; ms < 0 waits
  // without a limit. True when none is left.
  bool waitRequestsDone(int32_t ms);
  // The version the last check's answer announced ("" before one): what
  // the update's own version file must say.
  std::string announcedVersion() const;

  static constexpr const char *VERSION_PATH = "/launcher/version.php";
  static constexpr const char *UPDATE_PATH = "/launcher/update.php";

protected:
  const int32_t retryLimit;

private:
  void requestStarted();
  void requestEnded();

  std::atomic<bool> versionPhase{true};
  mutable std::mutex announcedLock;
  std::string announced;
  bool failbackMode = false;
  // Set and read on one answer's thread (headers come before the data).
  std::string contentType;
  const std::string baseUrl;
  const std::vector<std::string> fallbackHosts;
  const std::string failbackHost;
  uint64_t fallbackIndex = 0;

  std::mutex requestsLock;
  std::condition_variable requestsChanged;
  int32_t runningRequests = 0;
};
