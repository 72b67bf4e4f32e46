// The Xbox link and the two Xbox addresses the application signs its
// requests for (the Authorization and Signature values come from outside).
#include "kavSessionCalls.h"

#include <kav/kavSessionString.h>

namespace
{
// The login kind is used only to look up an address. The link kind serves both as an address and
// as the kind of the action.
constexpr int32_t xboxLoginKind = 31;
constexpr int32_t xboxLinkKind = 32;
} // namespace

// "game" and "login" only: none of the other common fields.
class KavSession::XboxLinkAction final : public KavSession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool build(const std::string &login, const std::string &authorization, const std::string &signature)
  {
    // The two form fields and the two signing values travel apart: the latter go out as headers,
    // passed on exactly as the application gave them.
    return postWithHeaders(session->getUrl(kind), {{"game", session->game}, {"login", login}},
                           {{"Authorization", authorization}, {"Signature", signature}});
  }
};

namespace
{
uint32_t xbox_link(KavSession &s, const char *login, const char *authorization, const char *signature, bool async,
                   KavAsyncHandle *handle)
{
  // The signature is not required. It goes through kav_session_text below, since a std::string
  // must not be built from null.
  if (!kav_session_text_given(login) || !kav_session_text_given(authorization))
    return KavSession::statusBadArgument;
  const std::string l(login), a(authorization), sig = kav_session_text(signature);
  // One builder for both branches. It refers to the local copies, so it may not be used after this
  // function returns.
  auto build = [&](KavSession::XboxLinkAction &x) { return x.build(l, a, sig); };
  return async ? s.callAsync<KavSession::XboxLinkAction>(xboxLinkKind, handle, build)
               : s.callBlocking<KavSession::XboxLinkAction>(xboxLinkKind, build);
}
} // namespace

uint32_t KavSession::xboxLink(const char *login, const char *authorization, const char *signature)
{
  return xbox_link(*this, login, authorization, signature, false, nullptr);
}

uint32_t KavSession::xboxLinkAsync(const char *login, const char *authorization, const char *signature,
                                   KavAsyncHandle *handle)
{
  return xbox_link(*this, login, authorization, signature, true, handle);
}

// Each call makes a new object and keeps no pointer to it, so the caller has to release it. The
// overloads taking a std::string leave nothing to release.
IKavrel2String *KavSession::xboxLoginUrl() { return new KavSessionString(getUrl(xboxLoginKind)); }
void KavSession::xboxLoginUrl(std::string &out) { out = getUrl(xboxLoginKind); }
IKavrel2String *KavSession::xboxLinkUrl() { return new KavSessionString(getUrl(xboxLinkKind)); }
void KavSession::xboxLinkUrl(std::string &out) { out = getUrl(xboxLinkKind); }
