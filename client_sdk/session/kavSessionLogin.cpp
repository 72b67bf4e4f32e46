// The login state store and its readers. Writers run on HTTP worker
// threads (answers) and on callers' threads; every change and every read
// holds the session mutex, so a reader sees a login whole or not at all.
#include "kavSession.h"

#include <kav/kavSessionString.h>

// Raises the logged-in flag and replaces the whole account record under one lock, so no field of
// an earlier login survives in `user`. Whatever expiry the passed record carries is overwritten,
// because the expiry is worked out here from the lifetime.
void KavSession::storeLogin(const LoginState &answer)
{
  std::lock_guard<KavMutex> guard(mutex);
  stateFlags |= stateLoggedIn;
  // The argument may be the session's own `user`; then there is nothing to copy and the call just
  // raises the flag and restarts the expiry.
  if (&answer != &user)
    user = answer;
  // A lifetime of 3600 stored when the clock reads 10000 gives an expiry of 13600; a lifetime of 0
  // gives a token that expires at once.
  user.tokenExpiry = nowSeconds() + user.tokenLifetime;
}

// The two ids change under one lock because isTwoStepPending tests them as a pair. Passing either
// one empty ends the pending state.
void KavSession::setTwoStepState(const std::string &requestId, const std::string &userId, uint8_t qzPass,
                                 uint8_t twoStepEmail, uint8_t klvr)
{
  std::lock_guard<KavMutex> guard(mutex);
  twoStepRequestId = requestId;
  twoStepUserId = userId;
  hasQzPass = qzPass;
  hasTwoStepEmail = twoStepEmail;
  hasKLVR = klvr;
}

// Renews the token without touching stateLoggedIn, so after clearToken this call alone does not
// mark the session logged in again; storeLogin does.
void KavSession::setToken(const std::string &token, int64_t lifetime)
{
  std::lock_guard<KavMutex> guard(mutex);
  user.token = token;
  user.tokenLifetime = lifetime;
  user.tokenExpiry = nowSeconds() + lifetime;
}

// Drops the token and the logged-in flag only. The rest of the record, such as the login, the jwt
// and the old expiry, stays readable, so a filled field in `user` is no proof of a login.
void KavSession::clearToken()
{
  std::lock_guard<KavMutex> guard(mutex);
  user.token.clear();
  stateFlags &= ~stateLoggedIn;
}

void KavSession::setJwt(const std::string &jwt)
{
  std::lock_guard<KavMutex> guard(mutex);
  user.jwt = jwt;
}

void KavSession::setTags(const std::string &tags)
{
  std::lock_guard<KavMutex> guard(mutex);
  user.tags = tags;
}

// This value lives beside `user`, not in it, so neither storeLogin nor clearToken resets it.
void KavSession::setPsnPlus(uint8_t flag)
{
  std::lock_guard<KavMutex> guard(mutex);
  psnPlus = flag;
}

void KavSession::setGamePass(uint8_t flag)
{
  std::lock_guard<KavMutex> guard(mutex);
  xboxGamePass = flag;
}

void KavSession::setFcm(int32_t value)
{
  std::lock_guard<KavMutex> guard(mutex);
  fcm = value;
}

void KavSession::setLoginMessage(const std::string &text)
{
  std::lock_guard<KavMutex> guard(mutex);
  loginMessage = text;
}

void KavSession::setEshopError(int32_t code, const std::string &message)
{
  std::lock_guard<KavMutex> guard(mutex);
  eshopError = code;
  eshopMessage = message;
}

void KavSession::setWegameId(uint64_t id)
{
  std::lock_guard<KavMutex> guard(mutex);
  wegameId = id;
}

void KavSession::setItcCrowns(float value)
{
  std::lock_guard<KavMutex> guard(mutex);
  itcCrowns = value;
}

void KavSession::setReservedValue(uint32_t value)
{
  std::lock_guard<KavMutex> guard(mutex);
  reservedValue = value;
}

void KavSession::setReservedText(const std::string &text)
{
  std::lock_guard<KavMutex> guard(mutex);
  reservedText = text;
}

// ---- login-answer accessors ---------------------------------------------------

bool KavSession::isTwoStepPending()
{
  std::lock_guard<KavMutex> guard(mutex);
  return !twoStepRequestId.empty() && !twoStepUserId.empty();
}

uint8_t KavSession::getHasQzPass() { return locked(hasQzPass); }
uint8_t KavSession::getHasKLVR() { return locked(hasKLVR); }
uint8_t KavSession::getHasTwoStepEmail() { return locked(hasTwoStepEmail); }
int32_t KavSession::getEshopError() { return locked(eshopError); }
IKavrel2String *KavSession::getEshopMessage() { return lockedString(eshopMessage); }
void KavSession::getEshopMessage(std::string &out) { lockedCopy(eshopMessage, out); }
void KavSession::getDistr(std::string &out) { lockedCopy(distr, out); }
uint8_t KavSession::getPsnPlus() { return locked(psnPlus); }
uint8_t KavSession::getXboxGamePass() { return locked(xboxGamePass); }
int32_t KavSession::getFcm() { return locked(fcm); }
void KavSession::getLoginMessage(std::string &out) { lockedCopy(loginMessage, out); }

// With a negative fcm `out` is left as the caller passed it, not emptied, so the caller must set
// it beforehand. An fcm of 0 counts as present and yields the login.
void KavSession::getFcmLogin(std::string &out)
{
  std::lock_guard<KavMutex> guard(mutex);
  if (fcm >= 0)
    out.assign(user.login);
}
