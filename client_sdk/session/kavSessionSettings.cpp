// kav_session_settings_defaults: the deployment values of the web-API session, from the build's KELVARN_SESSION_* options.
// No secret has a built-in value here.
#include <kav/kavSessionSettings.h>
#include <kav/kavUrl.h>

#include <kavSessionDefaults.h>

#include <ctime>

KavSessionSettings kav_session_settings_defaults()
{
  KavSessionSettings s;
  s.authHost = KELVARN_SESSION_AUTH_HOST;
  s.loginHost = KELVARN_SESSION_LOGIN_HOST;
  s.apiHost = KELVARN_SESSION_API_HOST;
  s.kavpmasterHost = KELVARN_SESSION_KAVPMASTER_HOST;
  s.authFallbackIp = KELVARN_SESSION_AUTH_FALLBACK_IP;
  s.kavpmasterFallbackIp = KELVARN_SESSION_KAVPMASTER_FALLBACK_IP;
  s.apiFallbackIp = KELVARN_SESSION_API_FALLBACK_IP;
  s.webSiteUrl = KELVARN_SESSION_WEB_SITE_URL;
  s.purchaseCheckUrl = KELVARN_SESSION_PURCHASE_CHECK_URL;
  // Logged-in addresses stay on the web site unless an installation
  // names more hosts.
  const std::string webHost = kav_url_host(s.webSiteUrl);
  if (!webHost.empty())
    s.loggedUrlHosts.push_back(webHost);
  s.channelSignKey = KELVARN_SESSION_CHANNEL_SIGN_KEY;
  return s;
}

KavSessionSettings &kav_session_settings()
{
  static KavSessionSettings settings = kav_session_settings_defaults();
  return settings;
}

int64_t kav_session_clock_seconds(const KavSessionSettings &settings)
{
  if (settings.clock)
    return settings.clock();
  return int64_t(std::time(nullptr));
}
