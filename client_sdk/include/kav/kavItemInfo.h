#pragma once
// The store's answers as the session hands them out: one item
// (KavItemInfo), the items of a multi-item query by name (KavItemsInfo), how
// often the user bought each asked item (KavItemPurchases), and what a
// platform store purchase credited (GooglePurchaseInfo). Each copies what
// it needs out of the answer, so it outlives the action that made it; the
// receiver owns it and ends it with release().
//
// Names the objects are keyed by are the names the caller asked for; the
// answer's keys were matched to them ignoring ASCII case, the lookups here
// compare byte for byte.
#include <kav/kavParserVal.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

// What every item result shares: its name and numeric id.
class IKavrel2ItemInfoBase
{
public:
  virtual const char *getName() = 0;
  virtual int64_t getItemId() = 0;

protected:
  ~IKavrel2ItemInfoBase() = default;
};

class IKavrel2ItemInfo : public IKavrel2ItemInfoBase
{
public:
  virtual const char *getTitle() = 0;
  virtual const char *getUrl() = 0;
  virtual const char *getShortDesc() = 0;
  // Prices of 0.01 or less (and unreadable ones) are 0.
  virtual float getShopPrice() = 0;
  virtual float getPriceUsd() = 0;
  virtual const char *getShopPriceCurr() = 0;
  virtual float getDiscountMul() = 0;
  virtual int64_t getDiscountTill() = 0;
  // Bit 0: may be bought several times; bit 1: may be bought.
  virtual uint32_t getFlags() = 0;
  virtual void release() = 0;

protected:
  ~IKavrel2ItemInfo() = default;
};

class IKavrel2ItemsInfo
{
public:
  virtual void release() = 0;
  // The item stored under exactly this name, or null (also for null). It
  // belongs to the list.
  virtual IKavrel2ItemInfo *getItemInfo(const char *name) = 0;
  virtual uint32_t getSize() = 0;
  // The name at a position in byte order; null out of range.
  virtual const char *getName(int32_t index) = 0;

protected:
  ~IKavrel2ItemsInfo() = default;
};

class IKavrel2ItemPurchases
{
public:
  virtual void release() = 0;
  // 0 for a name that was not asked for, and for null.
  virtual int32_t getPurchaseCount(const char *name) = 0;
  virtual uint32_t getSize() = 0;
  virtual const char *getName(int32_t index) = 0;

protected:
  ~IKavrel2ItemPurchases() = default;
};

class IKavrel2GooglePurchaseInfo
{
public:
  virtual void release() = 0;
  // The store's purchase token (for Apple: the transaction id).
  virtual const char *getPurchaseToken() = 0;
  // Empty for Apple.
  virtual const char *getProductId() = 0;
  virtual int32_t getAdded() = 0;

protected:
  ~IKavrel2GooglePurchaseInfo() = default;
};

class KavItemInfo final : public IKavrel2ItemInfo
{
public:
  KavItemInfo() = default;
  KavItemInfo(const KavItemInfo &) = default;
  KavItemInfo &operator=(const KavItemInfo &) = default;
  ~KavItemInfo() = default;

  // Fills every field from one item object of an answer; missing or
  // mistyped members read as 0, empty or clear. False (fields still
  // filled) when `item` is not an object.
  bool init(const std::string &itemName, const KavParserVal &item);

  const char *getName() override { return name.c_str(); }
  int64_t getItemId() override { return itemId; }
  const char *getTitle() override { return title.c_str(); }
  const char *getUrl() override { return url.c_str(); }
  const char *getShortDesc() override { return shortDesc.c_str(); }
  float getShopPrice() override { return shopPrice; }
  float getPriceUsd() override { return priceUsd; }
  const char *getShopPriceCurr() override { return shopPriceCurr.c_str(); }
  float getDiscountMul() override { return discountMul; }
  int64_t getDiscountTill() override { return discountTill; }
  uint32_t getFlags() override { return flags; }
  // Frees an item handed out on its own. An item of a KavItemsInfo belongs
  // to its list, so releasing it by mistake does nothing.
  void release() override;

private:
  friend class KavItemsInfo;

  std::string name;
  std::string title;
  std::string url;
  std::string shortDesc;
  float shopPrice = 0.0f;
  std::string shopPriceCurr;
  float priceUsd = 0.0f;
  float discountMul = 0.0f;
  int64_t discountTill = 0;
  uint32_t flags = 0;
  int64_t itemId = 0;
  bool inList = false;
};

class KavItemsInfo final : public IKavrel2ItemsInfo
{
public:
  // Each member of the answer's "items" object goes under the first asked
  // name (in set order) it matches ignoring ASCII case; members matching
  // none are skipped, asked names nothing matched get no entry.
  KavItemsInfo(const KavParserVal &answerRoot, const std::set<std::string> &asked);
  KavItemsInfo(const KavItemsInfo &) = delete;
  KavItemsInfo &operator=(const KavItemsInfo &) = delete;

  void release() override { delete this; }
  IKavrel2ItemInfo *getItemInfo(const char *itemName) override;
  uint32_t getSize() override { return uint32_t(items.size()); }
  const char *getName(int32_t index) override;

private:
  ~KavItemsInfo() = default;

  std::map<std::string, KavItemInfo> items;
};

class KavItemPurchases final : public IKavrel2ItemPurchases
{
public:
  // Every asked name gets an entry: the count of each member of "items"
  // it matches ignoring ASCII case (a later member wins), else 0.
  KavItemPurchases(const KavParserVal &answerRoot, const std::set<std::string> &asked);
  KavItemPurchases(const KavItemPurchases &) = delete;
  KavItemPurchases &operator=(const KavItemPurchases &) = delete;

  void release() override { delete this; }
  int32_t getPurchaseCount(const char *itemName) override;
  uint32_t getSize() override { return uint32_t(counts.size()); }
  const char *getName(int32_t index) override;

private:
  ~KavItemPurchases() = default;

  std::map<std::string, int32_t> counts;
};

class GooglePurchaseInfo final : public IKavrel2GooglePurchaseInfo
{
public:
  GooglePurchaseInfo(const std::string &token, const std::string &product, int32_t addedCount)
      : purchaseToken(token), productId(product), added(addedCount)
  {
  }
  GooglePurchaseInfo(const GooglePurchaseInfo &) = delete;
  GooglePurchaseInfo &operator=(const GooglePurchaseInfo &) = delete;

  void release() override { delete this; }
  const char *getPurchaseToken() override { return purchaseToken.c_str(); }
  const char *getProductId() override { return productId.c_str(); }
  int32_t getAdded() override { return added; }

private:
  ~GooglePurchaseInfo() = default;

  std::string purchaseToken;
  std::string productId;
  int32_t added = 0;
};

// The answer root's "items" members in member order (empty when it has
// none or is not an object).
const KavParserVal::DictEntries &kav_answer_items(const KavParserVal &answerRoot);
