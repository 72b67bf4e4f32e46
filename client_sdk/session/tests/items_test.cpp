// Store items, purchase counts, purchases and user tags against the
// loopback web API; the item result objects from parsed answers.
#include "../kavSessionItems.h"
#include "actionFixture.h"

#include <kav/kavItemInfo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <thread>

namespace
{
using Fields = std::map<std::string, std::string>;

constexpr const char *checkPath = "/check_purchase.php";
constexpr const char *purchasePath = "/item_purchase.php";
constexpr const char *itemPath = "/item_info.php";
constexpr const char *tagPath = "/tag.php";

// A text that does not parse marks the test as failed, but the value is still returned and the
// test goes on. The answer object ends with this function, so the returned value has to stay
// usable without it.
KavParserVal parse(const char *json)
{
  KavApiAnswer a;
  EXPECT_TRUE(a.parseText(json));
  return a.value();
}
} // namespace

TEST(KavItemInfo, FieldsFromOneItem)
{
  // The rows sit on the edges of the price rules: a shop price of 0.005 or 0.01 reads as 0, a
  // dollar price of 0.02 is kept, a negative one reads as 0, and a number given as text ("12.5")
  // is accepted. In the flags multi_purch is 1 and can_be_bought is 2, so both give 3. Absent
  // fields give 0.
  const struct
  {
    const char *item;
    float shop, usd;
    uint32_t flags;
  } cases[] = {
      {R"({"shop_price":0.005,"price_usd":0.02,"multi_purch":false,"can_be_bought":true})", 0.0f, 0.02f, 2},
      {R"({"shop_price":0.01,"price_usd":5,"multi_purch":true})", 0.0f, 5.0f, 1},
      {R"({"shop_price":"12.5","price_usd":-3,"multi_purch":true,"can_be_bought":true})", 12.5f, 0.0f, 3},
      {R"({})", 0.0f, 0.0f, 0},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.item);
    KavItemInfo info;
    EXPECT_TRUE(info.init("Gold", parse(c.item)));
    EXPECT_EQ(info.getShopPrice(), c.shop);
    EXPECT_EQ(info.getPriceUsd(), c.usd);
    EXPECT_EQ(info.getFlags(), c.flags);
    EXPECT_STREQ(info.getName(), "Gold");
  }
  KavItemInfo full;
  full.init("x", parse(R"({"item_id":77,"title":"T","url":"https://u","short_desc":"d","shop_price_curr":"EUR",
                       "discount_mul":0.5,"discount_till":1700000000})"));
  EXPECT_EQ(full.getItemId(), 77);
  EXPECT_STREQ(full.getTitle(), "T");
  EXPECT_STREQ(full.getUrl(), "https://u");
  EXPECT_STREQ(full.getShortDesc(), "d");
  EXPECT_STREQ(full.getShopPriceCurr(), "EUR");
  EXPECT_EQ(full.getDiscountMul(), 0.5f);
  EXPECT_EQ(full.getDiscountTill(), 1700000000);
  // A value that is no object makes init return false, while the empty object in the table above
  // is accepted.
  KavItemInfo notObject;
  EXPECT_FALSE(notObject.init("x", parse("5")));
}

TEST(KavItemInfo, ListsMatchAskedNamesIgnoringCase)
{
  const KavParserVal root = parse(R"({"items":{"GOLD":{"title":"g","count":3},"silver":{"title":"s"},"x":{}}})");
  const KavParserVal counts = parse(R"({"items":{"GOLD":3,"silver":"4","x":9}})");
  // The set sorts by character code, so the order is Gold, Silver, gold, none. This decides which
  // spelling takes the single GOLD record and what getName(0) and getName(1) return.
  const std::set<std::string> asked{"Gold", "gold", "Silver", "none"};

  auto *items = new KavItemsInfo(root, asked);
  EXPECT_EQ(items->getSize(), 2u);
  ASSERT_NE(items->getItemInfo("Gold"), nullptr);
  EXPECT_STREQ(items->getItemInfo("Gold")->getTitle(), "g");
  EXPECT_EQ(items->getItemInfo("gold"), nullptr) << "only under the first matching name";
  EXPECT_EQ(items->getItemInfo("GOLD"), nullptr) << "lookups are exact";
  EXPECT_EQ(items->getItemInfo("none"), nullptr);
  EXPECT_EQ(items->getItemInfo(nullptr), nullptr);
  EXPECT_STREQ(items->getName(0), "Gold");
  EXPECT_STREQ(items->getName(1), "Silver");
  EXPECT_EQ(items->getName(2), nullptr);
  EXPECT_EQ(items->getName(-1), nullptr);
  items->getItemInfo("Gold")->release(); // belongs to the list: nothing happens
  EXPECT_STREQ(items->getItemInfo("Gold")->getName(), "Gold");
  items->release();

  // Unlike the item list, this one has an entry for each asked name, found or not, so its size is
  // 4. Both spellings of gold get the count 3, and the count given as the text "4" is read as a
  // number.
  auto *purchases = new KavItemPurchases(counts, asked);
  EXPECT_EQ(purchases->getSize(), 4u);
  EXPECT_EQ(purchases->getPurchaseCount("Gold"), 3);
  EXPECT_EQ(purchases->getPurchaseCount("gold"), 3);
  EXPECT_EQ(purchases->getPurchaseCount("Silver"), 4);
  EXPECT_EQ(purchases->getPurchaseCount("none"), 0);
  EXPECT_EQ(purchases->getPurchaseCount("x"), 0) << "not asked";
  EXPECT_EQ(purchases->getPurchaseCount(nullptr), 0);
  EXPECT_STREQ(purchases->getName(0), "Gold");
  EXPECT_EQ(purchases->getName(4), nullptr);
  purchases->release();

  // An "items" that is an array has no names to match, so the asked name counts as 0.
  auto *empty = new KavItemPurchases(parse(R"({"items":[1,2]})"), {"a"});
  EXPECT_EQ(empty->getPurchaseCount("a"), 0);
  empty->release();
}

class SessionItems : public ActionTest
{
protected:
  void SetUp() override
  {
    // The base fixture goes first, then the counting address is set to the server's host 2.
    // PurchaseCount checks that host, so a request sent elsewhere would be noticed.
    ActionTest::SetUp();
    kav_session_settings().purchaseCheckUrl = "https://" + server.host(2) + checkPath;
  }
  // Puts the login state straight into the session, without a login request, so the requests a
  // test sees come from the operation under test. The tags start as "old" so that TagUser can tell
  // whether they were replaced.
  SessionPtr loggedIn()
  {
    SessionPtr s = makeTrusted();
    KavSession::LoginState state;
    state.login = "user";
    state.token = "tok";
    state.tags = "old";
    s->storeLogin(state);
    return s;
  }
};

TEST_F(SessionItems, PurchaseCount)
{
  // The count starts at -1 in the test, which separates two outcomes: an item missing from a good
  // answer sets it to 0, while a refusal leaves it untouched, even if the answer carries a count.
  const struct
  {
    const char *name;
    const char *answer;
    uint32_t code;
    int32_t count;
  } cases[] = {
      {"exact", R"({"status":"OK","items":{"g1":4}})", 0, 4},
      {"other case", R"({"status":"OK","items":{"G1":5}})", 0, 5},
      {"missing", R"({"status":"OK","items":{"g2":5}})", 0, 0},
      {"no items", R"({"status":"OK"})", 0, 0},
      {"refused", R"({"status":"NOITEM","items":{"g1":4}})", 5, -1},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script(checkPath, c.answer);
    SessionPtr s = loggedIn();
    int32_t count = -1;
    EXPECT_EQ(s->purchCount("g1", &count), c.code);
    EXPECT_EQ(count, c.count);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, "127.0.0.3");
    EXPECT_EQ(seen[0].fields, (Fields{{"token", "tok"}, {"guid", "g1"}}));

    // The same scripted answer serves the asynchronous call. The result is the address of a number
    // inside the session, not a new object, so it must not be released and the session has to
    // outlive its use.
    RecordingCallback cb;
    KavAsyncHandle handle{&cb, nullptr};
    ASSERT_EQ(s->purchCountAsync("g1", &handle), 0u);
    ASSERT_TRUE(wait_done(handle));
    ASSERT_EQ(cb.records().size(), 1u);
    EXPECT_EQ(cb.records()[0].actionId, 3);
    EXPECT_EQ(cb.records()[0].status, int32_t(c.code));
    EXPECT_EQ(cb.records()[0].result, s->purchCountAddress()) << "handed over also on failure";
  }
}

TEST_F(SessionItems, TwoSessionsCountAtOnce)
{
  // The answer holds different counts for a and b, so a number that crossed from one session to
  // the other would be seen as wrong. The threads only add to an atomic, which is checked after
  // both joins.
  server.script(checkPath, R"({"status":"OK","items":{"a":1,"b":2}})", 5);
  SessionPtr first = loggedIn();
  SessionPtr second = loggedIn();
  std::atomic<int> wrong{0};
  auto run = [&](KavSession &s, const char *item, int32_t expected) {
    for (int i = 0; i < 10; ++i)
    {
      int32_t count = -1;
      if (s.purchCount(item, &count) != 0 || count != expected)
        ++wrong;
    }
  };
  std::thread a(run, std::ref(*first), "a", 1);
  std::thread b(run, std::ref(*second), "b", 2);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_NE(first->purchCountAddress(), second->purchCountAddress());
}

TEST_F(SessionItems, MultiPurchaseCount)
{
  server.script(checkPath, R"({"status":"OK","items":{"GOLD":3}})");
  SessionPtr s = loggedIn();
  // Four names become three: exact repeats are dropped and the rest sorted, giving Gold, gold, x
  // as guid[0] to guid[2]. Spellings that differ in case are still sent separately, and both find
  // the GOLD count.
  const char *names[] = {"gold", "Gold", "gold", "x"};
  IKavrel2ItemPurchases *out = nullptr;
  ASSERT_EQ(s->multiPurchCount(names, 4, &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->getPurchaseCount("Gold"), 3);
  EXPECT_EQ(out->getPurchaseCount("gold"), 3);
  EXPECT_EQ(out->getPurchaseCount("x"), 0);
  EXPECT_EQ(out->getSize(), 3u);
  out->release();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, checkPath);
  EXPECT_EQ(seen[0].fields, (Fields{{"token", "tok"}, {"guid[0]", "Gold"}, {"guid[1]", "gold"}, {"guid[2]", "x"}}));

  server.script(checkPath, R"({"status":"EXPIRED"})");
  out = nullptr;
  EXPECT_EQ(s->multiPurchCount(names, 1, &out), 9u);
  EXPECT_EQ(out, nullptr);
}

TEST_F(SessionItems, Purchase)
{
  // The value must be exactly one known bit. For 3 (two bits), 0, 128 and -1 the purchase is still
  // sent and succeeds, but without the "pay" field.
  const struct
  {
    int32_t pay;
    const char *code; // null: no "pay"
  } cases[] = {
      {1, "qiwi"}, {2, "yam"}, {4, "pp"}, {8, "wm"}, {16, "amzn"}, {32, "qzj"},
      {64, "brntree"}, {3, nullptr}, {0, nullptr}, {128, nullptr}, {-1, nullptr},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.pay);
    server.reset();
    server.script(purchasePath, R"({"status":"OK"})");
    SessionPtr s = loggedIn();
    EXPECT_EQ(s->purchase("g1", c.pay), 0u);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    Fields want{{"token", "tok"}, {"guid", "g1"}};
    if (c.code)
      want["pay"] = c.code;
    EXPECT_EQ(seen[0].fields, want);
    EXPECT_EQ(seen[0].host, "127.0.0.3");
  }
  const struct
  {
    const char *answer;
    uint32_t code;
  } answers[] = {{R"({"status":"NOMONEY"})", 10}, {R"({"status":"BADPAYMENT"})", 19}, {"oops", 0xFFFF}};
  for (const auto &a : answers)
  {
    server.reset();
    server.script(purchasePath, a.answer);
    SessionPtr s = loggedIn();
    EXPECT_EQ(s->purchase("g1", 1), a.code) << a.answer;
  }
}

TEST_F(SessionItems, ItemInfo)
{
  // In the first row the answer lists b before a, yet a is returned, and the asked name g1 is not
  // in it at all: the result is named after the answer's member, not after the request.
  const struct
  {
    const char *name;
    bool loggedIn;
    const char *answer;
    uint32_t code;
    const char *itemName;
  } cases[] = {
      {"first member", true, R"({"status":"OK","items":{"b":{"title":"B"},"a":{"title":"A"}}})", 0, "a"},
      {"no token", false, R"({"status":"OK","items":{"g1":{"title":"G"}}})", 0, "g1"},
      {"empty items", true, R"({"status":"OK","items":{}})", 0xFFFF, nullptr},
      {"no items", true, R"({"status":"OK"})", 0xFFFF, nullptr},
      {"item not an object", true, R"({"status":"OK","items":{"g1":5}})", 0xFFFF, nullptr},
      {"refused", true, R"({"status":"NOITEM"})", 5, nullptr},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script(itemPath, c.answer);
    SessionPtr s = c.loggedIn ? loggedIn() : makeTrusted();
    IKavrel2ItemInfo *out = nullptr;
    EXPECT_EQ(s->itemInfo("g1", &out), c.code);
    if (c.itemName)
    {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out->getName(), c.itemName);
      out->release();
    }
    else
      EXPECT_EQ(out, nullptr);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Without a login the "token" field is left out completely, whereas multiItemInfo sends it
    // empty.
    EXPECT_EQ(seen[0].fields, c.loggedIn ? (Fields{{"guid", "g1"}, {"token", "tok"}}) : (Fields{{"guid", "g1"}}));
  }
}

TEST_F(SessionItems, MultiItemInfo)
{
  server.script(itemPath, R"({"status":"OK","items":{"GOLD":{"title":"g"}}})");
  SessionPtr s = makeTrusted(); // no login needed; "token" goes also empty
  const char *names[] = {"gold", "Gold", "none"};
  IKavrel2ItemsInfo *out = nullptr;
  ASSERT_EQ(s->multiItemInfo(names, 3, &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->getSize(), 1u);
  ASSERT_NE(out->getItemInfo("Gold"), nullptr);
  EXPECT_EQ(out->getItemInfo("gold"), nullptr);
  EXPECT_EQ(out->getItemInfo("none"), nullptr);
  out->release();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fields, (Fields{{"token", ""}, {"guid[0]", "Gold"}, {"guid[1]", "gold"}, {"guid[2]", "none"}}));
}

TEST_F(SessionItems, ArgumentsAndLogin)
{
  SessionPtr s = loggedIn();
  int32_t count = 0;
  IKavrel2ItemPurchases *purchases = nullptr;
  IKavrel2ItemsInfo *items = nullptr;
  IKavrel2ItemInfo *item = nullptr;
  // With a count of 2 the empty name makes the list invalid; with a count of 1 only "a" is looked
  // at, so that call is refused for its null output alone.
  const char *withEmpty[] = {"a", ""};
  const char *withNull[] = {"a", nullptr};
  KavAsyncHandle handle{nullptr, nullptr};
  EXPECT_EQ(s->purchCount("", &count), 2u);
  EXPECT_EQ(s->purchCount("a", nullptr), 2u);
  EXPECT_EQ(s->purchCountAsync("a", nullptr), 2u);
  EXPECT_EQ(s->multiPurchCount(withEmpty, 2, &purchases), 2u);
  EXPECT_EQ(s->multiPurchCount(withNull, 2, &purchases), 2u);
  EXPECT_EQ(s->multiPurchCount(withEmpty, 0, &purchases), 2u);
  EXPECT_EQ(s->multiPurchCount(nullptr, 1, &purchases), 2u);
  EXPECT_EQ(s->multiPurchCount(withEmpty, 1, nullptr), 2u);
  EXPECT_EQ(s->multiPurchCountAsync(withNull, 2, &handle), 2u);
  EXPECT_EQ(s->purchase(nullptr, 1), 2u);
  EXPECT_EQ(s->itemInfo("", &item), 2u);
  EXPECT_EQ(s->itemInfo("a", nullptr), 2u);
  EXPECT_EQ(s->multiItemInfo(withEmpty, 2, &items), 2u);
  EXPECT_EQ(s->multiItemInfoAsync(withEmpty, -1, &handle), 2u);
  EXPECT_EQ(s->tagUser(""), 2u);
  EXPECT_EQ(s->tagUser(withEmpty, 2), 2u);
  EXPECT_EQ(s->tagUserAsync("a", nullptr), 2u);
  EXPECT_TRUE(server.requests().empty());

  // The arguments are valid here, so code 4 comes from the missing login. As with the bad
  // arguments, nothing reaches the server.
  SessionPtr out = makeTrusted();
  EXPECT_EQ(out->purchCount("a", &count), 4u);
  EXPECT_EQ(out->multiPurchCount(withEmpty, 1, &purchases), 4u);
  EXPECT_EQ(out->purchase("a", 1), 4u);
  EXPECT_EQ(out->tagUser("a"), 4u);
  EXPECT_TRUE(server.requests().empty());

  // Without a counting address the call fails with 0xFFFF even when logged in, and the session
  // holds no counting action afterwards. SetUp sets the address again for the next test.
  kav_session_settings().purchaseCheckUrl.clear();
  SessionPtr noCheck = loggedIn();
  EXPECT_EQ(noCheck->purchCount("a", &count), 0xFFFFu);
  EXPECT_FALSE(noCheck->hasAction(kav_item_kind::purchCount));
}

TEST_F(SessionItems, TagUser)
{
  // Tags are sent sorted and once each, so b, a, b goes out as a, b. The stored tags become the
  // answer's text as it is, not a mix of old and sent ones.
  const struct
  {
    const char *name;
    std::vector<const char *> tags;
    Fields fields;
  } cases[] = {
      {"one", {"x"}, {{"token", "tok"}, {"tags[0]", "x"}}},
      {"sorted, once each", {"b", "a", "b"}, {{"token", "tok"}, {"tags[0]", "a"}, {"tags[1]", "b"}}},
      {"three", {"c", "a", "b"}, {{"token", "tok"}, {"tags[0]", "a"}, {"tags[1]", "b"}, {"tags[2]", "c"}}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script(tagPath, R"({"status":"OK","tags":"new,tags"})");
    SessionPtr s = loggedIn();
    if (c.tags.size() == 1)
      EXPECT_EQ(s->tagUser(c.tags[0]), 0u);
    else
      EXPECT_EQ(s->tagUser(c.tags.data(), int32_t(c.tags.size())), 0u);
    EXPECT_EQ(s->getLoginState().tags, "new,tags");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, "127.0.0.1");
    EXPECT_EQ(seen[0].path, tagPath);
    EXPECT_EQ(seen[0].fields, c.fields);
  }
  // The refused answer carries tags too, but they must not be stored, so the session keeps "old".
  // The callback's record is read after wait_done, when the call has finished.
  server.reset();
  server.script(tagPath, R"({"status":"EXPIRED","tags":"x"})");
  SessionPtr s = loggedIn();
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->tagUserAsync("t", &handle), 0u);
  ASSERT_TRUE(wait_done(handle));
  EXPECT_EQ(cb.records()[0].actionId, 24);
  EXPECT_EQ(cb.records()[0].status, 9);
  EXPECT_EQ(s->getLoginState().tags, "old");
}
