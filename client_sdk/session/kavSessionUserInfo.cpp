// Basic user information: answered at once from the stored login, on the
// caller's thread (an asynchronous caller's callback runs inside the call).
#include "kavSessionCalls.h"

#include <kav/kavUserInfo.h>

namespace
{
constexpr int32_t userInfoKind = 1;
constexpr int32_t userInfo2Kind = 11;
} // namespace

// Serves both kinds without a request: build does all the work and has finished by the time it
// returns.
class KavSession::BasicUserinfoAction final : public KavSession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  // Nothing is in flight that could be stopped.
  void stop() override {}
  bool build()
  {
    // One copy of the login state feeds all the fields, so they belong to the same moment.
    const LoginState st = session->getLoginState();
    finish(statusOk, static_cast<IKavrel2UserInfo *>(new KavBasicUserInfo(
                         st.userId, st.login, st.nick, st.token, st.tags, st.nickOrig, st.nickSfx, st.meta)));
    // Set after finish, so a waiter that wakes finds the code and result in place.
    done.set();
    return true;
  }
};

namespace
{
auto user_info_build = [](KavSession::BasicUserinfoAction &a) { return a.build(); };

uint32_t user_info(KavSession &s, int32_t kind, IKavrel2UserInfo **out)
{
  if (!out)
    return KavSession::statusBadArgument;
  IKavrel2UserInfo *info = nullptr;
  const uint32_t code = s.callBlocking<KavSession::BasicUserinfoAction>(kind, user_info_build, &info);
  // Writes `out` on each 0, even with a null result, unlike kav_call_for_object.
  if (code == KavSession::statusOk)
    *out = info;
  else if (info)
    info->release();
  return code;
}
} // namespace

uint32_t KavSession::basicUserinfo(IKavrel2UserInfo **out) { return user_info(*this, userInfoKind, out); }
// Differs from basicUserinfo only in the kind number; the object returned is built the same way.
uint32_t KavSession::basicUserinfo2(IKavrel2UserInfo **out) { return user_info(*this, userInfo2Kind, out); }

uint32_t KavSession::basicUserinfoAsync(KavAsyncHandle *handle)
{
  return callAsync<BasicUserinfoAction>(userInfoKind, handle, user_info_build);
}

uint32_t KavSession::basicUserinfo2Async(KavAsyncHandle *handle)
{
  return callAsync<BasicUserinfoAction>(userInfo2Kind, handle, user_info_build);
}
