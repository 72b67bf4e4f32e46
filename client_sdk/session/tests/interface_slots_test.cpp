// The launcher reaches session operations by their place in the virtual
// table, so each operation's slot is read from its member-function pointer
// (Itanium C++ ABI: a virtual member's pointer holds 1 + its byte offset in
// the table) and matched against the fixed order. Overloads are picked by
// their exact signature.
#include "../kavSession.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// One line of an order check: an operation's name and the slot its pointer gave. The expected slot
// is not stored here. It follows from the row's place in the vector, so rows must be kept in table
// order.
struct SlotRow
{
  // Made by the preprocessor's # operator, so it points to a string literal and needs no owner.
  // Overloads share the same text (both xboxLoginUrl rows, for example), which is why the failure
  // message also gives the row number.
  const char *name;
  std::ptrdiff_t slot; // -1 when the pointer is not a virtual one
};

// Finds the slot from the pointer's bytes alone, with no object and no call. F is a whole function
// type, so slot_of<C, void()>(&C::stopAll) makes the compiler pick the overload with exactly that
// return type and those parameters. When a signature changes, its row stops compiling, so the
// mismatch shows before a slot is compared. C matters as well: the slot is counted in C's own
// table, and one operation can have one slot in a view and another in KavSession.
template <class C, class F> std::ptrdiff_t slot_of(F C::*member)
{
  // Mirrors the two words of a member-function pointer in the generic Itanium layout. The order of
  // the fields matters, because the bytes are copied over them as they are.
  struct
  {
    // For a virtual member this is 1 plus the byte offset in the table. For a non-virtual one it
    // is the function's address, which this layout needs to be even, so the lowest bit tells the
    // two apart. A null member pointer holds 0 here and counts as not virtual.
    std::uintptr_t ptr;
    // The number of bytes to add to the object's address before the call. It is zero when the
    // operation belongs to C itself or to a base at the very start of C. A member inherited from a
    // later base gets a non-zero value when it is converted to C's pointer type, and its offset
    // then belongs to that base's table, not to C's main one.
    std::ptrdiff_t adj;
  } raw;
  // Stops the build on an ABI whose member pointers have another size, where the copy below would
  // read past the pointer or leave half of it out. With 8-byte words both sides are 16 bytes.
  // Equal sizes do not prove that the words mean the same, so check the layout as well when adding
  // a target platform.
  static_assert(sizeof(member) == sizeof(raw));
  // The language has no cast from a member pointer to an integer or a struct, and reading it
  // through a pointer to another type would be undefined. Copying the bytes is the allowed way to
  // look inside.
  std::memcpy(&raw, &member, sizeof(raw));
  // Both conditions must hold before the offset means a slot in C's main table. The result -1 can
  // never match, since expected slots start at 0 or at 119, so such an operation fails its row
  // instead of passing by chance.
  if (!(raw.ptr & 1u) || raw.adj != 0)
    return -1;
  // Taking off the 1 leaves the byte offset, and a table entry is one pointer wide. With 8-byte
  // pointers a stored 1 gives slot 0, and a stored 17 gives (17 - 1) / 8 = 2.
  return static_cast<std::ptrdiff_t>((raw.ptr - 1) / sizeof(void *));
}

using Str = std::string;

// The session interface's operations, slot 0 first.
#define KAV_SESSION_SLOTS(X)                                                                                     \
  X(stopAll, void())                                                                                             \
  X(getUserProc, IKavrel2UserProc *())                                                                           \
  X(getItemProc, IKavrel2ItemProc *())                                                                           \
  X(getActionAnswer, IKavrel2Answer *(void *))                                                                   \
  X(getStateFlags, uint32_t())                                                                                   \
  X(setIntOption, uint32_t(int32_t, int32_t))                                                                    \
  X(setStringOption, uint32_t(int32_t, const char *))                                                            \
  X(setListOption, uint32_t(uint32_t, const char *const *, uint32_t))                                            \
  X(login, uint32_t(const char *, const char *, int32_t, const char *))                                          \
  X(loginAsync, uint32_t(const char *, const char *, int32_t, KavAsyncHandle *, const char *))                   \
  X(twoStepLogin, uint32_t(const char *, const char *, const char *, int32_t))                                   \
  X(twoStepLoginAsync, uint32_t(const char *, const char *, const char *, int32_t, KavAsyncHandle *))            \
  X(psnLogin, uint32_t(const char *, const char *, int32_t, const char *, const char *))                         \
  X(psnLoginAsync, uint32_t(const char *, const char *, int32_t, const char *, KavAsyncHandle *, const char *))  \
  X(steamLogin, uint32_t(int32_t, const void *, uint32_t, int32_t, const char *, const char *, int32_t))         \
  X(steamLoginAsync,                                                                                             \
    uint32_t(int32_t, const void *, uint32_t, int32_t, const char *, const char *, int32_t, KavAsyncHandle *))   \
  X(dmmLogin, uint32_t(const char *, const char *, const char *, const char *, const char *))                    \
  X(dmmLoginAsync, uint32_t(const char *, const char *, const char *, const char *, const char *, KavAsyncHandle *)) \
  X(xboxLogin, uint32_t(const char *, const char *))                                                             \
  X(xboxLoginAsync, uint32_t(const char *, const char *, KavAsyncHandle *))                                      \
  X(xboxLoginUrl, IKavrel2String *())                                                                            \
  X(xboxLoginUrl, void(Str &))                                                                                   \
  X(nswitchLogin, uint32_t(const char *, const char *, const char *))                                            \
  X(nswitchLoginAsync, uint32_t(const char *, const char *, const char *, KavAsyncHandle *))                     \
  X(epicLogin, uint32_t(const char *, const char *))                                                             \
  X(epicLoginAsync, uint32_t(const char *, const char *, KavAsyncHandle *))                                      \
  X(appleLogin, uint32_t(const char *))                                                                          \
  X(appleLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                                   \
  X(googlePlayLogin, uint32_t(const char *, const char *))                                                       \
  X(googlePlayLoginAsync, uint32_t(const char *, KavAsyncHandle *, const char *))                                \
  X(facebookLogin, uint32_t(const char *, int32_t))                                                              \
  X(facebookLoginAsync, uint32_t(const char *, int32_t, KavAsyncHandle *))                                       \
  X(firebaseLogin, uint32_t(const char *, int32_t))                                                              \
  X(firebaseLoginAsync, uint32_t(const char *, KavAsyncHandle *, int32_t))                                       \
  X(guestLogin, uint32_t(const char *, const char *, int32_t))                                                   \
  X(guestLoginAsync, uint32_t(const char *, KavAsyncHandle *, const char *, int32_t))                            \
  X(samsungLogin, uint32_t(const char *))                                                                        \
  X(samsungLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                                 \
  X(externalLogin, uint32_t(const char *))                                                                       \
  X(externalLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                                \
  X(huaweiLogin, uint32_t(const char *))                                                                         \
  X(huaweiLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                                  \
  X(nvidiaLogin, uint32_t(const char *))                                                                         \
  X(nvidiaLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                                  \
  X(vkLogin, uint32_t(const char *, const char *))                                                               \
  X(vkLoginAsync, uint32_t(const char *, const char *, KavAsyncHandle *))                                        \
  X(tokenLogin, uint32_t(const char *))                                                                          \
  X(tokenLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                                   \
  X(stokenLogin, uint32_t(const char *))                                                                         \
  X(stokenLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                                  \
  X(ssoStokenLogin, uint32_t(const char *))                                                                      \
  X(ssoStokenLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                               \
  X(webLoginSessionId, uint32_t(IKavrel2String **))                                                              \
  X(webLoginSessionId, uint32_t(Str &))                                                                          \
  X(webLoginSessionIdAsync, uint32_t(KavAsyncHandle *))                                                          \
  X(webLogin, uint32_t(const char *))                                                                            \
  X(webLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                                     \
  X(kongZhongLogin, uint32_t(const char *))                                                                      \
  X(kongZhongLoginAsync, uint32_t(const char *, KavAsyncHandle *))                                               \
  X(tencentLogin, uint32_t())                                                                                    \
  X(tencentLoginAsync, uint32_t(KavAsyncHandle *))                                                               \
  X(wegameLogin, uint32_t(uint64_t, const char *, const char *))                                                 \
  X(wegameLoginAsync, uint32_t(uint64_t, const char *, KavAsyncHandle *, const char *))                          \
  X(getReservedValue, uint32_t())                                                                                \
  X(getReservedText, IKavrel2String *())                                                                         \
  X(copyReservedText, void(Str &))                                                                               \
  X(steamLinkToken, uint32_t(const void *, uint32_t, int32_t, IKavrel2String **))                                \
  X(steamLinkToken, uint32_t(const void *, uint32_t, int32_t, Str &))                                            \
  X(steamLinkTokenAsync, uint32_t(const void *, uint32_t, int32_t, KavAsyncHandle *))                            \
  X(xboxLink, uint32_t(const char *, const char *, const char *))                                                \
  X(xboxLinkAsync, uint32_t(const char *, const char *, const char *, KavAsyncHandle *))                         \
  X(xboxLinkUrl, IKavrel2String *())                                                                             \
  X(xboxLinkUrl, void(Str &))                                                                                    \
  X(getToken, IKavrel2String *())                                                                                \
  X(copyToken, void(Str &))                                                                                      \
  X(getJwt, IKavrel2String *())                                                                                  \
  X(copyJwt, void(Str &))                                                                                        \
  X(getCountry, IKavrel2String *())                                                                              \
  X(copyCountry, void(Str &))                                                                                    \
  X(getTokenExpiry, int64_t())                                                                                   \
  X(getTokenLifetime, int64_t())                                                                                 \
  X(renewToken, uint32_t())                                                                                      \
  X(renewTokenAsync, uint32_t(KavAsyncHandle *))                                                                 \
  X(renewJwt, uint32_t())                                                                                        \
  X(renewJwtAsync, uint32_t(KavAsyncHandle *))                                                                   \
  X(getTwoStepCodeAsync, uint32_t(KavAsyncHandle *))                                                             \
  X(getTwoStepCode, uint32_t(IKavrel2String **))                                                                 \
  X(getTwoStepCode, uint32_t(Str &))                                                                             \
  X(loggedUrl, uint32_t(const char *, IKavrel2String **, const char *))                                          \
  X(loggedUrl, uint32_t(const char *, Str &, const char *))                                                      \
  X(loggedUrlAsync, uint32_t(const char *, KavAsyncHandle *, const char *))                                      \
  X(ssoLoggedUrl, uint32_t(const char *, IKavrel2String **, const char *, const char *))                         \
  X(ssoLoggedUrl, uint32_t(const char *, Str &, const char *, const char *))                                     \
  X(ssoLoggedUrlAsync, uint32_t(const char *, KavAsyncHandle *, const char *, const char *))                     \
  X(kongZhongLoggedUrl, uint32_t(const char *, IKavrel2String **))                                               \
  X(kongZhongLoggedUrl, uint32_t(const char *, Str &))                                                           \
  X(kongZhongLoggedUrlAsync, uint32_t(const char *, KavAsyncHandle *))                                           \
  X(ssoGetShortToken, uint32_t(IKavrel2String **))                                                               \
  X(ssoGetShortToken, uint32_t(Str &))                                                                           \
  X(ssoGetShortTokenAsync, uint32_t(KavAsyncHandle *))                                                           \
  X(getStoken, uint32_t(IKavrel2String **))                                                                      \
  X(getStoken, uint32_t(Str &))                                                                                  \
  X(getStokenAsync, uint32_t(KavAsyncHandle *))                                                                  \
  X(getOpenIdJwt, uint32_t(IKavrel2String **))                                                                   \
  X(getOpenIdJwt, uint32_t(Str &))                                                                               \
  X(getOpenIdJwtAsync, uint32_t(KavAsyncHandle *))                                                               \
  X(isTwoStepPending, bool())                                                                                    \
  X(getHasQzPass, uint8_t())                                                                                     \
  X(getHasKLVR, uint8_t())                                                                                       \
  X(getHasTwoStepEmail, uint8_t())                                                                               \
  X(getEshopError, int32_t())                                                                                    \
  X(getEshopMessage, IKavrel2String *())                                                                         \
  X(getEshopMessage, void(Str &))                                                                                \
  X(getDistr, void(Str &))                                                                                       \
  X(getPsnPlus, uint8_t())                                                                                       \
  X(getXboxGamePass, uint8_t())                                                                                  \
  X(getFcm, int32_t())                                                                                           \
  X(getLoginMessage, void(Str &))                                                                                \
  X(getFcmLogin, void(Str &))

// The user view: information (slots 0-3), then tags (4-7).
#define KAV_USER_INFO_SLOTS(X)                                                                                   \
  X(basicUserinfo, uint32_t(IKavrel2UserInfo **))                                                                \
  X(basicUserinfoAsync, uint32_t(KavAsyncHandle *))                                                              \
  X(basicUserinfo2, uint32_t(IKavrel2UserInfo **))                                                               \
  X(basicUserinfo2Async, uint32_t(KavAsyncHandle *))
// Kept apart from the information list because the two are neighbours in the user view but not in
// KavSession, where the item operations come between them. The first tagUser is slot 4 in the view
// and slot 161 in the session (119 + 4 + 38). The overload for one tag and the one for a list have
// the same name, so only their parameters tell slots 4 and 6 apart.
#define KAV_USER_TAG_SLOTS(X)                                                                                    \
  X(tagUser, uint32_t(const char *))                                                                             \
  X(tagUserAsync, uint32_t(const char *, KavAsyncHandle *))                                                      \
  X(tagUser, uint32_t(const char *const *, int32_t))                                                             \
  X(tagUserAsync, uint32_t(const char *const *, int32_t, KavAsyncHandle *))

// The item view, slot 0 first. The pairs do not run in one direction: up to multiItemInfoAsync
// (slot 11) the form without a handle comes first, and from checkVersionAsync (slot 12) on the
// Async form does. Sorting them into one pattern would move slots that callers rely on. getVersion
// and applePurchase also have an extra row for the Str & overload, so a slot cannot be worked out
// by counting pairs.
#define KAV_ITEM_SLOTS(X)                                                                                        \
  X(purchCount, uint32_t(const char *, int32_t *))                                                               \
  X(purchCountAsync, uint32_t(const char *, KavAsyncHandle *))                                                   \
  X(multiPurchCount, uint32_t(const char *const *, int32_t, IKavrel2ItemPurchases **))                           \
  X(multiPurchCountAsync, uint32_t(const char *const *, int32_t, KavAsyncHandle *))                              \
  X(purchase, uint32_t(const char *, int32_t))                                                                   \
  X(purchaseAsync, uint32_t(const char *, int32_t, KavAsyncHandle *))                                            \
  X(itemInfo, uint32_t(const char *, IKavrel2ItemInfo **))                                                       \
  X(itemInfoAsync, uint32_t(const char *, KavAsyncHandle *))                                                     \
  X(openItemPage, uint32_t(const char *))                                                                        \
  X(openItemPageAsync, uint32_t(const char *, KavAsyncHandle *))                                                 \
  X(multiItemInfo, uint32_t(const char *const *, int32_t, IKavrel2ItemsInfo **))                                 \
  X(multiItemInfoAsync, uint32_t(const char *const *, int32_t, KavAsyncHandle *))                                \
  X(checkVersionAsync, uint32_t(const char *, const char *, KavAsyncHandle *))                                   \
  X(checkVersion, uint32_t(const char *, const char *, bool *))                                                  \
  X(checkVersionAsync, uint32_t(const char *, const char *, const char *, KavAsyncHandle *))                     \
  X(checkVersion, uint32_t(const char *, const char *, const char *, bool *))                                    \
  X(getKavpVersionAsync, uint32_t(const char *, const char *, KavAsyncHandle *))                                 \
  X(getKavpVersion, uint32_t(const char *, const char *, IKavrel2Binary **))                                     \
  X(getKavpAsync, uint32_t(const char *, KavAsyncHandle *))                                                      \
  X(getKavp, uint32_t(const char *, IKavrel2Binary **))                                                          \
  X(getKavpAsync, uint32_t(const char *, const char *, KavAsyncHandle *))                                        \
  X(getKavp, uint32_t(const char *, const char *, IKavrel2Binary **))                                            \
  X(checkNewerKavpAsync, uint32_t(const char *, const char *, const char *, KavAsyncHandle *))                   \
  X(checkNewerKavp, uint32_t(const char *, const char *, const char *, IKavrel2Binary **))                       \
  X(getVersionAsync, uint32_t(const char *, const char *, KavAsyncHandle *))                                     \
  X(getVersion, uint32_t(const char *, const char *, IKavrel2String **))                                         \
  X(getVersion, uint32_t(const char *, const char *, Str &))                                                     \
  X(tencentBuyGoldAsync, uint32_t(uint32_t, KavAsyncHandle *))                                                   \
  X(tencentBuyGold, uint32_t(uint32_t))                                                                          \
  X(tencentPaymentConfAsync, uint32_t(KavAsyncHandle *))                                                         \
  X(tencentPaymentConf, uint32_t(float *))                                                                       \
  X(googlePurchaseAsync, uint32_t(const char *, uint8_t, KavAsyncHandle *))                                      \
  X(googlePurchase, uint32_t(const char *, uint8_t, IKavrel2GooglePurchaseInfo **))                              \
  X(huaweiPurchaseAsync, uint32_t(const char *, uint8_t, KavAsyncHandle *))                                      \
  X(huaweiPurchase, uint32_t(const char *, uint8_t, IKavrel2GooglePurchaseInfo **))                              \
  X(applePurchaseAsync, uint32_t(const char *, KavAsyncHandle *))                                                \
  X(applePurchase, uint32_t(const char *, IKavrel2GooglePurchaseInfo **))                                        \
  X(applePurchase, uint32_t(const char *, Str &))

// Works for a class that has the session operations: the tests use it with IKavrel2Session for the
// fixed order and with KavSession for the overriders. Both go through the same list, so they are
// held to the same order and signatures. An operation added to the list also changes the expected
// size, which is written as 119 in both tests, and the 119 where the view rows start.
template <class C> std::vector<SlotRow> session_rows()
{
// Turns one list entry into one braced SlotRow. The commas in a signature such as
// uint32_t(int32_t, int32_t) do not split the macro argument, because they stand inside
// parentheses. The comma at the end parts this row from the next one, and after the last row a
// braced list allows it.
#define KAV_ROW(name, sig) {#name, slot_of<C, sig>(&C::name)},
  // The list macro gets the name KAV_ROW and applies it to its entries in written order, which
  // makes the vector index equal to the wanted slot. The helper is undefined right after, so that
  // the next function can define it again with its own body.
  return {KAV_SESSION_SLOTS(KAV_ROW)};
#undef KAV_ROW
}

// Gives the rows of a stand-alone user view, counted from 0. KavSession cannot be checked with
// this order, since its information and tag operations are not next to each other;
// session_view_rows covers it.
template <class C> std::vector<SlotRow> user_rows()
{
// C is the view here, so &C::name is looked up in the view and the slot is counted in the view's
// own table.
#define KAV_ROW(name, sig) {#name, slot_of<C, sig>(&C::name)},
  // No comma is written between the two lists, because the last information row already brings
  // one. Information takes indexes 0 to 3 and tags 4 to 7; with the lists the other way round all
  // eight rows would fail.
  return {KAV_USER_INFO_SLOTS(KAV_ROW) KAV_USER_TAG_SLOTS(KAV_ROW)};
#undef KAV_ROW
}

// Gives the rows of the item view on its own, where purchCount is slot 0. In the session the same
// list starts at slot 123, after the 119 interface slots and the four information operations.
template <class C> std::vector<SlotRow> item_rows()
{
// The name becomes text through # and is also used as the member. The overloads of checkVersion,
// for example, give rows with equal names but different pointers, because sig picks the member.
#define KAV_ROW(name, sig) {#name, slot_of<C, sig>(&C::name)},
  // Yields 38 rows, from purchCount at index 0 to the applePurchase overload with Str & at index
  // 37.
  return {KAV_ITEM_SLOTS(KAV_ROW)};
#undef KAV_ROW
}

// KavSession's own table after the session interface's slots.
std::vector<SlotRow> session_view_rows()
{
// Names KavSession outright, since this function is no template. The class is what makes the slots
// the session's: with a view's name in its place the same operations would count from 0 again. An
// operation merely inherited from a base that is not at the start of the object would get a
// non-zero adjustment and come out as -1.
#define KAV_ROW(name, sig) {#name, slot_of<KavSession, sig>(&KavSession::name)},
  // The item list stands between the two user lists, unlike in the views' own tables. Counted from
  // 119, information takes slots 119 to 122, items 123 to 160 and tags 161 to 164. New table
  // entries follow the order of declaration in the class, so moving these declarations in
  // KavSession changes the slots.
  return {KAV_USER_INFO_SLOTS(KAV_ROW) KAV_ITEM_SLOTS(KAV_ROW) KAV_USER_TAG_SLOTS(KAV_ROW)};
#undef KAV_ROW
}

// Checks that row i has slot first + i, so one call covers order, gaps and the starting point.
// With first = 119, row 4 of the session's view rows (purchCount) must be at 123. Two swapped
// operations fail in just their two rows, while one inserted in the middle fails there and in the
// rows after it, so look at the first failing row.
void expect_consecutive(const std::vector<SlotRow> &rows, std::ptrdiff_t first, std::size_t expectedSize)
{
  // Needed beside the slot check, because a list that lost its last entries would still be
  // consecutive. ASSERT_EQ leaves only this function: the calling test goes on with its next
  // check, so one wrong size does not hide the other tables.
  ASSERT_EQ(rows.size(), expectedSize);
  // EXPECT_EQ keeps going after a mismatch, so the report shows how far a shift reaches. The index
  // is cast to a signed type because a slot may be -1.
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].slot, first + static_cast<std::ptrdiff_t>(i)) << "row " << i << ": " << rows[i].name;
}
} // namespace

// Runs from stopAll at slot 0 to getFcmLogin at slot 118. In the Itanium ABI a virtual destructor
// takes two entries, so one declared ahead of an operation would move the later ones by two and
// fail here. An operation added after getFcmLogin leaves these rows unchanged; it shows in the
// check of KavSession's view rows, which would then begin after 119.
TEST(InterfaceSlots, SessionInterfaceOrder) { expect_consecutive(session_rows<IKavrel2Session>(), 0, 119); }

// The views have tables of their own, so both orders start at 0, whatever slots the same
// operations take in KavSession.
TEST(InterfaceSlots, ViewOrders)
{
  // Four information operations and four tag operations give the size 8; a row added to either
  // list changes it.
  expect_consecutive(user_rows<IKavrel2UserProc>(), 0, 8);
  // The 38 here and the 8 above add up to the 46 expected of the session's view rows, so these
  // numbers change together.
  expect_consecutive(item_rows<IKavrel2ItemProc>(), 0, 38);
}

// A call by slot through the interface lands in the real object's table, so KavSession's
// overriders must replace the interface's entries in place. This needs the session interface to be
// at the start of KavSession: another base with virtual functions put before it would take the
// slots from 0. Operations not in that table are added after it, so the second check starts at 119
// and ends at slot 164 (119 + 46 - 1).
TEST(InterfaceSlots, SessionKeepsTheInterfaceSlotsAndAppendsTheViews)
{
  // The session's overriders sit where the interface put them ...
  expect_consecutive(session_rows<KavSession>(), 0, 119);
  // ... and its own table goes on with the views' operations.
  expect_consecutive(session_view_rows(), 119, 46);
}

// The result and callback objects the operations hand out, each in its
// fixed order. The store purchase result has no order of its own in the
// interface description; its current layout is pinned so callers by slot
// keep working.
#define KAV_SLOT(C, name, sig) SlotRow{#name, slot_of<C, sig>(&C::name)}

// Covers the small interfaces in one table-driven test. Here too a row's place in its list is the
// expected slot, so a new operation goes into the row list at the place it has in the class.
TEST(InterfaceSlots, ResultAndCallbackInterfaces)
{
  // The rows name their class through KAV_SLOT, because the tables differ in class and no template
  // parameter could stand for it. That macro brings no comma of its own, so the commas are written
  // in the tables.
  const struct
  {
    // Used just for the failure trace. Nothing ties this text to the class named in the rows, so
    // keep the two the same by hand.
    const char *interface;
    // Do not assume that release comes first: it is slot 0 in the strings, binaries and lists, but
    // slot 2 in IKavrel2UserInfo and slot 11 in IKavrel2ItemInfo.
    std::vector<SlotRow> rows;
  } tables[] = {
      {"IKavrel2String",
       {KAV_SLOT(IKavrel2String, release, void()), KAV_SLOT(IKavrel2String, getLength, size_t()),
        KAV_SLOT(IKavrel2String, getText, const char *())}},
      {"IKavrel2Binary",
       {KAV_SLOT(IKavrel2Binary, release, void()), KAV_SLOT(IKavrel2Binary, getSize, int32_t()),
        KAV_SLOT(IKavrel2Binary, getData, const uint8_t *())}},
      {"IKavrel2Answer",
       {KAV_SLOT(IKavrel2Answer, isNull, bool()),
        KAV_SLOT(IKavrel2Answer, nextMember, IKavrel2AnswerValue *(const char **))}},
      {"IKavrel2AnswerValue",
       {KAV_SLOT(IKavrel2AnswerValue, getType, int32_t()), KAV_SLOT(IKavrel2AnswerValue, getString, const char *()),
        KAV_SLOT(IKavrel2AnswerValue, getInt, int64_t()), KAV_SLOT(IKavrel2AnswerValue, getFloat, float()),
        KAV_SLOT(IKavrel2AnswerValue, getBool, bool()),
        KAV_SLOT(IKavrel2AnswerValue, nextMember, IKavrel2AnswerValue *(const char **)),
        KAV_SLOT(IKavrel2AnswerValue, nextElement, IKavrel2AnswerValue *(int32_t *))}},
      {"IKavrel2Strings",
       {KAV_SLOT(IKavrel2Strings, release, void()), KAV_SLOT(IKavrel2Strings, getCount, uint32_t()),
        KAV_SLOT(IKavrel2Strings, getString, const char *(uint32_t))}},
      {"IKavrel2UserInfo",
       {KAV_SLOT(IKavrel2UserInfo, getUserId, int64_t()), KAV_SLOT(IKavrel2UserInfo, getNick, const char *()),
        KAV_SLOT(IKavrel2UserInfo, release, void()), KAV_SLOT(IKavrel2UserInfo, getToken, const char *()),
        KAV_SLOT(IKavrel2UserInfo, getTags, IKavrel2Strings *()),
        KAV_SLOT(IKavrel2UserInfo, getPaymentFlags, uint32_t()),
        KAV_SLOT(IKavrel2UserInfo, getNickOrig, const char *()),
        KAV_SLOT(IKavrel2UserInfo, getNickSfx, const char *()), KAV_SLOT(IKavrel2UserInfo, getLogin, const char *()),
        KAV_SLOT(IKavrel2UserInfo, rewindMeta, void *()),
        KAV_SLOT(IKavrel2UserInfo, nextMeta, bool(const char **, const char **))}},
      {"IKavrel2ItemInfo",
       {KAV_SLOT(IKavrel2ItemInfo, getName, const char *()), KAV_SLOT(IKavrel2ItemInfo, getItemId, int64_t()),
        KAV_SLOT(IKavrel2ItemInfo, getTitle, const char *()), KAV_SLOT(IKavrel2ItemInfo, getUrl, const char *()),
        KAV_SLOT(IKavrel2ItemInfo, getShortDesc, const char *()), KAV_SLOT(IKavrel2ItemInfo, getShopPrice, float()),
        KAV_SLOT(IKavrel2ItemInfo, getPriceUsd, float()),
        KAV_SLOT(IKavrel2ItemInfo, getShopPriceCurr, const char *()),
        KAV_SLOT(IKavrel2ItemInfo, getDiscountMul, float()), KAV_SLOT(IKavrel2ItemInfo, getDiscountTill, int64_t()),
        KAV_SLOT(IKavrel2ItemInfo, getFlags, uint32_t()), KAV_SLOT(IKavrel2ItemInfo, release, void())}},
      {"IKavrel2ItemsInfo",
       {KAV_SLOT(IKavrel2ItemsInfo, release, void()),
        KAV_SLOT(IKavrel2ItemsInfo, getItemInfo, IKavrel2ItemInfo *(const char *)),
        KAV_SLOT(IKavrel2ItemsInfo, getSize, uint32_t()),
        KAV_SLOT(IKavrel2ItemsInfo, getName, const char *(int32_t))}},
      {"IKavrel2ItemPurchases",
       {KAV_SLOT(IKavrel2ItemPurchases, release, void()),
        KAV_SLOT(IKavrel2ItemPurchases, getPurchaseCount, int32_t(const char *)),
        KAV_SLOT(IKavrel2ItemPurchases, getSize, uint32_t()),
        KAV_SLOT(IKavrel2ItemPurchases, getName, const char *(int32_t))}},
      {"IKavrel2GooglePurchaseInfo",
       {KAV_SLOT(IKavrel2GooglePurchaseInfo, release, void()),
        KAV_SLOT(IKavrel2GooglePurchaseInfo, getPurchaseToken, const char *()),
        KAV_SLOT(IKavrel2GooglePurchaseInfo, getProductId, const char *()),
        KAV_SLOT(IKavrel2GooglePurchaseInfo, getAdded, int32_t())}},
      {"IKavrel2Cb", {KAV_SLOT(IKavrel2Cb, onResult, void(int32_t, void *, int32_t, void *))}},
  };
  for (const auto &t : tables)
  {
    // Several tables have a row called release, so the row's text would not tell which interface
    // failed. The trace ends with the loop round, and the next table sets its own.
    SCOPED_TRACE(t.interface);
    // Passes the table's own length, so the size check holds by itself and the slots are what is
    // tested. Adding a row needs no count to be changed here, unlike in the tests above.
    expect_consecutive(t.rows, 0, t.rows.size());
  }
}
