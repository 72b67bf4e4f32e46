// The store's result objects: one item, the items of a multi-item query and
// the purchase counts, built from a parsed answer.
#include <kav/kavItemInfo.h>
#include <kav/kavStrings.h>

#include <iterator>

namespace
{
// Prices at or below a cent are not shown as prices; NaN goes too.
float price_or_zero(float value) { return double(value) > 0.01 ? value : 0.0f; }

// Indexes follow the map's order, and each call walks from the beginning. The name belongs to the
// map; an index out of range gives null.
template <typename Map> const char *name_at(const Map &map, int32_t index)
{
  if (index < 0 || size_t(index) >= map.size())
    return nullptr;
  return std::next(map.begin(), index)->first.c_str();
}
} // namespace

// The entries are borrowed from the answer, which must outlive their use.
const KavParserVal::DictEntries &kav_answer_items(const KavParserVal &answerRoot)
{
  return answerRoot.find("items").getDict();
}

// The fields are filled before the type is judged, so a false return still leaves an object with
// its name set.
bool KavItemInfo::init(const std::string &itemName, const KavParserVal &item)
{
  name = itemName;
  flags = 0;
  itemId = item.find("item_id").asInt();
  shopPrice = price_or_zero(item.find("shop_price").asFloat());
  priceUsd = price_or_zero(item.find("price_usd").asFloat());
  discountMul = item.find("discount_mul").asFloat();
  discountTill = item.find("discount_till").asInt();
  title = item.find("title").toString();
  url = item.find("url").toString();
  shortDesc = item.find("short_desc").toString();
  shopPriceCurr = item.find("shop_price_curr").toString();
  // The two flags are independent: an item with both ends with flags 3.
  if (item.find("multi_purch").asBool())
    flags |= 1u;
  if (item.find("can_be_bought").asBool())
    flags |= 2u;
  return item.isDict();
}

// An item inside a KavItemsInfo is a value in its map and goes with it, so deleting it here would
// free memory that new never returned. An item outside a list must have been made with new.
void KavItemInfo::release()
{
  if (!inList)
    delete this;
}

KavItemsInfo::KavItemsInfo(const KavParserVal &answerRoot, const std::set<std::string> &asked)
{
  for (const auto &[key, value] : kav_answer_items(answerRoot))
    for (const std::string &name : asked)
      if (kav_ascii_iequals(key, name))
      {
        // The item is filed under the name as it was asked: a request for "Sword" answered as
        // "sword" is stored as "Sword". The break gives each answer key to the first matching name
        // only.
        KavItemInfo item;
        item.init(name, value);
        item.inList = true;
        items[name] = item;
        break;
      }
}

IKavrel2ItemInfo *KavItemsInfo::getItemInfo(const char *itemName)
{
  if (!itemName)
    return nullptr;
  auto it = items.find(itemName);
  return it == items.end() ? nullptr : &it->second;
}

const char *KavItemsInfo::getName(int32_t index) { return name_at(items, index); }

KavItemPurchases::KavItemPurchases(const KavParserVal &answerRoot, const std::set<std::string> &asked)
{
  // Every asked name starts at 0, so getName also lists the names the answer leaves out. The loop
  // below has no break, so asked names that differ only in case all receive the count.
  for (const std::string &name : asked)
    counts[name] = 0;
  for (const auto &[key, value] : kav_answer_items(answerRoot))
    for (const std::string &name : asked)
      if (kav_ascii_iequals(key, name))
        counts[name] = static_cast<int32_t>(value.asInt());
}

// A result of 0 can mean no purchases, a null name or a name that was not asked for.
int32_t KavItemPurchases::getPurchaseCount(const char *itemName)
{
  if (!itemName)
    return 0;
  auto it = counts.find(itemName);
  return it == counts.end() ? 0 : it->second;
}

const char *KavItemPurchases::getName(int32_t index) { return name_at(counts, index); }
