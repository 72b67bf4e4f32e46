/*
 * Checks the replacement of "@loc:key@" markers in text by strings from a localization table. Each
 * test starts with a small table loaded from CSV in memory and passes text either through the
 * buffer call, whose result is fetched with separate accessors, or through a loaded stream. The
 * table and the size limit are global, so the fixture resets both after each test.
 */
#include <launcher/localizedText.h>

#include <ioSys/tarsMemStreams.h>
#include <localization/tarsLocalization.h>

#include <testing/logCapture.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
class LocalizedTextTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    shutdown_localization();
    // CSV quoting doubles inner quotes, so the "quoted" entry holds Say "hi" with its double
    // quotes, and "apos" holds an apostrophe; the quote-safe cases need both. "long" is 100 bytes,
    // which makes the limit easy to count.
    std::string csv = "key;English\n"
                      "a;Alpha\n"
                      "b;Beta\n"
                      "quoted;\"Say \"\"hi\"\"\"\n"
                      "apos;it's\n"
                      "long;" +
                      std::string(100, 'L') + "\n";
    InPlaceMemLoadCB mem(csv.data(), int(csv.size()));
    ASSERT_TRUE(load_localization_from_mem(mem, "English"));
  }
  void TearDown() override
  {
    // Puts the limit back to 10 MiB (10485760 bytes), since a lowered one would carry over into
    // later tests.
    set_localized_text_limit(size_t(10) << 20);
    shutdown_localization();
  }
  static std::string run(const std::string &text, bool quote_safe = false)
  {
    // The size passed in counts the terminating NUL, hence the + 1.
    localize_text_buffer(text.c_str(), text.size() + 1, quote_safe);
    // Copied with an explicit size, so NUL bytes inside the result survive the comparison.
    return std::string(localized_text_data(), localized_text_size());
  }
};

struct Case
{
  const char *what;
  std::string text;
  bool quoteSafe;
  std::string expect;
};

TEST_F(LocalizedTextTest, Substitutions)
{
  // A missing key is replaced by its own name, and an unclosed marker stays as written. In
  // quote-safe mode a translation containing either kind of quote gives way to its key, so it
  // cannot end an attribute or a script string early.
  const Case cases[] = {
    {"no marker", "<p>plain @ text @loc without colon</p>", false, "<p>plain @ text @loc without colon</p>"},
    {"one marker", "<h1>@loc:a@</h1>", false, "<h1>Alpha</h1>"},
    {"two adjacent", "@loc:a@@loc:b@", false, "AlphaBeta"},
    {"missing key", "[@loc:nope/key@]", false, "[nope/key]"},
    {"unclosed marker", "x @loc:a@ y @loc:b", false, "x Alpha y @loc:b"},
    {"empty key", "<@loc:@>", false, "<>"},
    {"key ends at first @", "@loc:a@b@", false, "Alphab@"},
    {"quote-safe, double quote", "v=\"@loc:quoted@\"", true, "v=\"quoted\""},
    {"quote-safe, apostrophe", "@loc:apos@", true, "apos"},
    {"quote-safe, plain text kept", "@loc:a@", true, "Alpha"},
    {"plain mode keeps quotes", "@loc:quoted@", false, "Say \"hi\""},
    {"marker at the end", "tail @loc:b@", false, "tail Beta"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.text, c.quoteSafe), c.expect) << c.what;
}

TEST_F(LocalizedTextTest, MissingKeyIsReportedOnce)
{
  ErrorLogCapture log;
  // The same key is missed three times over two calls, yet one log line is expected, so the record
  // of reported keys outlasts a call.
  EXPECT_EQ(run("@loc:gone@ @loc:gone@"), "gone gone");
  EXPECT_EQ(run("@loc:gone@"), "gone");
  EXPECT_EQ(log.texts("[LANG] error: no key '%s' in localization table").size(), 1u);
}

TEST_F(LocalizedTextTest, BytesAfterAnEmbeddedNulAreKept)
{
  // Lengths are given because a string built from a plain literal would stop at the NUL. Of the 17
  // bytes, the marker before the NUL grows from 7 to 5 + 0 extra and the part behind it is copied
  // unreplaced, giving 15.
  std::string text = std::string("@loc:a@|\0|@loc:b@", 17);
  EXPECT_EQ(run(text), std::string("Alpha|\0|@loc:b@", 15));
  std::string no_marker = std::string("ab\0@loc:a@", 10);
  EXPECT_EQ(run(no_marker), no_marker);
}

TEST_F(LocalizedTextTest, LoadedStreamsAndTheirForms)
{
  std::string page = "<b>@loc:b@</b>";
  MemGeneralLoadCB stream(page.data(), int(page.size()));
  stream.seekTo(5); // the position does not matter
  std::unique_ptr<InPlaceMemLoadCB> out = localize_loaded_text(stream, false);
  ASSERT_TRUE(out);
  std::string got(size_t(out->getSize()), 0);
  out->read(got.data(), int(got.size()));
  EXPECT_EQ(got, "<b>Beta</b>");

  MemGeneralLoadCB empty;
  // An empty input still yields a stream, of size 0, and not a null pointer.
  EXPECT_EQ(localize_loaded_text(empty, false)->getSize(), 0);
  std::string leading_nul("\0@loc:a@", 8);
  MemGeneralLoadCB nul(leading_nul.data(), int(leading_nul.size()));
  EXPECT_EQ(localize_loaded_text(nul, false)->getSize(), 0) << "a text starting with NUL is empty";
}

TEST_F(LocalizedTextTest, ResultIsCapped)
{
  // The source is only 20 bytes but expands to 200. At a limit of 150 the first marker alone would
  // fit, and the test demands the whole text unchanged, never a half-replaced one.
  std::string text = "@loc:long@@loc:long@";
  set_localized_text_limit(150);
  ErrorLogCapture log;
  EXPECT_EQ(run(text), text) << "over the cap: unchanged";
  EXPECT_EQ(log.countFormat("Localized text over %llu bytes, left as it is"), 1);
  set_localized_text_limit(200);
  EXPECT_EQ(run(text), std::string(200, 'L')) << "exactly at the cap fits";
}
} // namespace
