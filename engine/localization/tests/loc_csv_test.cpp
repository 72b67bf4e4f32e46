/*
 * Checks the localization CSV parser from header search to finished texts, mostly by loading small
 * tables from memory and reading the keys back. Cases that need a precise buffer or a certain end
 * of data call the parser directly with a small consumer defined in the test. Failing input is
 * checked twice: by the logged message and by which texts made it into the table. The table is
 * global, so the fixture resets it around each test, and several loads within one test add to the
 * same table.
 */
#include "locTestUtil.h"

#include <cstring>

namespace
{
// One table row: load csv for English, then expect want as the text of key.
struct CsvCase
{
  const char *name;
  std::string csv;
  const char *key;
  const char *want; // "<none>": the key has no text
};

// Deriving from LocTest gives every case the fixture's reset, so no text carries over from one
// case to the next.
class LocCsvCases : public LocTest, public ::testing::WithParamInterface<CsvCase>
{
};

const std::string H = "key;English;German\n";
const std::string BOM = "\xEF\xBB\xBF";

// Several cases come in contrasting pairs. A known escape such as \n is converted while the
// backslash in C:\path stays, and in x\\ny the first backslash stays and the second forms a line
// feed with the n. A quote opens a quoted cell only at the cell's start, so 5" disk is kept as it
// is. A row with no text cell at all still gives its key an empty text.
INSTANTIATE_TEST_SUITE_P(Rows, LocCsvCases,
  ::testing::Values(CsvCase{"plain", H + "a;A;AD\nb;B;BD\n", "b", "B"},
    CsvCase{"bom_like_none", BOM + H + "a;A;AD\n", "a", "A"},
    CsvCase{"lf_rows", H + "a;A;AD\nb;B;BD", "b", "B"},
    CsvCase{"cr_rows", "key;English;German\ra;A;AD\rb;B;BD\r", "b", "B"},
    CsvCase{"crlf_rows", "key;English;German\r\na;A;AD\r\nb;B;BD\r\n", "b", "B"},
    CsvCase{"quoted_semicolon_and_quote", H + "a;\"x;y\"\"z\";AD\n", "a", "x;y\"z"},
    CsvCase{"quoted_row_end", H + "a;\"l1\r\nl2\";AD\nb;B;BD\n", "a", "l1\r\nl2"},
    CsvCase{"escape_newline", H + "a;line1\\nline2;AD\n", "a", "line1\nline2"},
    CsvCase{"escape_tab_cr", H + "a;x\\ty\\rz;AD\n", "a", "x\ty\rz"},
    CsvCase{"quoted_escapes", H + "a;\"x\\ny\\tz\\rw;v\";AD\n", "a", "x\ny\tz\rw;v"},
    CsvCase{"backslash_stays", H + "a;C:\\path;AD\n", "a", "C:\\path"},
    CsvCase{"backslash_then_escape", H + "a;x\\\\ny;AD\n", "a", "x\\\ny"},
    CsvCase{"quote_inside_plain_cell", H + "a;5\" disk;AD\n", "a", "5\" disk"},
    CsvCase{"short_row_key_only", H + "a\nb;B;BD\n", "a", ""},
    CsvCase{"empty_cell", H + "a;;AD\n", "a", ""},
    CsvCase{"blanks_before_separator", "key;German;English\na;AD  \t;A\n", "a", "A"},
    CsvCase{"blanks_then_empty_cell", "key;German;Polish;English\na;AD \t;;A\n", "a", "A"},
    CsvCase{"later_row_wins", H + "a;first;AD\na;second;AD\n", "a", "second"},
    CsvCase{"blank_lines_ignored", H + "\n\na;A;AD\n\n", "a", "A"},
    CsvCase{"angle_header", "key;Texts <English>;German\na;A;AD\n", "a", "A"},
    CsvCase{"header_with_suffix", "key;German;English (UK)\na;AD;A\n", "a", "A"},
    CsvCase{"key_only_file_no_lf", H + "a;A", "a", "A"},
    CsvCase{"unclosed_text_cell", H + "a;\"open text\nb;B\n", "a", "open text\nb;B\n\n"}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_P(LocCsvCases, GivesText)
{
  ErrorLogCapture log;
  EXPECT_TRUE(loadMem(GetParam().csv));
  EXPECT_EQ(text(GetParam().key), GetParam().want);
}

TEST_F(LocTest, RowEndsAgreeOnEveryRow)
{
  for (const char *eol : {"\n", "\r", "\r\n"})
  {
    // Without this the texts of the previous pass would still be there and hide a row end that is
    // not handled.
    shutdown_localization();
    // The doubled row end after b puts a blank line between two rows, which must not disturb the
    // row after it.
    std::string csv = std::string("key;English") + eol + "a;A" + eol + "b;B" + eol + eol + "c;C" + eol;
    ASSERT_TRUE(loadMem(csv)) << int(eol[0]);
    EXPECT_EQ(text("a") + text("b") + text("c"), "ABC");
    EXPECT_EQ(text("key"), "<none>"); // the header is not a row
  }
}

TEST_F(LocTest, LaterFileWinsForSharedKeys)
{
  ASSERT_TRUE(loadMem(H + "a;A1;x\nb;B1;x\n"));
  // The second load merges into the table: it replaces the text of a and leaves b, which it does
  // not mention, alone.
  ASSERT_TRUE(loadMem(H + "a;A2;x\n"));
  EXPECT_EQ(text("a"), "A2");
  EXPECT_EQ(text("b"), "B1");
}

TEST_F(LocTest, HeaderSearch)
{
  // Columns are counted from 0 after the key column, so <English> is 2 and the plain English is 3.
  // The first match wins, and Eng must not be taken for English.
  const std::string csv = "key;Eng;German;<English>;English\n";
  EXPECT_EQ(find_csv_lang_column(csv.data(), int(csv.size()), "English"), 2);
  EXPECT_EQ(find_csv_lang_column(csv.data(), int(csv.size()), "Eng"), 0);
  EXPECT_EQ(find_csv_lang_column(csv.data(), int(csv.size()), "French"), -1);
  // The key column is never a language, even when its name is asked for. In the quoted header the
  // semicolon and the doubled quote belong to the key cell, so Polish is column 0.
  const std::string bare = "key\n", trailing = "key;\n", quoted = "\"k;e\"\"y\";\"Polish\"\n";
  EXPECT_EQ(find_csv_lang_column(bare.data(), int(bare.size()), "key"), -1);
  EXPECT_EQ(find_csv_lang_column(trailing.data(), int(trailing.size()), "key"), -1);
  EXPECT_EQ(find_csv_lang_column(quoted.data(), int(quoted.size()), "Polish"), 0);
  EXPECT_EQ(find_csv_lang_column("", 0, "English"), -1);
  // A quote that never closes: the search ends instead of spinning.
  const std::string open = "k\"x;English\n;German\n";
  EXPECT_EQ(find_csv_lang_column(open.data(), int(open.size()), "German"), -1);
}

TEST_F(LocTest, KeyLengthLimit)
{
  // 255 bytes is the longest key accepted and 256 the first one refused. Different letters keep
  // the two keys apart.
  std::string k255(255, 'k'), k256(256, 'q');
  ErrorLogCapture log;
  EXPECT_TRUE(loadMem(H + k255 + ";long;x\n"));
  EXPECT_EQ(text(k255.c_str()), "long");

  // The load stops at the faulty row, so the row before it is in the table and the row after it is
  // not.
  EXPECT_FALSE(loadMem(H + "before;B;x\n" + k256 + ";T;x\nafter;A;x\n"));
  EXPECT_EQ(log.countFormat("Too long key in CSV, len = %d, key = %s", LOGLEVEL_ERR), 1);
  EXPECT_TRUE(log.hasText("Too long key in CSV, len = 256, key = " + k256));
  EXPECT_EQ(text("before"), "B"); // texts handed over before the fault stay
  EXPECT_EQ(text("after"), "<none>");

  // Far beyond the limit another message appears, one that does not print the key.
  std::string k5000(5000, 'z');
  EXPECT_FALSE(loadMem(H + k5000 + ";T;x\n"));
  EXPECT_EQ(log.countFormat("key longer than 4096 bytes in CSV", LOGLEVEL_ERR), 1);
  // The table still works after the failed loads.
  EXPECT_TRUE(loadMem(H + "later;L;x\n"));
  EXPECT_EQ(text("later"), "L");
}

TEST_F(LocTest, CommaSeparatedHeaderFailsTheLoad)
{
  std::string header = "key";
  // Each step adds 9 bytes to the first 3. After 28 steps the header has exactly 255 bytes, which
  // still passes the loop test, so it ends with 264.
  while (header.size() <= 255)
    header += ",Language";
  ErrorLogCapture log;
  EXPECT_FALSE(loadMem(header + "\na,A,B\n"));
  EXPECT_EQ(log.countFormat("CSV header is too long, make sure the CSV separator is semicolon", LOGLEVEL_ERR), 1);
  // Without a semicolon the whole line would be the key, so this is the key a wrongly accepted row
  // would have.
  EXPECT_EQ(text("a,A,B"), "<none>");
  // The flag separates a broken header from one that merely lacks the language, as both return -1.
  bool malformed = false;
  EXPECT_EQ(find_csv_lang_column(header.data(), int(header.size()), "English", &malformed), -1);
  EXPECT_TRUE(malformed);
}

TEST_F(LocTest, UnclosedQuotes)
{
  {
    ErrorLogCapture log;
    // An open quote in the column being read is only a warning, and the load succeeds. The
    // expected text ends in two line feeds: one from the source and one added by the load.
    EXPECT_TRUE(loadMem(H + "a;\"never closed;x\n"));
    EXPECT_EQ(log.countFormat("missing terminating quote in CSV item (%s):\n%.*s", LOGLEVEL_WARN), 1);
    EXPECT_EQ(text("a"), "never closed;x\n\n"); // up to the end of the data
  }
  {
    ErrorLogCapture log;
    // Here the open quote is in German, after the English text was already handed over. The load
    // fails, yet B stays in the table.
    EXPECT_FALSE(loadMem(H + "b;B;\"open\nc;C;x\n"));
    EXPECT_EQ(log.countFormat("Non-paired quotation marks in row %d (%s), %s", LOGLEVEL_ERR), 1);
    EXPECT_TRUE(log.hasText("Non-paired quotation marks in row 1 (b), "));
    EXPECT_EQ(text("b"), "B");
    EXPECT_EQ(text("c"), "<none>"); // joined into the quoted rest of row 1
  }
  {
    // A lone quote in a column that is not read quotes the rows after it.
    ErrorLogCapture log;
    // The same cell is plain text when its column is the one being read, as the case table shows.
    // In a skipped column its quote counts towards pairing.
    EXPECT_FALSE(loadMem(H + "d;D;5\" disk\ne;E;x\n"));
    EXPECT_EQ(text("d"), "D");
    EXPECT_EQ(text("e"), "<none>");
  }
}

TEST_F(LocTest, StrayTextAfterQuotedCellIsReported)
{
  ErrorLogCapture log;
  // The stray text is logged as an error but does not fail the load; the cell keeps what stood
  // between its quotes.
  EXPECT_TRUE(loadMem("key;English;German\na;\"x\"junk;G\n"));
  EXPECT_EQ(log.countFormat("parse error at <%.*s>, missing ';' or <CR> after field", LOGLEVEL_ERR), 1);
  // The excerpt starts at the cell's opening quote and runs to the end of the data, including the
  // line feed added by the load.
  EXPECT_TRUE(log.hasText("parse error at <\"x\"junk;G\n\n>, missing ';' or <CR> after field"));
  EXPECT_EQ(text("a"), "x");
}

TEST_F(LocTest, ExcerptStaysInsideTheData)
{
  // Exactly the bytes, no terminator after them: a read past the end shows
  // in the sanitizer build.
  const std::string src = "key;English\na;\"x\"j";
  std::vector<char> exact(src.begin(), src.end());
  // The smallest consumer that works: it knows no key, so each one goes through addKey, which must
  // free it. The text buffer is reused, so commitText copies the text.
  struct Sink : ICsvParserCB
  {
    std::string buf, last;
    void reserveKeys(int) override {}
    int getKeyCount(bool) override { return 0; }
    char *allocKeyBuf(int, int size) override { return new char[size]; }
    int getKeyId(const char *, bool) override { return -1; }
    bool addKey(int, char *key, bool) override
    {
      delete[] key;
      return true;
    }
    char *allocTextBuf(int, int size, int) override
    {
      buf.assign(size_t(size), 0);
      return buf.data();
    }
    void commitText(int, char *text, char *) override { last = text; }
    void reserveRows(int) override {}
  } sink;
  ErrorLogCapture log;
  // The data ends inside the wanted column, which still counts as a complete text.
  EXPECT_TRUE(parse_loc_csv_column(exact.data(), int(exact.size()), 0, sink, true));
  EXPECT_TRUE(log.hasText("parse error at <\"x\"j>, missing ';' or <CR> after field"));
  EXPECT_EQ(sink.last, "x");
}

TEST_F(LocTest, ColumnLoaderReadsHeaderAsRow)
{
  std::string csv = "key;English;German\na;A;AD\n";
  InPlaceMemLoadCB mem(csv.data(), int(csv.size()));
  // Loading by column number does no header search, so the header becomes an ordinary row with the
  // key "key". Column 1 is German, counted after the key column.
  ASSERT_TRUE(load_localization_column_from_mem(mem, 1));
  EXPECT_EQ(text("key"), "German");
  EXPECT_EQ(text("a"), "AD");
}

TEST_F(LocTest, UnexpectedEnds)
{
  struct Recorder : ICsvParserCB
  {
    std::vector<std::string> got;
    void reserveKeys(int) override {}
    int getKeyCount(bool) override { return 0; }
    char *allocKeyBuf(int, int size) override { return new char[size]; }
    int getKeyId(const char *, bool) override { return -1; }
    bool addKey(int, char *key, bool) override
    {
      delete[] key;
      return true;
    }
    std::string buf;
    char *allocTextBuf(int, int size, int) override
    {
      buf.assign(size_t(size), 0);
      return buf.data();
    }
    void commitText(int, char *text, char *) override { got.push_back(text); }
    void reserveRows(int) override {}
  };
  ErrorLogCapture log;
  Recorder r;
  std::string no_lf = "key;English\na"; // no LF added: the data ends after the key
  EXPECT_FALSE(parse_loc_csv_column(no_lf.data(), int(no_lf.size()), 0, r, true));
  EXPECT_EQ(log.countFormat("unexpected end in row %d (%s), %s"), 1);
  // The row has columns 0 and 1 only, so the data ends before column 2 is reached. This message
  // names the column, unlike the one for a row that ends at its key.
  std::string mid = "key;A;B\na;x;y";
  EXPECT_FALSE(parse_loc_csv_column(mid.data(), int(mid.size()), 2, r, true));
  EXPECT_EQ(log.countFormat("unexpected end in row %d (%s), lang column %d, %s"), 1);
  // A header with no row after it fails, while the empty input below succeeds.
  std::string header_only = "key;English\n";
  EXPECT_FALSE(parse_loc_csv_column(header_only.data(), int(header_only.size()), 0, r, true));
  EXPECT_TRUE(parse_loc_csv_column("", 0, 0, r, false));
  // The recorder is shared by all the calls above, so this shows that none of them handed over a
  // text.
  EXPECT_TRUE(r.got.empty());
}

TEST(LocColFromCsv, KeysAndTextsAlignAndDuplicatesFail)
{
  TempDir dir;
  // load_col_from_csv leaves the texts to the caller, who must return them to the allocator they
  // came from.
  auto free_texts = [](tars::Vector<char *> &t) {
    for (char *s : t)
      csv_allocator->free(s);
    t.clear();
  };
  {
    NameMap keys;
    tars::Vector<char *> texts;
    // The header counts as a row too, which makes four entries. The row without a text and the
    // last row without a line end must each still add one text, or the indices would shift.
    std::string path = dir.write("ok.csv", "id;English;German\nb;B;BD\nshort\na;A;AD");
    ASSERT_TRUE(load_col_from_csv(path.c_str(), 1, keys, texts));
    ASSERT_EQ(keys.nameCount(), 4u);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_STREQ(texts[uint32_t(keys.getNameId("id"))], "German");
    EXPECT_STREQ(texts[uint32_t(keys.getNameId("a"))], "AD");
    EXPECT_STREQ(texts[uint32_t(keys.getNameId("short"))], "");
    free_texts(texts);
  }
  {
    ErrorLogCapture log;
    NameMap keys;
    tars::Vector<char *> texts;
    // Loading stops at the second b. The rows id, b and c are kept with their texts, and d is
    // never reached.
    std::string path = dir.write("dup.csv", "id;English\nb;B1\nc;C\nb;B2\nd;D\n");
    EXPECT_FALSE(load_col_from_csv(path.c_str(), 0, keys, texts));
    EXPECT_TRUE(log.hasText("Duplicate localization table entry 'b'"));
    // Even after a failure each name has its text, so the caller can free or use what was read.
    EXPECT_EQ(keys.nameCount(), texts.size());
    EXPECT_EQ(keys.getNameId("d"), -1);
    free_texts(texts);
  }
  NameMap keys;
  tars::Vector<char *> texts;
  EXPECT_FALSE(load_col_from_csv((dir.path + "/missing.csv").c_str(), 0, keys, texts));
}
} // namespace
