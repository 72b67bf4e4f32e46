// Construction, the end of a session, and the locked readers of its state.
#include "kavSession.h"
#include "kavSessionAction.h"
#include "kavSessionUrls.h"

#include <kav/kavHttpManager.h>
#include <kav/kavLog.h>
#include <kav/kavSessionString.h>
#include <kav/kavUrl.h>

#include <string>

namespace
{
// Building a std::string from a null pointer is undefined, so null becomes the empty text here.
std::string text_or_empty(const char *text) { return text ? std::string(text) : std::string(); }

constexpr uint32_t sessionStopPollMs = 100;
} // namespace

KavSession::KavSession(const char *productName, const char *gameName, uint32_t gapp, const char *distrName)
    : product(text_or_empty(productName)), distr(text_or_empty(distrName)), game(text_or_empty(gameName)),
      gappId(gapp), deployment(kav_session_settings())
{
  authFallbackIp = deployment.authFallbackIp;
  kavpmasterFallbackIp = deployment.kavpmasterFallbackIp;
  apiFallbackIp = deployment.apiFallbackIp;

  // The groups are fixed here, by the host each default URL lies on; later
  // URL overrides do not move a kind between groups. A group without a
  // built-in host holds only its own kinds: empty hosts are all equal, and
  // would otherwise put every such kind into every such group.
  const HostGroup groups[] = {HostGroup::auth, HostGroup::login, HostGroup::api, HostGroup::kavpmaster};
  for (int32_t kind = 0; kind < kindCount; ++kind)
  {
    urls[kind] = kav_session_default_url(kind, deployment);
    // A kind without a default URL joins no group, and a URL set for it later does not change
    // that.
    if (urls[kind].empty())
      continue;
    const std::string host = kav_url_host(urls[kind]);
    // A kind joins every group whose built-in host equals its own, so groups that share a host
    // share their kinds. The shift is done in 64 bits because kinds run up to 58: kind 40 sets bit
    // 40, which 32 bits could not hold.
    for (HostGroup group : groups)
      if (host.empty() ? kav_session_default_group(kind) == group : host == builtInHost(group))
        hostKinds[size_t(group)] |= uint64_t(1) << kind;
  }
  // The names are indexed by HostGroup, so their order must follow the enum.
  static constexpr const char *groupNames[] = {"auth", "login", "API", "manifest-master"};
  for (HostGroup group : groups)
    if (builtInHost(group).empty())
      kav_log_printf("No %s host built in: nothing is sent to it until one is set", groupNames[size_t(group)]);

  // The suffix is set on the shared manager, not on this session; an empty product leaves the
  // current one in place.
  if (!product.empty())
    KavHttpManager::instance()->setUserAgentSuffix(product);
  kav_log_printf("Created kavrel2 session for %s / %u / %s", product.c_str(), gappId, distr.c_str());
}

KavSession::~KavSession() = default;

std::string KavSession::builtInHost(HostGroup group) const
{
  // The name alone: a URL keeps its own port when its host is replaced.
  return kav_url_host(kav_session_group_host(group, deployment));
}

// ---- the end of a session -------------------------------------------------

bool KavSession::collectEnded(bool logWaiting)
{
  std::lock_guard<KavMutex> guard(mutex);
  bool allGone = true;
  for (int32_t kind = 0; kind < kindCount; ++kind)
  {
    AsyncAction *action = actions[kind];
    if (!action)
      continue;
    // A held action is its caller's to collect; it leaves its entry soon.
    if (action->done.isSet() && !action->callerHolds && !action->endWaiters)
    {
      // The entry is cleared and the action destroyed under the same lock, so no locked reader of
      // the registry can find a pointer to a destroyed action.
      actions[kind] = nullptr;
      delete action;
      continue;
    }
    // This covers running actions as well as ended ones that a caller still holds or a waiter
    // still pins.
    allGone = false;
    if (logWaiting)
      kav_log_printf("Action %d is still active, waiting more", kind);
  }
  return allGone;
}

IKavrel2UserProc *KavSession::getUserProc() { return this; }

IKavrel2ItemProc *KavSession::getItemProc() { return this; }

// Works in two phases: every running action is asked to stop, then collectEnded is polled until
// the registry is empty. On success the session deletes itself, so neither it nor its views may be
// used afterwards.
void KavSession::stopAll()
{
  {
    // The lock ends with this block. Actions store their results under the same mutex, so holding
    // it during the wait would keep them from ending.
    std::lock_guard<KavMutex> guard(mutex);
    for (int32_t kind = 0; kind < kindCount; ++kind)
      if (actions[kind] && !actions[kind]->done.isSet())
      {
        kav_log_printf("Action %d is active, stop it", kind);
        actions[kind]->stop();
      }
  }

  // Bounded: an action whose callback never returns must not hold the
  // application's exit forever.
  const uint32_t start = kav_monotonic_ms();
  // A negative limit counts as 0, which still allows one collecting pass before giving up.
  const int64_t limit = deployment.stopAllLimitMs < 0 ? 0 : deployment.stopAllLimitMs;
  while (!collectEnded(true))
  {
    // The limit is tested only after a pass, so the wait can overrun it by about one poll: with a
    // limit of 250 ms the passes come near 0, 100, 200 and 300 ms, and the last one gives up.
    if (int64_t(kav_monotonic_ms() - start) >= limit)
    {
      // The registry is read again under a new lock, so an action that left it since the last pass
      // is not listed.
      std::string still;
      {
        std::lock_guard<KavMutex> guard(mutex);
        for (int32_t kind = 0; kind < kindCount; ++kind)
          if (actions[kind])
            still += (still.empty() ? "" : ", ") + std::to_string(kind);
      }
      kav_log_printf("Session stop gave up after %d ms, actions still active: %s", deployment.stopAllLimitMs,
                     still.c_str());
      return;
    }
    kav_sleep_ms(sessionStopPollMs);
  }
  delete this;
}

// ---- session state ------------------------------------------------------------

IKavrel2String *KavSession::lockedString(const std::string &field) const
{
  // Callers pass the field by reference without the lock; its content is first read here, under
  // it. The returned object is new and carries the text as it was at this moment.
  std::lock_guard<KavMutex> guard(mutex);
  return new KavSessionString(field);
}

void KavSession::lockedCopy(const std::string &field, std::string &out) const
{
  std::lock_guard<KavMutex> guard(mutex);
  if (&out != &field)
    out.assign(field);
}

// The pointer is converted back without a check against the registry, so it must have come from an
// AsyncAction pointer and the action must still exist. The answer is a member of the action and is
// destroyed with it.
IKavrel2Answer *KavSession::getActionAnswer(void *action)
{
  if (!action)
    return nullptr;
  return &static_cast<AsyncAction *>(action)->answer;
}

// Each of these getters locks for itself, so two calls in a row may see two different logins. Use
// getLoginState where several values have to belong together.
uint32_t KavSession::getStateFlags() { return locked(stateFlags); }
uint32_t KavSession::getReservedValue() { return locked(reservedValue); }
IKavrel2String *KavSession::getReservedText() { return lockedString(reservedText); }
void KavSession::copyReservedText(std::string &out) { lockedCopy(reservedText, out); }
IKavrel2String *KavSession::getToken() { return lockedString(user.token); }
void KavSession::copyToken(std::string &out) { lockedCopy(user.token, out); }
IKavrel2String *KavSession::getJwt() { return lockedString(user.jwt); }
void KavSession::copyJwt(std::string &out) { lockedCopy(user.jwt, out); }
IKavrel2String *KavSession::getCountry() { return lockedString(user.country); }
void KavSession::copyCountry(std::string &out) { lockedCopy(user.country, out); }
int64_t KavSession::getTokenExpiry() { return locked(user.tokenExpiry); }
int64_t KavSession::getTokenLifetime() { return locked(user.tokenLifetime); }

// ---- what actions read ----------------------------------------------------------

std::string KavSession::getUrl(int32_t kind) const
{
  // Valid kinds are 0 to 58; anything else gives the empty text instead of reading outside the
  // array.
  if (kind < 0 || kind >= kindCount)
    return std::string();
  return locked(urls[kind]);
}

// Needs no lock, because the masks are written only in the constructor.
uint64_t KavSession::getGroupKinds(HostGroup group) const { return hostKinds[size_t(group)]; }

std::vector<std::string> KavSession::getFallbackHosts(HostGroup group) const
{
  if (group == HostGroup::auth)
    return locked(authHosts);
  if (group == HostGroup::kavpmaster)
    return locked(kavpmasterHosts);
  return {};
}

std::string KavSession::getFallbackIp(HostGroup group) const
{
  switch (group)
  {
  case HostGroup::auth:
    return locked(authFallbackIp);
  case HostGroup::kavpmaster:
    return locked(kavpmasterFallbackIp);
  case HostGroup::api:
    return locked(apiFallbackIp);
  case HostGroup::login:
    break;
  }
  return std::string();
}

// The switch and the address are separate options read under separate locks, so a switch that is
// on does not promise that getFallbackIp returns a non-empty address.
bool KavSession::getUseFallbackIp(HostGroup group) const
{
  switch (group)
  {
  case HostGroup::auth:
    return locked(useAuthFallbackIp);
  case HostGroup::kavpmaster:
    return locked(useKavpmasterFallbackIp);
  case HostGroup::api:
    return locked(useApiFallbackIp);
  case HostGroup::login:
    break;
  }
  return false;
}

KavSession::TimeoutPair KavSession::getTimeoutsA() const
{
  // One lock covers both values, so no option change can fall between reading the first and the
  // second.
  std::lock_guard<KavMutex> guard(mutex);
  return {connectTimeoutA, totalTimeoutA};
}

KavSession::TimeoutPair KavSession::getTimeoutsB() const
{
  std::lock_guard<KavMutex> guard(mutex);
  return {connectTimeoutB, totalTimeoutB};
}

bool KavSession::getParseMeta() const { return locked(parseMeta); }
int32_t KavSession::getWebLoginWait() const { return locked(webLoginWait); }
std::string KavSession::getFirebaseSignKey() const { return locked(firebaseSignKey); }
std::string KavSession::getGuestSignKey() const { return locked(guestSignKey); }
std::string KavSession::getChannelCode() const { return locked(channelCode); }
// The whole state, including the meta map, is copied under one lock, so all its fields come from
// the same moment and the caller can use them without locking.
KavSession::LoginState KavSession::getLoginState() const { return locked(user); }
std::string KavSession::getTwoStepRequestId() const { return locked(twoStepRequestId); }
std::string KavSession::getTwoStepUserId() const { return locked(twoStepUserId); }
uint64_t KavSession::getWegameId() const { return locked(wegameId); }
float KavSession::getItcCrowns() const { return locked(itcCrowns); }
