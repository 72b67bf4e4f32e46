// The Steam link: the logged-in account linked to a Steam account by its
// session ticket; the answer's "token" is the result.
#include "kavSessionStringCalls.h"

namespace
{
constexpr int32_t steamLinkKind = 26;
} // namespace

// Multipart "token" (the stored token), "code" (the ticket bytes as they
// are) and "app_id"; none of the common fields.
class KavSession::SteamLinkTokenAction final : public KavSession::FallbackAction
{
public:
  using FallbackAction::FallbackAction;
  bool build(const std::string &token, const std::string &ticket, int32_t appId)
  {
    auto part = [](const std::string &bytes) {
      return KavHttpFile{std::string(), std::vector<uint8_t>(bytes.begin(), bytes.end())};
    };
    return postMultipart(session->getUrl(kind),
                         {{"token", part(token)}, {"code", part(ticket)}, {"app_id", part(std::to_string(appId))}});
  }
  void onData(const std::string &, const std::vector<uint8_t> &body) override
  {
    const uint32_t code = parseStatus(body);
    if (code != statusOk)
      return finish(code, nullptr);
    const std::string token = answer.getText("token");
    if (token.empty())
      finish(statusError, nullptr);
    else
      finish(statusOk, static_cast<IKavrel2String *>(new KavSessionString(token)));
  }
};

namespace
{
// What the operations share: the ticket (a null one only with length 0,
// which sends an empty "code") and the stored token, read when the action
// is built. False for a null ticket with a length.
bool ticket_bytes(const void *ticket, uint32_t length, std::string &bytes)
{
  if (!ticket)
    return length == 0;
  bytes.assign(static_cast<const char *>(ticket), length);
  return true;
}

auto link_build(KavSession &s, const std::string &ticket, int32_t appId)
{
  return [&s, &ticket, appId](KavSession::SteamLinkTokenAction &a) {
    std::string token;
    s.copyToken(token);
    return a.build(token, ticket, appId);
  };
}
} // namespace

uint32_t KavSession::steamLinkToken(const void *ticket, uint32_t length, int32_t appId, IKavrel2String **out)
{
  std::string bytes;
  if (!ticket_bytes(ticket, length, bytes))
    return statusBadArgument;
  return kav_string_call<SteamLinkTokenAction>(*this, steamLinkKind, out, link_build(*this, bytes, appId));
}

uint32_t KavSession::steamLinkToken(const void *ticket, uint32_t length, int32_t appId, std::string &out)
{
  std::string bytes;
  if (!ticket_bytes(ticket, length, bytes))
    return statusBadArgument;
  return kav_string_call<SteamLinkTokenAction>(*this, steamLinkKind, out, link_build(*this, bytes, appId));
}

uint32_t KavSession::steamLinkTokenAsync(const void *ticket, uint32_t length, int32_t appId, KavAsyncHandle *handle)
{
  std::string bytes;
  if (!ticket_bytes(ticket, length, bytes))
    return statusBadArgument;
  return callAsync<SteamLinkTokenAction>(steamLinkKind, handle, link_build(*this, bytes, appId));
}
