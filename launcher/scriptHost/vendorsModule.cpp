// "launcher.vendors": whether the launcher runs under Steam and with which
// application id (from the environment only); the Epic questions always
// answer that no Epic client is involved on this platform.
#include "scriptModules.h"

#include <bindNuvelEx/sqglueTable.h>
#include <kav/kavNumbers.h>
#include <nuvel/sqModules.h>

#include <climits>
#include <cstring>
#include <string>

extern char **environ;

namespace scripthost
{
bool launched_from_steam()
{
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, "SteamAppId", 10) == 0)
      return true;
  return false;
}

// The leading digits of the first "SteamAppId=" entry, clamped to the int
// range (the digits come from outside and may be any length).
int32_t steam_app_id()
{
  for (char **e = environ; e && *e; e++)
  {
    if (strncmp(*e, "SteamAppId=", 11) == 0)
    {
      const int64_t v = kav_text_to_int64(*e + 11);
      return int32_t(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
    }
  }
  return 0;
}

namespace
{
// Kept for the scripts; nothing else reads them.
std::string epic_settings[6];

bool no_epic() { return false; }
void set_epic_api(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f)
{
  const char *values[6] = {a, b, c, d, e, f};
  for (int i = 0; i < 6; i++)
    epic_settings[i] = values[i];
}
const char *epic_token() { return ""; }
} // namespace

void register_launcher_vendors(SqModules *modules)
{
  Sqglue::Table t(modules->getVM());
  t.BindFunc("is_launched_from_steam", launched_from_steam)
    .BindFunc("get_steam_appid", steam_app_id)
    .BindFunc("isLaunchedFromEpic", no_epic)
    .BindFunc("isEpicLoggedIn", no_epic)
    .BindFunc("setEpicApi", set_epic_api)
    .BindFunc("getEpicToken", epic_token);
  modules->addNativeModule("launcher.vendors", t);
}
} // namespace scripthost
