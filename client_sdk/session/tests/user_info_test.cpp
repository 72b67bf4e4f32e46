// Basic user information: the snapshot object and the four operations.
#include "actionFixture.h"

#include <kav/kavUserInfo.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Copies the tags into a vector so that a case can be compared in one step. The list from getTags
// belongs to the caller, so it is released here once its strings have been copied; the info object
// itself stays with the test.
std::vector<std::string> tag_list(IKavrel2UserInfo &info)
{
  IKavrel2Strings *list = info.getTags();
  std::vector<std::string> out;
  for (uint32_t i = 0; i < list->getCount(); ++i)
    out.emplace_back(list->getString(i));
  // Reading at the index equal to the count is a defined call that gives null, for an empty list
  // at index 0.
  EXPECT_EQ(list->getString(list->getCount()), nullptr);
  list->release();
  return out;
}
} // namespace

TEST(BasicUserInfo, TagsGivePaymentFlags)
{
  // Flags start from 32 and each payment tag adds its own bit: autopay_pp gives 4 and autopay_wm
  // 8, so the first case is 32 + 4 + 8 = 44, while beta adds nothing. Tags match whole and by
  // case, which is why AUTOPAY_PP and autopay_ppx leave 32.
  const struct
  {
    const char *tags;
    uint32_t flags;
    // The tags as the list must return them: in byte order, not in the order of the text.
    std::vector<std::string> list;
  } cases[] = {
      {"autopay_pp,autopay_wm,beta", 44, {"autopay_pp", "autopay_wm", "beta"}},
      {"", 32, {}},
      {"AUTOPAY_PP,autopay_ppx", 32, {"AUTOPAY_PP", "autopay_ppx"}},
      {"autopay_qiwi,autopay_yam,autopay_amzn,autopay_brntree", 32 + 1 + 2 + 16 + 64,
       {"autopay_amzn", "autopay_brntree", "autopay_qiwi", "autopay_yam"}},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.tags);
    auto *info = new KavBasicUserInfo("1", "l", "n", "t", c.tags, "o", "s", {});
    EXPECT_EQ(info->getPaymentFlags(), c.flags);
    EXPECT_EQ(tag_list(*info), c.list);
    info->release();
  }
}

TEST(BasicUserInfo, UserIdAndMeta)
{
  const struct
  {
    // Leading digits are taken and the rest is dropped; text without them gives 0. The last id
    // does not fit in 32 bits.
    const char *text;
    int64_t id;
  } ids[] = {{"123abc", 123}, {"abc", 0}, {"", 0}, {"9000000000", 9000000000LL}};
  for (const auto &c : ids)
  {
    auto *info = new KavBasicUserInfo(c.text, "", "", "", "", "", "", {});
    EXPECT_EQ(info->getUserId(), c.id) << c.text;
    info->release();
  }

  // The entries are passed with b first, so the walk below shows that they come back ordered by
  // key.
  auto *info = new KavBasicUserInfo("1", "l", "n", "t", "", "o", "s", {{"b", "2"}, {"a", "1"}});
  const char *key = nullptr;
  const char *value = nullptr;
  std::string walk;
  while (info->nextMeta(&key, &value))
    walk += std::string(key) + "=" + value + ";";
  EXPECT_EQ(walk, "a=1;b=2;");
  // After the last entry nextMeta must leave the output pointers alone, hence the marker.
  key = "untouched";
  EXPECT_FALSE(info->nextMeta(&key, &value));
  EXPECT_STREQ(key, "untouched");
  EXPECT_NE(info->rewindMeta(), nullptr);
  ASSERT_TRUE(info->nextMeta(&key, &value));
  EXPECT_STREQ(key, "a");
  info->release();
}

class SessionUserInfo : public ActionTest
{
};

TEST_F(SessionUserInfo, OperationsAnswerFromTheStoredLogin)
{
  SessionPtr s = makeTrusted();
  IKavrel2UserInfo *info = nullptr;
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  EXPECT_EQ(s->basicUserinfo(&info), 4u);
  EXPECT_EQ(s->basicUserinfo2Async(&handle), 4u);
  EXPECT_EQ(info, nullptr);

  KavSession::LoginState st;
  st.login = "who";
  st.nick = "Nick";
  st.userId = "77";
  st.token = "tok";
  st.tags = "autopay_pp";
  s->storeLogin(st);
  // A login is stored by now, so the 2 can only come from the null output.
  EXPECT_EQ(s->basicUserinfo(nullptr), 2u);
  ASSERT_EQ(s->basicUserinfo(&info), 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->getLogin(), "who");
  EXPECT_STREQ(info->getNick(), "Nick");
  EXPECT_EQ(info->getUserId(), 77);
  EXPECT_EQ(info->getPaymentFlags(), 36u);
  st.login = "later";
  s->storeLogin(st);
  EXPECT_STREQ(info->getLogin(), "who") << "a snapshot";
  info->release();

  cb.releaseStrings = false;
  for (auto [call, id] : {std::pair{&KavSession::basicUserinfoAsync, 2}, std::pair{&KavSession::basicUserinfo2Async, 16}})
  {
    // Both passes share one callback, so the new call is found by how much the record list has
    // grown.
    const size_t before = cb.records().size();
    ASSERT_EQ(((*s).*call)(&handle), 0u);
    const auto calls = cb.records();
    ASSERT_EQ(calls.size(), before + 1) << "called back before returning";
    EXPECT_EQ(calls.back().actionId, id);
    EXPECT_EQ(calls.back().status, 0);
    auto *got = static_cast<IKavrel2UserInfo *>(calls.back().result);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->getLogin(), "later");
    got->release();
  }
  EXPECT_EQ(s->basicUserinfoAsync(nullptr), 2u);
}
