#pragma once
// The deployment values of the web-API session: where the maker's service
// lives and the few values that belong to one installation rather than to
// the code. Defaults come from the build's configuration (CMake cache
// variables KELVARN_SESSION_*); tests replace them.
//
// A session copies the record when it is created and uses its copy for
// its whole life, so replace values before creating the session that
// should see them. The record itself has no lock.
#include <cstdint>
#include <string>
#include <vector>

struct KavSessionSettings
{
  // The four hosts of the web API. A host may carry ":port"; the URL host
  // groups and the host options work on the name before it.
  std::string authHost;
  std::string loginHost;
  std::string apiHost;
  std::string kavpmasterHost;

  // Numeric fallback addresses of the auth, manifest-master and API hosts.
  std::string authFallbackIp;
  std::string kavpmasterFallbackIp;
  std::string apiFallbackIp;

  // Scheme and host of the maker's web site (base of logged-in addresses).
  std::string webSiteUrl;
  // Full address of the purchase-count check.
  std::string purchaseCheckUrl;
  // Hosts a logged-in address may be moved to (exact, ASCII case ignored).
  std::vector<std::string> loggedUrlHosts;
  // Request-signing key of the channel addresses. A secret: never logged;
  // empty when the installation has none.
  std::string channelSignKey;

  // How long stopAll, and a stop of one kind, wait for running actions
  // before they give up (ms).
  int32_t stopAllLimitMs = 30000;
  // How long a blocking call waits for its action (ms). Past it the call
  // answers 0xFFFF and leaves the action running, registered, for the
  // reaper or stopAll. Above the longest transfer a call may make.
  int32_t blockingCallLimitMs = 600000;
  // Seconds since 1970 used for token expiry; null means the system clock.
  int64_t (*clock)() = nullptr;
};

// The process-wide record read by every session created afterwards.
KavSessionSettings &kav_session_settings();
// The build's defaults (what the record holds at start).
KavSessionSettings kav_session_settings_defaults();
// The record's clock, or the system clock when it has none.
int64_t kav_session_clock_seconds(const KavSessionSettings &settings);
