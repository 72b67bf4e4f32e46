// Store items, purchase counts, purchases and user tags: their requests,
// their answers and the session operations.
#include "kavSessionItems.h"
#include "kavSessionResults.h"

#include <kav/kavItemInfo.h>
#include <kav/kavStrings.h>

#include <mutex>

namespace
{
namespace item_kind = kav_item_kind;

// Each row holds a single bit, and the lookup compares the whole value with it, so a new system
// needs its own unused power of two.
const struct
{
  int32_t bit;
  const char *code;
} paymentCodes[] = {
    {1, "qiwi"}, {2, "yam"}, {4, "pp"}, {8, "wm"}, {16, "amzn"}, {32, "qzj"}, {64, "brntree"},
};
} // namespace

// The value is not treated as a mask: 4 gives "pp", but 5 (1 and 4 together) equals no row and
// gives null. The text returned is a string literal, so the caller must not free it.
const char *kav_payment_code(int32_t payType)
{
  for (const auto &row : paymentCodes)
    if (row.bit == payType)
      return row.code;
  return nullptr;
}

// The set sorts the names and drops duplicates, so a request built from it may carry fewer names
// than `count` and in another order. On false, `out` may already hold the names before the bad
// one; callers must not use it then.
bool kav_session_names(const char *const *names, int32_t count, std::set<std::string> &out)
{
  if (!names || count < 1)
    return false;
  for (int32_t i = 0; i < count; ++i)
  {
    if (!kav_session_text_given(names[i]))
      return false;
    out.insert(names[i]);
  }
  return true;
}

// ---- the session's purchase count ---------------------------------------------------

void KavSession::setPurchCount(int32_t value)
{
  // The count is written on a request's worker thread while callers may read it from others, hence
  // the session mutex.
  std::lock_guard<KavMutex> guard(mutex);
  purchCountValue = value;
}

int32_t KavSession::getPurchCount() const { return locked(purchCountValue); }

// ---- actions -----------------------------------------------------------------------

bool KavSession::PurchCountAction::build(const std::string &token, const std::string &item)
{
  // Kept before the request starts, because onData compares against it on the worker thread and
  // may run before post returns.
  itemGuid = item;
  const std::string &url = session->deployment.purchaseCheckUrl;
  if (kav_refuse_without_url(*this, url))
    return false;
  return post(url, {{"token", token}, {"guid", item}});
}

// The answer's items are key and count pairs. With "AB" kept and an answer holding "ab": 3, the
// keys match and 3 is stored.
void KavSession::PurchCountAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  const uint32_t code = parseStatus(body);
  if (code == statusOk)
  {
    // Stays 0 when the answer does not list the item, so a successful answer without it replaces
    // an earlier count with 0.
    int32_t count = 0;
    for (const auto &[key, value] : kav_answer_items(answer.value()))
      if (kav_ascii_iequals(key, itemGuid))
      {
        count = static_cast<int32_t>(value.asInt());
        break;
      }
    // Stored before finish, since whoever finish wakes or calls reads the count from the session.
    session->setPurchCount(count);
  }
  // The result points into the session rather than to a new object: the receiver must not free it,
  // and the next successful count changes the value behind it.
  finish(code, const_cast<int32_t *>(session->purchCountAddress()));
}

bool KavSession::MultiPurchCountAction::build(const std::string &token, const std::set<std::string> &items)
{
  // The answer alone does not tell which items were asked for, so the set is kept for building the
  // result in onData.
  itemGuids = items;
  const std::string &url = session->deployment.purchaseCheckUrl;
  if (kav_refuse_without_url(*this, url))
    return false;
  KavHttpParams form{{"token", token}};
  kav_http_add_array_param(form, "guid", items);
  return post(url, form);
}

void KavSession::MultiPurchCountAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  const uint32_t code = parseStatus(body);
  // The cast to the interface comes before the pointer loses its type: the receiver gets it back
  // as that interface, and a base class may lie at another address than the whole object.
  finish(code, code == statusOk
                   ? static_cast<IKavrel2ItemPurchases *>(new KavItemPurchases(answer.value(), itemGuids))
                   : nullptr);
}

bool KavSession::PurchaseAction::build(const std::string &token, const std::string &item, int32_t payType)
{
  KavHttpParams form{{"token", token}, {"guid", item}};
  // An unknown payment type does not stop the purchase: 4 adds "pay" = "pp", while 0 or 5 adds no
  // "pay" field and the request is sent all the same.
  if (const char *code = kav_payment_code(payType))
    form.emplace("pay", code);
  return post(session->getUrl(kind), form);
}

// The item comes first here and the token second, the reverse of the purchase actions. Both are
// strings, so swapped arguments would still compile.
bool KavSession::ItemInfoAction::build(const std::string &item, const std::string &token)
{
  KavHttpParams form{{"guid", item}};
  // Item information can be asked for without a login; the field is then left out instead of being
  // sent empty.
  if (!token.empty())
    form.emplace("token", token);
  return post(session->getUrl(kind), form);
}

void KavSession::ItemInfoAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  const uint32_t code = parseStatus(body);
  if (code != statusOk)
    return finish(code, nullptr);
  const KavParserVal::DictEntries &items = kav_answer_items(answer.value());
  // An "OK" without items counts as an error, and the check must stay ahead of front(), which is
  // undefined on an empty list.
  if (items.empty())
    return finish(statusError, nullptr);
  auto *info = new KavItemInfo();
  // Only the first entry is used, even if the answer holds more. When init refuses it, the object
  // is released here, because finish gets null and nobody else would hold it.
  if (!info->init(items.front().first, items.front().second))
  {
    info->release();
    return finish(statusError, nullptr);
  }
  finish(statusOk, static_cast<IKavrel2ItemInfo *>(info));
}

bool KavSession::MultiItemInfoAction::build(const std::set<std::string> &items, const std::string &token)
{
  itemGuids = items;
  // Unlike the single-item request, this one sends the "token" field even when it is empty.
  KavHttpParams form{{"token", token}};
  kav_http_add_array_param(form, "guid", items);
  // Asks for the address of kind 8, not of the action's own kind 9, so single and multiple
  // information requests share one address.
  return post(session->getUrl(item_kind::itemInfo), form);
}

void KavSession::MultiItemInfoAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  const uint32_t code = parseStatus(body);
  finish(code, code == statusOk ? static_cast<IKavrel2ItemsInfo *>(new KavItemsInfo(answer.value(), itemGuids))
                                : nullptr);
}

bool KavSession::TagUserAction::build(const std::string &token, const std::set<std::string> &tags)
{
  KavHttpParams form{{"token", token}};
  kav_http_add_array_param(form, "tags", tags);
  return post(session->getUrl(kind), form);
}

void KavSession::TagUserAction::onData(const std::string &, const std::vector<uint8_t> &body)
{
  const uint32_t code = parseStatus(body);
  // The session's tags are replaced only on success and before finish, so a caller woken by finish
  // already sees the new ones.
  if (code == statusOk)
    session->setTags(answer.getText("tags"));
  finish(code, nullptr);
}

// ---- operations ------------------------------------------------------------------------

namespace
{
// Returns a copy, so an action keeps the token it was started with even if the login changes
// meanwhile.
std::string items_token_of(KavSession &s) { return s.getLoginState().token; }
} // namespace

uint32_t KavSession::purchCount(const char *item, int32_t *count)
{
  if (!kav_session_text_given(item) || !count)
    return statusBadArgument;
  const std::string guid(item), token = items_token_of(*this);
  const uint32_t code =
      callBlocking<PurchCountAction>(item_kind::purchCount, [&](PurchCountAction &a) { return a.build(token, guid); });
  // The action leaves its answer in the session, so the count is fetched from there. On failure
  // `*count` keeps its old value.
  if (code == statusOk)
    *count = getPurchCount();
  return code;
}

uint32_t KavSession::purchCountAsync(const char *item, KavAsyncHandle *handle)
{
  if (!kav_session_text_given(item))
    return statusBadArgument;
  const std::string guid(item), token = items_token_of(*this);
  // The builder captures the local strings by reference, so it has to run before callAsync
  // returns; anything needed later must be copied into the action, as build does.
  return callAsync<PurchCountAction>(item_kind::purchCount, handle, [&](PurchCountAction &a) { return a.build(token, guid); });
}

uint32_t KavSession::multiPurchCount(const char *const *items, int32_t count, IKavrel2ItemPurchases **out)
{
  std::set<std::string> guids;
  // Copies the whole list before anything is sent, so the caller's array is not needed once this
  // returns, nor is it in the async form below.
  if (!kav_session_names(items, count, guids))
    return statusBadArgument;
  const std::string token = items_token_of(*this);
  return kav_call_for_object<IKavrel2ItemPurchases, MultiPurchCountAction>(
      *this, item_kind::multiPurchCount, out, [&](MultiPurchCountAction &a) { return a.build(token, guids); });
}

uint32_t KavSession::multiPurchCountAsync(const char *const *items, int32_t count, KavAsyncHandle *handle)
{
  std::set<std::string> guids;
  if (!kav_session_names(items, count, guids))
    return statusBadArgument;
  const std::string token = items_token_of(*this);
  return callAsync<MultiPurchCountAction>(item_kind::multiPurchCount, handle,
                                          [&](MultiPurchCountAction &a) { return a.build(token, guids); });
}

uint32_t KavSession::purchase(const char *item, int32_t payType)
{
  // Only the item is checked here; a payment type without a code is let through and handled in
  // build.
  if (!kav_session_text_given(item))
    return statusBadArgument;
  const std::string guid(item), token = items_token_of(*this);
  return callBlocking<PurchaseAction>(item_kind::purchase,
                                      [&](PurchaseAction &a) { return a.build(token, guid, payType); });
}

uint32_t KavSession::purchaseAsync(const char *item, int32_t payType, KavAsyncHandle *handle)
{
  if (!kav_session_text_given(item))
    return statusBadArgument;
  const std::string guid(item), token = items_token_of(*this);
  return callAsync<PurchaseAction>(item_kind::purchase, handle,
                                   [&](PurchaseAction &a) { return a.build(token, guid, payType); });
}

uint32_t KavSession::itemInfo(const char *item, IKavrel2ItemInfo **out)
{
  if (!kav_session_text_given(item))
    return statusBadArgument;
  // The token may be empty here, which is no error: build then asks without one.
  const std::string guid(item), token = items_token_of(*this);
  return kav_call_for_object<IKavrel2ItemInfo, ItemInfoAction>(
      *this, item_kind::itemInfo, out, [&](ItemInfoAction &a) { return a.build(guid, token); });
}

uint32_t KavSession::itemInfoAsync(const char *item, KavAsyncHandle *handle)
{
  if (!kav_session_text_given(item))
    return statusBadArgument;
  const std::string guid(item), token = items_token_of(*this);
  return callAsync<ItemInfoAction>(item_kind::itemInfo, handle, [&](ItemInfoAction &a) { return a.build(guid, token); });
}

uint32_t KavSession::multiItemInfo(const char *const *items, int32_t count, IKavrel2ItemsInfo **out)
{
  std::set<std::string> guids;
  if (!kav_session_names(items, count, guids))
    return statusBadArgument;
  const std::string token = items_token_of(*this);
  return kav_call_for_object<IKavrel2ItemsInfo, MultiItemInfoAction>(
      *this, item_kind::multiItemInfo, out, [&](MultiItemInfoAction &a) { return a.build(guids, token); });
}

uint32_t KavSession::multiItemInfoAsync(const char *const *items, int32_t count, KavAsyncHandle *handle)
{
  std::set<std::string> guids;
  if (!kav_session_names(items, count, guids))
    return statusBadArgument;
  const std::string token = items_token_of(*this);
  return callAsync<MultiItemInfoAction>(item_kind::multiItemInfo, handle,
                                        [&](MultiItemInfoAction &a) { return a.build(guids, token); });
}

// The parameter's own address serves as a list of one. A null or empty tag is caught by the name
// check of the list form.
uint32_t KavSession::tagUser(const char *tag) { return tagUser(&tag, 1); }

// The one-element list lives only during this call, which is enough because the list form copies
// the names into a set before it starts the action.
uint32_t KavSession::tagUserAsync(const char *tag, KavAsyncHandle *handle) { return tagUserAsync(&tag, 1, handle); }

uint32_t KavSession::tagUser(const char *const *tags, int32_t count)
{
  std::set<std::string> set;
  if (!kav_session_names(tags, count, set))
    return statusBadArgument;
  const std::string token = items_token_of(*this);
  return callBlocking<TagUserAction>(item_kind::tagUser, [&](TagUserAction &a) { return a.build(token, set); });
}

uint32_t KavSession::tagUserAsync(const char *const *tags, int32_t count, KavAsyncHandle *handle)
{
  std::set<std::string> set;
  if (!kav_session_names(tags, count, set))
    return statusBadArgument;
  const std::string token = items_token_of(*this);
  return callAsync<TagUserAction>(item_kind::tagUser, handle, [&](TagUserAction &a) { return a.build(token, set); });
}
