#pragma once
// The netModule tests: the real script host (the kavdownload tests'
// fixture, so both modules are loaded), a downloader root that records
// the CDN calls it gets, and the manifest-master settings put back after
// each test.
#include "../../kavdownload/tests/kavdownloadTestSupport.h"
#include "../../../client_sdk/downloader/testkit/kavdNullRoot.h"

#include <launcher/kavpmasterFailbackCb.h>
#include <launcher/kavpmasterSettings.h>
#include <launcher/launcherState.h>

#include <kav/kavHttpManager.h>
#include <testing/tlsServer.h>
#include <testing/waitUntil.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// The CDN part of the downloader root, each call as one text in order
// ("global:a,b", "seed:url@3", "speeds:0,0", ...); the rest ignored.
class CdnRecordingRoot final : public KavdNullRoot
{
public:
  std::vector<std::string> calls()
  {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
  size_t count()
  {
    std::lock_guard<std::mutex> g(lock);
    return seen.size();
  }

  void addHttpSeed(const char *url, int32_t weight) override { note("seed:" + std::string(url) + "@" + std::to_string(weight)); }
  void addHighbandHttpSeed(const char *url) override { note("high:" + std::string(url)); }
  void forceHttpSeed(const char *url) override { note("force:" + std::string(url)); }
  void addGlobalTrackers(const char **urls, uint32_t n) override { note("global:" + join(urls, n)); }
  void addLocalTrackers(const char **urls, uint32_t n) override { note("local:" + join(urls, n)); }
  void addSeederTrackers(const char **urls, uint32_t n) override { note("seeder:" + join(urls, n)); }
  void setHttpSeedBalancerSpeeds(uint32_t a, uint32_t b) override
  {
    note("speeds:" + std::to_string(a) + "," + std::to_string(b));
  }
  void setHttpSeedCheckPeriod(uint32_t s) override { note("period:" + std::to_string(s)); }
  void setSilentModeLimits(uint32_t d, int32_t c) override
  {
    note("silent:" + std::to_string(d) + "," + std::to_string(c));
  }

private:
  static std::string join(const char **urls, uint32_t n)
  {
    std::string out;
    for (uint32_t i = 0; i < n; i++)
      out += (i ? "," : "") + std::string(urls[i]);
    return out;
  }
  void note(std::string s)
  {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(std::move(s));
  }
  std::mutex lock;
  std::vector<std::string> seen;
};

class NetModuleTest : public KavdownloadTest
{
protected:
  void SetUp() override
  {
    KavdownloadTest::SetUp();
    saved = kavpmaster_settings();
    kavpmaster_failback_settings() = {3, 20};
    previousDownloader = launcher_state().downloader;
    launcher_state().downloader = &cdnRoot;
    // The test authority's certificate names 127.0.0.1-8 and localhost.
    const std::string ca = dir + "/ca.pem";
    std::ofstream(ca) << TestPki::get().caCert;
    KavHttpManager::instance()->caFiles.set({{"*", KavPath(ca)}});
  }
  void TearDown() override
  {
    KavdownloadTest::TearDown();
    KavHttpManager::release();
    launcher_state().downloader = previousDownloader;
    kavpmaster_settings() = saved;
    kavpmaster_failback_settings() = {};
  }
  // Drains the callback queue until `cond` holds (the main loop's part).
  template <typename F> bool pumpUntil(F cond, int limit_ms = 20000)
  {
    return wait_until([&] {
      while (script_cb_queue.process())
      {
      }
      return cond();
    }, limit_ms);
  }

  CdnRecordingRoot cdnRoot;
  KavpmasterSettings saved;
  IKavrel2Downloader *previousDownloader = nullptr;
};
