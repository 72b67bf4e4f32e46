// KavBasicUserInfo: the snapshot of a login and the payment flags of its
// auto-payment tags.
#include <kav/kavStrings.h>
#include <kav/kavUserInfo.h>

#include <cstdlib>

namespace
{
// Tags that mark automatic payment, with the bit of their payment system.
const struct
{
  // Each row needs a bit of its own, since the constructor ORs the bits of all tags found.
  const char *tag;
  uint32_t bit;
} autopayTags[] = {
    {"autopay_qiwi", 1}, {"autopay_yam", 2},  {"autopay_pp", 4},
    {"autopay_wm", 8},   {"autopay_amzn", 16}, {"autopay_brntree", 64},
};
} // namespace

// The cursor starts from this->meta because the parameter has the same name: an iterator into the
// parameter would belong to the caller's map. A user id that is not a number becomes 0.
KavBasicUserInfo::KavBasicUserInfo(const std::string &userIdText, const std::string &login, const std::string &nick,
                                   const std::string &token, const std::string &tagsText,
                                   const std::string &nickOrig, const std::string &nickSfx,
                                   const std::map<std::string, std::string> &meta)
    : userId(std::atoll(userIdText.c_str())), login(login), nick(nick), nickOrig(nickOrig), nickSfx(nickSfx),
      token(token), tags(kav_split_set(tagsText, ',')), meta(meta), metaCursor(this->meta.begin())
{
  // The tags "autopay_pp,autopay_wm" give 4 | 8 = 12.
  for (const auto &row : autopayTags)
    if (tags.count(row.tag))
      paymentFlags |= row.bit;
}

IKavrel2Strings *KavBasicUserInfo::getTags()
{
  return new KavSessionStrings(std::vector<std::string>(tags.begin(), tags.end()));
}

void *KavBasicUserInfo::rewindMeta()
{
  metaCursor = meta.begin();
  return this;
}

// The texts belong to this object's map. At the end the call answers false, leaves both outputs
// untouched and keeps doing so until rewindMeta.
bool KavBasicUserInfo::nextMeta(const char **key, const char **value)
{
  if (metaCursor == meta.end())
    return false;
  if (key)
    *key = metaCursor->first.c_str();
  if (value)
    *value = metaCursor->second.c_str();
  ++metaCursor;
  return true;
}
