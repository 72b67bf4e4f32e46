// The factory table: which action class, host group, login need and fallback rule each action kind has.
// One row per kind; the session looks actions up here and nowhere else.
#include "kavSessionFactory.h"

namespace
{
using F = KavActionForm;
using G = KavSession::HostGroup;
// For the plain and plainHttp rows. createAction passes a group on only for the two fallback
// forms, so these rows have nothing to name.
constexpr auto none = std::nullopt;
// Handed to registerAction as needsLogin. Such a row makes no action while the session lacks a
// login; the call then answers 4.
constexpr bool login = true;
// Tested before the group's switch, so the switch cannot bring the address back. Kind 18 gets the
// auth hosts but no address, while kind 13 gets both when the switch is on. Kind 42 has the
// fallbackAddress form as well as this flag, so it ends up with neither hosts nor address.
constexpr bool never = true; // the fallback address is never used

// A row is found by its kind, not by its position: kind 14 has no row, so kind 15 sits at index
// 14. Kinds also index the session's registry, so each must be unique and below kindCount. The
// actionId is a separate number and may repeat: kinds 17 and 18 both report 22, so a callback
// cannot tell them apart by id. The form must match the base of the class asked for, or
// createAction refuses the kind with statusError.
const KavActionRow actionRows[] = {
    {0, "LoginAction", 1, F::fallbackHosts, G::auth, false, false},
    {1, "BasicUserinfoAction", 2, F::plain, none, false, login},
    {2, "PurchCountAction", 3, F::plainHttp, none, false, login},
    {3, "CheckVersionAction", 8, F::fallbackHosts, G::kavpmaster, false, false},
    {4, "GetKavpAction", 9, F::master, G::kavpmaster, false, false},
    {5, "GetKavpVersionAction", 10, F::plain, none, false, false},
    {6, "PurchaseAction", 11, F::fallbackAddress, G::api, false, login},
    {7, "RenewTokenAction", 12, F::fallbackAddress, G::auth, false, login},
    {8, "ItemInfoAction", 13, F::fallbackAddress, G::api, false, false},
    {9, "MultiItemInfoAction", 14, F::plainHttp, none, false, false},
    {10, "MultiPurchCountAction", 15, F::plainHttp, none, false, login},
    {11, "BasicUserinfoAction", 16, F::plain, none, false, login},
    {12, "OpenItemPageAction", 17, F::plainHttp, none, false, false},
    {13, "TokenLoginAction", 18, F::fallbackHosts, G::auth, false, false},
    {15, "LoggedUrlAction", 20, F::plainHttp, none, false, login},
    {16, "PsnLoginAction", 21, F::fallbackHosts, G::auth, false, false},
    {17, "GetStokenAction", 22, F::plainHttp, none, false, login},
    {18, "StokenLoginAction", 22, F::fallbackHosts, G::auth, never, false},
    {19, "TwoStepLoginAction", 23, F::fallbackHosts, G::auth, false, false},
    {20, "TagUserAction", 24, F::fallbackAddress, G::auth, false, login},
    {21, "TencentLoginAction", 25, F::fallbackHosts, G::auth, never, false},
    {22, "GetVersionAction", 26, F::fallbackHosts, G::kavpmaster, false, false},
    {23, "SteamLoginAction", 27, F::fallbackHosts, G::auth, false, false},
    {24, "TencentBuyGoldAction", 28, F::fallbackAddress, G::auth, false, login},
    {25, "TencentPaymentConfAction", 29, F::fallbackAddress, G::auth, false, false},
    {26, "SteamLinkTokenAction", 30, F::fallbackAddress, G::auth, false, login},
    {27, "DmmLoginAction", 31, F::fallbackHosts, G::auth, false, false},
    {28, "CheckNewerKavpAction", 32, F::master, G::kavpmaster, false, false},
    {29, "GetTwoStepCodeAction", 33, F::plainHttp, none, false, false},
    {30, "SsoStokenLoginAction", 34, F::fallbackHosts, G::auth, never, false},
    {31, "XboxLoginAction", 35, F::fallbackHosts, G::auth, never, false},
    {32, "XboxLinkAction", 36, F::plainHttp, none, false, false},
    {33, "SsoLoggedUrlAction", 37, F::plainHttp, none, false, login},
    {35, "NSwitchLoginAction", 38, F::fallbackHosts, G::auth, false, false},
    {36, "SsoGetShortTokenAction", 39, F::plainHttp, none, false, login},
    {37, "EpicLoginAction", 40, F::fallbackHosts, G::auth, false, false},
    {38, "WebLoginSessionIdAction", 41, F::plainHttp, none, false, false},
    {39, "WebLoginAction", 42, F::fallbackHosts, G::auth, never, false},
    {41, "KongZhongLoginAction", 43, F::fallbackHosts, G::auth, never, false},
    {42, "RenewJwtAction", 44, F::fallbackAddress, G::auth, never, login},
    {43, "AppleLoginAction", 45, F::fallbackHosts, G::auth, false, false},
    {44, "KongZhongLoggedUrlAction", 46, F::plain, none, false, login},
    {45, "GooglePlayLoginAction", 47, F::fallbackHosts, G::auth, false, false},
    {46, "WegameLoginAction", 48, F::fallbackHosts, G::auth, never, false},
    {47, "FirebaseLoginAction", 49, F::fallbackHosts, G::auth, false, false},
    {48, "GuestLoginAction", 51, F::fallbackHosts, G::auth, false, false},
    {49, "GooglePurchaseAction", 50, F::fallbackAddress, G::api, false, login},
    {50, "FacebookLoginAction", 52, F::fallbackHosts, G::auth, false, false},
    {51, "ApplePurchaseAction", 53, F::fallbackAddress, G::api, false, login},
    {52, "SamsungLoginAction", 54, F::fallbackHosts, G::auth, false, false},
    {53, "GetOpenIdJwtAction", 55, F::plainHttp, none, false, login},
    {54, "ExternalLoginAction", 56, F::fallbackHosts, G::auth, false, false},
    {55, "HuaweiLoginAction", 57, F::fallbackHosts, G::auth, false, false},
    {56, "HuaweiPurchaseAction", 58, F::fallbackAddress, G::api, false, login},
    {57, "NvidiaLoginAction", 59, F::fallbackHosts, G::auth, false, false},
    {58, "VkLoginAction", 60, F::fallbackHosts, G::auth, false, false},
};
} // namespace

// The table is constant and static, so this needs no lock and the returned pointer stays valid as
// long as the program runs.
const KavActionRow *kav_session_action_row(int32_t kind)
{
  // A linear search copes with the gaps in the numbering. The first match wins, so a second row of
  // the same kind would never be reached.
  for (const KavActionRow &row : actionRows)
    if (row.kind == kind)
      return &row;
  // Reached for 14, 34 and 40, for negative kinds and for 59 and up. createAction tests for null
  // before it reaps or registers anything.
  return nullptr;
}
