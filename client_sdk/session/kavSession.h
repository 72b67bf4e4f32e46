#pragma once
// KavSession: the web-API session. It holds the session's identity, the
// login state of the current user, one URL per action kind with the host
// group of each default URL, the fallback hosts and addresses, the option
// values, and the registry of the actions that are running or waiting to be
// collected (one per kind). Actions (KavSession::AsyncAction and the tree
// below it, kavSessionAction.h) are created into the registry and finished
// by HTTP worker threads; they write the login state through the store
// operations below.
//
// Locking: one recursive mutex guards the registry, the login state, the
// options and every reader of them, so a login stored by a worker thread is
// seen either whole or not at all. It is never held while anything waits
// for an action. Identity values and the deployment copy never change after
// construction and are read without it.
#include <kav/kavHttp.h>
#include <kav/kavItemInfo.h>
#include <kav/kavSession.h>
#include <kav/kavSessionApi.h>
#include <kav/kavSessionInterfaces.h>
#include <kav/kavSessionSettings.h>
#include <kav/kavUserInfo.h>
#include <kav/kavSync.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The session is each of the launcher's three interfaces; its own table
// goes on after the session interface's 119 slots with the views'
// operations (see the block below that declares them).
class KavSession final : public IKavrel2Session, public IKavrel2UserProc, public IKavrel2ItemProc
{
public:
  class AsyncAction;
  class AsyncHttpAction;
  class FallbackAction;
  class KavpmasterAction;
  class CommonVersionAction;
  class CommonLoginAction;
  // Version checks and manifests (kavSessionVersion.h).
  class GetVersionAction;
  class CheckVersionAction;
  class GetKavpAction;
  class CheckNewerKavpAction;
  class GetKavpVersionAction;
  // Account logins (kavSessionAccountLogin.h).
  class LoginAction;
  class TwoStepLoginAction;
  // Other channels (kavSessionWebLogin.h).
  class WebLoginSessionIdAction;
  class WebLoginAction;
  class KongZhongLoginAction;
  class TencentLoginAction;
  class BasicUserinfoAction; // kavSessionUserInfo.cpp
  class XboxLinkAction;      // kavSessionXboxLink.cpp
  // Credentials of the logged-in user (kavSessionTokens.h).
  class RenewTokenAction;
  class RenewJwtAction;
  class GetTwoStepCodeAction;
  class SsoGetShortTokenAction;
  class GetStokenAction;
  class GetOpenIdJwtAction;
  // The token and platform logins, one class over the login table
  // (kavSessionLoginTable.h).
  class TableLoginAction;
  class SteamLinkTokenAction; // kavSessionSteamLink.cpp
  // Logged-in addresses and the item page (kavSessionLoggedUrl.h).
  class LoggedUrlAction;
  class SsoLoggedUrlAction;
  class KongZhongLoggedUrlAction;
  class OpenItemPageAction;
  // Store items, purchase counts, purchases and tags (kavSessionItems.h).
  class PurchCountAction;
  class MultiPurchCountAction;
  class PurchaseAction;
  class ItemInfoAction;
  class MultiItemInfoAction;
  class TagUserAction;
  // Platform store purchases and Tencent payments (kavSessionPayments.h).
  class GooglePurchaseAction;
  class HuaweiPurchaseAction;
  class ApplePurchaseAction;
  class TencentBuyGoldAction;
  class TencentPaymentConfAction;
  struct ActionInit;

  static constexpr int32_t kindCount = 59;
  static constexpr uint32_t stateLoggedIn = 1u;

  // Status codes produced by the session itself.
  static constexpr uint32_t statusOk = 0;
  static constexpr uint32_t statusBusy = 1;
  static constexpr uint32_t statusBadArgument = 2;
  static constexpr uint32_t statusNeedsLogin = 4;
  static constexpr uint32_t statusNotFound = 7;
  static constexpr uint32_t statusError = 0xFFFF;

  enum class HostGroup : uint8_t
  {
    auth,
    login,
    api,
    kavpmaster,
  };

  struct TimeoutPair
  {
    int32_t connect = 0; // seconds
    int32_t total = 0;   // seconds
  };

  // What a login answer leaves in the session.
  struct LoginState
  {
    std::string login;
    std::string nick;
    std::string nickOrig;
    std::string nickSfx;
    std::string userId; // decimal, as text
    std::string token;
    std::string tags; // comma-separated
    std::string jwt;
    std::string lang;
    std::string country;
    int64_t tokenExpiry = 0;   // seconds since 1970
    int64_t tokenLifetime = 0; // seconds, as the answer gave it
    std::map<std::string, std::string> meta;
  };

  // Null or empty texts leave the value empty. Use the kav_create_session
  // family; the session ends only through stopAll().
  KavSession(const char *product, const char *game, uint32_t gappId, const char *distr);
  KavSession(const KavSession &) = delete;
  KavSession &operator=(const KavSession &) = delete;

  // ---- life cycle ---------------------------------------------------------
  // Stops every running action, waits for all of them and destroys the
  // session. Gives up after the deployment's stopAllLimitMs, logging the
  // kinds still running: then nothing is destroyed and the session stays
  // usable (stopAll may be called again).
  void stopAll();
  // The views of this session (the same object through its other bases).
  IKavrel2UserProc *getUserProc();
  IKavrel2ItemProc *getItemProc();

  // ---- session state (locked reads) ----------------------------------------
  // The parsed answer of an action reference (from a KavAsyncHandle or a
  // callback); null for null. Borrowed from the action.
  IKavrel2Answer *getActionAnswer(void *action);
  uint32_t getStateFlags();
  uint32_t getReservedValue();
  IKavrel2String *getReservedText();
  void copyReservedText(std::string &out);
  IKavrel2String *getToken();
  void copyToken(std::string &out);
  IKavrel2String *getJwt();
  void copyJwt(std::string &out);
  IKavrel2String *getCountry();
  void copyCountry(std::string &out);
  int64_t getTokenExpiry();
  int64_t getTokenLifetime();

  // ---- login-answer accessors -----------------------------------------------
  bool isTwoStepPending();
  uint8_t getHasQzPass();
  uint8_t getHasKLVR();
  uint8_t getHasTwoStepEmail();
  int32_t getEshopError();
  IKavrel2String *getEshopMessage();
  void getEshopMessage(std::string &out);
  void getDistr(std::string &out);
  uint8_t getPsnPlus();
  uint8_t getXboxGamePass();
  int32_t getFcm();
  void getLoginMessage(std::string &out);
  // The login name when "fcm" is 0 or more; otherwise `out` stays as it was.
  void getFcmLogin(std::string &out);

  // ---- options (kavSessionOptions.cpp) --------------------------------------
  // 0 stored, 2 unknown id (nothing changes).
  uint32_t setIntOption(int32_t id, int32_t value);
  // 0 stored, 2 unknown id, 0xFFFF when option 36 cannot use the path. A
  // null text is the empty text.
  uint32_t setStringOption(int32_t id, const char *text);
  // 0 stored, 2 refused (see each id).
  uint32_t setListOption(uint32_t id, const char *const *values, uint32_t count);
  // Moves the URL of every kind whose bit is set in *mask to `host`.
  void setUrlGroupHost(const uint64_t *mask, const std::string &host);

  // ---- login state store (kavSessionLogin.cpp) -------------------------------
  // Stores a login answer (its tokenExpiry is ignored: now + lifetime) and
  // sets the logged-in flag.
  void storeLogin(const LoginState &answer);
  void setTwoStepState(const std::string &requestId, const std::string &userId, uint8_t qzPass,
                       uint8_t twoStepEmail, uint8_t klvr);
  void setToken(const std::string &token, int64_t lifetime);
  // Empties the token and clears the logged-in flag; the account stays.
  void clearToken();
  void setJwt(const std::string &jwt);
  void setTags(const std::string &tags);
  void setPsnPlus(uint8_t flag);
  void setGamePass(uint8_t flag);
  void setFcm(int32_t value);
  void setLoginMessage(const std::string &text);
  void setEshopError(int32_t code, const std::string &message);
  void setWegameId(uint64_t id);
  void setItcCrowns(float value);
  void setReservedValue(uint32_t value);
  void setReservedText(const std::string &text);

  // The CA files of list option 14: this session's requests look there
  // before the HTTP manager's table. Published whole, with a lock of its
  // own, because transfers read it on their threads while the option may
  // change it.
  KavPublished<KavHttpCaTable> caFiles;

  // ---- what actions read (copies under the mutex) ----------------------------
  std::string getUrl(int32_t kind) const;
  // Kinds whose default URL lies on the group's host (bit k = kind k).
  uint64_t getGroupKinds(HostGroup group) const;
  // The fallback host list of the auth and manifest-master groups (others
  // have none).
  std::vector<std::string> getFallbackHosts(HostGroup group) const;
  // The group's fallback address and whether its switch is on (the login
  // group has neither).
  std::string getFallbackIp(HostGroup group) const;
  bool getUseFallbackIp(HostGroup group) const;
  TimeoutPair getTimeoutsA() const;
  TimeoutPair getTimeoutsB() const;
  bool getParseMeta() const;
  int32_t getWebLoginWait() const;
  std::string getFirebaseSignKey() const;
  std::string getGuestSignKey() const;
  std::string getChannelCode() const;
  LoginState getLoginState() const;
  std::string getTwoStepRequestId() const;
  std::string getTwoStepUserId() const;
  uint64_t getWegameId() const;
  float getItcCrowns() const;
  // The stored Tencent payment value, handed out as an action result.
  const float *itcCrownsAddress() const { return &itcCrowns; }
  // The last purchase count of this session, handed out the same way.
  void setPurchCount(int32_t value);
  int32_t getPurchCount() const;
  const int32_t *purchCountAddress() const { return &purchCountValue; }
  // Current time in seconds as the deployment's clock gives it.
  int64_t nowSeconds() const { return kav_session_clock_seconds(deployment); }

  // ---- account logins (kavSessionAccountLogin.cpp) -----------------------------
  // The status of the login; on 0 the account is stored. `client` picks the
  // "client" or "declient" field; a null or empty game is the session's.
  uint32_t login(const char *login, const char *password, int32_t client, const char *game = nullptr);
  uint32_t loginAsync(const char *login, const char *password, int32_t client, KavAsyncHandle *handle,
                      const char *game = nullptr);
  uint32_t twoStepLogin(const char *login, const char *password, const char *code, int32_t client);
  uint32_t twoStepLoginAsync(const char *login, const char *password, const char *code, int32_t client,
                             KavAsyncHandle *handle);
  uint32_t tokenLogin(const char *token);
  uint32_t tokenLoginAsync(const char *token, KavAsyncHandle *handle);
  uint32_t stokenLogin(const char *stoken);
  uint32_t stokenLoginAsync(const char *stoken, KavAsyncHandle *handle);
  uint32_t ssoStokenLogin(const char *stoken);
  uint32_t ssoStokenLoginAsync(const char *stoken, KavAsyncHandle *handle);

  // ---- platform logins (kavSessionPlatformLogin.cpp) ---------------------------
  // Required texts (null or empty: 2) as each login's row says; flags test
  // their low byte; a null or empty game is the session's where a game is
  // optional. On 0 the account is stored, as by login().
  uint32_t psnLogin(const char *code, const char *game, int32_t issuer, const char *lang = nullptr,
                    const char *title = nullptr);
  uint32_t psnLoginAsync(const char *code, const char *game, int32_t issuer, const char *lang,
                         KavAsyncHandle *handle, const char *title = nullptr);
  // `useToken` sends the stored token in the "token" part (else it is
  // empty); the ticket's bytes go as they are.
  uint32_t steamLogin(int32_t useToken, const void *ticket, uint32_t length, int32_t appId, const char *nick,
                      const char *lang, int32_t known);
  uint32_t steamLoginAsync(int32_t useToken, const void *ticket, uint32_t length, int32_t appId, const char *nick,
                           const char *lang, int32_t known, KavAsyncHandle *handle);
  // The first argument is accepted and not used.
  uint32_t dmmLogin(const char *unused, const char *dmmId, const char *dmmToken, const char *appId,
                    const char *game);
  uint32_t dmmLoginAsync(const char *unused, const char *dmmId, const char *dmmToken, const char *appId,
                         const char *game, KavAsyncHandle *handle);
  // A null signature is sent empty.
  uint32_t xboxLogin(const char *authorization, const char *signature);
  uint32_t xboxLoginAsync(const char *authorization, const char *signature, KavAsyncHandle *handle);
  // The ID token and nick may be empty, not null.
  uint32_t nswitchLogin(const char *idToken, const char *nick, const char *game);
  uint32_t nswitchLoginAsync(const char *idToken, const char *nick, const char *game, KavAsyncHandle *handle);
  uint32_t epicLogin(const char *token, const char *game);
  uint32_t epicLoginAsync(const char *token, const char *game, KavAsyncHandle *handle);
  uint32_t appleLogin(const char *idToken);
  uint32_t appleLoginAsync(const char *idToken, KavAsyncHandle *handle);
  uint32_t googlePlayLogin(const char *code, const char *firebaseId = nullptr);
  uint32_t googlePlayLoginAsync(const char *code, KavAsyncHandle *handle, const char *firebaseId = nullptr);
  uint32_t facebookLogin(const char *token, int32_t limited);
  uint32_t facebookLoginAsync(const char *token, int32_t limited, KavAsyncHandle *handle);
  // Both signed logins need their key (options 34 and 35; else 2); their
  // asynchronous forms block for a null handle. A guest id has at least 10
  // characters and is sent only as its SHA-1.
  uint32_t firebaseLogin(const char *firebaseId, int32_t known);
  uint32_t firebaseLoginAsync(const char *firebaseId, KavAsyncHandle *handle, int32_t known);
  uint32_t guestLogin(const char *guestId, const char *nick, int32_t known);
  uint32_t guestLoginAsync(const char *guestId, KavAsyncHandle *handle, const char *nick, int32_t known);
  uint32_t samsungLogin(const char *token);
  uint32_t samsungLoginAsync(const char *token, KavAsyncHandle *handle);
  uint32_t externalLogin(const char *accessToken);
  uint32_t externalLoginAsync(const char *accessToken, KavAsyncHandle *handle);
  uint32_t huaweiLogin(const char *token);
  uint32_t huaweiLoginAsync(const char *token, KavAsyncHandle *handle);
  uint32_t nvidiaLogin(const char *token);
  uint32_t nvidiaLoginAsync(const char *token, KavAsyncHandle *handle);
  uint32_t vkLogin(const char *token, const char *clientId);
  uint32_t vkLoginAsync(const char *token, const char *clientId, KavAsyncHandle *handle);
  // Posts to the URL of option 33 (none by default).
  uint32_t wegameLogin(uint64_t wegameId, const char *ticket, const char *nick = nullptr);
  uint32_t wegameLoginAsync(uint64_t wegameId, const char *ticket, KavAsyncHandle *handle,
                            const char *nick = nullptr);

  // ---- Steam link (kavSessionSteamLink.cpp) ---------------------------------------
  // Needs a login (4). The answer's "token" is the result; an "OK" without
  // one is 0xFFFF. The out pointer or string is written only on 0.
  uint32_t steamLinkToken(const void *ticket, uint32_t length, int32_t appId, IKavrel2String **out);
  uint32_t steamLinkToken(const void *ticket, uint32_t length, int32_t appId, std::string &out);
  uint32_t steamLinkTokenAsync(const void *ticket, uint32_t length, int32_t appId, KavAsyncHandle *handle);

  // ---- Xbox link and addresses (kavSessionXboxLink.cpp) -------------------------
  // A null signature is sent empty. The URL getters copy the current URL.
  uint32_t xboxLink(const char *login, const char *authorization, const char *signature);
  uint32_t xboxLinkAsync(const char *login, const char *authorization, const char *signature,
                         KavAsyncHandle *handle);
  IKavrel2String *xboxLoginUrl();
  void xboxLoginUrl(std::string &out);
  IKavrel2String *xboxLinkUrl();
  void xboxLinkUrl(std::string &out);

  // ---- other channels (kavSessionWebLogin.cpp) ----------------------------------
  // The game-session id of a web login; the out pointer or string is
  // written only on 0 with a non-empty "gsid". A null handle: blocking.
  uint32_t webLoginSessionId(IKavrel2String **out);
  uint32_t webLoginSessionId(std::string &out);
  uint32_t webLoginSessionIdAsync(KavAsyncHandle *handle);
  // No in-browser sign-in here: 0xFFFF (the callback gets 2 first).
  uint32_t webLogin(const char *gsid);
  uint32_t webLoginAsync(const char *gsid, KavAsyncHandle *handle);
  uint32_t kongZhongLogin(const char *kzToken);
  uint32_t kongZhongLoginAsync(const char *kzToken, KavAsyncHandle *handle);
  // Not available here: 0xFFFF (1 while another call of the kind is
  // registered). A null handle: blocking.
  uint32_t tencentLogin();
  uint32_t tencentLoginAsync(KavAsyncHandle *handle);

  // ---- credentials of the logged-in user (kavSessionTokens.cpp) -----------------
  // A null handle runs the asynchronous form as the blocking one. renewJwt
  // answers 4 without an action while the session holds no JWT.
  uint32_t renewToken();
  uint32_t renewTokenAsync(KavAsyncHandle *handle);
  uint32_t renewJwt();
  uint32_t renewJwtAsync(KavAsyncHandle *handle);
  // The code of the pending two-step login ("Message"); 0xFFFF without one.
  uint32_t getTwoStepCodeAsync(KavAsyncHandle *handle);
  uint32_t getTwoStepCode(IKavrel2String **out);
  // The caller's string receives the text only on success (so below).
  uint32_t getTwoStepCode(std::string &out);
  uint32_t ssoGetShortToken(IKavrel2String **out);
  uint32_t ssoGetShortToken(std::string &out);
  uint32_t ssoGetShortTokenAsync(KavAsyncHandle *handle);
  uint32_t getStoken(IKavrel2String **out);
  uint32_t getStoken(std::string &out);
  uint32_t getStokenAsync(KavAsyncHandle *handle);
  uint32_t getOpenIdJwt(IKavrel2String **out);
  uint32_t getOpenIdJwt(std::string &out);
  uint32_t getOpenIdJwtAsync(KavAsyncHandle *handle);

  // ---- logged-in addresses (kavSessionLoggedUrl.cpp) ---------------------------
  // A sign-in address for the web site leading on to `target`. It stays on
  // the web site's host unless `host`, else the target's host, is one of
  // the deployment's logged-URL hosts. 4 when logged out; out or the
  // string written only on 0.
  uint32_t loggedUrl(const char *target, IKavrel2String **out, const char *host = nullptr);
  uint32_t loggedUrl(const char *target, std::string &out, const char *host = nullptr);
  uint32_t loggedUrlAsync(const char *target, KavAsyncHandle *handle, const char *host = nullptr);
  // The single-sign-on address leading on to `returnUrl`; `service` is left
  // out when empty or "any". `unused` is accepted and ignored.
  uint32_t ssoLoggedUrl(const char *returnUrl, IKavrel2String **out, const char *unused = nullptr,
                        const char *service = nullptr);
  uint32_t ssoLoggedUrl(const char *returnUrl, std::string &out, const char *unused = nullptr,
                        const char *service = nullptr);
  uint32_t ssoLoggedUrlAsync(const char *returnUrl, KavAsyncHandle *handle, const char *unused = nullptr,
                             const char *service = nullptr);
  // The signed KongZhong address, made without a request (the asynchronous
  // form calls back before it returns); 2 while the deployment has no
  // channel signing key.
  uint32_t kongZhongLoggedUrl(const char *target, IKavrel2String **out);
  uint32_t kongZhongLoggedUrl(const char *target, std::string &out);
  uint32_t kongZhongLoggedUrlAsync(const char *target, KavAsyncHandle *handle);

  // ---- the views' operations, in the order of this class's own table ----------
  // They take slots 119 and on of the session's table: the user view's
  // first four, the item view's 38, then the user view's last four. Keep
  // these declarations in this order and declare no other virtual
  // function before them.
  // ---- the user view: basic user information (kavSessionUserInfo.cpp) ----------
  // A new KavBasicUserInfo of the stored login (4 when logged out); *out is
  // written only on 0. The asynchronous forms call back before returning 0;
  // the second pair runs under its own kind (callback id 16, not 2).
  uint32_t basicUserinfo(IKavrel2UserInfo **out);
  uint32_t basicUserinfoAsync(KavAsyncHandle *handle);
  uint32_t basicUserinfo2(IKavrel2UserInfo **out);
  uint32_t basicUserinfo2Async(KavAsyncHandle *handle);

  // ---- the item view: store items and purchases (kavSessionItems.cpp), the
  // item page (kavSessionLoggedUrl.cpp), versions and manifests
  // (kavSessionVersionCalls.cpp), platform payments (kavSessionPayments.cpp).
  // List forms take `count` (> 0) non-empty names; a name given twice goes
  // once. Blocking forms write their out-argument only on 0; the objects
  // belong to the caller. The asynchronous purchase count's result points
  // to this session's count (valid in the callback).
  uint32_t purchCount(const char *item, int32_t *count);
  uint32_t purchCountAsync(const char *item, KavAsyncHandle *handle);
  uint32_t multiPurchCount(const char *const *items, int32_t count, IKavrel2ItemPurchases **out);
  uint32_t multiPurchCountAsync(const char *const *items, int32_t count, KavAsyncHandle *handle);
  // payType: one of 1, 2, 4 ... 64; any other value sends no payment system.
  uint32_t purchase(const char *item, int32_t payType);
  uint32_t purchaseAsync(const char *item, int32_t payType, KavAsyncHandle *handle);
  uint32_t itemInfo(const char *item, IKavrel2ItemInfo **out);
  uint32_t itemInfoAsync(const char *item, KavAsyncHandle *handle);
  // Looks the item's page up (and signs in on it when logged in). No
  // browser is opened here: the page is logged as not opened, status 0.
  uint32_t openItemPage(const char *item);
  uint32_t openItemPageAsync(const char *item, KavAsyncHandle *handle);
  uint32_t multiItemInfo(const char *const *items, int32_t count, IKavrel2ItemsInfo **out);
  uint32_t multiItemInfoAsync(const char *const *items, int32_t count, KavAsyncHandle *handle);

  // ---- version and manifest operations (kavSessionVersionCalls.cpp) --------
  // Texts are NUL-terminated; a null tag is the empty text. Each returns 0,
  // 2 for a missing argument or a project name that would leave the game
  // folder, 7 without a local manifest (or its version), 1 while an action
  // of the kind runs, 0xFFFF when nothing could be sent, else the answer's
  // status. Blocking forms write their out-argument only on 0; a returned
  // object belongs to the caller, who releases it.
  // Whether the master's version differs from the local manifest's.
  uint32_t checkVersionAsync(const char *folder, const char *project, KavAsyncHandle *handle);
  uint32_t checkVersion(const char *folder, const char *project, bool *differs);
  uint32_t checkVersionAsync(const char *folder, const char *project, const char *tag, KavAsyncHandle *handle);
  uint32_t checkVersion(const char *folder, const char *project, const char *tag, bool *differs);
  // The local manifest's version bytes; the asynchronous form reports
  // before it returns.
  uint32_t getKavpVersionAsync(const char *folder, const char *project, KavAsyncHandle *handle);
  uint32_t getKavpVersion(const char *folder, const char *project, IKavrel2Binary **out);
  // The project's current manifest, as served.
  uint32_t getKavpAsync(const char *project, KavAsyncHandle *handle);
  uint32_t getKavp(const char *project, IKavrel2Binary **out);
  uint32_t getKavpAsync(const char *project, const char *tag, KavAsyncHandle *handle);
  uint32_t getKavp(const char *project, const char *tag, IKavrel2Binary **out);
  // A manifest newer than the local one. A null handle waits like the
  // blocking form and releases the manifest.
  uint32_t checkNewerKavpAsync(const char *folder, const char *project, const char *tag, KavAsyncHandle *handle);
  uint32_t checkNewerKavp(const char *folder, const char *project, const char *tag, IKavrel2Binary **out);
  // The project's current version text.
  uint32_t getVersionAsync(const char *project, const char *tag, KavAsyncHandle *handle);
  uint32_t getVersion(const char *project, const char *tag, IKavrel2String **out);
  // Copies the text into `out`, which stays as it was on failure.
  uint32_t getVersion(const char *project, const char *tag, std::string &out);

  // ---- platform payments (kavSessionPayments.cpp) -----------------------------------
  // amount > 0.
  uint32_t tencentBuyGoldAsync(uint32_t amount, KavAsyncHandle *handle);
  uint32_t tencentBuyGold(uint32_t amount);
  // The stored rate when it is positive (no request; the asynchronous form
  // calls back before returning), else asked for. The asynchronous result
  // points to the session's rate.
  uint32_t tencentPaymentConfAsync(KavAsyncHandle *handle);
  uint32_t tencentPaymentConf(float *rate);
  // `purchase` is the store's purchase record (JSON, sent as given).
  uint32_t googlePurchaseAsync(const char *purchase, uint8_t acknowledge, KavAsyncHandle *handle);
  uint32_t googlePurchase(const char *purchase, uint8_t acknowledge, IKavrel2GooglePurchaseInfo **out);
  uint32_t huaweiPurchaseAsync(const char *purchase, uint8_t acknowledge, KavAsyncHandle *handle);
  uint32_t huaweiPurchase(const char *purchase, uint8_t acknowledge, IKavrel2GooglePurchaseInfo **out);
  uint32_t applePurchaseAsync(const char *receipt, KavAsyncHandle *handle);
  uint32_t applePurchase(const char *receipt, IKavrel2GooglePurchaseInfo **out);
  // The Apple transaction id into `out` (unchanged unless 0).
  uint32_t applePurchase(const char *receipt, std::string &out);

  // ---- the user view's tags (kavSessionItems.cpp) --------------------------
  // The answer's "tags" become the session's tags.
  uint32_t tagUser(const char *tag);
  uint32_t tagUserAsync(const char *tag, KavAsyncHandle *handle);
  uint32_t tagUser(const char *const *tags, int32_t count);
  uint32_t tagUserAsync(const char *const *tags, int32_t count, KavAsyncHandle *handle);

  // ---- the action registry -----------------------------------------------------
  // Under the mutex: 1 when the kind's entry is taken, 4 when `needsLogin`
  // and nobody is logged in (the busy test comes first), 2 for a kind out
  // of range; else the action `make()` returns is registered, stored in
  // *out and 0 returned.
  template <typename Make> uint32_t registerAction(int32_t kind, bool needsLogin, Make &&make, AsyncAction **out)
  {
    if (kind < 0 || kind >= kindCount)
      return statusBadArgument;
    std::lock_guard<KavMutex> guard(mutex);
    if (actions[kind])
      return statusBusy;
    if (needsLogin && !(stateFlags & stateLoggedIn))
      return statusNeedsLogin;
    AsyncAction *made = make();
    if (!made)
      return statusError;
    actions[kind] = made;
    if (out)
      *out = made;
    return statusOk;
  }

  // ---- the call contract (kavSessionCalls.h, kavSessionCalls.cpp) ------------
  // The factory of one table row (kavSessionFactory.h): reaps, then
  // registers a new A for `kind` with the handle's callback; 1 busy, 4 login
  // needed, 0xFFFF when the kind has no row or A is not of the row's base
  // form. The action is held by the calling thread (see callBlocking and
  // callAsync, which end the hold).
  template <class A> uint32_t createAction(int32_t kind, KavAsyncHandle *handle, A **out);
  // factory, begin, build(A &) -> bool, wait (bounded by the deployment's
  // blockingCallLimitMs), collect. `result` (may be null for operations
  // without one) receives the action's result; its type R says how an
  // uncollected result is freed (R with release(), or void for results the
  // caller does not own).
  template <class A, class Build, class R = void>
  uint32_t callBlocking(int32_t kind, Build &&build, R **result = nullptr);
  // factory with the handle, begin, build; on success the action goes into
  // handle->action and stays registered until a later reap. A null handle
  // gives 2.
  template <class A, class Build> uint32_t callAsync(int32_t kind, KavAsyncHandle *handle, Build &&build);

  // Destroys every started, ended action no caller holds, clearing its
  // entry. Every factory runs it first.
  void reapFinishedActions();
  // Before a factory's busy test: while the kind's action has answered, or
  // was stopped by its caller, but not yet ended, waits (bounded) on its end
  // event, so that a caller woken by the answer, or one that gave the last
  // call up, may ask the same again at once. Not on the thread that is
  // answering (a callback asking again would wait for itself). The waited
  // action is pinned meanwhile: nothing destroys it under the wait.
  void awaitAnsweredEnd(int32_t kind);
  // Under the session mutex (held once by the caller through `lock`):
  // returns once no waiter of awaitAnsweredEnd pins the action.
  void awaitUnpinned(AsyncAction *action, std::unique_lock<KavMutex> &lock);
  // Stops the kind's running action and returns once it has ended (polling
  // every 100 ms under the mutex); the ended action stays registered. Gives
  // up after the deployment's stopAllLimitMs, logging it, and leaves the
  // action registered and running.
  void stopActionAndWait(int32_t kind);
  // Asks the action an asynchronous call put into its handle to end soon,
  // without waiting: true when it was still registered and running. The
  // pointer is only compared, never followed, until it is found registered,
  // so a handle whose action has ended and gone is harmless.
  bool stopAction(const void *action);
  // Whether the kind's entry holds an action (locked).
  bool hasAction(int32_t kind) const;

private:
  // Only stopAll destroys a session.
  ~KavSession();

  // The long forms of checkVersion and getKavp with any tag.
  uint32_t checkVersionWith(const char *folder, const char *project, const char *tag, KavAsyncHandle *handle);
  uint32_t checkVersionWith(const char *folder, const char *project, const char *tag, bool *differs);
  uint32_t getKavpWith(const char *project, const char *tag, KavAsyncHandle *handle);
  uint32_t getKavpWith(const char *project, const char *tag, IKavrel2Binary **out);


  // The non-template steps of the call contract.
  // A builder that could not start: entry cleared, action destroyed, 0xFFFF.
  uint32_t dropAction(AsyncAction *action);
  // Blocking: waits for `done`, clears the entry, takes status and result,
  // destroys the action. Past the bound: logs, leaves the action registered
  // and running for the reaper or stopAll with `release` for its result,
  // answers 0xFFFF.
  uint32_t collectAction(AsyncAction *action, void **result, void (*release)(void *));
  // Asynchronous: the caller lets go; the reaper may now destroy it.
  void handOver(AsyncAction *action);

  template <typename T> T locked(const T &field) const
  {
    std::lock_guard<KavMutex> guard(mutex);
    return field;
  }
  IKavrel2String *lockedString(const std::string &field) const;
  void lockedCopy(const std::string &field, std::string &out) const;
  // One pass of stopAll's wait: destroys what has ended; true when nothing
  // is left.
  bool collectEnded(bool logWaiting);
  std::string builtInHost(HostGroup group) const;
  uint32_t setFallbackHosts(std::vector<std::string> &list, const char *name, const char *const *values,
                            uint32_t count);
  uint32_t setCaFiles(const char *const *values, uint32_t count);
  uint32_t setHostSet(const char *const *values, uint32_t count);

  // Declared first so that it is destroyed last.
  mutable KavMutex mutex;
  AsyncAction *actions[kindCount] = {};
  // Told (under `mutex`) when an action's last end waiter has left it.
  std::condition_variable_any unpinned;

  LoginState user;
  std::string firebaseSignKey;
  std::string guestSignKey;
  std::string urls[kindCount];
  // Per HostGroup (auth, login, API, manifest-master): bit k set when the
  // default URL of kind k lies on that host. Fixed at construction.
  uint64_t hostKinds[4] = {};
  std::string reservedText;
  std::string authFallbackIp;
  std::string kavpmasterFallbackIp;
  std::string apiFallbackIp;
  std::vector<std::string> kavpmasterHosts;
  std::vector<std::string> authHosts;
  std::string twoStepRequestId;
  std::string twoStepUserId;
  uint8_t hasQzPass = 0;
  uint8_t hasTwoStepEmail = 0;
  uint8_t hasKLVR = 0;
  uint32_t stateFlags = 0;
  uint32_t reservedValue = 0;
  float itcCrowns = 0.0f;
  int32_t purchCountValue = 0;
  int32_t connectTimeoutA = 0;
  int32_t totalTimeoutA = 0;
  int32_t connectTimeoutB = 0;
  int32_t totalTimeoutB = 0;
  int32_t webLoginWait = 120;
  bool useAuthFallbackIp = false;
  bool useKavpmasterFallbackIp = true;
  bool useApiFallbackIp = true;
  bool parseMeta = true;
  int32_t eshopError = 0;
  std::string eshopMessage;
  uint8_t psnPlus = 0;
  uint8_t xboxGamePass = 0;
  int32_t fcm = -1;
  std::string loginMessage;
  std::string channelCode;
  uint64_t wegameId = 0;

public:
  // Declared after the mutex, which is destroyed last.
  // Identity, fixed at construction.
  const std::string product;
  const std::string distr;
  const std::string game;
  const uint32_t gappId;

  // The deployment values this session was created with.
  const KavSessionSettings deployment;
};
