// The platform logins and the Steam link against the loopback web API:
// what each request carries, what each answer leaves in the session, and
// the arguments refused before anything is sent.
#include "actionFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace
{
using Fields = std::map<std::string, std::string>;

// One answer with the extras of several platforms at once. Each login must pick out its own and
// ignore the rest, which AnswersStoreWhatEachKeeps checks.
const char *const okAnswer = R"({"status":"OK","login":"pl","nick":"PNick","user_id":"7","token":"ptok",
  "tags":"a,psnrestricted","psn_plus":true,"game_pass":true,"eshop_error":4,"eshop_msg":"shop down"})";

// Common fields of the test session (game "game", application id 0).
Fields with_common(Fields fields, const char *game = "game")
{
  // The game differs by login: some take it as an argument and others use the session's. The
  // "meta" field is there as long as option 37 is on.
  fields["game"] = game;
  fields["meta"] = "1";
  return fields;
}

// The length is given because the second byte is zero, and a plain C string would end there after
// one byte. The zero, the high byte and the line break check that the ticket travels as binary
// data.
const std::string ticket("\x01\x00\xFFtk\r\n", 7);

// The guest id is sent as a digest and never as plain text, and the signature covers the key
// followed by that digest. These values fit the keys set in makeKeyed and the ids used in the
// tests, so they have to change together.
constexpr const char *guestDigest = "87acec17cd9dcd20a716cc2cf67417b71c8a7016";      // sha1("0123456789")
constexpr const char *guestSign = "0e0fdf4a3801afc8072c57842c52672ea70dbf15";        // sha1("gkey" + digest)
constexpr const char *firebaseSign = "1bf17c81985ef5bca65931c9cfd540ac8dc31df7";     // sha1("fkey" + "fb1")
} // namespace

class PlatformLogin : public ActionTest
{
protected:
  // Adds the two signing keys that the Firebase and guest logins need. Tests that want those
  // logins refused use makeTrusted directly.
  SessionPtr makeKeyed()
  {
    SessionPtr s = makeTrusted();
    EXPECT_EQ(s->setStringOption(34, "fkey"), 0u);
    EXPECT_EQ(s->setStringOption(35, "gkey"), 0u);
    return s;
  }
};

TEST_F(PlatformLogin, RequestsCarryTheirFields)
{
  // The fields are those of a form body and the parts those of a multipart body. The Steam login
  // uses parts because its ticket is binary, and each request fills just one of the two maps.
  // Optional values show up as missing entries: an empty PSN title, a null guest nick and a zero
  // "known" flag send no field, whereas a null PSN language sends an empty one.
  const struct
  {
    const char *name;
    // Runs the login on a session made for the case and returns its status code, so that calls
    // with quite different arguments fit in one table.
    std::function<uint32_t(KavSession &)> call;
    const char *path;
    Fields fields;
    Fields parts;
    Fields headers; // these at least, with these values
  } cases[] = {
      {"psn with title", [](KavSession &s) { return s.psnLogin("c1", "pg", -3, "de", "t1"); }, "/login_psn.php",
       with_common({{"code", "c1"}, {"lang", "de"}, {"issuer", "-3"}, {"title", "t1"}}, "pg"), {}, {}},
      {"psn empty title, null lang", [](KavSession &s) { return s.psnLogin("c1", "pg", 2, nullptr, ""); },
       "/login_psn.php", with_common({{"code", "c1"}, {"lang", ""}, {"issuer", "2"}}, "pg"), {}, {}},
      {"steam without the stored token",
       [](KavSession &s) { return s.steamLogin(0x100, ticket.data(), 7, 480, "nk", "en", 1); },
       "/login_steam.php", {},
       with_common({{"token", ""}, {"code", ticket}, {"app_id", "480"}, {"lang", "en"}, {"nick", "nk"},
                    {"known", "1"}}),
       {}},
      {"steam with the stored token",
       [](KavSession &s) {
         // Logging in first gives the session the token "token", which the flag of 1 in the next
         // call asks to send along. The length of 3 then cuts the ticket after its third byte, and
         // the app id of -1 is written as signed.
         ActionTest::logIn(s);
         return s.steamLogin(1, ticket.data(), 3, -1, "nk", "en", 0);
       },
       "/login_steam.php", {},
       with_common({{"token", "token"}, {"code", ticket.substr(0, 3)}, {"app_id", "-1"}, {"lang", "en"},
                    {"nick", "nk"}}),
       {}},
      {"dmm", [](KavSession &s) { return s.dmmLogin(nullptr, "id", "dt", "app", "dg"); }, "/login_dmm.php",
       with_common({{"dmm_id", "id"}, {"dmm_token", "dt"}, {"app_id", "app"}}, "dg"), {}, {}},
      {"xbox null signature", [](KavSession &s) { return s.xboxLogin("XBL3.0 x=1;t", nullptr); },
       "/login_live.php", with_common({}), {}, {{"Authorization", "XBL3.0 x=1;t"}, {"Signature", ""}}},
      {"nswitch empty token", [](KavSession &s) { return s.nswitchLogin("", "", "ng"); }, "/login_nintendo.php",
       with_common({{"nick", ""}, {"lang", "en-US"}}, "ng"), {}, {{"Authorization", "Bearer "}}},
      {"nswitch", [](KavSession &s) { return s.nswitchLogin("idt", "nn", "ng"); }, "/login_nintendo.php",
       with_common({{"nick", "nn"}, {"lang", "en-US"}}, "ng"), {}, {{"Authorization", "Bearer idt"}}},
      {"epic", [](KavSession &s) { return s.epicLogin("et", "eg"); }, "/login_epic.php",
       with_common({{"epic_token", "et"}}, "eg"), {}, {}},
      {"apple", [](KavSession &s) { return s.appleLogin("ai"); }, "/login_apple.php",
       with_common({{"id_token", "ai"}}), {}, {}},
      {"google play without firebase id", [](KavSession &s) { return s.googlePlayLogin("gc", ""); },
       "/login_googleplay.php", with_common({{"code", "gc"}}), {}, {}},
      {"google play", [](KavSession &s) { return s.googlePlayLogin("gc", "fi"); }, "/login_googleplay.php",
       with_common({{"code", "gc"}, {"firebase_id", "fi"}}), {}, {}},
      {"facebook limited", [](KavSession &s) { return s.facebookLogin("ft", 0x301); }, "/login_facebook.php",
       with_common({{"fb_token", "ft"}, {"limited", "1"}}), {}, {}},
      {"facebook high bits only", [](KavSession &s) { return s.facebookLogin("ft", 0x300); },
       "/login_facebook.php", with_common({{"fb_token", "ft"}}), {}, {}},
      {"firebase", [](KavSession &s) { return s.firebaseLogin("fb1", 1); }, "/login_firebase.php",
       with_common({{"firebase_id", "fb1"}, {"sign", firebaseSign}, {"known", "1"}}), {}, {}},
      {"guest, ten characters", [](KavSession &s) { return s.guestLogin("0123456789", "gn", 0); },
       "/login_guest.php", with_common({{"guest_id", guestDigest}, {"nick", "gn"}, {"sign", guestSign}}), {}, {}},
      {"guest without nick", [](KavSession &s) { return s.guestLogin("0123456789", nullptr, 1); },
       "/login_guest.php", with_common({{"guest_id", guestDigest}, {"sign", guestSign}, {"known", "1"}}), {}, {}},
      {"samsung", [](KavSession &s) { return s.samsungLogin("st"); }, "/login_samsung.php",
       with_common({{"samsung_token", "st"}}), {}, {}},
      {"external", [](KavSession &s) { return s.externalLogin("xt"); }, "/login_external.php", with_common({}),
       {}, {{"Authorization", "Bearer xt"}}},
      {"huawei", [](KavSession &s) { return s.huaweiLogin("ht"); }, "/login_huawei.php",
       with_common({{"hw_token", "ht"}}), {}, {}},
      {"nvidia", [](KavSession &s) { return s.nvidiaLogin("nt"); }, "/login_nvidia.php",
       with_common({{"nvidia_token", "nt"}}), {}, {}},
      {"vk", [](KavSession &s) { return s.vkLogin("vt", "vc"); }, "/login_vk.php",
       with_common({{"vk_token", "vt"}, {"vk_client_id", "vc"}}), {}, {}},
      {"wegame", [](KavSession &s) { return s.wegameLogin(18446744073709551615ull, "wt", "wn"); }, "/wegame",
       with_common({{"ticket", "wt"}, {"wegame_id", "18446744073709551615"}, {"nick", "wn"}}), {}, {}},
  };
  // Every case gets a cleared server and a new session, so a token or field left by one login
  // cannot show up in the next request.
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script(c.path, okAnswer);
    SessionPtr s = makeKeyed();
    // The WeGame URL has no default, so it is set for all cases, although just one of them uses
    // it.
    ASSERT_EQ(s->setStringOption(33, ("https://" + server.host(0) + "/wegame").c_str()), 0u);
    EXPECT_EQ(c.call(*s), 0u);
    const auto seen = server.requests();
    // Stops the test unless exactly one request came in, because the checks below read seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, c.path);
    EXPECT_EQ(seen[0].host, "127.0.0.1");
    EXPECT_EQ(seen[0].method, "POST");
    // Whole maps are compared, so an extra field fails the test just as a missing one does. In the
    // two Facebook cases, 0x301 sends "limited" and 0x300 does not, so the bits above the lowest
    // byte don't count.
    EXPECT_EQ(seen[0].fields, c.fields);
    EXPECT_EQ(seen[0].parts, c.parts);
    // Headers are looked up one by one and not compared as a whole, since a request also carries
    // headers that the table doesn't list.
    for (const auto &[name, value] : c.headers)
      EXPECT_EQ(seen[0].header(name), value) << name;
    if (c.headers.empty())
    {
      // A login that lists no headers has its credentials in the body, so it must not send an
      // Authorization header as well.
      EXPECT_EQ(seen[0].header("Authorization"), "");
    }
  }
}

TEST_F(PlatformLogin, CommonFieldsFollowTheSession)
{
  server.script("/login_epic.php", okAnswer);
  server.script("/login_steam.php", okAnswer);
  // Unlike the default test session, this one has an application id and a distributor, which adds
  // "gapp_id" and "distr" to the requests.
  SessionPtr s = makeTrusted("prod", "sg", 77, "dist");
  // Turning option 37 off is what removes "meta" from both expected maps below.
  ASSERT_EQ(s->setIntOption(37, 0), 0u);
  EXPECT_EQ(s->epicLogin("et", "eg"), 0u);
  EXPECT_EQ(s->steamLogin(0, ticket.data(), 1, 1, "n", "l", 0), 0u);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The Epic login sends the game it was given, "eg", in place of the session's "sg". The Steam
  // login has no game argument and sends "sg".
  EXPECT_EQ(seen[0].fields, (Fields{{"epic_token", "et"}, {"game", "eg"}, {"gapp_id", "77"}, {"distr", "dist"}}));
  // The common fields go wherever the login's own values go, so here they are multipart parts.
  EXPECT_EQ(seen[1].parts, (Fields{{"token", ""}, {"code", ticket.substr(0, 1)}, {"app_id", "1"}, {"lang", "l"},
                                   {"nick", "n"}, {"game", "sg"}, {"gapp_id", "77"}, {"distr", "dist"}}));
}

TEST_F(PlatformLogin, AnswersStoreWhatEachKeeps)
{
  // The expected state after the same answer. PSN keeps only psn_plus, Xbox only game_pass, and
  // the Nintendo login only the shop error and its message. The WeGame id is the 99 passed by the
  // caller, since the answer doesn't contain one.
  const struct
  {
    const char *name;
    const char *path;
    std::function<uint32_t(KavSession &)> call;
    uint8_t psnPlus;
    uint8_t gamePass;
    int32_t eshopError;
    const char *eshopMessage;
    uint64_t wegameId;
  } cases[] = {
      {"psn", "/login_psn.php", [](KavSession &s) { return s.psnLogin("c", "g", 1); }, 1, 0, 0, "", 0},
      {"xbox", "/login_live.php", [](KavSession &s) { return s.xboxLogin("a", "s"); }, 0, 1, 0, "", 0},
      {"nswitch", "/login_nintendo.php", [](KavSession &s) { return s.nswitchLogin("t", "n", "g"); }, 0, 0, 4,
       "shop down", 0},
      {"wegame", "/wegame", [](KavSession &s) { return s.wegameLogin(99, "t"); }, 0, 0, 0, "", 99},
      {"epic", "/login_epic.php", [](KavSession &s) { return s.epicLogin("t", "g"); }, 0, 0, 0, "", 0},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script(c.path, okAnswer);
    // None of these logins is signed, so a session without keys is enough. A new one per case
    // makes sure that the zeros in the table are not left over from another platform.
    SessionPtr s = makeTrusted();
    ASSERT_EQ(s->setStringOption(33, ("https://" + server.host(0) + "/wegame").c_str()), 0u);
    // "psnrestricted" among the tags refuses only the account logins.
    ASSERT_EQ(c.call(*s), 0u);
    // Only the logged-in bit is compared, so other state flags may be set without failing the
    // test.
    EXPECT_EQ(s->getStateFlags() & KavSession::stateLoggedIn, KavSession::stateLoggedIn);
    EXPECT_EQ(s->getLoginState().login, "pl");
    EXPECT_EQ(s->getLoginState().token, "ptok");
    EXPECT_EQ(s->getPsnPlus(), c.psnPlus);
    EXPECT_EQ(s->getXboxGamePass(), c.gamePass);
    EXPECT_EQ(s->getEshopError(), c.eshopError);
    std::string message;
    s->getEshopMessage(message);
    EXPECT_EQ(message, c.eshopMessage);
    EXPECT_EQ(s->getWegameId(), c.wegameId);
    EXPECT_EQ(s->getFcm(), -1) << "only the account and KongZhong logins keep fcm";
  }
}

TEST_F(PlatformLogin, FailuresStoreNothing)
{
  // Two cases share the status FROZEN: with the error text "Account bruteforce" the code is 12,
  // and without it 11. An answer that isn't JSON gives 0xFFFF and an empty message.
  const struct
  {
    const char *name;
    const char *answer;
    uint32_t code;
    const char *wegameMessage; // what the WeGame login keeps; the others keep nothing
  } cases[] = {
      {"login error", R"({"status":"LOGINERROR","msg":"bad ticket"})", 3, "bad ticket"},
      {"frozen by brute force", R"({"status":"FROZEN","error":"Account bruteforce","msg":"wait"})", 12, "wait"},
      {"frozen", R"({"status":"FROZEN","msg":"banned"})", 11, "banned"},
      {"no msg", R"({"status":"NOTFOUND"})", 7, ""},
      {"not JSON", "oops", 0xFFFF, ""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Both paths get the same answer, so the two logins can be compared within one session.
    server.script("/wegame", c.answer);
    server.script("/login_vk.php", c.answer);
    SessionPtr s = makeTrusted();
    ASSERT_EQ(s->setStringOption(33, ("https://" + server.host(0) + "/wegame").c_str()), 0u);
    // WeGame has to go first. It leaves the message in the session, and the VK login after it must
    // not change that message.
    EXPECT_EQ(s->wegameLogin(5, "t"), c.code);
    // The caller passed 5, but the id is kept only after a successful login.
    EXPECT_EQ(s->getWegameId(), 0u);
    std::string message;
    s->getLoginMessage(message);
    EXPECT_EQ(message, c.wegameMessage);
    EXPECT_EQ(s->vkLogin("t", "c"), c.code);
    std::string vkMessage;
    s->getLoginMessage(vkMessage);
    EXPECT_EQ(vkMessage, c.wegameMessage) << "the VK login leaves the message alone";
    // Checked after both failures: neither of them may set the logged-in bit.
    EXPECT_EQ(s->getStateFlags() & KavSession::stateLoggedIn, 0u);
  }
}

TEST_F(PlatformLogin, RefusedArgumentsSendNothing)
{
  // Gives a Steam login an answer to succeed with, so a call that failed to refuse its arguments
  // would return 0 and not the expected 2.
  server.script("/login_steam.php", okAnswer);
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  const struct
  {
    const char *name;
    // Whether the session has the signing keys. With false, the arguments are valid and the
    // refusal comes from the missing key alone.
    bool keys;
    std::function<uint32_t(KavSession &)> call;
  } cases[] = {
      {"steam length 0", true, [](KavSession &s) { return s.steamLogin(0, ticket.data(), 0, 1, "n", "l", 0); }},
      {"steam null ticket", true, [](KavSession &s) { return s.steamLogin(0, nullptr, 4, 1, "n", "l", 0); }},
      {"steam empty nick", true, [](KavSession &s) { return s.steamLogin(0, ticket.data(), 4, 1, "", "l", 0); }},
      {"steam null language", true,
       [](KavSession &s) { return s.steamLogin(0, ticket.data(), 4, 1, "n", nullptr, 0); }},
      {"steam async null handle", true,
       [](KavSession &s) { return s.steamLoginAsync(0, ticket.data(), 4, 1, "n", "l", 0, nullptr); }},
      {"psn empty code", true, [](KavSession &s) { return s.psnLogin("", "g", 0); }},
      {"psn null game", true, [](KavSession &s) { return s.psnLogin("c", nullptr, 0); }},
      {"dmm empty app id", true, [](KavSession &s) { return s.dmmLogin("x", "i", "t", "", "g"); }},
      {"dmm null game", true, [](KavSession &s) { return s.dmmLogin("x", "i", "t", "a", nullptr); }},
      {"xbox empty authorization", true, [](KavSession &s) { return s.xboxLogin("", "s"); }},
      {"nswitch null token", true, [](KavSession &s) { return s.nswitchLogin(nullptr, "n", "g"); }},
      {"nswitch null nick", true, [](KavSession &s) { return s.nswitchLogin("t", nullptr, "g"); }},
      {"nswitch empty game", true, [](KavSession &s) { return s.nswitchLogin("t", "n", ""); }},
      {"epic empty game", true, [](KavSession &s) { return s.epicLogin("t", ""); }},
      {"apple null", true, [](KavSession &s) { return s.appleLogin(nullptr); }},
      {"google play empty code", true, [](KavSession &s) { return s.googlePlayLogin("", "f"); }},
      {"facebook empty", true, [](KavSession &s) { return s.facebookLogin("", 1); }},
      {"firebase without key", false, [](KavSession &s) { return s.firebaseLogin("fb1", 0); }},
      {"firebase async without key", false,
       [](KavSession &s) { return s.firebaseLoginAsync("fb1", nullptr, 0); }},
      {"firebase empty id", true, [](KavSession &s) { return s.firebaseLogin("", 0); }},
      {"guest nine characters", true, [](KavSession &s) { return s.guestLogin("012345678", "n", 0); }},
      {"guest without key", false, [](KavSession &s) { return s.guestLogin("0123456789", "n", 0); }},
      {"guest async without key", false,
       [](KavSession &s) { return s.guestLoginAsync("0123456789", nullptr, "n", 0); }},
      {"samsung empty", true, [](KavSession &s) { return s.samsungLogin(""); }},
      {"external empty", true, [](KavSession &s) { return s.externalLogin(""); }},
      {"huawei null", true, [](KavSession &s) { return s.huaweiLogin(nullptr); }},
      {"nvidia async null handle", true, [](KavSession &s) { return s.nvidiaLoginAsync("t", nullptr); }},
      {"vk empty client id", true, [](KavSession &s) { return s.vkLogin("t", ""); }},
      {"wegame empty ticket", true, [](KavSession &s) { return s.wegameLogin(1, ""); }},
      {"async with a callback, empty token", true,
       [&](KavSession &s) { return s.appleLoginAsync("", &handle); }},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The guest case with nine characters runs with keys, so its refusal comes from the length.
    // Ten characters are accepted in RequestsCarryTheirFields, which puts the limit between the
    // two.
    SessionPtr s = c.keys ? makeKeyed() : makeTrusted();
    EXPECT_EQ(c.call(*s), 2u);
  }
  // Checked once after all cases, because a single request from any of them would leave a record.
  EXPECT_TRUE(server.requests().empty());
  // The last case has a working callback. Its refusal is told by the return value alone, and the
  // callback must not run as well.
  EXPECT_TRUE(cb.records().empty());
}

TEST_F(PlatformLogin, SignedLoginsBlockForANullHandle)
{
  server.script("/login_firebase.php", R"({"status":"EXPIRED"})");
  server.script("/login_guest.php", okAnswer);
  SessionPtr s = makeKeyed();
  // A null handle makes the signed async logins run to the end and return the server's result,
  // here 9 for EXPIRED. Other async logins, such as Steam and Nvidia, refuse a null handle with 2.
  EXPECT_EQ(s->firebaseLoginAsync("fb1", nullptr, 0), 9u);
  // The null after the id is the handle and the next one is the nick, which may be missing. The 0
  // means that the login has finished, so its result can be read at once.
  EXPECT_EQ(s->guestLoginAsync("0123456789", nullptr, nullptr, 0), 0u);
  EXPECT_EQ(s->getLoginState().login, "pl");
  // Each of the two calls must have sent its own request.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(PlatformLogin, AsyncLoginsReportTheirIds)
{
  // The last number is the action id that the application's callback receives, so it must stay
  // stable. It is not the URL kind: WeGame has kind 46 but reports 48.
  const struct
  {
    const char *path;
    std::function<uint32_t(KavSession &, KavAsyncHandle *)> call;
    int32_t actionId;
  } cases[] = {
      {"/login_psn.php", [](KavSession &s, KavAsyncHandle *h) { return s.psnLoginAsync("c", "g", 0, "", h); }, 21},
      {"/login_steam.php",
       [](KavSession &s, KavAsyncHandle *h) { return s.steamLoginAsync(0, ticket.data(), 2, 1, "n", "l", 0, h); },
       27},
      {"/login_dmm.php", [](KavSession &s, KavAsyncHandle *h) { return s.dmmLoginAsync("", "i", "t", "a", "g", h); },
       31},
      {"/login_live.php", [](KavSession &s, KavAsyncHandle *h) { return s.xboxLoginAsync("a", "s", h); }, 35},
      {"/login_nintendo.php", [](KavSession &s, KavAsyncHandle *h) { return s.nswitchLoginAsync("", "", "g", h); },
       38},
      {"/login_epic.php", [](KavSession &s, KavAsyncHandle *h) { return s.epicLoginAsync("t", "g", h); }, 40},
      {"/login_apple.php", [](KavSession &s, KavAsyncHandle *h) { return s.appleLoginAsync("t", h); }, 45},
      {"/login_googleplay.php", [](KavSession &s, KavAsyncHandle *h) { return s.googlePlayLoginAsync("c", h); },
       47},
      {"/wegame", [](KavSession &s, KavAsyncHandle *h) { return s.wegameLoginAsync(1, "t", h); }, 48},
      {"/login_firebase.php", [](KavSession &s, KavAsyncHandle *h) { return s.firebaseLoginAsync("f", h, 0); },
       49},
      {"/login_guest.php",
       [](KavSession &s, KavAsyncHandle *h) { return s.guestLoginAsync("0123456789", h, "", 0); }, 51},
      {"/login_facebook.php", [](KavSession &s, KavAsyncHandle *h) { return s.facebookLoginAsync("t", 0, h); },
       52},
      {"/login_samsung.php", [](KavSession &s, KavAsyncHandle *h) { return s.samsungLoginAsync("t", h); }, 54},
      {"/login_external.php", [](KavSession &s, KavAsyncHandle *h) { return s.externalLoginAsync("t", h); }, 56},
      {"/login_huawei.php", [](KavSession &s, KavAsyncHandle *h) { return s.huaweiLoginAsync("t", h); }, 57},
      {"/login_nvidia.php", [](KavSession &s, KavAsyncHandle *h) { return s.nvidiaLoginAsync("t", h); }, 59},
      {"/login_vk.php", [](KavSession &s, KavAsyncHandle *h) { return s.vkLoginAsync("t", "c", h); }, 60},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.path);
    server.reset();
    server.script(c.path, okAnswer);
    // The keyed session serves all cases because the table includes the Firebase and guest logins,
    // which would be refused without keys.
    SessionPtr s = makeKeyed();
    ASSERT_EQ(s->setStringOption(33, ("https://" + server.host(0) + "/wegame").c_str()), 0u);
    RecordingCallback cb;
    KavAsyncHandle handle{&cb, nullptr};
    // 0 means here only that the request was started. The outcome arrives through the callback, so
    // the handle and the callback object have to outlive it.
    ASSERT_EQ(c.call(*s, &handle), 0u);
    // The callback is awaited first, since calls[0] is read below and a missing record has to end
    // the test before that.
    ASSERT_TRUE(cb.waitCalls(1));
    ASSERT_TRUE(wait_done(handle));
    const auto calls = cb.records();
    EXPECT_EQ(calls[0].actionId, c.actionId);
    EXPECT_EQ(calls[0].status, 0);
    // By the time the handle is done the login must be stored in the session, not just reported.
    EXPECT_EQ(s->getLoginState().token, "ptok");
  }
}

// ---- Steam link ---------------------------------------------------------------------

class SteamLink : public ActionTest
{
};

TEST_F(SteamLink, SendsTheTicketWithTheStoredToken)
{
  server.script("/steam_link.php", R"({"status":"OK","token":"linked"})");
  // This session has a game, an application id and a distributor. The exact part maps below show
  // that the link request sends none of these common fields.
  SessionPtr s = makeTrusted("prod", "game", 77, "dist");
  logIn(*s);
  // Holds an old value to show that success replaces the text and doesn't append to it.
  std::string out = "old";
  EXPECT_EQ(s->steamLinkToken(ticket.data(), 7, 480, out), 0u);
  EXPECT_EQ(out, "linked");
  IKavrel2String *text = nullptr;
  // A null ticket is accepted if its length is 0, and it is sent as an empty "code" part. The app
  // id of -2 arrives as signed text.
  EXPECT_EQ(s->steamLinkToken(nullptr, 0, -2, &text), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->getText()), "linked");
  // This overload returns an object that the caller owns, and it is given back through the
  // session's string class.
  KavSessionString::release(text);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/steam_link.php");
  EXPECT_EQ(seen[0].host, "127.0.0.1");
  EXPECT_EQ(seen[0].parts, (Fields{{"token", "token"}, {"code", ticket}, {"app_id", "480"}}));
  EXPECT_EQ(seen[1].parts, (Fields{{"token", "token"}, {"code", ""}, {"app_id", "-2"}}));
}

TEST_F(SteamLink, AnswersAndRefusals)
{
  // An OK status without a usable token counts as a failure, 0xFFFF, so a caller that gets 0 can
  // rely on having a token. The last two cases are refused before sending, with 4 for a missing
  // login and 2 for a null ticket that has a length.
  const struct
  {
    const char *name;
    const char *answer;
    bool loggedIn;
    const void *ticket;
    uint32_t length;
    uint32_t code;
  } cases[] = {
      {"ok without token", R"({"status":"OK","token":""})", true, ticket.data(), 7, 0xFFFF},
      {"ok, token missing", R"({"status":"OK"})", true, ticket.data(), 7, 0xFFFF},
      {"already linked", R"({"status":"ALREADY","token":"x"})", true, ticket.data(), 7, 6},
      {"logged out", R"({"status":"OK","token":"x"})", false, ticket.data(), 7, 4},
      {"null ticket with a length", R"({"status":"OK","token":"x"})", true, nullptr, 7, 2},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    server.reset();
    server.script("/steam_link.php", c.answer);
    SessionPtr s = makeTrusted();
    if (c.loggedIn)
      logIn(*s);
    // On failure both overloads must leave their output alone: the string keeps this text, and the
    // pointer below stays null.
    std::string out = "kept";
    EXPECT_EQ(s->steamLinkToken(c.ticket, c.length, 1, out), c.code);
    EXPECT_EQ(out, "kept");
    IKavrel2String *text = nullptr;
    EXPECT_EQ(s->steamLinkToken(c.ticket, c.length, 1, &text), c.code);
    EXPECT_EQ(text, nullptr);
    // Compares two truths: nothing was sent exactly when the code is 4 or 2. For the other codes a
    // request must have reached the server.
    EXPECT_EQ(server.requests().empty(), c.code == 4 || c.code == 2);
  }
}

TEST_F(SteamLink, AsyncReportsTheToken)
{
  server.script("/steam_link.php", R"({"status":"OK","token":"linked"})");
  SessionPtr s = makeTrusted();
  logIn(*s);
  RecordingCallback cb;
  // With this flag on, the recorded pointer may no longer be valid when the test looks at it. That
  // is why the result is compared with null below and never read.
  cb.releaseStrings = true;
  KavAsyncHandle handle{&cb, nullptr};
  // Unlike the signed logins, the link call has no blocking form behind a null handle and refuses
  // it with 2.
  EXPECT_EQ(s->steamLinkTokenAsync(ticket.data(), 7, 1, nullptr), 2u);
  ASSERT_EQ(s->steamLinkTokenAsync(ticket.data(), 7, 1, &handle), 0u);
  // Both waits come before the records are copied, so calls[0] exists and the request is finished.
  ASSERT_TRUE(cb.waitCalls(1));
  ASSERT_TRUE(wait_done(handle));
  const auto calls = cb.records();
  EXPECT_EQ(calls[0].actionId, 30);
  EXPECT_EQ(calls[0].status, 0);
  EXPECT_NE(calls[0].result, nullptr);
}
