#pragma once
// The web-API session as the launcher sees it: IKavrel2Session and the two
// views it hands out, IKavrel2UserProc (user information and tags) and
// IKavrel2ItemProc (store items, purchases, versions and manifests).
//
// Callers address these operations by their place in the virtual table, so
// the order and the overloads below are fixed: add nothing in between,
// reorder nothing. None of the interfaces has a virtual destructor; a
// session ends only through stopAll(), the views have no release of their
// own (the protected destructors keep callers from deleting them).
//
// Status codes of every blocking and asynchronous operation: 0 success,
// 1 an action of the kind is still registered, 2 a bad argument, 4 a login
// is needed, 0xFFFF nothing could be sent, else the answer's status. The
// asynchronous forms report to the handle's IKavrel2Cb. Operations with a
// text result come twice: a new IKavrel2String through an out pointer (the
// caller releases it) or a copy into the caller's std::string.
#include <kav/kavItemInfo.h>
#include <kav/kavSession.h>
#include <kav/kavSessionApi.h>
#include <kav/kavUserInfo.h>

#include <cstdint>
#include <string>

class IKavrel2UserProc
{
public:
  // User information of the stored login (4 when logged out); the second
  // pair runs under its own action kind.
  virtual uint32_t basicUserinfo(IKavrel2UserInfo **out) = 0;
  virtual uint32_t basicUserinfoAsync(KavAsyncHandle *handle) = 0;
  virtual uint32_t basicUserinfo2(IKavrel2UserInfo **out) = 0;
  virtual uint32_t basicUserinfo2Async(KavAsyncHandle *handle) = 0;
  // Adds tags to the user; the answer's tags become the session's.
  virtual uint32_t tagUser(const char *tag) = 0;
  virtual uint32_t tagUserAsync(const char *tag, KavAsyncHandle *handle) = 0;
  virtual uint32_t tagUser(const char *const *tags, int32_t count) = 0;
  virtual uint32_t tagUserAsync(const char *const *tags, int32_t count, KavAsyncHandle *handle) = 0;

protected:
  ~IKavrel2UserProc() = default;
};

class IKavrel2ItemProc
{
public:
  // Store items and purchases (counts > 0, names non-empty).
  virtual uint32_t purchCount(const char *item, int32_t *count) = 0;
  virtual uint32_t purchCountAsync(const char *item, KavAsyncHandle *handle) = 0;
  virtual uint32_t multiPurchCount(const char *const *items, int32_t count, IKavrel2ItemPurchases **out) = 0;
  virtual uint32_t multiPurchCountAsync(const char *const *items, int32_t count, KavAsyncHandle *handle) = 0;
  virtual uint32_t purchase(const char *item, int32_t payType) = 0;
  virtual uint32_t purchaseAsync(const char *item, int32_t payType, KavAsyncHandle *handle) = 0;
  virtual uint32_t itemInfo(const char *item, IKavrel2ItemInfo **out) = 0;
  virtual uint32_t itemInfoAsync(const char *item, KavAsyncHandle *handle) = 0;
  virtual uint32_t openItemPage(const char *item) = 0;
  virtual uint32_t openItemPageAsync(const char *item, KavAsyncHandle *handle) = 0;
  virtual uint32_t multiItemInfo(const char *const *items, int32_t count, IKavrel2ItemsInfo **out) = 0;
  virtual uint32_t multiItemInfoAsync(const char *const *items, int32_t count, KavAsyncHandle *handle) = 0;
  // Versions and manifests of a project; a null tag is the empty text.
  virtual uint32_t checkVersionAsync(const char *folder, const char *project, KavAsyncHandle *handle) = 0;
  virtual uint32_t checkVersion(const char *folder, const char *project, bool *differs) = 0;
  virtual uint32_t checkVersionAsync(const char *folder, const char *project, const char *tag,
                                     KavAsyncHandle *handle) = 0;
  virtual uint32_t checkVersion(const char *folder, const char *project, const char *tag, bool *differs) = 0;
  virtual uint32_t getKavpVersionAsync(const char *folder, const char *project, KavAsyncHandle *handle) = 0;
  virtual uint32_t getKavpVersion(const char *folder, const char *project, IKavrel2Binary **out) = 0;
  virtual uint32_t getKavpAsync(const char *project, KavAsyncHandle *handle) = 0;
  virtual uint32_t getKavp(const char *project, IKavrel2Binary **out) = 0;
  virtual uint32_t getKavpAsync(const char *project, const char *tag, KavAsyncHandle *handle) = 0;
  virtual uint32_t getKavp(const char *project, const char *tag, IKavrel2Binary **out) = 0;
  virtual uint32_t checkNewerKavpAsync(const char *folder, const char *project, const char *tag,
                                       KavAsyncHandle *handle) = 0;
  virtual uint32_t checkNewerKavp(const char *folder, const char *project, const char *tag,
                                  IKavrel2Binary **out) = 0;
  virtual uint32_t getVersionAsync(const char *project, const char *tag, KavAsyncHandle *handle) = 0;
  virtual uint32_t getVersion(const char *project, const char *tag, IKavrel2String **out) = 0;
  virtual uint32_t getVersion(const char *project, const char *tag, std::string &out) = 0;
  // Platform payments.
  virtual uint32_t tencentBuyGoldAsync(uint32_t amount, KavAsyncHandle *handle) = 0;
  virtual uint32_t tencentBuyGold(uint32_t amount) = 0;
  virtual uint32_t tencentPaymentConfAsync(KavAsyncHandle *handle) = 0;
  virtual uint32_t tencentPaymentConf(float *rate) = 0;
  virtual uint32_t googlePurchaseAsync(const char *purchase, uint8_t acknowledge, KavAsyncHandle *handle) = 0;
  virtual uint32_t googlePurchase(const char *purchase, uint8_t acknowledge, IKavrel2GooglePurchaseInfo **out) = 0;
  virtual uint32_t huaweiPurchaseAsync(const char *purchase, uint8_t acknowledge, KavAsyncHandle *handle) = 0;
  virtual uint32_t huaweiPurchase(const char *purchase, uint8_t acknowledge, IKavrel2GooglePurchaseInfo **out) = 0;
  virtual uint32_t applePurchaseAsync(const char *receipt, KavAsyncHandle *handle) = 0;
  virtual uint32_t applePurchase(const char *receipt, IKavrel2GooglePurchaseInfo **out) = 0;
  virtual uint32_t applePurchase(const char *receipt, std::string &out) = 0;

protected:
  ~IKavrel2ItemProc() = default;
};

class IKavrel2Session
{
public:
  // Stops and collects every action, then destroys the session.
  virtual void stopAll() = 0;
  // Views of this same session, the same pointer on every call.
  virtual IKavrel2UserProc *getUserProc() = 0;
  virtual IKavrel2ItemProc *getItemProc() = 0;
  // The parsed answer of an action reference (borrowed).
  virtual IKavrel2Answer *getActionAnswer(void *action) = 0;
  // Bit 0: logged in.
  virtual uint32_t getStateFlags() = 0;
  virtual uint32_t setIntOption(int32_t id, int32_t value) = 0;
  virtual uint32_t setStringOption(int32_t id, const char *text) = 0;
  virtual uint32_t setListOption(uint32_t id, const char *const *values, uint32_t count) = 0;

  // Logins. A null or empty game is the session's.
  virtual uint32_t login(const char *login, const char *password, int32_t client, const char *game = nullptr) = 0;
  virtual uint32_t loginAsync(const char *login, const char *password, int32_t client, KavAsyncHandle *handle,
                              const char *game = nullptr) = 0;
  virtual uint32_t twoStepLogin(const char *login, const char *password, const char *code, int32_t client) = 0;
  virtual uint32_t twoStepLoginAsync(const char *login, const char *password, const char *code, int32_t client,
                                     KavAsyncHandle *handle) = 0;
  virtual uint32_t psnLogin(const char *code, const char *game, int32_t issuer, const char *lang = nullptr,
                            const char *title = nullptr) = 0;
  virtual uint32_t psnLoginAsync(const char *code, const char *game, int32_t issuer, const char *lang,
                                 KavAsyncHandle *handle, const char *title = nullptr) = 0;
  virtual uint32_t steamLogin(int32_t useToken, const void *ticket, uint32_t length, int32_t appId,
                              const char *nick, const char *lang, int32_t known) = 0;
  virtual uint32_t steamLoginAsync(int32_t useToken, const void *ticket, uint32_t length, int32_t appId,
                                   const char *nick, const char *lang, int32_t known, KavAsyncHandle *handle) = 0;
  virtual uint32_t dmmLogin(const char *unused, const char *dmmId, const char *dmmToken, const char *appId,
                            const char *game) = 0;
  virtual uint32_t dmmLoginAsync(const char *unused, const char *dmmId, const char *dmmToken, const char *appId,
                                 const char *game, KavAsyncHandle *handle) = 0;
  virtual uint32_t xboxLogin(const char *authorization, const char *signature) = 0;
  virtual uint32_t xboxLoginAsync(const char *authorization, const char *signature, KavAsyncHandle *handle) = 0;
  virtual IKavrel2String *xboxLoginUrl() = 0;
  virtual void xboxLoginUrl(std::string &out) = 0;
  virtual uint32_t nswitchLogin(const char *idToken, const char *nick, const char *game) = 0;
  virtual uint32_t nswitchLoginAsync(const char *idToken, const char *nick, const char *game,
                                     KavAsyncHandle *handle) = 0;
  virtual uint32_t epicLogin(const char *token, const char *game) = 0;
  virtual uint32_t epicLoginAsync(const char *token, const char *game, KavAsyncHandle *handle) = 0;
  virtual uint32_t appleLogin(const char *idToken) = 0;
  virtual uint32_t appleLoginAsync(const char *idToken, KavAsyncHandle *handle) = 0;
  virtual uint32_t googlePlayLogin(const char *code, const char *firebaseId = nullptr) = 0;
  virtual uint32_t googlePlayLoginAsync(const char *code, KavAsyncHandle *handle,
                                        const char *firebaseId = nullptr) = 0;
  virtual uint32_t facebookLogin(const char *token, int32_t limited) = 0;
  virtual uint32_t facebookLoginAsync(const char *token, int32_t limited, KavAsyncHandle *handle) = 0;
  virtual uint32_t firebaseLogin(const char *firebaseId, int32_t known) = 0;
  virtual uint32_t firebaseLoginAsync(const char *firebaseId, KavAsyncHandle *handle, int32_t known) = 0;
  virtual uint32_t guestLogin(const char *guestId, const char *nick, int32_t known) = 0;
  virtual uint32_t guestLoginAsync(const char *guestId, KavAsyncHandle *handle, const char *nick,
                                   int32_t known) = 0;
  virtual uint32_t samsungLogin(const char *token) = 0;
  virtual uint32_t samsungLoginAsync(const char *token, KavAsyncHandle *handle) = 0;
  virtual uint32_t externalLogin(const char *accessToken) = 0;
  virtual uint32_t externalLoginAsync(const char *accessToken, KavAsyncHandle *handle) = 0;
  virtual uint32_t huaweiLogin(const char *token) = 0;
  virtual uint32_t huaweiLoginAsync(const char *token, KavAsyncHandle *handle) = 0;
  virtual uint32_t nvidiaLogin(const char *token) = 0;
  virtual uint32_t nvidiaLoginAsync(const char *token, KavAsyncHandle *handle) = 0;
  virtual uint32_t vkLogin(const char *token, const char *clientId) = 0;
  virtual uint32_t vkLoginAsync(const char *token, const char *clientId, KavAsyncHandle *handle) = 0;
  virtual uint32_t tokenLogin(const char *token) = 0;
  virtual uint32_t tokenLoginAsync(const char *token, KavAsyncHandle *handle) = 0;
  virtual uint32_t stokenLogin(const char *stoken) = 0;
  virtual uint32_t stokenLoginAsync(const char *stoken, KavAsyncHandle *handle) = 0;
  virtual uint32_t ssoStokenLogin(const char *stoken) = 0;
  virtual uint32_t ssoStokenLoginAsync(const char *stoken, KavAsyncHandle *handle) = 0;
  virtual uint32_t webLoginSessionId(IKavrel2String **out) = 0;
  virtual uint32_t webLoginSessionId(std::string &out) = 0;
  virtual uint32_t webLoginSessionIdAsync(KavAsyncHandle *handle) = 0;
  virtual uint32_t webLogin(const char *gsid) = 0;
  virtual uint32_t webLoginAsync(const char *gsid, KavAsyncHandle *handle) = 0;
  virtual uint32_t kongZhongLogin(const char *kzToken) = 0;
  virtual uint32_t kongZhongLoginAsync(const char *kzToken, KavAsyncHandle *handle) = 0;
  virtual uint32_t tencentLogin() = 0;
  virtual uint32_t tencentLoginAsync(KavAsyncHandle *handle) = 0;
  virtual uint32_t wegameLogin(uint64_t wegameId, const char *ticket, const char *nick = nullptr) = 0;
  virtual uint32_t wegameLoginAsync(uint64_t wegameId, const char *ticket, KavAsyncHandle *handle,
                                    const char *nick = nullptr) = 0;

  // A value and a text that stay 0 and empty.
  virtual uint32_t getReservedValue() = 0;
  virtual IKavrel2String *getReservedText() = 0;
  virtual void copyReservedText(std::string &out) = 0;

  // Account links.
  virtual uint32_t steamLinkToken(const void *ticket, uint32_t length, int32_t appId, IKavrel2String **out) = 0;
  virtual uint32_t steamLinkToken(const void *ticket, uint32_t length, int32_t appId, std::string &out) = 0;
  virtual uint32_t steamLinkTokenAsync(const void *ticket, uint32_t length, int32_t appId,
                                       KavAsyncHandle *handle) = 0;
  virtual uint32_t xboxLink(const char *login, const char *authorization, const char *signature) = 0;
  virtual uint32_t xboxLinkAsync(const char *login, const char *authorization, const char *signature,
                                 KavAsyncHandle *handle) = 0;
  virtual IKavrel2String *xboxLinkUrl() = 0;
  virtual void xboxLinkUrl(std::string &out) = 0;

  // The stored credentials.
  virtual IKavrel2String *getToken() = 0;
  virtual void copyToken(std::string &out) = 0;
  virtual IKavrel2String *getJwt() = 0;
  virtual void copyJwt(std::string &out) = 0;
  virtual IKavrel2String *getCountry() = 0;
  virtual void copyCountry(std::string &out) = 0;
  virtual int64_t getTokenExpiry() = 0;
  virtual int64_t getTokenLifetime() = 0;

  // Credentials and addresses asked of the web API.
  virtual uint32_t renewToken() = 0;
  virtual uint32_t renewTokenAsync(KavAsyncHandle *handle) = 0;
  virtual uint32_t renewJwt() = 0;
  virtual uint32_t renewJwtAsync(KavAsyncHandle *handle) = 0;
  virtual uint32_t getTwoStepCodeAsync(KavAsyncHandle *handle) = 0;
  virtual uint32_t getTwoStepCode(IKavrel2String **out) = 0;
  virtual uint32_t getTwoStepCode(std::string &out) = 0;
  virtual uint32_t loggedUrl(const char *target, IKavrel2String **out, const char *host = nullptr) = 0;
  virtual uint32_t loggedUrl(const char *target, std::string &out, const char *host = nullptr) = 0;
  virtual uint32_t loggedUrlAsync(const char *target, KavAsyncHandle *handle, const char *host = nullptr) = 0;
  virtual uint32_t ssoLoggedUrl(const char *returnUrl, IKavrel2String **out, const char *unused = nullptr,
                                const char *service = nullptr) = 0;
  virtual uint32_t ssoLoggedUrl(const char *returnUrl, std::string &out, const char *unused = nullptr,
                                const char *service = nullptr) = 0;
  virtual uint32_t ssoLoggedUrlAsync(const char *returnUrl, KavAsyncHandle *handle, const char *unused = nullptr,
                                     const char *service = nullptr) = 0;
  virtual uint32_t kongZhongLoggedUrl(const char *target, IKavrel2String **out) = 0;
  virtual uint32_t kongZhongLoggedUrl(const char *target, std::string &out) = 0;
  virtual uint32_t kongZhongLoggedUrlAsync(const char *target, KavAsyncHandle *handle) = 0;
  virtual uint32_t ssoGetShortToken(IKavrel2String **out) = 0;
  virtual uint32_t ssoGetShortToken(std::string &out) = 0;
  virtual uint32_t ssoGetShortTokenAsync(KavAsyncHandle *handle) = 0;
  virtual uint32_t getStoken(IKavrel2String **out) = 0;
  virtual uint32_t getStoken(std::string &out) = 0;
  virtual uint32_t getStokenAsync(KavAsyncHandle *handle) = 0;
  virtual uint32_t getOpenIdJwt(IKavrel2String **out) = 0;
  virtual uint32_t getOpenIdJwt(std::string &out) = 0;
  virtual uint32_t getOpenIdJwtAsync(KavAsyncHandle *handle) = 0;

  // What the last login answer left in the session.
  virtual bool isTwoStepPending() = 0;
  virtual uint8_t getHasQzPass() = 0;
  virtual uint8_t getHasKLVR() = 0;
  virtual uint8_t getHasTwoStepEmail() = 0;
  virtual int32_t getEshopError() = 0;
  virtual IKavrel2String *getEshopMessage() = 0;
  virtual void getEshopMessage(std::string &out) = 0;
  virtual void getDistr(std::string &out) = 0;
  virtual uint8_t getPsnPlus() = 0;
  virtual uint8_t getXboxGamePass() = 0;
  virtual int32_t getFcm() = 0;
  virtual void getLoginMessage(std::string &out) = 0;
  // The login name when "fcm" is 0 or more; otherwise `out` stays as it was.
  virtual void getFcmLogin(std::string &out) = 0;

protected:
  ~IKavrel2Session() = default;
};

// The session's interface (the same object); null for null.
IKavrel2Session *kav_session_interface(KavSession *session);
// Ends an asynchronous call early: the action in `handle_action` (what the
// call wrote into its KavAsyncHandle) is asked to stop, its transfer
// aborted; it still reports once through its callback (with a failure
// status) and is reaped as usual. False, doing nothing, when the action has
// ended already or is not the session's. Any thread.
bool kav_session_stop_action(IKavrel2Session *session, void *handle_action);
