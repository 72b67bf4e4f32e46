#pragma once
// The table of logins that differ only in what they send and keep: the
// token logins and every platform login. One row per kind names how the
// request goes out, what each argument of the operation becomes (a field,
// a header, a flag, a digest, the game of the common fields), the checks
// of the arguments, the signing key, and what a successful answer leaves
// in the session beyond the account. One action class (TableLoginAction)
// builds any row's request; the operations (kavSessionPlatformLogin.cpp)
// only put their arguments in the row's order.
#include "kavSessionHttpAction.h"

#include <cstdint>
#include <string>
#include <vector>

// How a row's request is sent.
enum class KavLoginSend : uint8_t
{
  form,         // url-encoded POST with the common fields
  formNoCommon, // url-encoded POST, nothing but the row's fields
  headers,      // form plus the row's headers, common fields
  timed,        // form with the session's first time-out pair, common fields
  multipart,    // every field a multipart part, the common fields as parts
};

// What one argument of the operation becomes.
enum class KavLoginArg : uint8_t
{
  field,   // a field, sent also when empty
  ifGiven, // a field, sent only when non-empty
  flag,    // "1" when set, else no field
  header,  // a request header, the value unchanged
  bearer,  // a request header "Bearer <value>"
  sha1,    // a field: the value's SHA-1 in lower-case hex (never the value)
  fixed,   // a field with the spec's own value; takes no argument
  game,    // no field: the game of the common fields (empty: the session's)
  ignored, // accepted, not used
};

// What the operation refuses with 2.
enum class KavLoginNeed : uint8_t
{
  any,     // null is the empty text
  nonNull, // null refused, empty allowed
  text,    // null or empty refused
};

struct KavLoginArgSpec
{
  const char *name = nullptr; // field or header name; null ends the list
  KavLoginArg how = KavLoginArg::field;
  KavLoginNeed need = KavLoginNeed::any;
  uint8_t minLength = 0;         // shorter texts are refused
  const char *fixedValue = nullptr; // KavLoginArg::fixed
};

// The session's signing key of a signed login; "sign" is the SHA-1 of the
// key directly followed by the row's first field as it is sent.
enum class KavLoginKey : uint8_t
{
  none,
  firebase, // option 34
  guest,    // option 35
};

// What a successful answer stores beyond the account.
enum class KavLoginKeeps : uint8_t
{
  nothing,
  psnPlus,  // "psn_plus"
  gamePass, // "game_pass"
  eshop,    // "eshop_error", "eshop_msg"
  wegameId, // the WeGame id of the request
};

struct KavLoginRow
{
  int32_t kind; // registry index and URL kind
  KavLoginSend send;
  KavLoginArgSpec args[7];
  KavLoginKey signKey = KavLoginKey::none;
  KavLoginKeeps keeps = KavLoginKeeps::nothing;
  // "msg" of every failed answer becomes the last login message.
  bool messageOnFailure = false;
  // A LOGINERROR forgets the stored token and the logged-in state.
  bool forgetTokenOnLoginError = false;
  // The asynchronous form runs as the blocking one for a null handle.
  bool nullHandleBlocks = false;
};

// Kinds of the rows.
namespace kav_table_login_kind
{
constexpr int32_t token = 13;
constexpr int32_t psn = 16;
constexpr int32_t stoken = 18;
constexpr int32_t steam = 23;
constexpr int32_t dmm = 27;
constexpr int32_t ssoStoken = 30;
constexpr int32_t xbox = 31;
constexpr int32_t nswitch = 35;
constexpr int32_t epic = 37;
constexpr int32_t apple = 43;
constexpr int32_t googlePlay = 45;
constexpr int32_t wegame = 46;
constexpr int32_t firebase = 47;
constexpr int32_t guest = 48;
constexpr int32_t facebook = 50;
constexpr int32_t samsung = 52;
constexpr int32_t external = 54;
constexpr int32_t huawei = 55;
constexpr int32_t nvidia = 57;
constexpr int32_t vk = 58;
} // namespace kav_table_login_kind

// The row of a kind; null when the kind is not a table login.
const KavLoginRow *kav_login_row(int32_t kind);

// One argument as the operation got it: `given` is false for a null
// pointer. Texts may hold any bytes (the Steam ticket).
struct KavLoginValue
{
  KavLoginValue(const char *text) : given(text != nullptr), text(text ? text : "") {}
  KavLoginValue(std::string bytes) : given(true), text(std::move(bytes)) {}
  bool given;
  std::string text;
};

// Whether the values (one per argument spec that is not `fixed`, in order)
// pass the row's checks.
bool kav_login_values_valid(const KavLoginRow &row, const std::vector<KavLoginValue> &values);

// The request of a row: URL, form and headers, without the common fields.
// `game` receives the game argument (empty when none), `signKey` signs it.
KavSessionRequest kav_login_request(const KavLoginRow &row, const std::vector<KavLoginValue> &values,
                                    const std::string &signKey, std::string &game);

class KavSession::TableLoginAction final : public KavSession::CommonLoginAction
{
public:
  explicit TableLoginAction(const ActionInit &init);

  // Sends the request of the row for checked values.
  bool build(const std::vector<KavLoginValue> &values, const std::string &signKey);
  uint32_t mapFailure(uint32_t code) override;
  void onLoggedIn(KavApiAnswer &answer) override;
  const KavHttpParams *extraHeaders() override { return &headers; }

  // Null when the kind has no row (build then fails).
  const KavLoginRow *const row;
  // The WeGame id the request carries, stored on success.
  uint64_t wegameId = 0;

private:
  KavHttpParams headers;
};

// The operation of a row: checks the values and the signing key (2 before
// anything is made), then calls blocking or, with the handle, asynchronous
// (a null handle is refused with 2 unless the row blocks for it).
uint32_t kav_table_login(KavSession &session, int32_t kind, const std::vector<KavLoginValue> &values, bool async,
                         KavAsyncHandle *handle, uint64_t wegameId = 0);
