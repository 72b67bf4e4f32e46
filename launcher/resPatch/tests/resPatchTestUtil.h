#pragma once
// Fixtures of the resource patch tests: a scratch folder and a progress
// receiver that records what it is told and answers as a test sets it up.
#include <launcher/gameResPatch.h>

#include <testing/testGamePacks.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class ScratchFolder
{
public:
  ScratchFolder()
  {
    static std::atomic<int> serial{0};
    path = fs::temp_directory_path() /
           ("kelvarn_respatch_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchFolder()
  {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
  fs::path path;
};

class RecordingProgress : public IGameResPatchProgressBar
{
public:
  std::vector<int> stages;
  std::vector<int> progress;
  std::set<std::string> skip;     // pack paths to leave out
  std::vector<std::string> asked; // skipPack arguments
  int cancelAfter = -1;           // isCancelled answers true from this call on
  int cancelCalls = 0;
  std::function<void()> onCancel; // runs when the cancelling answer is given

  void setStage(int stage) override { stages.push_back(stage); }
  void setProgress(int per_mille) override { progress.push_back(per_mille); }
  bool isCancelled() override
  {
    bool cancel = cancelAfter >= 0 && cancelCalls++ >= cancelAfter;
    if (cancel && onCancel)
      std::exchange(onCancel, nullptr)();
    return cancel;
  }
  bool skipPack(const char *pack_path) override
  {
    asked.push_back(pack_path);
    return skip.count(pack_path) > 0;
  }
};

// Module settings restored after a test.
struct ResPatchSettingsScope
{
  bool verbose = set_res_patch_verbose(true);
  int skipMissing = set_res_patch_skip_missing(0);
  int64_t limit = set_res_patch_header_size_limit(0);
  ~ResPatchSettingsScope()
  {
    set_res_patch_verbose(verbose);
    set_res_patch_skip_missing(skipMissing);
    set_res_patch_header_size_limit(limit);
  }
};

// Resource data that differs from name to name and version to version.
inline std::string test_bytes(const std::string &seed, size_t n)
{
  std::string s(n, '\0');
  uint32_t h = 2166136261u;
  for (char c : seed)
    h = (h ^ uint8_t(c)) * 16777619u;
  for (size_t i = 0; i < n; i++)
  {
    h ^= h << 13, h ^= h >> 17, h ^= h << 5;
    s[i] = char(1 + h % 255); // never zero, so copied bytes differ from untouched ones
  }
  return s;
}
