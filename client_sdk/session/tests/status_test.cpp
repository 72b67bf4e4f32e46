// Status words, the transfer-error map, and how the action bases turn an
// answer body into a status and a result.
#include "../kavSessionStatus.h"
#include "actionFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Copying by iterator range keeps zero bytes inside the text, so the three-byte body a, zero, b
// reaches the action whole.
std::vector<uint8_t> bytes(const std::string &text) { return {text.begin(), text.end()}; }

// The action is built directly instead of through a session call, so a test can hand it onData or
// onError itself and read its members afterwards. It holds a plain pointer to the session, so the
// session has to outlive it.
template <class A> std::unique_ptr<A> loose_action(KavSession &s, int32_t kind, IKavrel2Cb *cb = nullptr)
{
  KavSession::ActionInit init;
  init.session = &s;
  init.kind = kind;
  // The id is derived from the kind so a record can be tied to its action: kind 29 reports as 129,
  // which the HTTP test checks.
  init.actionId = 100 + kind;
  init.callback = cb;
  return std::make_unique<A>(init);
}
} // namespace

// The match is exact in case, spacing and length. "ok", "OK " and "2STEPX" resemble known words
// but fall to the default. "DONE" also falls to it here, although the manifest master's table
// knows that word.
TEST(SessionStatusWords, GeneralTableMatchesWholeWordsOnly)
{
  const struct
  {
    const char *word;
    uint32_t code;
  } cases[] = {
      {"OK", 0},          {"ok", 0xFFFF},     {"OK ", 0xFFFF},      {" OK", 0xFFFF},   {"", 0xFFFF},
      {"LOGININUSE", 6},  {"ALREADY", 6},     {"2STEP", 18},        {"2STEPERROR", 22}, {"2STEPX", 0xFFFF},
      {"ERROR", 0xFFFF},  {"LOGINERROR", 3},  {"PSN_RESTRICTED", 16}, {"FORBIDDEN", 8}, {"NEED_2STEP", 32},
      {"UPDATE", 34},     {"NOTFOUND", 7},    {"NOITEM", 5},        {"DONE", 0xFFFF},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kav_status_code(c.word, 0xFFFF), c.code) << '"' << c.word << '"';
  // The rows above pass 0xFFFF as the default, which a fixed fallback inside the function would
  // satisfy too. Passing 77 and getting 77 back shows that the argument is what comes out.
  EXPECT_EQ(kav_status_code("unknown", 77), 77u) << "the caller's default";
}

// The match is anchored at the start and lets anything follow: "DONExyz" counts as DONE and a
// trailing newline after ALREADY does no harm, while "DON" is too short. "LOGINERROR" gives 3
// because ERROR does not stand at its start. ERROR yields 0xFFFF, which must stay distinct from
// the 0xFFFE expected where no word matched, since the body may then be content.
TEST(SessionStatusWords, ManifestMasterTableMatchesPrefixesInTableOrder)
{
  const struct
  {
    const char *word;
    uint32_t code;
  } cases[] = {
      {"DONE", 0},    {"DONExyz", 0},       {"NOITEM", 5},    {"EMPTY", 5},      {"WRONG", 2},
      {"WRONGx", 2},  {"ALREADY\n", 6},     {"FROZEN", 11},   {"ERRORS", 0xFFFF}, {"LOGINERROR", 3},
      {"done", 0xFFFE}, {"DON", 0xFFFE},    {"", 0xFFFE},     {"1.2.3", 0xFFFE}, {"OK", 0xFFFE},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kav_kavpmaster_status_code(c.word, kavStatusNoWord), c.code) << '"' << c.word << '"';
  EXPECT_EQ(kav_kavpmaster_status_code("", 9), 9u);
}

// Six codes have a status of their own and the other listed ones give 0xFFFF. That includes 0, so
// this map must be consulted after a failed transfer, not to find out whether one succeeded.
TEST(SessionStatusWords, TransferErrorsMapToStatuses)
{
  const struct
  {
    int32_t transfer;
    uint32_t code;
  } cases[] = {
      {6, 24}, {28, 23}, {35, 27}, {60, 25}, {77, 26}, {78, 5},
      {7, 0xFFFF}, {22, 0xFFFF}, {42, 0xFFFF}, {52, 0xFFFF}, {101, 0xFFFF}, {0, 0xFFFF}, {-1, 0xFFFF},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kav_curl_error_code(c.transfer), c.code) << c.transfer;
}

class SessionAnswers : public SessionTest
{
};

// The word counts when it is a string under "status" in a root object. A number, a bare array,
// plain text and an empty body all end in 0xFFFF, and the callback is still called once, so a
// caller is not left waiting by a malformed answer.
TEST_F(SessionAnswers, HttpActionsFinishWithTheAnswersWord)
{
  SessionPtr s = make();
  const struct
  {
    const char *body;
    uint32_t code;
  } cases[] = {
      {R"({"status":"OK"})", 0},
      {R"({"status":"ok"})", 0xFFFF},
      {R"({"status":"OK "})", 0xFFFF},
      {R"({"status":"LOGININUSE","x":1})", 6},
      {R"({"status":"2STEP"})", 18},
      {R"({"state":"OK"})", 0xFFFF},
      {R"({"status":0})", 0xFFFF},
      {R"(["OK"])", 0xFFFF},
      {"OK", 0xFFFF},
      {"", 0xFFFF},
  };
  for (const auto &c : cases)
  {
    // Declared before the action, so it is destroyed after it and the action's callback pointer
    // stays valid for the action's whole life.
    RecordingCallback cb;
    auto a = loose_action<TestHttpAction>(*s, 29, &cb);
    a->onData("u", bytes(c.body));
    ASSERT_EQ(cb.records().size(), 1u) << c.body;
    EXPECT_EQ(cb.records()[0].status, int32_t(c.code)) << c.body;
    EXPECT_EQ(cb.records()[0].actionId, 129);
    EXPECT_EQ(cb.records()[0].result, nullptr);
    // The action keeps the same status it reported, so code that reads the action and code that
    // reads the callback agree.
    EXPECT_EQ(a->status, c.code);
  }
}

TEST_F(SessionAnswers, AnswerKeysAreReadFromTheRoot)
{
  SessionPtr s = make();
  auto a = loose_action<TestHttpAction>(*s, 29);
  // The number lies outside the 32-bit range, so a narrowing read would change it. The inner
  // object repeats the key "t" with another text, so reading "x" below shows that the root's value
  // was taken.
  ASSERT_EQ(a->parseStatus(bytes(R"({"status":"OK","n":-5000000000,"t":"x","b":true,"o":{"t":"in"}})")), 0u);
  EXPECT_EQ(a->answer.getText("t"), "x");
  EXPECT_EQ(a->answer.getText("missing"), "");
  EXPECT_EQ(a->answer.getInt64("n"), -5000000000);
  // A missing number reads as 0, a missing text as empty and a missing flag as false. These look
  // the same as stored values, so has() is the way to tell them apart.
  EXPECT_EQ(a->answer.getInt64("missing"), 0);
  EXPECT_TRUE(a->answer.getBool("b"));
  EXPECT_FALSE(a->answer.getBool("missing"));
  EXPECT_TRUE(a->answer.has("o"));
  EXPECT_FALSE(a->answer.has("in")) << "only the root is consulted";
  // A later body replaces the earlier answer entirely.
  EXPECT_EQ(a->parseStatus(bytes("nonsense")), 0xFFFFu);
  EXPECT_FALSE(a->answer.has("t"));
}

TEST_F(SessionAnswers, TransferErrorsFinishThroughTheMap)
{
  SessionPtr s = make();
  // The last two pairs have no status of their own, which shows that an unmapped error still ends
  // the action with one callback, carrying 0xFFFF.
  for (auto [transfer, code] : {std::pair{28, 23}, {6, 24}, {60, 25}, {7, 0xFFFF}, {42, 0xFFFF}})
  {
    RecordingCallback cb;
    auto a = loose_action<TestFallbackAction>(*s, 0, &cb);
    a->onError("u", transfer);
    ASSERT_EQ(cb.records().size(), 1u);
    EXPECT_EQ(cb.records()[0].status, code) << transfer;
  }
}

// The body is tried as a status word first, and what matches none is delivered as a file with
// status 0. "DONE and more" is therefore a word without a file, while "d8:kavpdee" is a file. An
// empty body is neither and ends in 0xFFFF.
TEST_F(SessionAnswers, ManifestMasterAnswersAreWordsOrFiles)
{
  SessionPtr s = make();
  const struct
  {
    // A std::string with an explicit length, because one body holds a zero byte that would end a
    // plain C string after its first character.
    std::string body;
    uint32_t code;
    bool file;
  } cases[] = {
      {"EMPTY", 5, false},   {"DONE", 0, false}, {"DONE and more", 0, false}, {"ALREADY", 6, false},
      {"", 0xFFFF, false},   {"d8:kavpdee", 0, true}, {std::string("a\0b", 3), 0, true},
  };
  for (const auto &c : cases)
  {
    RecordingCallback cb;
    auto a = loose_action<TestMasterAction>(*s, 4, &cb);
    a->onData("u", bytes(c.body));
    ASSERT_EQ(cb.records().size(), 1u);
    EXPECT_EQ(cb.records()[0].status, int32_t(c.code)) << c.body;
    auto *file = static_cast<IKavrel2Binary *>(cb.records()[0].result);
    // Fatal on purpose: a file that is missing or unexpected stops the test before the code below
    // reads or releases it.
    ASSERT_EQ(file != nullptr, c.file) << c.body;
    if (file)
    {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(file->getData()), size_t(file->getSize())), c.body);
      // The result passes to whoever receives the callback, so the test has to release it.
      KavBinary::release(file);
    }
  }
}

// Words win over texts: "ERROR" is short and printable but becomes a status without a result.
// Other bodies count as a version when they have 1 to 32 printable ASCII characters, so 32 letters
// pass and 33 do not. A tab, a newline or the byte 0x80 spoils the text.
TEST_F(SessionAnswers, VersionAnswersAreWordsOrPrintableTexts)
{
  SessionPtr s = make();
  const struct
  {
    std::string body;
    bool finishes;
    uint32_t code;
    bool result; // a text result holding the body
  } cases[] = {
      {"1.2.3.4", true, 0, true},
      {std::string(32, 'v'), true, 0, true},
      {"~ 1", true, 0, true},
      {"ERROR", true, 0xFFFF, false},
      {"DONE", true, 0, false},
      {std::string(33, 'v'), false, 0, false},
      {"", false, 0, false},
      {"1.2\t3", false, 0, false},
      {"1.2\n", false, 0, false},
      {"1.2\x80", false, 0, false},
  };
  for (const auto &c : cases)
  {
    RecordingCallback cb;
    auto a = loose_action<TestVersionAction>(*s, 22, &cb);
    a->onData("u", bytes(c.body));
    // An unusable body is not reported as a failure: onData returns without calling the callback,
    // and the action stays unfinished.
    ASSERT_EQ(cb.records().size(), c.finishes ? 1u : 0u) << c.body;
    if (!c.finishes)
      continue;
    EXPECT_EQ(cb.records()[0].status, int32_t(c.code)) << c.body;
    auto *text = static_cast<IKavrel2String *>(cb.records()[0].result);
    ASSERT_EQ(text != nullptr, c.result) << c.body;
    if (text)
    {
      EXPECT_EQ(std::string(text->getText()), c.body);
      KavSessionString::release(text);
    }
  }
}

TEST_F(SessionAnswers, CommonFieldsOverwriteTheFormsOwnAndGoIntoMultipartForms)
{
  SessionPtr s = make("prod", "sessiongame", 12, "dist");
  auto a = loose_action<TestHttpAction>(*s, 29);
  KavHttpParams form = {{"game", "mine"}, {"gapp_id", "1"}, {"own", "x"}};
  a->addCommonFields(form, "given");
  // "game" and "gapp_id" lose the form's own values, "distr" and "meta" are added, and "own" is
  // left alone because it is not a common field.
  EXPECT_EQ(form, (KavHttpParams{{"game", "given"}, {"gapp_id", "12"}, {"distr", "dist"}, {"meta", "1"}, {"own", "x"}}));
  // This runs on the form filled above, so "given" must give way to the session's game. Filling a
  // form again is therefore allowed and leaves no stale value.
  a->addCommonFields(form);
  EXPECT_EQ(form.at("game"), "sessiongame") << "no game given: the session's";

  KavHttpFiles parts = {{"file", KavHttpFile{"a.bin", {1, 2}}}};
  a->addCommonFields(parts);
  // The file itself plus game, gapp_id, distr and meta make five parts.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts.at("file").fileName, "a.bin");
  // An empty file name is what sets a plain field apart from an uploaded file in the same map.
  EXPECT_EQ(parts.at("gapp_id").fileName, "");
  EXPECT_EQ(std::string(parts.at("gapp_id").data.begin(), parts.at("gapp_id").data.end()), "12");
  EXPECT_EQ(std::string(parts.at("game").data.begin(), parts.at("game").data.end()), "sessiongame");
}
