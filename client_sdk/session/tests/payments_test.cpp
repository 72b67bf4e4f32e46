// Platform store purchases and Tencent payments against the loopback web
// API.
#include "../kavSessionPayments.h"
#include "actionFixture.h"

#include <kav/kavItemInfo.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

namespace
{
using Fields = std::map<std::string, std::string>;

// These two URL kinds have no default, so the tests choose a path on the loopback server and set
// it through options 24 and 25.
constexpr const char *goldPath = "/tencent_gold";
constexpr const char *confPath = "/tencent_conf";
} // namespace

class SessionPayments : public ActionTest
{
protected:
  // Makes a session with both Tencent URLs set. The login is stored directly and not fetched, so
  // the server has seen no request when a test begins and request counts can be exact.
  SessionPtr session(bool logged = true)
  {
    SessionPtr s = makeTrusted("prod", "game");
    EXPECT_EQ(s->setStringOption(24, ("https://" + server.host(0) + goldPath).c_str()), 0u);
    EXPECT_EQ(s->setStringOption(25, ("https://" + server.host(0) + confPath).c_str()), 0u);
    if (logged)
    {
      KavSession::LoginState state;
      state.login = "user";
      state.token = "tok";
      s->storeLogin(state);
    }
    return s;
  }
};

TEST_F(SessionPayments, StorePurchases)
{
  // A record as the Google store gives it. The purchase token and product id that the caller gets
  // are read from this text, not from the server's answer.
  const std::string google = R"({"productId":"p1","purchaseToken":"pt1","orderId":"o"})";
  // A null token means that no object may be returned, while an empty one means an object with an
  // empty token. A record that isn't JSON is still sent and gives the latter. For Apple the token
  // is the transaction id from the answer, and the product stays empty.
  const struct
  {
    const char *name;
    int32_t kind;
    std::string record;
    uint8_t acknowledge;
    const char *path;
    const char *answer;
    uint32_t code;
    const char *token;
    const char *product;
    int32_t added;
  } cases[] = {
      {"google", 49, google, 0, "/google_purchase.php", R"({"status":"OK","added":3})", 0, "pt1", "p1", 3},
      {"google acknowledged", 49, google, 1, "/google_purchase.php", R"({"status":"OK"})", 0, "pt1", "p1", 0},
      {"huawei without product", 56, R"({"purchaseToken":"hw"})", 2, "/huawei_purchase.php",
       R"({"status":"OK","added":1})", 0, "hw", "", 1},
      {"not JSON", 49, "raw&record=1", 0, "/google_purchase.php", R"({"status":"OK","added":2})", 0, "", "", 2},
      {"already", 56, google, 0, "/huawei_purchase.php", R"({"status":"ALREADY"})", 6, nullptr, nullptr, 0},
      {"apple", 51, "receipt+data", 0, "/apple_purchase.php",
       R"({"status":"OK","apple_transaction_id":"tx9","added":5})", 0, "tx9", "", 5},
      {"apple without id", 51, "receipt", 0, "/apple_purchase.php", R"({"status":"OK"})", 0, "", "", 0},
      {"apple limit", 51, "receipt", 0, "/apple_purchase.php", R"({"status":"PAYLIMIT"})", 28, nullptr, nullptr, 0},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Clears what the server has recorded, so that the count of one request below belongs to this
    // case alone.
    server.reset();
    server.script(c.path, c.answer);
    SessionPtr s = session();
    IKavrel2GooglePurchaseInfo *out = nullptr;
    uint32_t code = 0;
    // Kinds 49 and 56 take the acknowledge flag, and the remaining kind, 51, does not.
    if (c.kind == 49)
      code = s->googlePurchase(c.record.c_str(), c.acknowledge, &out);
    else if (c.kind == 56)
      code = s->huaweiPurchase(c.record.c_str(), c.acknowledge, &out);
    else
      code = s->applePurchase(c.record.c_str(), &out);
    EXPECT_EQ(code, c.code);
    if (c.token)
    {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out->getPurchaseToken(), c.token);
      EXPECT_STREQ(out->getProductId(), c.product);
      EXPECT_EQ(out->getAdded(), c.added);
      // The caller owns the returned object and has to release it.
      out->release();
    }
    else
      EXPECT_EQ(out, nullptr);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, "127.0.0.3");
    EXPECT_EQ(seen[0].path, c.path);
    // The record must arrive unchanged as one field. "raw&record=1" and "receipt+data" would be
    // split or altered if they were sent without form encoding.
    Fields want{{"token", "tok"}, {"purch", c.record}, {"game", "game"}};
    // Any value other than zero is sent as "1", as the Huawei case with 2 shows. Zero leaves the
    // field out.
    if (c.acknowledge)
      want["acknowledge"] = "1";
    EXPECT_EQ(seen[0].fields, want);
  }
}

TEST_F(SessionPayments, AppleTransactionIdIntoTheCallersString)
{
  server.script("/apple_purchase.php", R"({"status":"OK","apple_transaction_id":"tx1"})");
  SessionPtr s = session();
  std::string id = "kept";
  EXPECT_EQ(s->applePurchase("r", id), 0u);
  EXPECT_EQ(id, "tx1");
  // The answer carries an id, but the status is not OK, so the caller's string must keep "tx1"
  // from the call before.
  server.script("/apple_purchase.php", R"({"status":"ALREADY","apple_transaction_id":"tx2"})");
  EXPECT_EQ(s->applePurchase("r", id), 6u);
  EXPECT_EQ(id, "tx1");

  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  server.script("/google_purchase.php", R"({"status":"OK","added":1})");
  ASSERT_EQ(s->googlePurchaseAsync(R"({"purchaseToken":"a"})", 0, &handle), 0u);
  // Waits for the request to finish before the records are read. The action id reported is 50,
  // although the URL kind of a Google purchase is 49.
  ASSERT_TRUE(wait_done(handle));
  ASSERT_EQ(cb.records().size(), 1u);
  EXPECT_EQ(cb.records()[0].actionId, 50);
  auto *info = static_cast<IKavrel2GooglePurchaseInfo *>(cb.records()[0].result);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->getPurchaseToken(), "a");
  // The result passed to the callback belongs to the receiver, which releases it.
  info->release();
}

TEST_F(SessionPayments, TencentGold)
{
  server.script(goldPath, R"({"status":"NOMONEY"})");
  SessionPtr s = session();
  // Zero gold is refused with 2 before anything is sent, in the blocking and the async form.
  EXPECT_EQ(s->tencentBuyGold(0), 2u);
  KavAsyncHandle handle{nullptr, nullptr};
  EXPECT_EQ(s->tencentBuyGoldAsync(0, &handle), 2u);
  EXPECT_TRUE(server.requests().empty());
  // 4000000000 is above the largest signed 32-bit value, 2147483647, so the field shows that the
  // amount is written as unsigned.
  EXPECT_EQ(s->tencentBuyGold(4000000000u), 10u);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "127.0.0.1");
  EXPECT_EQ(seen[0].fields, (Fields{{"token", "tok"}, {"gold", "4000000000"}}));

  // Option 24 is not set here, so there is no URL to send to. The call fails with 0xFFFF and the
  // request count stays at one.
  SessionPtr noUrl = makeTrusted();
  ActionTest::logIn(*noUrl);
  EXPECT_EQ(noUrl->tencentBuyGold(5), 0xFFFFu);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(session(false)->tencentBuyGold(5), 4u);
}

TEST_F(SessionPayments, TencentRateIsAskedUntilPositive)
{
  SessionPtr s = session(false); // no login needed
  float rate = -1.0f;
  // An OK answer without a positive rate succeeds and gives 0, but the session doesn't keep it as
  // known, so the next call asks again.
  server.script(confPath, R"({"status":"OK","itc_crowns":0})");
  EXPECT_EQ(s->tencentPaymentConf(&rate), 0u);
  EXPECT_EQ(rate, 0.0f);
  server.script(confPath, R"({"status":"OK"})");
  EXPECT_EQ(s->tencentPaymentConf(&rate), 0u) << "zero or missing: asked again";
  EXPECT_EQ(rate, 0.0f);
  server.script(confPath, R"({"status":"ERROR","itc_crowns":9})");
  // A marker value: the failed call must leave it alone, even though its answer contains a rate of
  // 9.
  rate = -1.0f;
  EXPECT_EQ(s->tencentPaymentConf(&rate), 0xFFFFu);
  EXPECT_EQ(rate, -1.0f);
  server.script(confPath, R"({"status":"OK","itc_crowns":2.5})");
  EXPECT_EQ(s->tencentPaymentConf(&rate), 0u);
  EXPECT_EQ(rate, 2.5f);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_TRUE(seen[0].fields.empty());
  EXPECT_EQ(seen[0].raw.target, confPath);

  // Reset so that the 2.5 can only come from this call. The request count checked at the end shows
  // that the session answered it from memory.
  rate = 0.0f;
  EXPECT_EQ(s->tencentPaymentConf(&rate), 0u);
  EXPECT_EQ(rate, 2.5f);
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  // With the rate known, the callback runs on the calling thread before the call returns, so no
  // wait is needed. A caller must therefore not hold a lock that its callback also takes.
  ASSERT_EQ(s->tencentPaymentConfAsync(&handle), 0u);
  const auto calls = cb.records();
  ASSERT_EQ(calls.size(), 1u) << "called back before returning";
  EXPECT_EQ(calls[0].actionId, 29);
  EXPECT_EQ(calls[0].status, 0);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  // The result points at the session's own value and not at a new object, so it is not released
  // and must not be used after the session is gone.
  EXPECT_EQ(calls[0].result, s->itcCrownsAddress());
  EXPECT_EQ(server.requests().size(), 4u) << "no request once known";
  EXPECT_EQ(s->tencentPaymentConf(nullptr), 2u);
}

TEST_F(SessionPayments, ArgumentsAndLogin)
{
  SessionPtr s = session();
  // Shared by the calls below and checked at the end: none of the refused calls may put an object
  // into it.
  IKavrel2GooglePurchaseInfo *out = nullptr;
  KavAsyncHandle handle{nullptr, nullptr};
  EXPECT_EQ(s->googlePurchase("", 0, &out), 2u);
  EXPECT_EQ(s->googlePurchase("{}", 0, nullptr), 2u);
  EXPECT_EQ(s->huaweiPurchaseAsync(nullptr, 0, &handle), 2u);
  EXPECT_EQ(s->huaweiPurchaseAsync("{}", 0, nullptr), 2u);
  EXPECT_EQ(s->applePurchase("", &out), 2u);
  EXPECT_EQ(s->applePurchaseAsync("r", nullptr), 2u);
  EXPECT_EQ(s->tencentPaymentConfAsync(nullptr), 2u);
  // The arguments here are valid, so the 4 comes from the missing login alone.
  SessionPtr out2 = session(false);
  EXPECT_EQ(out2->googlePurchase("{}", 0, &out), 4u);
  EXPECT_EQ(out2->huaweiPurchase("{}", 0, &out), 4u);
  EXPECT_EQ(out2->applePurchase("r", &out), 4u);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(server.requests().empty());
}
