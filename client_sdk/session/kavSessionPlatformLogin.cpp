// The platform logins: each operation puts its arguments in the order of
// its row of the login table and leaves the rest to kav_table_login.
#include "kavSessionCalls.h"
#include "kavSessionLoginTable.h"

#include <cinttypes>
#include <cstdio>

namespace platform_kind = kav_table_login_kind;

uint32_t kav_table_login(KavSession &s, int32_t kind, const std::vector<KavLoginValue> &values, bool async,
                         KavAsyncHandle *handle, uint64_t wegameId)
{
  // The kind does double duty: it finds the row here and is passed on below as the kind of the
  // action, so the checks and the request follow the same row.
  const KavLoginRow *row = kav_login_row(kind);
  if (!row || !kav_login_values_valid(*row, values))
    return KavSession::statusBadArgument;
  // Copied once before the action exists, so changing option 34 or 35 later does not affect this
  // login.
  std::string key;
  if (row->signKey == KavLoginKey::firebase)
    key = s.getFirebaseSignKey();
  else if (row->signKey == KavLoginKey::guest)
    key = s.getGuestSignKey();
  // An empty key is normal for an unsigned row, hence the test of signKey as well. A signed row
  // without its key stops here instead of sending a signature made from nothing.
  if (row->signKey != KavLoginKey::none && key.empty())
    return KavSession::statusBadArgument;
  // Captures values and key by reference. The callers pass a temporary vector that ends with this
  // call, so callAsync has to run build before it returns.
  auto build = [&](KavSession::TableLoginAction &a) {
    // Set before build, because the answer may arrive any time after the request is sent and the
    // success path needs the id. It is 0 for every login but WeGame.
    a.wegameId = wegameId;
    return a.build(values, key);
  };
  // A null handle has two outcomes: a row with nullHandleBlocks falls through to the blocking
  // call, and any other row goes to callAsync, which refuses it.
  if (async && (handle || !row->nullHandleBlocks))
    return s.callAsync<KavSession::TableLoginAction>(kind, handle, build);
  return s.callBlocking<KavSession::TableLoginAction>(kind, build);
}

namespace
{
// A flag's value in the table: set when its low byte is.
KavLoginValue flag(int32_t value) { return KavLoginValue((value & 0xFF) ? "1" : ""); }

// Fits signed numbers: an issuer of -1 becomes "-1". The WeGame id is unsigned and does not go
// through here, as values above the int64_t maximum would come out negative.
KavLoginValue decimal(int64_t value) { return KavLoginValue(std::to_string(value)); }

uint32_t psn(KavSession &s, const char *code, const char *game, int32_t issuer, const char *lang,
             const char *title, bool async, KavAsyncHandle *handle)
{
  // The texts convert implicitly and keep the difference between null and empty, which the row's
  // checks need. A number always counts as given.
  return kav_table_login(s, platform_kind::psn, {code, game, decimal(issuer), lang, title}, async, handle);
}

uint32_t steam(KavSession &s, int32_t useToken, const void *ticket, uint32_t length, int32_t appId,
               const char *nick, const char *lang, int32_t known, bool async, KavAsyncHandle *handle)
{
  // Checked here because the table cannot do it: a value built from bytes always counts as given,
  // and copying from a null pointer would be undefined.
  if (!ticket || length == 0)
    return KavSession::statusBadArgument;
  std::string token;
  // Only the low byte counts, as in flag: 1 and 257 attach the session's token, while 256 does
  // not. Otherwise the token is passed as an empty text.
  if (useToken & 0xFF)
    s.copyToken(token);
  // The explicit length keeps zero bytes inside the ticket: the three bytes 41 00 42 stay three,
  // where a conversion from a char pointer would stop after the first.
  const KavLoginValue bytes(std::string(static_cast<const char *>(ticket), length));
  // The row wants lang before nick, the reverse of this function's parameters. Both are texts, so
  // a swap would compile and send each under the other's name.
  return kav_table_login(s, platform_kind::steam, {KavLoginValue(token), bytes, decimal(appId), lang, nick, flag(known)},
                         async, handle);
}

uint32_t wegame(KavSession &s, uint64_t id, const char *ticket, const char *nick, bool async,
                KavAsyncHandle *handle)
{
  // Room for the 20 digits of the largest 64-bit value, 18446744073709551615, and the closing
  // zero.
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, id);
  // The id goes out twice: as text for the request and as a number for the session to keep after
  // success. The value copies the local buffer, so nothing points into it later.
  return kav_table_login(s, platform_kind::wegame, {ticket, text, nick}, async, handle, id);
}
} // namespace

uint32_t KavSession::psnLogin(const char *code, const char *game, int32_t issuer, const char *lang,
                              const char *title)
{
  return psn(*this, code, game, issuer, lang, title, false, nullptr);
}

// The handle stands before title here, while psn takes it last.
uint32_t KavSession::psnLoginAsync(const char *code, const char *game, int32_t issuer, const char *lang,
                                   KavAsyncHandle *handle, const char *title)
{
  return psn(*this, code, game, issuer, lang, title, true, handle);
}

uint32_t KavSession::steamLogin(int32_t useToken, const void *ticket, uint32_t length, int32_t appId,
                                const char *nick, const char *lang, int32_t known)
{
  return steam(*this, useToken, ticket, length, appId, nick, lang, known, false, nullptr);
}

uint32_t KavSession::steamLoginAsync(int32_t useToken, const void *ticket, uint32_t length, int32_t appId,
                                     const char *nick, const char *lang, int32_t known, KavAsyncHandle *handle)
{
  return steam(*this, useToken, ticket, length, appId, nick, lang, known, true, handle);
}

// The unused argument still has to be passed on: values are matched to the row by position, and
// leaving it out would shift each later one by a place.
uint32_t KavSession::dmmLogin(const char *unused, const char *dmmId, const char *dmmToken, const char *appId,
                              const char *game)
{
  return kav_table_login(*this, platform_kind::dmm, {unused, dmmId, dmmToken, appId, game}, false, nullptr);
}

uint32_t KavSession::dmmLoginAsync(const char *unused, const char *dmmId, const char *dmmToken, const char *appId,
                                   const char *game, KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::dmm, {unused, dmmId, dmmToken, appId, game}, true, handle);
}

// Both arguments are texts, so only their order tells the row which one is which.
uint32_t KavSession::xboxLogin(const char *authorization, const char *signature)
{
  return kav_table_login(*this, platform_kind::xbox, {authorization, signature}, false, nullptr);
}

uint32_t KavSession::xboxLoginAsync(const char *authorization, const char *signature, KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::xbox, {authorization, signature}, true, handle);
}

uint32_t KavSession::nswitchLogin(const char *idToken, const char *nick, const char *game)
{
  // The game goes in like any other value; the row decides that it is not a plain field.
  return kav_table_login(*this, platform_kind::nswitch, {idToken, nick, game}, false, nullptr);
}

uint32_t KavSession::nswitchLoginAsync(const char *idToken, const char *nick, const char *game,
                                       KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::nswitch, {idToken, nick, game}, true, handle);
}

uint32_t KavSession::epicLogin(const char *token, const char *game)
{
  // Two char pointers in braces give a vector of two values, not an iterator range, because vector
  // prefers its initializer-list constructor. This relies on KavLoginValue converting implicitly.
  return kav_table_login(*this, platform_kind::epic, {token, game}, false, nullptr);
}

uint32_t KavSession::epicLoginAsync(const char *token, const char *game, KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::epic, {token, game}, true, handle);
}

uint32_t KavSession::appleLogin(const char *idToken)
{
  return kav_table_login(*this, platform_kind::apple, {idToken}, false, nullptr);
}

uint32_t KavSession::appleLoginAsync(const char *idToken, KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::apple, {idToken}, true, handle);
}

uint32_t KavSession::googlePlayLogin(const char *code, const char *firebaseId)
{
  return kav_table_login(*this, platform_kind::googlePlay, {code, firebaseId}, false, nullptr);
}

// The handle comes before firebaseId, unlike in most asynchronous logins here, where it is last.
uint32_t KavSession::googlePlayLoginAsync(const char *code, KavAsyncHandle *handle, const char *firebaseId)
{
  return kav_table_login(*this, platform_kind::googlePlay, {code, firebaseId}, true, handle);
}

uint32_t KavSession::facebookLogin(const char *token, int32_t limited)
{
  // Any non-zero low byte of limited is passed as "1", anything else as the empty text.
  return kav_table_login(*this, platform_kind::facebook, {token, flag(limited)}, false, nullptr);
}

uint32_t KavSession::facebookLoginAsync(const char *token, int32_t limited, KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::facebook, {token, flag(limited)}, true, handle);
}

uint32_t KavSession::firebaseLogin(const char *firebaseId, int32_t known)
{
  // No key is passed along: if the row is signed, kav_table_login fetches the key from the session
  // and refuses the login when it is not set.
  return kav_table_login(*this, platform_kind::firebase, {firebaseId, flag(known)}, false, nullptr);
}

uint32_t KavSession::firebaseLoginAsync(const char *firebaseId, KavAsyncHandle *handle, int32_t known)
{
  return kav_table_login(*this, platform_kind::firebase, {firebaseId, flag(known)}, true, handle);
}

uint32_t KavSession::guestLogin(const char *guestId, const char *nick, int32_t known)
{
  return kav_table_login(*this, platform_kind::guest, {guestId, nick, flag(known)}, false, nullptr);
}

// The handle sits between guestId and nick; the values below go back to the order of the blocking
// form.
uint32_t KavSession::guestLoginAsync(const char *guestId, KavAsyncHandle *handle, const char *nick, int32_t known)
{
  return kav_table_login(*this, platform_kind::guest, {guestId, nick, flag(known)}, true, handle);
}

uint32_t KavSession::samsungLogin(const char *token)
{
  return kav_table_login(*this, platform_kind::samsung, {token}, false, nullptr);
}

uint32_t KavSession::samsungLoginAsync(const char *token, KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::samsung, {token}, true, handle);
}

uint32_t KavSession::externalLogin(const char *accessToken)
{
  return kav_table_login(*this, platform_kind::external, {accessToken}, false, nullptr);
}

uint32_t KavSession::externalLoginAsync(const char *accessToken, KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::external, {accessToken}, true, handle);
}

uint32_t KavSession::huaweiLogin(const char *token)
{
  return kav_table_login(*this, platform_kind::huawei, {token}, false, nullptr);
}

uint32_t KavSession::huaweiLoginAsync(const char *token, KavAsyncHandle *handle)
{
  // A null handle is not checked in these wrappers; the row decides in kav_table_login whether it
  // blocks or is refused.
  return kav_table_login(*this, platform_kind::huawei, {token}, true, handle);
}

uint32_t KavSession::nvidiaLogin(const char *token)
{
  return kav_table_login(*this, platform_kind::nvidia, {token}, false, nullptr);
}

uint32_t KavSession::nvidiaLoginAsync(const char *token, KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::nvidia, {token}, true, handle);
}

uint32_t KavSession::vkLogin(const char *token, const char *clientId)
{
  // The row takes the token first and the client id second, in both forms.
  return kav_table_login(*this, platform_kind::vk, {token, clientId}, false, nullptr);
}

uint32_t KavSession::vkLoginAsync(const char *token, const char *clientId, KavAsyncHandle *handle)
{
  return kav_table_login(*this, platform_kind::vk, {token, clientId}, true, handle);
}

// The id leads in this signature, but the ticket leads in the row; wegame does the reordering for
// both forms.
uint32_t KavSession::wegameLogin(uint64_t wegameId, const char *ticket, const char *nick)
{
  return wegame(*this, wegameId, ticket, nick, false, nullptr);
}

uint32_t KavSession::wegameLoginAsync(uint64_t wegameId, const char *ticket, KavAsyncHandle *handle,
                                      const char *nick)
{
  // nick and handle change places on the way to the helper.
  return wegame(*this, wegameId, ticket, nick, true, handle);
}
