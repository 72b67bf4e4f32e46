#pragma once
// Semicolon-separated localization files: the first row names the languages,
// the first column holds the keys, column k + 1 the texts of language column
// k. Cells may be quoted ("" is one quote; row ends and ';' inside are
// text); \n, \t and \r are escapes in every cell. Rows end at LF, CR or CR LF.
// Header cells and keys hold at most 255 bytes.
//
// The parsers read only the `len` bytes they are given. The loaders hand them
// the file followed by one LF (counted in len) and a zero byte.
#include <generic/tarsVector.h>
#include <util/tarsOAHashNameMap.h>

#include <cstdint>

constexpr int LOC_CSV_MAX_CELL = 255;

// How a parser hands keys and texts to its consumer. Ids and rows are
// signed; -1 means none. `full` tells the multi-language parser.
class ICsvParserCB
{
public:
  virtual ~ICsvParserCB() = default;
  virtual void reserveKeys(int n) = 0;
  virtual int getKeyCount(bool full) = 0;
  // A buffer for a copy of a new key, handed back through addKey.
  virtual char *allocKeyBuf(int id, int size) = 0;
  virtual int getKeyId(const char *key, bool full) = 0;
  // Takes the key copy (it owns it now). False refuses the file: the parse
  // stops and fails.
  virtual bool addKey(int id, char *key, bool full) = 0;
  // A buffer of `size` bytes for the unescaped text of the key's cell;
  // `column` is -1 in the one-column parser, else the language id.
  virtual char *allocTextBuf(int id, int size, int column) = 0;
  // The text in the last buffer is complete (`text_end` is its terminator).
  virtual void commitText(int id, char *text, char *text_end) = 0;
  virtual void reserveRows(int n) = 0;
};

// The language column of the first header cell that names `lang` (the cell
// begins with it, or its text after the first '<' does); -1 when none does
// or the header has no language cells. A header cell over 255 bytes (what a
// comma-separated file gives) is logged and also gives -1, with `malformed`
// set when it is given.
int find_csv_lang_column(const char *data, int len, const char *lang, bool *malformed = nullptr);

// Every data row's key and the text of language column `column`. With
// skip_header the first row is the header; without it the header is read as
// a data row whose key is the key column's title.
bool parse_loc_csv_column(const char *data, int len, int column, ICsvParserCB &cb, bool skip_header);

// columns[i]: the column of language id i, or -1. Every data row's key and
// the texts of all wanted columns.
bool parseCsvV2Full(const char *data, int len, const int *columns, int count, ICsvParserCB &cb);

// One column of a file into a name map and a text vector, so that a key's
// name id is the index of its text (texts on csv_allocator, the caller's).
// A key met twice is logged and fails the load.
bool load_col_from_csv(const char *file_name, int column, NameMap &keys, tars::Vector<char *> &texts);

// The consumer behind load_col_from_csv.
class LoadColParserCB final : public ICsvParserCB
{
public:
  LoadColParserCB(NameMap &k, tars::Vector<char *> &t) : keys(k), texts(t) {}
  void reserveKeys(int n) override;
  int getKeyCount(bool) override { return int(texts.size()); }
  char *allocKeyBuf(int id, int size) override;
  int getKeyId(const char *, bool) override { return -1; }
  bool addKey(int id, char *key, bool full) override;
  char *allocTextBuf(int id, int size, int column) override;
  void commitText(int id, char *text, char *text_end) override;
  void reserveRows(int) override {}

  // Adds a key; false (logged) when the map already holds it.
  static bool addKeyToMap(NameMap &map, char *key);

private:
  NameMap &keys;
  tars::Vector<char *> &texts;
};
