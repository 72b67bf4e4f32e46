// The manifest master's addresses as the scripts set them, mirrored into
// the web-API session's options.
#include <launcher/kavpmasterSettings.h>
#include <launcher/launcherState.h>

#include <bindNuvelEx/sqglueArgs.h>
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

std::string string_arg(SQVM *vm, SQInteger idx)
{
  const SQChar *s = nullptr;
  SQInteger n = 0;
  sq_getstringandsize(vm, idx, &s, &n);
  return s ? std::string(s, size_t(n)) : std::string();
}
} // namespace

std::string kavpmaster_default_url() { return "https://" + kav_session_settings().kavpmasterHost; }

KavpmasterSettings &kavpmaster_settings()
{
  static KavpmasterSettings s{kavpmaster_default_url(), {}, kav_session_settings().kavpmasterFallbackIp};
  return s;
}

void override_kavpmaster(const std::string &url, IKavrel2Session *session)
{
  std::string text = url.empty() ? kavpmaster_default_url() : url;
  if (kav_url_scheme(text).empty())
    kav_url_set_scheme(text, "https");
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
  std::vector<const char *> texts;
  texts.reserve(hosts.size());
  for (const std::string &h : hosts)
    texts.push_back(h.c_str());
  session->setListOption(OPTION_FALLBACK_HOSTS, texts.data(), uint32_t(texts.size()));
}

SQInteger sq_override_kavpmaster(SQVM *vm)
{
  if (!Sqglue::CheckStringArg(vm, 2))
    return -1;
  override_kavpmaster(string_arg(vm, 2), launcher_state().session);
  return 0;
}

SQInteger sq_kavpmaster_fallback_ip(SQVM *vm)
{
  if (!Sqglue::CheckStringArg(vm, 2))
    return -1;
  set_kavpmaster_fallback_ip(string_arg(vm, 2), launcher_state().session);
  return 0;
}

SQInteger sq_kavpmaster_fallback_hosts(SQVM *vm)
{
  if (sq_gettype(vm, 2) != OT_ARRAY)
    return 0;
  std::vector<std::string> hosts;
  const SQInteger n = sq_getsize(vm, 2);
  for (SQInteger i = 0; i < n; i++)
  {
    sq_pushinteger(vm, i);
    if (SQ_SUCCEEDED(sq_rawget(vm, 2)))
    {
      if (sq_gettype(vm, -1) == OT_STRING)
        hosts.push_back(string_arg(vm, -1));
      sq_poptop(vm);
    }
  }
  set_kavpmaster_fallback_hosts(hosts, launcher_state().session);
  return 0;
}
