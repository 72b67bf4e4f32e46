// The manifest-master natives through the script host, with a real
// web-API session taking the options.
#include "netModuleTestSupport.h"

#include "../../../client_sdk/session/kavSession.h"

#include <kav/kavSessionSettings.h>

namespace
{
// Puts a real session into the launcher state, so that a native called from script can be checked
// in two places: the manifest-master settings and the session that has to follow them. The session
// is installed after the base SetUp, and taken out and stopped before the base TearDown.
class KavpmasterNativesTest : public NetModuleTest
{
protected:
  void SetUp() override
  {
    NetModuleTest::SetUp();
    session = kav_create_session("launcher");
    previousSession = launcher_state().session;
    launcher_state().session = kav_session_interface(session);
  }
  void TearDown() override
  {
    // The earlier session goes back first, so that nothing reading the launcher state finds one
    // that is being stopped.
    launcher_state().session = previousSession;
    kav_session_interface(session)->stopAll();
    NetModuleTest::TearDown();
  }
  // The session's game version and manifest download addresses.
  std::string versionUrl() { return session->getUrl(22); }
  std::string kavpUrl() { return session->getUrl(4); }

  KavSession *session = nullptr;
  IKavrel2Session *previousSession = nullptr;
};
} // namespace

TEST_F(KavpmasterNativesTest, TheBaseAddressAndTheSessionAddressesFollowIt)
{
  struct Case
  {
    const char *given, *base;
  } cases[] = {{"h", "https://h"}, {"http://m.example:81", "http://m.example:81"}, {"https://x", "https://x"}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(kd(std::string("kd.overrideKavpmaster(\"") + c.given + "\")"), "null");
    EXPECT_EQ(kavpmaster_settings().url, c.base);
    EXPECT_EQ(versionUrl(), std::string(c.base) + "/kavitem/get_version.php");
    EXPECT_EQ(kavpUrl(), std::string(c.base) + "/kavitem/get_kavp.php");
  }
  // An empty string ends the override: the base is built again from the configured host.
  kd("kd.overrideKavpmaster(\"\")");
  const std::string base = "https://" + kav_session_settings().kavpmasterHost;
  EXPECT_EQ(kavpmaster_settings().url, base);
  EXPECT_EQ(versionUrl(), base + "/kavitem/get_version.php");
  // A wrong type raises a script error before anything is changed, so the base checked below is
  // still the one from the reset.
  EXPECT_NE(kd("kd.overrideKavpmaster(5)").find("Wrong argument type, expected 'string', got 'integer'"),
    std::string::npos);
  EXPECT_EQ(kavpmaster_settings().url, base);
}

TEST_F(KavpmasterNativesTest, TheFallbackAddressSwitchesTheSessionsOnAndOff)
{
  kd("kd.kavpmasterFallbackIp(\"127.0.0.9\")");
  EXPECT_EQ(kavpmaster_settings().fallbackAddress, "127.0.0.9");
  EXPECT_TRUE(session->getUseFallbackIp(KavSession::HostGroup::kavpmaster));
  EXPECT_EQ(session->getFallbackIp(KavSession::HostGroup::kavpmaster), "127.0.0.9");
  // An empty address does not merely clear the setting, it also switches the session's use of a
  // fallback address off.
  kd("kd.kavpmasterFallbackIp(\"\")");
  EXPECT_EQ(kavpmaster_settings().fallbackAddress, "");
  EXPECT_FALSE(session->getUseFallbackIp(KavSession::HostGroup::kavpmaster));
}

TEST_F(KavpmasterNativesTest, FallbackHostsKeepAnArraysStringsInOrderAndIgnoreOtherValues)
{
  // The integer is skipped without failing the call, and the strings around it keep their order.
  kd("kd.kavpmasterFallbackHosts([\"s1\", 5, \"s2\"])");
  const std::vector<std::string> kept{"s1", "s2"};
  EXPECT_EQ(kavpmaster_settings().fallbackHosts, kept);
  EXPECT_EQ(session->getFallbackHosts(KavSession::HostGroup::kavpmaster), kept);
  // A table, a plain string and null are not arrays, so each call must leave the list of the call
  // above in both places.
  for (const char *other : {"{a = \"s3\"}", "\"s3\"", "null"})
  {
    kd(std::string("kd.kavpmasterFallbackHosts(") + other + ")");
    EXPECT_EQ(kavpmaster_settings().fallbackHosts, kept) << other;
    EXPECT_EQ(session->getFallbackHosts(KavSession::HostGroup::kavpmaster), kept) << other;
  }
  // An empty array is still an array, so unlike null it clears the list.
  kd("kd.kavpmasterFallbackHosts([])");
  EXPECT_TRUE(kavpmaster_settings().fallbackHosts.empty());
  EXPECT_TRUE(session->getFallbackHosts(KavSession::HostGroup::kavpmaster).empty());
}
