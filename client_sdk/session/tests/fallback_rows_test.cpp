// The factory table row by row, and the fallback hosts and addresses the
// rows give, over the loopback web API.
#include "actionFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
using G = KavSession::HostGroup;

// Written out apart from the factory's own table, column by column:
// kind, actionId, set-up ('H' host list + address, 'h' host list only,
// 'A' address, 'n' no fallback, 'p' plain HTTP, 'm' manifest-master fetch,
// '-' no request), group ('a' auth, 'k' manifest master, 'i' API, '-'),
// needs login.
struct Expected
{
  int32_t kind;
  // Not derived from the kind and not unique: kinds 17 and 18 both report 22, while 48 reports 51
  // and 49 reports 50.
  int32_t actionId;
  char setup;
  // For 'm' and 'n' rows the letter changes no expectation, since neither hosts nor an address are
  // expected of them.
  char group;
  bool login;
};

// Kinds 14, 34 and 40 are left out here; the row test checks separately that they have no row.
constexpr Expected expectedRows[] = {
    {0, 1, 'H', 'a', false},   {1, 2, '-', '-', true},    {2, 3, 'p', '-', true},    {3, 8, 'H', 'k', false},
    {4, 9, 'm', 'k', false},   {5, 10, '-', '-', false},  {6, 11, 'A', 'i', true},   {7, 12, 'A', 'a', true},
    {8, 13, 'A', 'i', false},  {9, 14, 'p', '-', false},  {10, 15, 'p', '-', true},  {11, 16, '-', '-', true},
    {12, 17, 'p', '-', false}, {13, 18, 'H', 'a', false}, {15, 20, 'p', '-', true},  {16, 21, 'H', 'a', false},
    {17, 22, 'p', '-', true},  {18, 22, 'h', 'a', false}, {19, 23, 'H', 'a', false}, {20, 24, 'A', 'a', true},
    {21, 25, 'h', 'a', false}, {22, 26, 'H', 'k', false}, {23, 27, 'H', 'a', false}, {24, 28, 'A', 'a', true},
    {25, 29, 'A', 'a', false}, {26, 30, 'A', 'a', true},  {27, 31, 'H', 'a', false}, {28, 32, 'm', 'k', false},
    {29, 33, 'p', '-', false}, {30, 34, 'h', 'a', false}, {31, 35, 'h', 'a', false}, {32, 36, 'p', '-', false},
    {33, 37, 'p', '-', true},  {35, 38, 'H', 'a', false}, {36, 39, 'p', '-', true},  {37, 40, 'H', 'a', false},
    {38, 41, 'p', '-', false}, {39, 42, 'h', 'a', false}, {41, 43, 'h', 'a', false}, {42, 44, 'n', 'a', true},
    {43, 45, 'H', 'a', false}, {44, 46, '-', '-', true},  {45, 47, 'H', 'a', false}, {46, 48, 'h', 'a', false},
    {47, 49, 'H', 'a', false}, {48, 51, 'H', 'a', false}, {49, 50, 'A', 'i', true},  {50, 52, 'H', 'a', false},
    {51, 53, 'A', 'i', true},  {52, 54, 'H', 'a', false}, {53, 55, 'p', '-', true},  {54, 56, 'H', 'a', false},
    {55, 57, 'H', 'a', false}, {56, 58, 'A', 'i', true},  {57, 59, 'H', 'a', false}, {58, 60, 'H', 'a', false},
};

std::optional<G> group_of(char c)
{
  switch (c)
  {
  case 'a':
    return G::auth;
  case 'k':
    return G::kavpmaster;
  case 'i':
    return G::api;
  }
  // A '-' ends here, and the empty value compares equal to an action that was given no hosts or
  // address.
  return std::nullopt;
}

struct Made
{
  uint32_t code = 0xFFFF;
  // Still -1 after a call means that the builder never ran.
  int32_t actionId = -1;
  // Filled only when the cast to FallbackAction succeeds, so they stay empty for the other forms.
  std::optional<G> hosts, address;
};

// Makes the row's action through the contract and reads what the factory
// gave it; the builder then declines, so nothing is sent.
Made make_row(KavSession &s, const Expected &row)
{
  Made made;
  // The callback may be null but the handle may not: callAsync refuses a null handle with status
  // 2.
  KavAsyncHandle handle{nullptr, nullptr};
  // Takes the base class, so one builder serves all four test classes below.
  auto inspect = [&](KavSession::AsyncAction &a) {
    made.actionId = a.actionId;
    if (auto *f = dynamic_cast<KavSession::FallbackAction *>(&a))
    {
      made.hosts = f->fallbackHosts;
      made.address = f->fallbackAddress;
    }
    // Declining makes callAsync return 0xFFFF and free the kind, so the same row can be made again
    // in the next round.
    return false;
  };
  // The class has to match the row's form, because the factory refuses a class of another form.
  // That refusal is also 0xFFFF, like a declined builder, so only the recorded actionId tells the
  // two apart.
  switch (row.setup)
  {
  case '-':
    made.code = s.callAsync<TestPlainAction>(row.kind, &handle, inspect);
    break;
  case 'p':
    made.code = s.callAsync<TestHttpAction>(row.kind, &handle, inspect);
    break;
  case 'm':
    made.code = s.callAsync<TestMasterAction>(row.kind, &handle, inspect);
    break;
  default:
    made.code = s.callAsync<TestFallbackAction>(row.kind, &handle, inspect);
  }
  return made;
}
} // namespace

class SessionFactoryRows : public ActionTest
{
};

TEST_F(SessionFactoryRows, EveryRowGetsItsIdLoginRuleListAndAddress)
{
  struct Switches
  {
    const char *name;
    int32_t auth, master, api; // options 16, 18, 20; -1 leaves the default
  };
  const Switches settings[] = {
      {"defaults", -1, -1, -1},
      {"all on", 1, 1, 1},
      {"all off", 0, 0, 0},
  };
  for (const Switches &sw : settings)
  {
    SCOPED_TRACE(sw.name);
    // A new session for each round, so options set in one do not reach the next.
    SessionPtr s = makeTrusted();
    for (auto [id, value] : {std::pair{16, sw.auth}, {18, sw.master}, {20, sw.api}})
    {
      if (value >= 0)
      {
        ASSERT_EQ(s->setIntOption(id, value), 0u);
      }
    }
    // The defaults differ: the auth address needs an explicit 1, while the other two are on unless
    // set to 0. So -1 counts as off here and as on in the next two lines.
    const bool authOn = sw.auth == 1;
    const bool masterOn = sw.master != 0;
    const bool apiOn = sw.api != 0;

    for (const Expected &row : expectedRows)
    {
      SCOPED_TRACE("kind " + std::to_string(row.kind));
      if (row.login)
      {
        // Asked first while logged out, which must give 4, and then again after the login.
        EXPECT_EQ(make_row(*s, row).code, 4u);
        logIn(*s);
      }
      const Made made = make_row(*s, row);
      // Logs out again, so the next login row also starts from the refusal.
      if (row.login)
        s->clearToken();
      EXPECT_EQ(made.code, 0xFFFFu) << "made, then declined by its builder";
      EXPECT_EQ(made.actionId, row.actionId);
      EXPECT_FALSE(s->hasAction(row.kind));

      const std::optional<G> group = group_of(row.group);
      // Rows of group '-' end up with apiOn, which has no effect because their set-up asks for no
      // address.
      const bool switchOn = group == G::auth ? authOn : group == G::kavpmaster ? masterOn : apiOn;
      const bool wantsHosts = row.setup == 'H' || row.setup == 'h';
      // The switches govern the address and not the host list. Kind 0 ('H', 'a') has the auth
      // hosts in all three rounds but an address only with "all on"; kind 6 ('A', 'i') has no
      // hosts and loses its address only with "all off".
      const bool wantsAddress = (row.setup == 'H' || row.setup == 'A') && switchOn;
      EXPECT_EQ(made.hosts, wantsHosts ? group : std::nullopt);
      EXPECT_EQ(made.address, wantsAddress ? group : std::nullopt);
    }
    for (int32_t empty : {14, 34, 40})
      EXPECT_EQ(kav_session_action_row(empty), nullptr);
  }
}

class SessionFallbacks : public ActionTest
{
protected:
  std::vector<std::string> hostsSeen(const std::string &path) const
  {
    std::vector<std::string> hosts;
    // Requests pile up in order of arrival during a test, so later checks have to skip the earlier
    // ones. The host is the listener that was reached, which can differ from the Host header.
    for (const WebApiRequest &r : server.requests())
      if (r.path == path)
        hosts.push_back(r.host);
    return hosts;
  }
};

TEST_F(SessionFallbacks, LoginTriesTheAuthHostsInOrderAndTheAddressOnlyWhenSwitchedOn)
{
  server.script("/login.php", R"({"status":"OK"})");
  SessionPtr s = makeTrusted();
  const char *hosts[] = {"127.0.0.2", "127.0.0.3"};
  ASSERT_EQ(s->setListOption(47, hosts, 2), 0u);
  auto login = [&] {
    return s->callBlocking<TestLoginAction>(0, [](TestLoginAction &a) { return a.build(); });
  };

  // An attempt at a host that is down is still recorded, which is what makes the order visible.
  server.setDown("127.0.0.1", true);
  server.setDown("127.0.0.2", true);
  EXPECT_EQ(login(), 0u);
  EXPECT_EQ(hostsSeen("/login.php"), (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));

  server.setDown("127.0.0.3", true);
  EXPECT_EQ(login(), 0xFFFFu) << "the auth address is off by default";
  // Three attempts from each of the two logins; a try of the address would have made seven.
  EXPECT_EQ(hostsSeen("/login.php").size(), 6u);

  ASSERT_EQ(s->setIntOption(16, 1), 0u);
  EXPECT_EQ(login(), 0u);
  const auto seen = hostsSeen("/login.php");
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 6, seen.end()),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.5"}));
  // A fallback address keeps the host's name for the certificate and Host.
  EXPECT_EQ(server.requests().back().header("Host"), server.host(0));
}

TEST_F(SessionFallbacks, AddressesOfTheManifestMasterAndApiAreOnByDefault)
{
  server.script("/kavitem/get_version.php", "1.0.7");
  server.script("/item_info.php", R"({"status":"OK"})");
  server.script("/login_stoken.php", R"({"status":"OK"})");
  // With the main API and manifest-master hosts down, only their addresses .7 and .6 can answer.
  server.setDown("127.0.0.3", true);
  server.setDown("127.0.0.4", true);
  SessionPtr s = makeTrusted();
  // Meant for the last check: with the auth switch off, the missing address of kind 18 would prove
  // nothing. Options 18 and 20 stay untouched, as their defaults are under test.
  ASSERT_EQ(s->setIntOption(16, 1), 0u);

  void *result = nullptr;
  EXPECT_EQ(s->callBlocking<TestVersionAction>(22, [](TestVersionAction &a) { return a.build(); }, &result), 0u);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(static_cast<IKavrel2String *>(result)->getText(), "1.0.7");
  // The result of a blocking call belongs to the caller, who releases it after reading the text.
  KavSessionString::release(static_cast<IKavrel2String *>(result));
  EXPECT_EQ(hostsSeen("/kavitem/get_version.php"), (std::vector<std::string>{"127.0.0.4", "127.0.0.6"}));

  EXPECT_EQ(s->callBlocking<TestFallbackAction>(8, [](TestFallbackAction &a) { return a.build(); }), 0u);
  EXPECT_EQ(hostsSeen("/item_info.php"), (std::vector<std::string>{"127.0.0.3", "127.0.0.7"}));

  // A row whose address is never used: the auth switch is on, yet only
  // the main host is tried.
  EXPECT_EQ(s->callBlocking<TestFallbackAction>(18, [](TestFallbackAction &a) { return a.build(); }), 0xFFFFu);
  // Kind 18 starts at the API host although its row names the auth group. No further auth hosts
  // are listed in this test, so a single request is expected.
  EXPECT_EQ(hostsSeen("/login_stoken.php"), (std::vector<std::string>{"127.0.0.3"}));
}

TEST_F(SessionFallbacks, VersionTextsThatAreNoVersionMoveToTheNextHost)
{
  // Both hosts are up and answer with this text, so it is the content, not a failed transfer, that
  // sends the action on.
  server.script("/kavitem/get_version.php", std::string(33, 'v'));
  SessionPtr s = makeTrusted();
  const char *hosts[] = {"127.0.0.2"};
  ASSERT_EQ(s->setListOption(45, hosts, 1), 0u);
  // Without the address, the two hosts are the whole list of attempts.
  ASSERT_EQ(s->setIntOption(18, 0), 0u);
  void *result = nullptr;
  EXPECT_EQ(s->callBlocking<TestVersionAction>(22, [](TestVersionAction &a) { return a.build(); }, &result),
            0xFFFFu);
  // When no host gives a version there is no result, so nothing has to be released.
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(hostsSeen("/kavitem/get_version.php"), (std::vector<std::string>{"127.0.0.4", "127.0.0.2"}));
}
