/*
 * Checks how a session keeps the outcome of a login: what it reports before one, what storing,
 * renewing and clearing change, and that threads reading it never see two logins mixed. The tests
 * call the session's setters and getters directly, with no server involved. Most logins come from
 * answer_of, which puts one tag into every text so that a value shows which login it came from,
 * and take reads and releases the string objects the getters return. Where an expiry matters, the
 * test clock is set before the login or token is stored, because the expiry is worked out at that
 * moment.
 */
#include "sessionFixture.h"

#include <kav/kavSessionString.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Takes a result object's text and releases it.
std::string take(IKavrel2String *s)
{
  // EXPECT_NE records the failure but carries on, so the check after it is what keeps a null
  // pointer from being used.
  EXPECT_NE(s, nullptr);
  if (!s)
    return "<null>";
  std::string text(s->getText(), s->getLength());
  s->release();
  return text;
}

// With tag "A" the login is "login-A" and the user id "1A". The lifetime is passed separately
// because a number cannot carry the tag.
KavSession::LoginState answer_of(const std::string &tag, int64_t lifetime)
{
  KavSession::LoginState a;
  a.login = "login-" + tag;
  a.nick = "nick-" + tag;
  a.nickOrig = "orig-" + tag;
  a.nickSfx = "sfx-" + tag;
  a.userId = "1" + tag;
  a.token = "token-" + tag;
  a.tags = "t1," + tag;
  a.jwt = "jwt-" + tag;
  a.lang = "lang-" + tag;
  a.country = "country-" + tag;
  a.tokenLifetime = lifetime;
  a.meta = {{"key", tag}};
  return a;
}
} // namespace

class LoginState : public SessionTest
{
};

TEST_F(LoginState, BeforeAnyLogin)
{
  SessionPtr s = make();
  EXPECT_EQ(s->getStateFlags(), 0u);
  EXPECT_EQ(take(s->getToken()), "");
  EXPECT_EQ(take(s->getJwt()), "");
  EXPECT_EQ(take(s->getCountry()), "");
  EXPECT_EQ(take(s->getReservedText()), "");
  EXPECT_EQ(take(s->getEshopMessage()), "");
  EXPECT_EQ(s->getTokenExpiry(), 0);
  EXPECT_EQ(s->getTokenLifetime(), 0);
  EXPECT_EQ(s->getReservedValue(), 0u);
  // -1 means that no value has been set, unlike the zeros around it; getFcmLogin relies on this
  // difference.
  EXPECT_EQ(s->getFcm(), -1);
  EXPECT_EQ(s->getEshopError(), 0);
  EXPECT_EQ(s->getPsnPlus(), 0);
  EXPECT_EQ(s->getXboxGamePass(), 0);
  EXPECT_EQ(s->getHasQzPass(), 0);
  EXPECT_EQ(s->getHasKLVR(), 0);
  EXPECT_EQ(s->getHasTwoStepEmail(), 0);
  EXPECT_FALSE(s->isTwoStepPending());

  std::string out = "kept";
  s->getFcmLogin(out);
  EXPECT_EQ(out, "kept") << "no fcm yet: the string stays";
  // Unlike getFcmLogin, copyToken writes even when there is nothing to copy, so the marker text is
  // replaced by an empty one.
  s->copyToken(out);
  EXPECT_EQ(out, "");
}

TEST_F(LoginState, StoredLoginIsReadBack)
{
  SessionPtr s = make();
  test_clock() = 1800000000;
  s->storeLogin(answer_of("A", 3600));
  EXPECT_EQ(s->getStateFlags(), KavSession::stateLoggedIn);
  EXPECT_EQ(s->getTokenLifetime(), 3600);
  EXPECT_EQ(s->getTokenExpiry(), 1800000000 + 3600);
  EXPECT_EQ(take(s->getToken()), "token-A");
  EXPECT_EQ(take(s->getJwt()), "jwt-A");
  EXPECT_EQ(take(s->getCountry()), "country-A");

  // The copy methods share one signature, so a table of member pointers runs the same check on
  // each of them.
  struct Copy
  {
    void (KavSession::*copy)(std::string &);
    const char *expected;
  };
  const Copy copies[] = {
      {&KavSession::copyToken, "token-A"},
      {&KavSession::copyJwt, "jwt-A"},
      {&KavSession::copyCountry, "country-A"},
      {&KavSession::copyReservedText, ""},
  };
  for (const Copy &c : copies)
  {
    std::string out(100, 'x'); // old content is replaced, not appended to
    ((*s).*c.copy)(out);
    EXPECT_EQ(out, c.expected);
  }

  const KavSession::LoginState state = s->getLoginState();
  EXPECT_EQ(state.login, "login-A");
  EXPECT_EQ(state.nick, "nick-A");
  EXPECT_EQ(state.nickOrig, "orig-A");
  EXPECT_EQ(state.nickSfx, "sfx-A");
  EXPECT_EQ(state.userId, "1A");
  EXPECT_EQ(state.tags, "t1,A");
  EXPECT_EQ(state.lang, "lang-A");
  EXPECT_EQ(state.meta, (std::map<std::string, std::string>{{"key", "A"}}));

  // An answer's own expiry value is not trusted: now + lifetime.
  KavSession::LoginState odd = answer_of("B", 60);
  // The stored 5 is ignored: with the clock at 1900000000 and a lifetime of 60, the expiry reads
  // 1900000060.
  odd.tokenExpiry = 5;
  test_clock() = 1900000000;
  s->storeLogin(odd);
  EXPECT_EQ(s->getTokenExpiry(), 1900000060);
}

TEST_F(LoginState, LoginWithoutMetaEmptiesIt)
{
  SessionPtr s = make();
  s->storeLogin(answer_of("A", 1));
  KavSession::LoginState plain = answer_of("B", 1);
  // The second login has no meta at all. An empty map afterwards shows that a login replaces the
  // map as a whole and does not merge into it.
  plain.meta.clear();
  s->storeLogin(plain);
  EXPECT_TRUE(s->getLoginState().meta.empty());
}

TEST_F(LoginState, ClearTokenKeepsTheAccount)
{
  SessionPtr s = make();
  s->storeLogin(answer_of("A", 100));
  // Only the token and the logged-in flag go. The names, the JWT and even the token's lifetime
  // stay as the login left them.
  s->clearToken();
  EXPECT_EQ(s->getStateFlags(), 0u);
  EXPECT_EQ(take(s->getToken()), "");
  const KavSession::LoginState state = s->getLoginState();
  EXPECT_EQ(state.login, "login-A");
  EXPECT_EQ(state.nick, "nick-A");
  EXPECT_EQ(state.jwt, "jwt-A");
  EXPECT_EQ(state.tokenLifetime, 100);
}

TEST_F(LoginState, RenewalSettersReplaceTheirValues)
{
  SessionPtr s = make();
  s->storeLogin(answer_of("A", 100));
  // The clock moves after the login, so the new expiry, 2000000000 + 50, can only come from the
  // time of setToken.
  test_clock() = 2000000000;
  s->setToken("renewed", 50);
  s->setJwt("jwt-2");
  s->setTags("x,y");
  EXPECT_EQ(take(s->getToken()), "renewed");
  EXPECT_EQ(s->getTokenLifetime(), 50);
  EXPECT_EQ(s->getTokenExpiry(), 2000000050);
  EXPECT_EQ(take(s->getJwt()), "jwt-2");
  EXPECT_EQ(s->getLoginState().tags, "x,y");
  EXPECT_EQ(s->getStateFlags(), KavSession::stateLoggedIn) << "setToken leaves the flag alone";
  EXPECT_EQ(s->getLoginState().login, "login-A");
}

TEST_F(LoginState, TwoStepPendingNeedsBothTexts)
{
  SessionPtr s = make();
  struct Case
  {
    const char *request;
    const char *user;
    bool pending;
  };
  // All four combinations of empty and filled. The filled pair comes last, so its texts are still
  // stored for the checks after the loop.
  const Case cases[] = {{"", "", false}, {"r", "", false}, {"", "u", false}, {"r", "u", true}};
  for (const Case &c : cases)
  {
    s->setTwoStepState(c.request, c.user, 1, 0, 1);
    EXPECT_EQ(s->isTwoStepPending(), c.pending) << c.request << "/" << c.user;
  }
  EXPECT_EQ(s->getHasQzPass(), 1);
  EXPECT_EQ(s->getHasTwoStepEmail(), 0);
  EXPECT_EQ(s->getHasKLVR(), 1);
  EXPECT_EQ(s->getTwoStepRequestId(), "r");
  EXPECT_EQ(s->getTwoStepUserId(), "u");
  // Empty texts end the pending state, and the flags are overwritten in the same call.
  s->setTwoStepState("", "", 0, 0, 0);
  EXPECT_FALSE(s->isTwoStepPending());
  EXPECT_EQ(s->getHasQzPass(), 0);
}

TEST_F(LoginState, PlatformValues)
{
  SessionPtr s = make();
  s->storeLogin(answer_of("A", 1));
  std::string out = "kept";
  s->setFcm(-1);
  s->getFcmLogin(out);
  EXPECT_EQ(out, "kept");
  // Zero counts as a set value: from here getFcmLogin hands out the stored login, where -1 left
  // the string alone.
  s->setFcm(0);
  s->getFcmLogin(out);
  EXPECT_EQ(out, "login-A");
  EXPECT_EQ(s->getFcm(), 0);

  s->setEshopError(2813, "shop closed");
  EXPECT_EQ(s->getEshopError(), 2813);
  EXPECT_EQ(take(s->getEshopMessage()), "shop closed");
  s->getEshopMessage(out);
  EXPECT_EQ(out, "shop closed");

  s->setLoginMessage("wrong password");
  s->getLoginMessage(out);
  EXPECT_EQ(out, "wrong password");

  s->setPsnPlus(1);
  s->setGamePass(1);
  // The id needs more than 32 bits, so a narrowing anywhere on the way would change it.
  s->setWegameId(0x1234567890ull);
  // 2.5 is exact in binary floating point, so comparing with == is sound here.
  s->setItcCrowns(2.5f);
  EXPECT_EQ(s->getPsnPlus(), 1);
  EXPECT_EQ(s->getXboxGamePass(), 1);
  EXPECT_EQ(s->getWegameId(), 0x1234567890ull);
  EXPECT_EQ(s->getItcCrowns(), 2.5f);
  EXPECT_EQ(*s->itcCrownsAddress(), 2.5f);

  s->setReservedValue(9);
  s->setReservedText("r");
  EXPECT_EQ(s->getReservedValue(), 9u);
  EXPECT_EQ(take(s->getReservedText()), "r");
}

// Readers on other threads see one login or the other, never a mix.
TEST_F(LoginState, ReadersNeverSeeHalfALogin)
{
  SessionPtr s = make();
  const KavSession::LoginState a = answer_of("A", 1);
  // The two logins differ in lifetime as well, 1 and 2, so the reader can match that number to the
  // tag.
  const KavSession::LoginState b = answer_of("B", 2);
  s->storeLogin(a);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::atomic<int> writes{0};

  // The writer keeps changing the login until both readers are through.
  std::thread writer([&] {
    for (int i = 0; !stop; ++i)
    {
      s->storeLogin(i % 2 ? a : b);
      // Clearing the token now and then makes an empty token beside a complete login a legal
      // sight, which the reader has to accept.
      if (i % 7 == 0)
        s->clearToken();
      ++writes;
    }
  });
  auto read = [&] {
    for (int n = 0; n < 3000; ++n)
    {
      const KavSession::LoginState x = s->getLoginState();
      // Skips the six characters of "login-", leaving "A" or "B"; the other fields are then
      // compared with that tag.
      const std::string tag = x.login.substr(6);
      const bool whole = x.nick == "nick-" + tag && x.jwt == "jwt-" + tag && x.country == "country-" + tag &&
                         x.meta.count("key") && x.meta.at("key") == tag &&
                         (x.token.empty() || x.token == "token-" + tag) && x.tokenLifetime == (tag == "A" ? 1 : 2);
      mixed += !whole;
      // This is a second, separate read, and the writer may have stored the other login since the
      // snapshot. So it may match either tag or be empty, but must be one complete text.
      IKavrel2String *token = s->getToken();
      const std::string t = token->getText();
      token->release();
      mixed += !(t.empty() || t == "token-A" || t == "token-B");
    }
  };
  std::thread r1(read), r2(read);
  // The readers finish by count, the writer only on stop. Joining the writer before setting stop
  // would wait forever.
  r1.join();
  r2.join();
  stop = true;
  writer.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(writes.load(), 0);
}

TEST(SessionString, ReleaseLengthAndText)
{
  // Releasing a null pointer is allowed and does nothing that the test would notice.
  KavSessionString::release(nullptr);
  struct Case
  {
    std::string text;
  };
  // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
  // would end after "a".
  const Case cases[] = {{""}, {"abc"}, {std::string("a\0b", 3)}};
  for (const Case &c : cases)
  {
    IKavrel2String *s = new KavSessionString(c.text);
    EXPECT_EQ(s->getLength(), c.text.size());
    EXPECT_EQ(std::string(s->getText(), s->getLength()), c.text);
    // The text is terminated right behind its stated length, so it can be used as a C string even
    // though getLength() does not count the NUL.
    EXPECT_EQ(s->getText()[s->getLength()], '\0');
    KavSessionString::release(s);
  }
}
