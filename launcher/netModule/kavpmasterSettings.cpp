// The manifest master's addresses as the scripts set them, mirrored into
// the web-API session's options.
#include <launcher/kavpmasterSettings.h>
#include <launcher/launcherState.h>

#include <kav/kavSessionInterfaces.h>
#include <kav/kavSessionSettings.h>
#include <kav/kavUrl.h>

namespace
{
// The session's options of the manifest master.
constexpr int32_t OPTION_VERSION_URL = 9;
constexpr int32_t OPTION_KAVP_URL = 10;
constexpr int32_t OPTION_USE_FALLBACK_IP = 18;
constexpr int32_t OPTION_FALLBACK_IP = 19;
constexpr uint32_t OPTION_FALLBACK_HOSTS = 45;
} // namespace

std::string kavpmaster_default_url() { return "https://" + kav_session_settings().kavpmasterHost; }

KavpmasterSettings &kavpmaster_settings()
{
  // Built on the first call, so the host and fallback IP of the session settings are read once.
  // What override_kavpmaster and the setters below store replaces them for the rest of the
  // process.
  static KavpmasterSettings s{kavpmaster_default_url(), {}, kav_session_settings().kavpmasterFallbackIp};
  return s;
}

void override_kavpmaster(const std::string &url, IKavrel2Session *session)
{
  // An empty url is the way back to the default address, not an error.
  std::string text = url.empty() ? kavpmaster_default_url() : url;
  if (kav_url_scheme(text).empty())
    kav_url_set_scheme(text, "https");
  // Stored before the session test, so an override made while there is no session still reaches
  // readers of kavpmaster_settings().
  kavpmaster_settings().url = text;
  if (!session)
    return;
  session->setStringOption(OPTION_VERSION_URL, (text + "/kavitem/get_version.php").c_str());
  session->setStringOption(OPTION_KAVP_URL, (text + "/kavitem/get_kavp.php").c_str());
}

void set_kavpmaster_fallback_ip(const std::string &address, IKavrel2Session *session)
{
  kavpmaster_settings().fallbackAddress = address;
  if (!session)
    return;
  // Without an address just the switch is turned off; the session's address option keeps its old
  // text.
  if (address.empty())
  {
    session->setIntOption(OPTION_USE_FALLBACK_IP, 0);
    return;
  }
  session->setIntOption(OPTION_USE_FALLBACK_IP, 1);
  session->setStringOption(OPTION_FALLBACK_IP, address.c_str());
}

void set_kavpmaster_fallback_hosts(const std::vector<std::string> &hosts, IKavrel2Session *session)
{
  kavpmaster_settings().fallbackHosts = hosts;
  if (!session)
    return;
  // These pointers borrow the strings of hosts, which must stay unchanged until setListOption
  // returns.
  std::vector<const char *> texts;
  texts.reserve(hosts.size());
  for (const std::string &h : hosts)
    texts.push_back(h.c_str());
  session->setListOption(OPTION_FALLBACK_HOSTS, texts.data(), uint32_t(texts.size()));
}

void native_override_kavpmaster(const char *url) { override_kavpmaster(url, launcher_state().session); }

void native_kavpmaster_fallback_ip(const char *address)
{
  set_kavpmaster_fallback_ip(address, launcher_state().session);
}

void native_kavpmaster_fallback_hosts(const Sqglue::Object &hosts)
{
  // Anything but an array leaves the stored hosts alone, while an array without strings, such as
  // [], clears them.
  if (hosts.GetType() != OT_ARRAY)
    return;
  std::vector<std::string> texts;
  Sqglue::Object::Iterator it;
  while (hosts.Next(it))
    if (it.value.GetType() == OT_STRING)
      texts.emplace_back(it.value.ToStringArg().View());
  set_kavpmaster_fallback_hosts(texts, launcher_state().session);
}
