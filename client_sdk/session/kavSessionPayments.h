#pragma once
// Platform store purchases (Google Play, Huawei, Apple: the store's record
// is passed on so that the purchase is credited) and the Tencent payments
// (gold bought with a Tencent balance, the currency rate). Operations in
// kavSessionPayments.cpp.
#include "kavSessionHttpAction.h"

#include <string>

namespace kav_payment_kind
{
constexpr int32_t tencentBuyGold = 24;
constexpr int32_t tencentPaymentConf = 25;
constexpr int32_t googlePurchase = 49;
constexpr int32_t applePurchase = 51;
constexpr int32_t huaweiPurchase = 56;
} // namespace kav_payment_kind

// Google and Huawei differ only in their URL. The record's "productId" and
// "purchaseToken" are kept for the result (empty when it is not JSON; the
// record is sent as given either way).
class KavSession::GooglePurchaseAction : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build(const std::string &token, const std::string &record, bool acknowledge);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;

  std::string productId;
  std::string purchaseToken;
};

class KavSession::HuaweiPurchaseAction : public KavSession::GooglePurchaseAction
{
public:
  using GooglePurchaseAction::GooglePurchaseAction;
};

class KavSession::ApplePurchaseAction : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build(const std::string &token, const std::string &receipt);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};

class KavSession::TencentBuyGoldAction : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build(const std::string &token, uint32_t amount);
};

// A positive stored rate answers at once; otherwise a plain GET, never
// through a fallback address.
class KavSession::TencentPaymentConfAction : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build();
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
  void stop() override { AsyncHttpAction::stop(); }

protected:
  KavHttp::HttpReqAsync *startRequest(const KavSessionRequest &req) override
  {
    return AsyncHttpAction::startRequest(req);
  }
};
