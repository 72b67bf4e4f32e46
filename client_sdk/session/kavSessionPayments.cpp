// Platform store purchases and Tencent payments: their requests, their
// answers and the session operations.
#include "kavSessionPayments.h"
#include "kavSessionResults.h"

#include <kav/kavItemInfo.h>
#include <kav/kavJson.h>

namespace
{
namespace payment_kind = kav_payment_kind;

// The cast to the interface has to come before the conversion to void *: the type is lost there,
// and whoever casts back to the interface needs exactly that address.
void *purchase_result(const std::string &token, const std::string &product, int64_t added)
{
  return static_cast<IKavrel2GooglePurchaseInfo *>(
      new GooglePurchaseInfo(token, product, static_cast<int32_t>(added)));
}
} // namespace

// ---- actions -----------------------------------------------------------------------

bool KavSession::GooglePurchaseAction::build(const std::string &token, const std::string &record, bool acknowledge)
{
  // Parsing serves only the result object. A record that is not JSON leaves both members empty and
  // is still posted.
  KavJson parsed;
  if (parsed.parse(std::string_view(record)))
  {
    productId = parsed.value().find("productId").toString();
    purchaseToken = parsed.value().find("purchaseToken").toString();
  }
  KavHttpParams form{{"token", token}, {"purch", record}, {"game", session->game}};
  // The field is left out when not wanted, rather than sent as "0".
  if (acknowledge)
    form.emplace("acknowledge", "1");
  return post(session->getUrl(kind), form);
}

void KavSession::GooglePurchaseAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // parseStatus runs first because "added" is read from the answer it has taken in. The product
  // and token come from the request's own record, not from the answer, and any code but statusOk
  // finishes without an object.
  const uint32_t code = parseStatus(body);
  finish(code, code == statusOk ? purchase_result(purchaseToken, productId, answer.getInt64("added")) : nullptr);
}

bool KavSession::ApplePurchaseAction::build(const std::string &token, const std::string &receipt)
{
  return post(session->getUrl(kind), {{"token", token}, {"purch", receipt}, {"game", session->game}});
}

void KavSession::ApplePurchaseAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // Here the transaction id of the answer takes the place of the purchase token, and the product
  // id stays empty, since build keeps nothing of the receipt.
  const uint32_t code = parseStatus(body);
  finish(code, code == statusOk
                   ? purchase_result(answer.getText("apple_transaction_id"), std::string(), answer.getInt64("added"))
                   : nullptr);
}

bool KavSession::TencentBuyGoldAction::build(const std::string &token, uint32_t amount)
{
  // Without a usable URL the build fails before anything is posted; the helper gets the action so
  // that it can deal with the refusal.
  const std::string url = session->getUrl(kind);
  if (kav_refuse_without_url(*this, url))
    return false;
  return post(url, {{"token", token}, {"gold", std::to_string(amount)}});
}

bool KavSession::TencentPaymentConfAction::build()
{
  // A stored rate above zero completes the action with no request. finish comes before done so
  // that the result is in place when a waiter wakes, and done is set by hand because no request
  // follows that would end the action. The result is true, as this counts as a successful build.
  if (session->getItcCrowns() > 0.0f)
  {
    // The result is the address of the session's own rate, not a new object, so it must not be
    // released like a purchase result. The const_cast is needed because results travel as plain
    // void *.
    finish(statusOk, const_cast<float *>(session->itcCrownsAddress()));
    done.set();
    return true;
  }
  const std::string url = session->getUrl(kind);
  if (kav_refuse_without_url(*this, url))
    return false;
  return get(url, {});
}

void KavSession::TencentPaymentConfAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // A failed answer leaves the stored rate as it was.
  const uint32_t code = parseStatus(body);
  if (code != statusOk)
    return finish(code, nullptr);
  // Stored before finish, so that the address handed out already shows the new rate. A rate of
  // zero or less is stored too, but does not count as known: the next build asks the server again.
  session->setItcCrowns(answer.value().find("itc_crowns").asFloat());
  finish(statusOk, const_cast<float *>(session->itcCrownsAddress()));
}

// ---- operations ------------------------------------------------------------------------

namespace
{
// Returns a copy, so a request keeps the token it started with even if the login state changes
// meanwhile.
std::string payments_token_of(KavSession &s) { return s.getLoginState().token; }
} // namespace

uint32_t KavSession::tencentBuyGoldAsync(uint32_t amount, KavAsyncHandle *handle)
{
  if (amount == 0)
    return statusBadArgument;
  const std::string token = payments_token_of(*this);
  // The lambda borrows token and amount from this frame, so callAsync has to run it before it
  // returns.
  return callAsync<TencentBuyGoldAction>(payment_kind::tencentBuyGold, handle,
                                         [&](TencentBuyGoldAction &a) { return a.build(token, amount); });
}

uint32_t KavSession::tencentBuyGold(uint32_t amount)
{
  if (amount == 0)
    return statusBadArgument;
  const std::string token = payments_token_of(*this);
  return callBlocking<TencentBuyGoldAction>(payment_kind::tencentBuyGold,
                                            [&](TencentBuyGoldAction &a) { return a.build(token, amount); });
}

uint32_t KavSession::tencentPaymentConfAsync(KavAsyncHandle *handle)
{
  return callAsync<TencentPaymentConfAction>(payment_kind::tencentPaymentConf, handle,
                                             [](TencentPaymentConfAction &a) { return a.build(); });
}

uint32_t KavSession::tencentPaymentConf(float *rate)
{
  if (!rate)
    return statusBadArgument;
  const uint32_t code = callBlocking<TencentPaymentConfAction>(payment_kind::tencentPaymentConf,
                                                               [](TencentPaymentConfAction &a) { return a.build(); });
  // The blocking call gives back only a code, so the rate is read from the session, where onData
  // or an earlier call put it. On failure the caller's variable is not touched.
  if (code == statusOk)
    *rate = getItcCrowns();
  return code;
}

namespace
{
// Works for any action whose build takes token, record and flag and whose result is a purchase
// object. The asynchronous form ignores out, the blocking one ignores handle.
template <class A>
uint32_t store_purchase(KavSession &s, int32_t kind, const char *record, uint8_t acknowledge,
                        IKavrel2GooglePurchaseInfo **out, KavAsyncHandle *handle, bool async)
{
  // Must come before the copy below, since building a std::string from null is undefined.
  if (!kav_session_text_given(record))
    return KavSession::statusBadArgument;
  const std::string text(record), token = payments_token_of(s);
  auto build = [&](A &a) { return a.build(token, text, acknowledge != 0); };
  if (async)
    return s.callAsync<A>(kind, handle, build);
  return kav_call_for_object<IKavrel2GooglePurchaseInfo, A>(s, kind, out, build);
}
} // namespace

uint32_t KavSession::googlePurchaseAsync(const char *purchase, uint8_t acknowledge, KavAsyncHandle *handle)
{
  return store_purchase<GooglePurchaseAction>(*this, payment_kind::googlePurchase, purchase, acknowledge, nullptr, handle, true);
}

uint32_t KavSession::googlePurchase(const char *purchase, uint8_t acknowledge, IKavrel2GooglePurchaseInfo **out)
{
  return store_purchase<GooglePurchaseAction>(*this, payment_kind::googlePurchase, purchase, acknowledge, out, nullptr, false);
}

uint32_t KavSession::huaweiPurchaseAsync(const char *purchase, uint8_t acknowledge, KavAsyncHandle *handle)
{
  // The kind is what sends this to Huawei: the inherited build looks up the URL by it.
  return store_purchase<HuaweiPurchaseAction>(*this, payment_kind::huaweiPurchase, purchase, acknowledge, nullptr, handle, true);
}

uint32_t KavSession::huaweiPurchase(const char *purchase, uint8_t acknowledge, IKavrel2GooglePurchaseInfo **out)
{
  return store_purchase<HuaweiPurchaseAction>(*this, payment_kind::huaweiPurchase, purchase, acknowledge, out, nullptr, false);
}

uint32_t KavSession::applePurchaseAsync(const char *receipt, KavAsyncHandle *handle)
{
  if (!kav_session_text_given(receipt))
    return statusBadArgument;
  const std::string text(receipt), token = payments_token_of(*this);
  return callAsync<ApplePurchaseAction>(payment_kind::applePurchase, handle,
                                        [&](ApplePurchaseAction &a) { return a.build(token, text); });
}

uint32_t KavSession::applePurchase(const char *receipt, IKavrel2GooglePurchaseInfo **out)
{
  if (!kav_session_text_given(receipt))
    return statusBadArgument;
  const std::string text(receipt), token = payments_token_of(*this);
  return kav_call_for_object<IKavrel2GooglePurchaseInfo, ApplePurchaseAction>(
      *this, payment_kind::applePurchase, out, [&](ApplePurchaseAction &a) { return a.build(token, text); });
}

uint32_t KavSession::applePurchase(const char *receipt, std::string &out)
{
  // Starts as null so that the check and the release below are well defined when the call fails
  // early.
  IKavrel2GooglePurchaseInfo *info = nullptr;
  const uint32_t code = applePurchase(receipt, &info);
  // The text is Apple's transaction id, which ApplePurchaseAction stores as the purchase token. On
  // failure out keeps its old content.
  if (code == statusOk && info)
    out = info->getPurchaseToken();
  // Released on every path, and only after the text has been copied out of it.
  kav_release_result(info);
  return code;
}
