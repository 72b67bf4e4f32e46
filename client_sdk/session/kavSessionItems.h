#pragma once
// The store's item actions: purchase counts of one or several items, buying
// an item, information on one or several items, and the user's tags.
// Operations in kavSessionItems.cpp.
#include "kavSessionHttpAction.h"

#include <set>
#include <string>

namespace kav_item_kind
{
constexpr int32_t purchCount = 2;
constexpr int32_t purchase = 6;
constexpr int32_t itemInfo = 8;
constexpr int32_t multiItemInfo = 9;
constexpr int32_t multiPurchCount = 10;
constexpr int32_t tagUser = 20;
} // namespace kav_item_kind

// The "pay" code of a payment system bit (1, 2, 4 ... 64); null for any
// other value.
const char *kav_payment_code(int32_t payType);

// Copies `count` names into a set; false for a null list, a count below 1
// or a null or empty name.
bool kav_session_names(const char *const *names, int32_t count, std::set<std::string> &out);

// Answers with the count of the kept item (matched ignoring ASCII case) in
// the session's purchase count; the result is that count's address, also
// on failure (then the count is not touched).
class KavSession::PurchCountAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::string &token, const std::string &item);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;

  std::string itemGuid;
};

class KavSession::MultiPurchCountAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::string &token, const std::set<std::string> &items);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;

  std::set<std::string> itemGuids;
};

class KavSession::PurchaseAction : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build(const std::string &token, const std::string &item, int32_t payType);
};

class KavSession::ItemInfoAction : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build(const std::string &item, const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};

class KavSession::MultiItemInfoAction : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::set<std::string> &items, const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;

  std::set<std::string> itemGuids;
};

class KavSession::TagUserAction : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build(const std::string &token, const std::set<std::string> &tags);
  void onData(const std::string &url, const std::vector<uint8_t> &body) override;
};
