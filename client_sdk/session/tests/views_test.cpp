// The two views of a session, and calls through the session's own table
// (by slot, the way the launcher's natives reach them) against calls
// through a view.
#include "actionFixture.h"

#include <kav/kavSessionInterfaces.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

namespace
{
// The tests read these values back through the views, so user_id, sent as text, must come out as
// the number 42.
const char *const okLogin = R"({"status":"OK","login":"user@x","nick":"Nick","user_id":"42","token":"tok",
  "tags":"beta","token_exp":3600})";

// Calls entry `slot` of the primary virtual table of `object` (Itanium
// C++ ABI: the object pointer goes first).
template <class R, class... A> R call_slot(void *object, std::size_t slot, A... args)
{
  using Fn = R (*)(void *, A...);
  // The first word of the object points to its virtual table. This holds only for a pointer to the
  // start of the object, so a view pointer would reach a different table.
  void **table = *static_cast<void ***>(object);
  // Nothing checks or converts the arguments against the real method. Their types at the call must
  // match its parameters exactly, which is why callers cast null pointers and counts.
  return reinterpret_cast<Fn>(table[slot])(object, args...);
}

// Slots of KavSession's own table used below.
constexpr std::size_t slotBasicUserinfo = 119;
// These numbers follow the order in which the virtual methods are declared. A method inserted
// earlier shifts them, and the call would then run another entry without any compile error.
constexpr std::size_t slotGetVersionAsync = 147;
constexpr std::size_t slotGetVersionObject = 148;
constexpr std::size_t slotTagUser = 161;
constexpr std::size_t slotTagListAsync = 164;
} // namespace

class SessionViews : public ActionTest
{
};

TEST_F(SessionViews, ViewsAreTheSessionOnEveryCall)
{
  SessionPtr s = makeTrusted();
  IKavrel2Session *face = kav_session_interface(s.get());
  // call_slot depends on this: the session's address must also be that of its primary table.
  ASSERT_EQ(static_cast<void *>(face), static_cast<void *>(s.get())) << "the session interface is the primary base";
  EXPECT_EQ(kav_session_interface(nullptr), nullptr);

  IKavrel2UserProc *user = face->getUserProc();
  IKavrel2ItemProc *item = face->getItemProc();
  EXPECT_EQ(user, static_cast<IKavrel2UserProc *>(s.get()));
  EXPECT_EQ(item, static_cast<IKavrel2ItemProc *>(s.get()));
  // The views are separate bases of one object, so their addresses differ although both lead to
  // the same session.
  EXPECT_NE(static_cast<void *>(user), static_cast<void *>(item));
  // Repeated calls must give the same pointers, so a caller may keep a view and need not ask
  // again.
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(face->getUserProc(), user);
    EXPECT_EQ(face->getItemProc(), item);
    EXPECT_EQ(call_slot<IKavrel2UserProc *>(s.get(), 1), user);
    EXPECT_EQ(call_slot<IKavrel2ItemProc *>(s.get(), 2), item);
  }
}

TEST_F(SessionViews, LoginThroughTheSessionShowsInTheUserView)
{
  SessionPtr s = makeTrusted();
  IKavrel2Session *face = kav_session_interface(s.get());
  IKavrel2UserProc *user = face->getUserProc();
  IKavrel2UserInfo *info = nullptr;
  EXPECT_EQ(user->basicUserinfo(&info), 4u) << "nobody logged in";
  EXPECT_EQ(info, nullptr);

  server.script("/login.php", okLogin);
  ASSERT_EQ(face->login("user@x", "secret", 1), 0u);
  // The lowest bit of the state flags is set once somebody is logged in.
  EXPECT_EQ(face->getStateFlags() & 1u, 1u);

  ASSERT_EQ(user->basicUserinfo(&info), 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->getLogin(), "user@x");
  EXPECT_STREQ(info->getNick(), "Nick");
  EXPECT_EQ(info->getUserId(), 42);
  EXPECT_STREQ(info->getToken(), "tok");
  info->release();

  // The session's own slot runs the same operation.
  info = nullptr;
  // The output is passed as a pointer to the interface pointer, just as the method declares it.
  ASSERT_EQ(call_slot<uint32_t>(s.get(), slotBasicUserinfo, &info), 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->getLogin(), "user@x");
  info->release();
}

TEST_F(SessionViews, ViewAndOwnTableShareTheActionKind)
{
  SessionPtr s = makeTrusted();
  logIn(*s);
  IKavrel2UserProc *user = s->getUserProc();
  IKavrel2ItemProc *item = s->getItemProc();
  void *own = s.get();
  // Both answers are delayed so that the first call is still running when the second one is made.
  server.script("/kavitem/get_version.php", WebApiAnswer{"3.1", 200, 300});
  server.script("/tag.php", WebApiAnswer{R"({"status":"OK","tags":"beta,new"})", 200, 300});

  const char *tags[] = {"new"};
  // Each case starts one call through one route and tries the same kind through the other. The
  // second must be refused with 1, which proves that both routes use one register of running
  // actions and not one each.
  const struct
  {
    const char *what;
    std::function<uint32_t(KavAsyncHandle *)> first;
    std::function<uint32_t()> second;
  } cases[] = {
      {"version through the item view, then the session's slot",
       [&](KavAsyncHandle *h) { return item->getVersionAsync("game", nullptr, h); },
       [&] {
         IKavrel2String *out = nullptr;
         // The cast is needed because a bare nullptr would be deduced as its own type and not as a
         // const char pointer.
         return call_slot<uint32_t>(own, slotGetVersionObject, "game", static_cast<const char *>(nullptr), &out);
       }},
      {"version through the session's slot, then the item view",
       [&](KavAsyncHandle *h) {
         return call_slot<uint32_t>(own, slotGetVersionAsync, "game", static_cast<const char *>(nullptr), h);
       },
       [&] {
         std::string out;
         return item->getVersion("game", "beta", out);
       }},
      {"tag through the user view, then the session's slot",
       [&](KavAsyncHandle *h) { return user->tagUserAsync("new", h); },
       [&] { return call_slot<uint32_t>(own, slotTagUser, "other"); }},
      {"tag list through the session's slot, then the user view",
       [&](KavAsyncHandle *h) {
         // The count is spelled as int32_t to fix the parameter type that the slot is called with.
         return call_slot<uint32_t>(own, slotTagListAsync, static_cast<const char *const *>(tags), int32_t(1), h);
       },
       [&] { return user->tagUser(tags, 1); }},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    RecordingCallback cb;
    cb.releaseStrings = true;
    KavAsyncHandle handle{&cb, nullptr};
    ASSERT_EQ(c.first(&handle), 0u);
    EXPECT_EQ(c.second(), 1u) << "the first call's action is still registered";
    ASSERT_TRUE(cb.waitCalls(1));
    // The handle and callback end with this pass, and the next case may use the same kind of
    // action, so the first call has to be finished completely here.
    ASSERT_TRUE(wait_done(handle));
    EXPECT_EQ(cb.records()[0].status, 0);
  }
}
