// The default URL of each action kind, by host group and path.
// Hosts come from the deployment settings; only the paths are fixed here.
#include "kavSessionUrls.h"


namespace
{
using Group = KavSession::HostGroup;

// One row of the table: `kind` is the search key, and `path` starts with '/' or is empty. The row
// names a group instead of a host, so the host is read from the settings each time a URL is made.
struct DefaultUrl
{
  int32_t kind;
  Group group;
  const char *path;
};

// Kinds 24, 25 and 46 have no default address at all.
constexpr DefaultUrl defaultUrls[] = {
    {0, Group::auth, "/login.php"},
    {4, Group::kavpmaster, "/kavitem/get_kavp.php"},
    {6, Group::api, "/item_purchase.php"},
    {8, Group::api, "/item_info.php"},
    {13, Group::auth, "/login_token.php"},
    {16, Group::auth, "/login_psn.php"},
    {17, Group::api, "/user_stoken.php"},
    {18, Group::api, "/login_stoken.php"},
    {20, Group::auth, "/tag.php"},
    {22, Group::kavpmaster, "/kavitem/get_version.php"},
    {23, Group::auth, "/login_steam.php"},
    {26, Group::auth, "/steam_link.php"},
    {27, Group::auth, "/login_dmm.php"},
    {28, Group::kavpmaster, "/kavitem/get_version_kavp.php"},
    {29, Group::auth, "/api/auth/requestTwoStep"},
    {30, Group::login, "/sso/LoginByStoken"},
    {31, Group::auth, "/login_live.php"},
    {32, Group::auth, "/live_link.php"},
    {33, Group::login, "/en/sso/getShortToken"},
    {34, Group::login, "/sso/loginByShortToken"},
    {35, Group::auth, "/login_nintendo.php"},
    {37, Group::auth, "/login_epic.php"},
    {38, Group::login, "/proxy/api/gameSession/getGsid"},
    {39, Group::login, "/proxy/api/gameSession/getGsidResult"},
    {40, Group::login, ""}, // the login host itself
    {42, Group::login, "/api/permissions/refreshJwt"},
    {43, Group::auth, "/login_apple.php"},
    {45, Group::auth, "/login_googleplay.php"},
    {47, Group::auth, "/login_firebase.php"},
    {48, Group::auth, "/login_guest.php"},
    {49, Group::api, "/google_purchase.php"},
    {50, Group::auth, "/login_facebook.php"},
    {51, Group::api, "/apple_purchase.php"},
    {52, Group::auth, "/login_samsung.php"},
    {53, Group::login, "/proxy/oauth/exchange"},
    {54, Group::auth, "/login_external.php"},
    {55, Group::auth, "/login_huawei.php"},
    {56, Group::api, "/huawei_purchase.php"},
    {57, Group::auth, "/login_nvidia.php"},
    {58, Group::auth, "/login_vk.php"},
};

// A linear search that gives a pointer into the constant table, valid for the whole run and not to
// be freed. Kinds without a row, such as 7 and 36, give null, which both callers check.
const DefaultUrl *find_default(int32_t kind)
{
  for (const DefaultUrl &row : defaultUrls)
    if (row.kind == kind)
      return &row;
  return nullptr;
}
} // namespace

// Returns a reference into `settings`, not a copy, so it must not outlive that object and follows
// later changes to it.
const std::string &kav_session_group_host(KavSession::HostGroup group, const KavSessionSettings &settings)
{
  switch (group)
  {
  case Group::auth:
    return settings.authHost;
  case Group::login:
    return settings.loginHost;
  case Group::api:
    return settings.apiHost;
  case Group::kavpmaster:
    // Leaves the switch for the final return, which gives this group's host. That return also
    // covers a value outside the enumeration, so each path returns a valid reference.
    break;
  }
  return settings.kavpmasterHost;
}

std::optional<KavSession::HostGroup> kav_session_default_group(int32_t kind)
{
  const DefaultUrl *row = find_default(kind);
  // Both branches need one common type, hence the explicit optional. Kind 40 gives the login
  // group, kind 24 gives none.
  return row ? std::optional<KavSession::HostGroup>(row->group) : std::nullopt;
}

std::string kav_session_default_url(int32_t kind, const KavSessionSettings &settings)
{
  const DefaultUrl *row = find_default(kind);
  // A kind without a row gives a wholly empty text, not a bare scheme, so callers can test for it
  // with empty().
  if (!row)
    return std::string();
  // Kind 26 gives the scheme, the auth host and /steam_link.php. Kind 40 has an empty path, so its
  // URL ends right after the login host.
  return "https://" + kav_session_group_host(row->group, settings) + row->path;
}
