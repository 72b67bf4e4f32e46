/*
 * Checks the numbered options of a session: a test sets a string, integer or list option and reads
 * the effect back through getters, the HTTP manager singleton and captured log lines. Option ids,
 * URL kinds and host groups are separate numberings, and much of the code pins how they map to
 * each other. Setters answer 0 when the value was taken, 2 when the id or arguments were refused,
 * and 0xFFFF when applying the value failed. Built-in hosts come from shared settings, so a test
 * that changes those does it before it makes the session. Some options write state outside the
 * session, which another session in the same process can see.
 */
#include <testing/logCapture.h>
#include "../../files/tests/tempFolder.h"
#include "sessionFixture.h"

#include <kav/kavFallback.h>
#include <kav/kavSystemId.h>
#include <kav/kavUrl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{
using G = KavSession::HostGroup;

// Builds the form that getGroupKinds returns: bit k stands for kind k. For example, {4, 22, 28}
// gives 0x10400010. A kind must lie in 0 to 63, because a larger or negative shift is undefined.
uint64_t bits(std::initializer_list<int> kinds)
{
  uint64_t mask = 0;
  // The one is widened before the shift because kinds run up to 58, and shifting a 32-bit value
  // that far is undefined.
  for (int k : kinds)
    mask |= uint64_t(1) << k;
  return mask;
}

// Kinds whose URL is empty until an option sets one. These 19 and the 40 kinds in the four group
// masks of expectOwnGroups together cover 0 to 58 without overlap, so a new kind has to be added
// to exactly one of the two places.
const int kindsWithoutUrl[] = {1, 2, 3, 5, 7, 9, 10, 11, 12, 14, 15, 19, 21, 24, 25, 36, 41, 44, 46};
} // namespace

// Keeps the expected group masks in one place, so that sessions made with and without built-in
// hosts are held to the same table.
class SessionUrls : public SessionTest
{
protected:
  // Each kind with a default URL lies in exactly the group of its host.
  static void expectOwnGroups(KavSession &s)
  {
    // The masks are compared whole, so a kind that is missing fails just as one that strayed in
    // from another group does.
    EXPECT_EQ(s.getGroupKinds(G::login), bits({30, 33, 34, 38, 39, 40, 42, 53}));
    EXPECT_EQ(s.getGroupKinds(G::kavpmaster), bits({4, 22, 28}));
    EXPECT_EQ(s.getGroupKinds(G::api), bits({6, 8, 17, 18, 49, 51, 56}));
    EXPECT_EQ(s.getGroupKinds(G::auth), bits({0, 13, 16, 20, 23, 26, 27, 29, 31, 32, 35, 37, 43, 45, 47, 48, 50,
                                              52, 54, 55, 57, 58}));
    uint64_t anyGroup = 0;
    for (G g : {G::auth, G::login, G::api, G::kavpmaster})
      anyGroup |= s.getGroupKinds(g);
    // The kinds are tested one at a time against the union of the groups, so that a failure names
    // the kind instead of showing two large masks.
    for (int kind : kindsWithoutUrl)
      EXPECT_FALSE(anyGroup & (uint64_t(1) << kind)) << kind;
  }
};

TEST_F(SessionUrls, DefaultTableAndHostGroups)
{
  SessionPtr s = make();
  struct Case
  {
    int kind;
    const char *url;
  };
  // Samples from each host group. Kind 40 is a bare host with no path, which a change to the way
  // URLs are put together could easily break.
  const Case cases[] = {
      {0, "https://auth.test/login.php"},
      {4, "https://master.test/kavitem/get_kavp.php"},
      {17, "https://api.test/user_stoken.php"},
      {29, "https://auth.test/api/auth/requestTwoStep"},
      {40, "https://login.test"},
      {53, "https://login.test/proxy/oauth/exchange"},
      {58, "https://auth.test/login_vk.php"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(s->getUrl(c.kind), c.url) << c.kind;

  expectOwnGroups(*s);
  for (int kind : kindsWithoutUrl)
    EXPECT_TRUE(s->getUrl(kind).empty()) << kind;
  // -1 and 59 are the nearest values outside the valid range 0 to 58. Both must give an empty text
  // and not reach into the table.
  EXPECT_TRUE(s->getUrl(-1).empty());
  EXPECT_TRUE(s->getUrl(59).empty());
}

// A build without hosts: every default URL has the empty host, yet each
// kind stays in its own group only, and a host option then moves exactly
// that group. Nothing is sent to a URL without a host.
TEST_F(SessionUrls, WithoutBuiltInHostsEachKindKeepsItsOwnGroup)
{
  // This is a reference to the shared settings, so the hosts have to be blanked before make()
  // builds the session from them.
  KavSessionSettings &d = kav_session_settings();
  d.authHost = d.loginHost = d.apiHost = d.kavpmasterHost = "";
  d.authFallbackIp = d.kavpmasterFallbackIp = d.apiFallbackIp = "";
  // The capture has to exist before make(), because the four "No ... host built in" lines are
  // logged while the session is being made.
  ErrorLogCapture made;
  SessionPtr s = make();
  for (const char *group : {"auth", "login", "API", "manifest-master"})
    EXPECT_TRUE(made.hasLine(std::string("No ") + group + " host built in: nothing is sent to it until one is set"))
        << group;
  expectOwnGroups(*s);

  {
    ErrorLogCapture log;
    // Starts as null so that the check after the call shows that a failed download hands out no
    // object. The 4 in the log line is the URL kind of the .kavp download.
    IKavrel2Binary *bin = nullptr;
    EXPECT_EQ(s->getKavp("p", &bin), KavSession::statusError);
    EXPECT_EQ(bin, nullptr);
    EXPECT_TRUE(log.hasLine("Action 4 has no host configured: nothing sent"));
  }

  EXPECT_EQ(s->setStringOption(43, "127.0.0.1"), 0u);
  // Kinds 4, 22 and 28 must now have the host 127.0.0.1. The other kinds give an empty host,
  // whether they have a URL without a host or no URL at all.
  for (int k = 0; k < KavSession::kindCount; ++k)
  {
    const bool master = s->getGroupKinds(G::kavpmaster) & (uint64_t(1) << k);
    EXPECT_EQ(kav_url_host(s->getUrl(k)), master ? "127.0.0.1" : "") << k;
  }
}

TEST_F(SessionUrls, HostOptionsMoveExactlyTheirGroup)
{
  struct Case
  {
    int32_t option;
    G group;
  };
  // Option ids 40 to 43 paired with the group each one moves. A new session is made per pair, so
  // one move cannot hide or cause another.
  const Case cases[] = {{40, G::auth}, {41, G::login}, {42, G::api}, {43, G::kavpmaster}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.option);
    SessionPtr s = make();
    // A full copy of the URLs before the move. It serves three checks: the path of a moved URL,
    // the unchanged URLs of the other groups, and the state after the option is emptied.
    std::vector<std::string> before;
    for (int k = 0; k < KavSession::kindCount; ++k)
      before.push_back(s->getUrl(k));
    ErrorLogCapture log;
    EXPECT_EQ(s->setStringOption(c.option, "h2.test"), 0u);
    EXPECT_TRUE(log.appCalls().empty()) << "host options log nothing";
    const uint64_t mask = s->getGroupKinds(c.group);
    for (int k = 0; k < KavSession::kindCount; ++k)
    {
      // Inside the group only the host may differ, so host and path are checked apart. Outside it
      // the whole URL must be equal to the copy.
      if (mask & (uint64_t(1) << k))
      {
        EXPECT_EQ(kav_url_host(s->getUrl(k)), "h2.test") << k;
        EXPECT_EQ(kav_url_path(s->getUrl(k)), kav_url_path(before[k])) << k;
      }
      else
        EXPECT_EQ(s->getUrl(k), before[k]) << k;
    }
    // The empty text puts the built-in host back.
    EXPECT_EQ(s->setStringOption(c.option, ""), 0u);
    for (int k = 0; k < KavSession::kindCount; ++k)
      EXPECT_EQ(s->getUrl(k), before[k]) << k;
  }
}

TEST_F(SessionUrls, HostWithPortKeepsThePortThroughHostOptions)
{
  // The port is part of the built-in host text and has to be in the settings before the session is
  // made.
  kav_session_settings().loginHost = "127.0.0.2:8443";
  SessionPtr s = make();
  EXPECT_EQ(s->getUrl(30), "https://127.0.0.2:8443/sso/LoginByStoken");
  EXPECT_EQ(s->getGroupKinds(G::login), bits({30, 33, 34, 38, 39, 40, 42, 53}));
  s->setStringOption(41, "127.0.0.3");
  EXPECT_EQ(s->getUrl(30), "https://127.0.0.3:8443/sso/LoginByStoken");
  // Null acts like the empty text and brings back the built-in host together with its port.
  s->setStringOption(41, nullptr);
  EXPECT_EQ(s->getUrl(30), "https://127.0.0.2:8443/sso/LoginByStoken");
}

TEST_F(SessionUrls, GroupsAreFixedAtConstruction)
{
  SessionPtr s = make();
  // Kind 0 moved by its own option is still rewritten by its group's host.
  s->setStringOption(6, "https://mine.test/login_here");
  // Option 6 gave kind 0 the host mine.test, and option 40 now replaces that host but leaves the
  // path /login_here. Membership in the group therefore doesn't depend on the host a URL has at
  // the moment.
  s->setStringOption(40, "moved.test");
  EXPECT_EQ(s->getUrl(0), "https://moved.test/login_here");
  // A restored URL takes the built-in host, whatever the group was moved to.
  s->setStringOption(6, nullptr);
  EXPECT_EQ(s->getUrl(0), "https://auth.test/login.php");
  // A kind without default URL is never touched by host options.
  s->setStringOption(24, "https://gold.test/buy");
  // Setting all four host options covers every group. Kind 24 belongs to none of them, so a URL
  // given to it by option stays as it was.
  for (int32_t option : {40, 41, 42, 43})
    s->setStringOption(option, "other.test");
  EXPECT_EQ(s->getUrl(24), "https://gold.test/buy");
}

TEST_F(SessionUrls, UrlGroupHostUsesOnlyTheMaskBits)
{
  SessionPtr s = make();
  // The shifted 0x1F sets bits 59 to 63, which lie above the last kind, 58. They must have no
  // effect, while bits 0 and 13 move their two URLs.
  const uint64_t mask = bits({0, 13}) | (uint64_t(0x1F) << 59);
  s->setUrlGroupHost(&mask, "x.test");
  for (int k = 0; k < KavSession::kindCount; ++k)
  {
    const bool moved = k == 0 || k == 13;
    // A kind with an empty URL has no host to compare, so it is left out of the check.
    if (!s->getUrl(k).empty())
    {
      EXPECT_EQ(kav_url_host(s->getUrl(k)) == "x.test", moved) << k;
    }
  }
  // A null mask must be tolerated. The test asks only that the call returns.
  s->setUrlGroupHost(nullptr, "y.test");
}

class SessionOptions : public SessionTest
{
};

TEST_F(SessionOptions, UrlOptionsStoreRestoreAndLog)
{
  struct Case
  {
    int32_t id;
    int32_t kind;
    const char *line;
  };
  // Option id, the URL kind it writes, and the start of its log line. The two numbers rarely
  // agree: option 9 writes kind 22, for example. The spelling of the log lines is part of what is
  // checked.
  const Case cases[] = {
      {6, 0, "Overrided login URL: "},
      {7, 13, "Overrided token login URL: "},
      {8, 16, "Overrided PSN login URL: "},
      {9, 22, "Overrided game version URL: "},
      {10, 4, "Overrided .kavp download URL: "},
      {11, 17, "Overrided short token URL: "},
      {12, 18, "Overrided short token login URL: "},
      {13, 20, "Overrided tag user URL: "},
      {22, 23, "Overrided Steam login URL: "},
      {23, 26, "Overrided Steam link URL: "},
      {24, 24, "Overrided Tencent purchase gold URL: "},
      {25, 25, "Overrided Tencent payment conf URL: "},
      {26, 27, "Overrided DMM login URL: "},
      {27, 28, "Overrided .kavp version check URL: "},
      {28, 29, "Overrided two step code URL: "},
      {29, 30, "Overrided SSO short token login URL: "},
      {33, 46, "Overrided WeGame login URL: "},
      {39, 54, "Overrided external login URL: "},
      {44, 55, "Overrided huawei login URL: "},
  };
  SessionPtr s = make();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.id);
    // Read before the option is set, because kinds 24, 25 and 46 start out empty. For them the log
    // line after the restore is just the prefix.
    const std::string original = s->getUrl(c.kind);
    ErrorLogCapture log;
    // The text is deliberately no URL: the option stores what it is given without parsing it.
    EXPECT_EQ(s->setStringOption(c.id, "not even a url"), 0u);
    EXPECT_EQ(s->getUrl(c.kind), "not even a url");
    EXPECT_TRUE(log.hasLine(std::string(c.line) + "not even a url"));
    EXPECT_EQ(s->setStringOption(c.id, nullptr), 0u);
    EXPECT_EQ(s->getUrl(c.kind), original);
    EXPECT_TRUE(log.hasLine(std::string(c.line) + original));
  }
  EXPECT_TRUE(s->getUrl(24).empty());
}

TEST_F(SessionOptions, FallbackAddressesAndTexts)
{
  struct Case
  {
    int32_t id;
    G group;
    const char *line;
    const char *builtIn;
  };
  // The last column is the address that must come back when the option is emptied, so it has to
  // agree with the fallback addresses the test session is made with.
  const Case cases[] = {
      {17, G::auth, "Overrided fallback IP: ", "127.0.0.11"},
      {19, G::kavpmaster, "Overrided kavpmaster fallback IP: ", "127.0.0.12"},
      {21, G::api, "Overrided Norvik.Net fallback IP: ", "127.0.0.13"},
  };
  SessionPtr s = make();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.id);
    ErrorLogCapture log;
    EXPECT_EQ(s->setStringOption(c.id, "10.1.2.3"), 0u);
    EXPECT_EQ(s->getFallbackIp(c.group), "10.1.2.3");
    EXPECT_TRUE(log.hasLine(std::string(c.line) + "10.1.2.3"));
    EXPECT_EQ(s->setStringOption(c.id, ""), 0u);
    EXPECT_EQ(s->getFallbackIp(c.group), c.builtIn);
    EXPECT_TRUE(log.hasLine(std::string(c.line) + c.builtIn));
  }

  // One capture spans options 34, 35 and 38, so the loop below sees the lines of all three. Both
  // keys contain the word "secret", which lets one search find either of them in a line.
  ErrorLogCapture log;
  EXPECT_EQ(s->setStringOption(34, "firebase-secret"), 0u);
  EXPECT_EQ(s->setStringOption(35, "guest-secret"), 0u);
  EXPECT_EQ(s->getFirebaseSignKey(), "firebase-secret");
  EXPECT_EQ(s->getGuestSignKey(), "guest-secret");
  EXPECT_EQ(s->setStringOption(38, "weg"), 0u);
  EXPECT_EQ(s->getChannelCode(), "weg");
  EXPECT_TRUE(log.hasLine("Overrided channelCode: weg"));
  for (const std::string &line : log.appCalls())
    EXPECT_EQ(line.find("secret"), std::string::npos) << "signing keys are never logged: " << line;
  // A signing key has no built-in value to go back to, so null leaves it empty.
  s->setStringOption(35, nullptr);
  EXPECT_TRUE(s->getGuestSignKey().empty());
}

TEST_F(SessionOptions, SystemIdPath)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  {
    // The stream is a temporary that closes at the end of the statement, so the file exists before
    // its name is used as a folder below.
    std::ofstream(dir / "plain") << "x";
  }
  SessionPtr s = make();
  ErrorLogCapture log;
  // The parent is a file: the identifier can be neither read nor written.
  const std::string unusable = dir / "plain/id";
  // 0xFFFF tells a path that could not be used from the 2 of a refused id. The "System ID path"
  // line is written only when the path was taken.
  EXPECT_EQ(s->setStringOption(36, unusable.c_str()), 0xFFFFu);
  EXPECT_FALSE(log.hasLine("System ID path: " + unusable));

  const std::string good = dir / "systemid";
  // The test has not created this file, so setting the path has to write a new identifier into it.
  EXPECT_EQ(s->setStringOption(36, good.c_str()), 0u);
  EXPECT_TRUE(log.hasLine("System ID path: " + good));
  std::ifstream in(good);
  std::string id;
  in >> id;
  EXPECT_EQ(id.size(), 36u);
  // The identifier must begin at offset 4, after a four-character prefix in the text that
  // kav_system_id returns.
  EXPECT_EQ(kav_system_id().find(id), 4u) << "requests now carry the file's identifier";
}

TEST_F(SessionOptions, NumbersWriteTheirFields)
{
  SessionPtr s = make();
  KavHttpManager *http = KavHttpManager::instance();

  // Option 1 writes the connect timeout in three places: the HTTP manager and both timeout sets of
  // the session. Option 3 then changes set A alone, leaving 5 in A and 10 in B and the manager.
  // Options 2, 4, 31 and 32 follow the same pattern below.
  EXPECT_EQ(s->setIntOption(1, 10), 0u);
  EXPECT_EQ(http->connectTimeout, 10);
  EXPECT_EQ(s->getTimeoutsA().connect, 10);
  EXPECT_EQ(s->getTimeoutsB().connect, 10);
  EXPECT_EQ(s->setIntOption(3, 5), 0u);
  EXPECT_EQ(s->getTimeoutsA().connect, 5);
  EXPECT_EQ(s->getTimeoutsB().connect, 10);
  EXPECT_EQ(http->connectTimeout, 10);

  EXPECT_EQ(s->setIntOption(2, 30), 0u);
  EXPECT_EQ(http->totalTimeout, 30);
  EXPECT_EQ(s->getTimeoutsA().total, 30);
  EXPECT_EQ(s->getTimeoutsB().total, 30);
  EXPECT_EQ(s->setIntOption(4, 6), 0u);
  EXPECT_EQ(s->setIntOption(31, 7), 0u);
  EXPECT_EQ(s->setIntOption(32, -8), 0u) << "negative values are stored as given";
  EXPECT_EQ(s->getTimeoutsA().total, 6);
  EXPECT_EQ(s->getTimeoutsB().connect, 7);
  EXPECT_EQ(s->getTimeoutsB().total, -8);
  EXPECT_EQ(http->totalTimeout, 30);

  // Any value other than zero switches debugging on, so 3 has to read back as true.
  EXPECT_EQ(s->setIntOption(5, 3), 0u);
  EXPECT_TRUE(http->debug);
  EXPECT_EQ(s->setIntOption(5, 0), 0u);
  EXPECT_FALSE(http->debug);

  struct Flag
  {
    int32_t id;
    bool (*read)(KavSession &);
  };
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer in
  // the struct.
  const Flag flags[] = {
      {16, [](KavSession &x) { return x.getUseFallbackIp(G::auth); }},
      {18, [](KavSession &x) { return x.getUseFallbackIp(G::kavpmaster); }},
      {20, [](KavSession &x) { return x.getUseFallbackIp(G::api); }},
      {37, [](KavSession &x) { return x.getParseMeta(); }},
  };
  for (const Flag &f : flags)
  {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(s->setIntOption(f.id, 2), 0u);
    EXPECT_TRUE(f.read(*s));
    EXPECT_EQ(s->setIntOption(f.id, 0), 0u);
    EXPECT_FALSE(f.read(*s));
  }

  EXPECT_EQ(s->setIntOption(46, 45), 0u);
  EXPECT_EQ(s->getWebLoginWait(), 45);
  EXPECT_EQ(s->setIntOption(30, 12), 0u);
  EXPECT_EQ(kavpmasterFileTimeout.load(), 12);
  // This timeout lives outside the session, so it is put back by hand. Otherwise the 12 would stay
  // in force for later tests in the same process.
  kavpmasterFileTimeout = 0;
}

TEST_F(SessionOptions, UnknownIdsChangeNothing)
{
  SessionPtr s = make();
  KavHttpManager *http = KavHttpManager::instance();
  const int32_t connect = http->connectTimeout;
  ErrorLogCapture log;
  // Ids that belong to string options, such as 6, or to list options, such as 14, are refused here
  // like ids that belong to nothing. The string loop below does the same with integer ids.
  for (int32_t id : {0, 6, 14, 15, 17, 21, 29, 33, 36, 38, 45, 47, 100, -1})
  {
    EXPECT_EQ(s->setIntOption(id, 99), 2u) << id;
  }
  for (int32_t id : {-3, 0, 1, 2, 5, 14, 15, 16, 18, 20, 30, 31, 32, 37, 45, 46, 99})
  {
    EXPECT_EQ(s->setStringOption(id, "https://x.test/"), 2u) << id;
  }
  EXPECT_EQ(http->connectTimeout, connect);
  // The values checked from here on are those of a new session: no connect timeout of its own, a
  // web login wait of 120, and the default login URL.
  EXPECT_EQ(s->getTimeoutsA().connect, 0);
  EXPECT_EQ(s->getWebLoginWait(), 120);
  EXPECT_EQ(s->getUrl(0), "https://auth.test/login.php");
  EXPECT_TRUE(log.appCalls().empty());
}

class SessionLists : public SessionTest
{
};

TEST_F(SessionLists, CaFilesByHost)
{
  SessionPtr s = make();
  SessionPtr other = make();
  // Copies the current table on each call, so every check sees the state after the latest
  // setListOption.
  auto ca = [&] { return *s->caFiles.get(); };

  const char *three[] = {"a.test", "/ca/a.pem", "b.test"};
  // The list is read as pairs of host and path, so an odd count is refused. A count of 0 is
  // refused too, unlike for options 15, 45 and 47, where it clears the list.
  EXPECT_EQ(s->setListOption(14, three, 3), 2u);
  EXPECT_TRUE(ca().empty());
  EXPECT_EQ(s->setListOption(14, three, 0), 2u);

  // Pairs are applied in order up to the first bad one. The a.test pair is kept although the call
  // answers 2 for the empty host after it.
  const char *broken[] = {"a.test", "/ca/a.pem", "", "/ca/b.pem"};
  EXPECT_EQ(s->setListOption(14, broken, 4), 2u);
  ASSERT_EQ(ca().size(), 1u);
  EXPECT_EQ(ca().at("a.test").str(), "/ca/a.pem");

  const char *pairs[] = {"a.test", "/ca/new.pem", "b.test", nullptr};
  // Taken before the next call to show that an update replaces the table and leaves the one a
  // reader holds as it was.
  const std::shared_ptr<const KavHttpCaTable> before = s->caFiles.get();
  EXPECT_EQ(s->setListOption(14, pairs, 4), 0u);
  EXPECT_EQ(ca().at("a.test").str(), "/ca/new.pem");
  EXPECT_TRUE(ca().at("b.test").empty()) << "a null path counts as empty";
  // A reader keeps the whole table it took; the session's table is its own.
  EXPECT_EQ(before->at("a.test").str(), "/ca/a.pem");
  EXPECT_TRUE(other->caFiles.get()->empty());
  EXPECT_TRUE(KavHttpManager::instance()->caFiles.get()->empty());
}

TEST_F(SessionLists, HostSet)
{
  SessionPtr s = make();
  // Reads the set from the HTTP manager, not from the session, because option 15 applies to the
  // whole process.
  auto set = [] { return *KavHttpManager::instance()->hostSet.get(); };
  const char *hosts[] = {"b.test", "a.test", "b.test"};
  EXPECT_EQ(s->setListOption(15, hosts, 3), 0u);
  EXPECT_EQ(set(), (std::set<std::string>{"a.test", "b.test"}));
  // Unlike the CA pairs, this list is taken whole or not at all: c.test is fine by itself but must
  // not be added.
  const char *bad[] = {"c.test", ""};
  EXPECT_EQ(s->setListOption(15, bad, 2), 2u);
  EXPECT_EQ(set().size(), 2u);
  EXPECT_EQ(s->setListOption(15, nullptr, 0), 0u);
  EXPECT_TRUE(set().empty());
}

TEST_F(SessionLists, FallbackHostLists)
{
  struct Case
  {
    uint32_t id;
    G group;
    const char *name;
  };
  const Case cases[] = {{45, G::kavpmaster, "kavpmaster"}, {47, G::auth, "auth"}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    SessionPtr s = make();
    ErrorLogCapture log;
    const char *two[] = {"h1.test", "h2.test"};
    EXPECT_EQ(s->setListOption(c.id, two, 2), 0u);
    EXPECT_TRUE(log.hasLine(std::string("2 ") + c.name + " fallback hosts added"));
    EXPECT_EQ(s->getFallbackHosts(c.group), (std::vector<std::string>{"h1.test", "h2.test"}));

    // A refused list must leave the earlier two hosts in place, even though its first entry is
    // usable.
    const char *withEmpty[] = {"h3.test", ""};
    const char *withNull[] = {"h3.test", nullptr};
    EXPECT_EQ(s->setListOption(c.id, withEmpty, 2), 2u);
    EXPECT_EQ(s->setListOption(c.id, withNull, 2), 2u);
    // A null list is valid only with a count of 0, which removes the hosts. With a count of 1 it
    // is refused.
    EXPECT_EQ(s->setListOption(c.id, nullptr, 1), 2u);
    EXPECT_EQ(s->getFallbackHosts(c.group), (std::vector<std::string>{"h1.test", "h2.test"}));

    EXPECT_EQ(s->setListOption(c.id, nullptr, 0), 0u);
    EXPECT_TRUE(log.hasLine(std::string(c.name) + " fallback hosts removed"));
    EXPECT_TRUE(s->getFallbackHosts(c.group).empty());
  }
  SessionPtr s = make();
  const char *one[] = {"h.test"};
  // Ids 3, 16 and 46 belong to integer options, and 0 and 48 are not list options either. The
  // login and API groups have no list option here, so their lists stay empty.
  for (uint32_t id : {0u, 3u, 16u, 46u, 48u})
    EXPECT_EQ(s->setListOption(id, one, 1), 2u) << id;
  EXPECT_TRUE(s->getFallbackHosts(G::login).empty());
  EXPECT_TRUE(s->getFallbackHosts(G::api).empty());
}
