/*
 * Compares the exact sequence of sink calls made by the printf, raw and masked log functions with
 * what each is meant to deliver. A capture replaces the sinks for one scope, the code under test
 * logs, and the recorded calls are read back while the capture lives. Call boundaries matter in
 * most of these checks, because line ends and full buffers show up as separate calls; the masking
 * table joins the calls and looks at the text alone.
 */
#include <testing/logCapture.h>

#include <testing/germanLocale.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Calls = std::vector<std::string>;

TEST(KavLog, EmptyLinesReachNoSink)
{
  // With both sinks and the newline on, even a lone "\n" call would be caught.
  ErrorLogCapture cap({.appNewline = true, .secondSink = true});
  const char *empty = "";
  kav_log_printf("%s", empty);
  kav_log_emit("");
  kav_log_emit(nullptr);
  kav_log_raw("abc", 0);
  kav_log_raw(nullptr, 3);
  KavLogMaskRule rule{"login", 0};
  kav_log_json_masked(nullptr, 5, &rule, 1);
  kav_log_json_masked("{}", 0, &rule, 1);
  EXPECT_TRUE(cap.appCalls().empty());
  EXPECT_TRUE(cap.secondCalls().empty());
}

TEST(KavLog, NewlineSwitchDecidesTheExtraCallPerSink)
{
  {
    // The switch belongs to the app sink only, so the second sink still gets its "\n" call.
    ErrorLogCapture cap({.appNewline = false, .secondSink = true});
    kav_log_printf("value %d of %s", 7, "x");
    EXPECT_EQ(cap.appCalls(), Calls({"value 7 of x"}));
    EXPECT_EQ(cap.secondCalls(), Calls({"value 7 of x", "\n"}));
  }
  {
    ErrorLogCapture cap({.appNewline = true});
    kav_log_printf("line");
    EXPECT_EQ(cap.appCalls(), Calls({"line", "\n"}));
    EXPECT_TRUE(cap.secondCalls().empty());
  }
}

TEST(KavLog, SinkSettersReturnThePreviousSink)
{
  ErrorLogCapture cap;
  // The unary plus turns the lambda into a plain function pointer, which can be compared with what
  // the setters return.
  KavLogSink mine = +[](const char *) {};
  KavLogSink before = kav_log_set_app_sink(mine);
  EXPECT_NE(before, nullptr);
  EXPECT_EQ(kav_log_set_app_sink(before), mine);
  // The previous second sink is null because a default capture leaves that slot empty.
  EXPECT_EQ(kav_log_set_sink(mine), nullptr);
  EXPECT_EQ(kav_log_set_sink(nullptr), mine);
}

TEST(KavLog, NumbersIgnoreTheProcessLocale)
{
  GERMAN_LOCALE_OR_RETURN(german);
  // Plain snprintf follows the process locale, so "1,5" here proves that the comma was in force
  // when the log line was formatted.
  char probe[16];
  snprintf(probe, sizeof(probe), "%.1f", 1.5);
  ErrorLogCapture cap({.appNewline = false});
  kav_log_printf("%.1f", 1.5);
  // Put back before the ASSERT, which leaves the test at once when it fails.
  german.restore();
  ASSERT_STREQ(probe, "1,5") << "the locale under test should use a decimal comma";
  EXPECT_EQ(cap.appCalls(), Calls({"1.5"}));
}

TEST(KavLogRaw, LongInputIsCutAt1024AndEndsPerSink)
{
  std::string data(3000, 'x');
  ErrorLogCapture cap({.appNewline = false, .secondSink = true});
  kav_log_raw(data.data(), uint32_t(data.size()));
  // The buffer is passed on the moment it holds 1024 characters. The closing call then starts from
  // an empty buffer and carries only the line end: "" for the app sink, "\n" for the second.
  EXPECT_EQ(cap.appCalls(), Calls({std::string(1024, 'x'), ""}));
  EXPECT_EQ(cap.secondCalls(), Calls({std::string(1024, 'x'), "\n"}));
}

TEST(KavLogRaw, BytesAreMadePrintable)
{
  // The raw dump compares bytes as signed, so 0x80 and 0xff are negative and become blanks just
  // like the tab and 0x01. The newline is exempt and 0x7f is 127, so both pass. The text is short,
  // so the final "\n" comes in the same call.
  const char data[] = "a\tb\rc\nd\x01\x7f\x80\xff!";
  ErrorLogCapture cap({.appNewline = true});
  kav_log_raw(data, sizeof(data) - 1);
  EXPECT_EQ(cap.appCalls(), Calls({"a b c\nd \x7f  !\n"}));
}

namespace
{
// A divisor below 2 replaces the whole pair with a byte count. Otherwise the value keeps length /
// divisor leading characters, plus one if its length is odd, and the rest become stars.
const KavLogMaskRule http_rules[] = {{"jwt", 0}, {"login", 0}, {"token", 2}, {"tag", 10}};

struct MaskCase
{
  const char *name;
  std::string input;
  std::string expected;
};

// Joins the pieces, so a case need not care where the buffer was passed on. With the newline off
// the closing call adds no character to the text.
std::string masked(const std::string &input, const KavLogMaskRule *rules, uint32_t count)
{
  ErrorLogCapture cap({.appNewline = false});
  kav_log_json_masked(input.data(), uint32_t(input.size()), rules, count);
  std::string all;
  for (const std::string &call : cap.appCalls())
    all += call;
  return all;
}
} // namespace

TEST(KavLogMasked, RulesTable)
{
  // Twenty characters at divisor 10 show 20 % 2 + 20 / 10 = 2 and hide 18.
  const std::string tag20 = "abcdefghijklmnopqrst";
  // Seven characters at divisor 2 show 1 + 3 = 4. A byte count rewrites everything from the key's
  // opening quote to the value's closing one, so blanks around the colon vanish, while stars are
  // printed in place and leave them. The escaped quote case counts 4 because the backslash is a
  // byte of the value too.
  const MaskCase cases[] = {
    {"byte count", R"({"login":"abc","n":1})", R"({"login":[3 bytes],"n":1})"},
    {"blanks around the colon", R"({"login" : "abc"})", R"({"login":[3 bytes]})"},
    {"newline and tab before the value", "{\"jwt\":\n\t\"a.b.c\"}", R"({"jwt":[5 bytes]})"},
    {"half shown", R"({"token":"abcdefgh"})", R"({"token":"abcd****"})"},
    {"odd length keeps one more", R"({"token":"abcdefg"})", R"({"token":"abcd***"})"},
    {"a tenth shown", "{\"tag\":\"" + tag20 + "\"}", "{\"tag\":\"ab" + std::string(18, '*') + "\"}"},
    {"partial mask with blanks", R"({"token" :"abcdefgh"})", R"({"token" :"abcd****"})"},
    {"no closing quote counts to the end", R"({"login":"abcdef)", R"({"login":[6 bytes])"},
    {"no closing quote masks to the end", R"({"token":"abcdef)", R"({"token":"abc***)"},
    {"escaped quote stays inside the value", R"({"login":"a\"b","n":2})", R"({"login":[4 bytes],"n":2})"},
    {"empty value", R"({"login":"","n":2})", R"({"login":[0 bytes],"n":2})"},
    {"longer key is another key", R"({"logins":"abc"})", R"({"logins":"abc"})"},
    {"number value is left alone", R"({"login":12})", R"({"login":12})"},
    {"blanks and control bytes become blanks", "{\"a\":\n1,\r\"b\":\"\x85\"}", "{\"a\": 1, \"b\":\" \"}"},
    {"several keys", R"({"jwt":"xyz","tag":"0123456789","token":"abcd"})",
      R"({"jwt":[3 bytes],"tag":"0*********","token":"ab**"})"},
  };
  for (const MaskCase &c : cases)
    EXPECT_EQ(masked(c.input, http_rules, 4), c.expected) << c.name;
}

TEST(KavLogMasked, WithoutRulesIsTheRawDump)
{
  // The newline tells the two dumps apart: the raw one keeps it, the masked one would print a
  // blank. Either a null table or a zero count is enough to choose the raw dump.
  const std::string input = "{\"login\":\"abc\",\n\"x\":1}";
  EXPECT_EQ(masked(input, nullptr, 4), "{\"login\":\"abc\",\n\"x\":1}");
  EXPECT_EQ(masked(input, http_rules, 0), "{\"login\":\"abc\",\n\"x\":1}");
}

TEST(KavLogMasked, ShortAndTruncatedInputsStayInsideTheirBytes)
{
  // Every prefix in its own exact-size heap block, so the sanitizer build
  // reports any read past the end.
  const std::string full = R"({"login" : "abc", "k":"v", "token":"abcdefgh"})";
  const KavLogMaskRule rules[] = {{"k", 0}, {"login", 0}, {"token", 2}};
  // The cuts fall inside keys, blanks, colons and values in turn, so each bounds check of the key
  // matcher meets the end of the input.
  for (size_t n = 0; n <= full.size(); n++)
  {
    std::unique_ptr<char[]> block(new char[n ? n : 1]);
    memcpy(block.get(), full.data(), n);
    ErrorLogCapture cap({.appNewline = false});
    kav_log_json_masked(block.get(), uint32_t(n), rules, 3);
    if (n == 0)
    {
      EXPECT_TRUE(cap.appCalls().empty());
    }
    else if (n <= 6)
    {
      // Up to six bytes no rule is tried: the first quote is at index 1, and a match is attempted
      // only if index + 5 is below the length. The prefix must come out unchanged in one call.
      EXPECT_EQ(cap.appCalls(), Calls({full.substr(0, n)})) << n;
    }
  }
}

TEST(KavLogMasked, OutputIsCutAt1024Characters)
{
  const std::string input = std::string(1500, 'a');
  ErrorLogCapture cap({.appNewline = true, .secondSink = true});
  kav_log_json_masked(input.data(), uint32_t(input.size()), http_rules, 4);
  // The loop stops at 1024 characters, just as the full buffer is passed on, so the newline is a
  // call of its own.
  EXPECT_EQ(cap.appCalls(), Calls({std::string(1024, 'a'), "\n"}));
  EXPECT_EQ(cap.secondCalls(), Calls({std::string(1024, 'a'), "\n"}));
}

TEST(KavLogMasked, ReplacementThatDoesNotFitStartsANewPiece)
{
  // The replacement has 17 characters and 1020 + 17 exceeds the 1023 that may share a piece, so
  // the 1020 letters are sent first. It is then written whole, which takes the total to 1037.
  const std::string input = std::string(1020, 'a') + R"("login":"abc"})";
  ErrorLogCapture cap({.appNewline = false});
  kav_log_json_masked(input.data(), uint32_t(input.size()), http_rules, 4);
  // The count of output characters reached 1024 inside the replacement, so
  // the closing brace is cut off.
  EXPECT_EQ(cap.appCalls(), Calls({std::string(1020, 'a'), R"("login":[3 bytes])"}));
}

TEST(KavLog, LinesOfConcurrentThreadsNeverInterleave)
{
  constexpr int threads = 8, lines = 300;
  ErrorLogCapture cap({.appNewline = true});
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([t] {
      for (int i = 0; i < lines; i++)
        kav_log_printf("thread %d line %d %s", t, i, "payload-payload-payload");
    });
  // Joined before the calls are read, so the list is complete.
  for (std::thread &th : pool)
    th.join();
  Calls calls = cap.appCalls();
  // Two calls a line make 8 * 300 * 2 = 4800. An ASSERT, because the loop below reads calls[i +
  // 1].
  ASSERT_EQ(calls.size(), size_t(threads * lines * 2));
  // The line number expected next from each thread. Threads may alternate line by line, so only
  // the order within one thread is fixed.
  std::vector<int> next(threads, 0);
  // The log lock is held over a line and its newline, so texts sit at even indices and newlines at
  // odd ones.
  for (size_t i = 0; i < calls.size(); i += 2)
  {
    int t = -1, n = -1;
    char tail[64] = {};
    // The 63 leaves room for the terminator in tail; the payload has no blanks, so %s reads all of
    // it.
    ASSERT_EQ(sscanf(calls[i].c_str(), "thread %d line %d %63s", &t, &n, tail), 3) << calls[i];
    // Must stop the test on failure, since t indexes next below.
    ASSERT_TRUE(t >= 0 && t < threads);
    EXPECT_EQ(n, next[size_t(t)]++) << "lines of one thread keep their order";
    EXPECT_STREQ(tail, "payload-payload-payload");
    EXPECT_EQ(calls[i + 1], "\n") << "each line is followed by its own newline";
  }
}
