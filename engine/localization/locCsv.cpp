// The semicolon-separated file format: rows, cells, the header search and
// the two row parsers. Every read stays below `end`; malformed input is
// logged and fails the parse, it never stops the process.
#include "locInternal.h"

#include <localization/tarsLocCsv.h>
#include <debug/tarsLog.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Keys longer than this are not even copied for the message.
constexpr int MAX_REPORTED_KEY = 4096;

inline bool is_row_end(char c) { return c == '\n' || c == '\r'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

struct Cell
{
  int len;           // unescaped bytes
  const char *after; // first byte after the cell's text
};

// One pass over a cell starting at p: writes the unescaped text to dst when
// given (measure first, then copy: each text is written once, in place).
Cell scan_cell(const char *p, const char *end, char *dst, bool warn)
{
  int n = 0;
  auto put = [&](char c) {
    if (dst)
      dst[n] = c;
    n++;
  };
  // A backslash before n, t or r is an escape; before anything else it
  // stays, and the next character is read as usual.
  auto escape = [&](const char *&q) {
    if (*q != '\\' || q + 1 >= end)
      return false;
    char e = q[1];
    if (e != 'n' && e != 't' && e != 'r')
      return false;
    put(e == 'n' ? '\n' : e == 't' ? '\t' : '\r');
    q += 2;
    return true;
  };
  if (p < end && *p == '"')
  {
    const char *open = p++;
    for (;;)
    {
      if (p >= end)
      {
        if (warn)
          logwarn("missing terminating quote in CSV item (%s):\n%.*s", loc::current_file_name(), int(end - open), open);
        break;
      }
      if (*p == '"')
      {
        if (p + 1 < end && p[1] == '"')
        {
          put('"');
          p += 2;
          continue;
        }
        p++;
        break;
      }
      if (!escape(p))
        put(*p++);
    }
  }
  else
    while (p < end && *p != ';' && !is_row_end(*p))
      if (!escape(p))
        put(*p++);
  return {n, p};
}

// After a cell: blanks, then one ';' (consumed), a row end or the end of the
// data. Anything else is reported and read as the start of the next cell.
const char *finish_cell(const char *cell_start, const char *p, const char *end)
{
  while (p < end && is_blank(*p))
    p++;
  if (p >= end || is_row_end(*p))
    return p;
  if (*p == ';')
    return p + 1;
  const char *excerpt_end = end - p > 16 ? p + 16 : end;
  logerr("parse error at <%.*s>, missing ';' or <CR> after field", int(excerpt_end - cell_start), cell_start);
  return p;
}

// Passes over a cell without keeping its text.
const char *pass_cell(const char *p, const char *end)
{
  Cell c = scan_cell(p, end, nullptr, true);
  return finish_cell(p, c.after, end);
}

// Reads a cell into dst (room for max_len bytes and a terminator). A longer
// cell is not copied: its length comes back and p stays.
int read_bounded_cell(const char *&p, const char *end, char *dst, int max_len)
{
  const char *start = p;
  Cell c = scan_cell(p, end, nullptr, true);
  if (c.len > max_len)
    return c.len;
  scan_cell(start, end, dst, false);
  dst[c.len] = 0;
  p = finish_cell(start, c.after, end);
  return c.len;
}

const char *skip_bom(const char *data, int len)
{
  if (len > 2 && (uint8_t)data[0] == 0xEF && (uint8_t)data[1] == 0xBB && (uint8_t)data[2] == 0xBF)
    return data + 3;
  return data;
}

// Quote-aware step over the bytes of a row up to (not past) its row end;
// `open_quote` tells whether the data ended inside a quote.
const char *row_end_from(const char *p, const char *end, bool *open_quote = nullptr)
{
  if (open_quote)
    *open_quote = false;
  while (p < end && !is_row_end(*p))
  {
    if (*p == '"')
    {
      if (p + 1 < end && p[1] == '"')
      {
        p += 2;
        continue;
      }
      for (p++; p < end; p++)
        if (*p == '"')
        {
          if (p + 1 < end && p[1] == '"')
            p++;
          else
            break;
        }
      if (p >= end)
      {
        if (open_quote)
          *open_quote = true;
        break;
      }
    }
    p++;
  }
  return p;
}

inline const char *after_row_end(const char *p, const char *end)
{
  if (p < end && *p == '\r')
    return p + 1 < end && p[1] == '\n' ? p + 2 : p + 1;
  return p < end ? p + 1 : p;
}

struct Rows
{
  const char *start;  // after a byte order mark
  const char *second; // where the second row starts, or null
  int count;
};

Rows count_rows(const char *data, int len)
{
  const char *end = data + len;
  Rows r{skip_bom(data, len), nullptr, 0};
  for (const char *p = r.start; p < end;)
  {
    bool open_quote;
    p = row_end_from(p, end, &open_quote);
    if (p >= end)
    {
      // A quote that never closes runs to the end of the data: that row
      // counts too, so its parser can report or take the cell.
      if (open_quote && end[-1] == '\n')
        r.count++;
      break;
    }
    r.count++;
    p = after_row_end(p, end);
    if (!r.second)
      r.second = p;
  }
  if (r.start < end && end[-1] != '\n')
    r.count++;
  return r;
}

// The rest of a row after the cells that were read: quotes toggle (a doubled
// one does not); the row ends at the first row end outside quotes.
const char *skip_rest_of_row(const char *p, const char *end, bool &in_quotes)
{
  in_quotes = false;
  while (p < end && (in_quotes || !is_row_end(*p)))
  {
    if (*p == '"')
    {
      if (p + 1 < end && p[1] == '"')
      {
        p += 2;
        continue;
      }
      in_quotes = !in_quotes;
    }
    p++;
  }
  return p;
}

// Reads a row's key into key[] and makes sure the consumer knows it. False
// with the parse failed (logged); id -1 for rows whose texts are dropped.
bool read_key(const char *&p, const char *end, char (&key)[LOC_CSV_MAX_CELL + 1], int &key_len, int &id,
  ICsvParserCB &cb, bool full)
{
  const char *start = p;
  key_len = read_bounded_cell(p, end, key, LOC_CSV_MAX_CELL);
  if (key_len > MAX_REPORTED_KEY)
  {
    logerr("key longer than 4096 bytes in CSV");
    return false;
  }
  if (key_len > LOC_CSV_MAX_CELL)
  {
    std::vector<char> big(size_t(key_len) + 1);
    scan_cell(start, end, big.data(), false);
    big[size_t(key_len)] = 0;
    logerr("Too long key in CSV, len = %d, key = %s", key_len, big.data());
    return false;
  }
  id = cb.getKeyId(key, full);
  if (id == -1 && key_len > 0)
  {
    char *copy = cb.allocKeyBuf(-1, key_len + 1);
    memcpy(copy, key, size_t(key_len) + 1);
    if (!cb.addKey(-1, copy, full))
      return false;
    id = cb.getKeyId(key, full);
  }
  return true;
}

// The text cell at p into a consumer buffer; p moves past it.
void read_text(const char *&p, const char *end, ICsvParserCB &cb, int id, int column)
{
  const char *start = p;
  Cell c = scan_cell(p, end, nullptr, true);
  char *buf = cb.allocTextBuf(id, c.len + 1, column);
  scan_cell(start, end, buf, false);
  buf[c.len] = 0;
  cb.commitText(id, buf, buf + c.len);
  p = finish_cell(start, c.after, end);
}

void store_empty_text(ICsvParserCB &cb, int id, int column)
{
  char *buf = cb.allocTextBuf(id, 1, column);
  buf[0] = 0;
  cb.commitText(id, buf, buf);
}
} // namespace

int find_csv_lang_column(const char *data, int len, const char *lang, bool *malformed)
{
  if (malformed)
    *malformed = false;
  if (!data || len <= 0 || !lang)
    return -1;
  const char *p = skip_bom(data, len);
  const char *hend = row_end_from(p, data + len);
  if (hend == p)
    return -1;

  char cell[LOC_CSV_MAX_CELL + 1];
  auto read_header_cell = [&]() {
    if (read_bounded_cell(p, hend, cell, LOC_CSV_MAX_CELL) <= LOC_CSV_MAX_CELL)
      return true;
    logerr("CSV header is too long, make sure the CSV separator is semicolon");
    if (malformed)
      *malformed = true;
    return false;
  };
  if (!read_header_cell())
    return -1;
  // A row end before the quote-aware end of the header comes from a quote
  // that never closes; the header stops there.
  auto header_goes_on = [&] { return p < hend && *p != 0 && !is_row_end(*p); };
  if (!header_goes_on())
    return -1;
  size_t lang_len = strlen(lang);
  for (int col = 0; header_goes_on(); col++)
  {
    if (!read_header_cell())
      return -1;
    if (strncmp(cell, lang, lang_len) == 0)
      return col;
    const char *lt = strchr(cell, '<');
    if (lt && strncmp(lt + 1, lang, lang_len) == 0)
      return col;
  }
  return -1;
}

bool parse_loc_csv_column(const char *data, int len, int column, ICsvParserCB &cb, bool skip_header)
{
  if (!data || column < 0)
    return false;
  if (len <= 0)
    return !skip_header; // no header to skip; no rows to read
  const char *end = data + len;
  Rows r = count_rows(data, len);
  const char *p = r.start;
  int rows = r.count;
  if (skip_header)
  {
    if (!r.second || r.second >= end)
      return false;
    if (rows < 2)
      return true;
    p = r.second;
    rows--;
  }
  else if (rows == 0)
    return true;

  const char *file = loc::current_file_name();
  char key[LOC_CSV_MAX_CELL + 1];
  for (int row = 1; row <= rows && p < end; row++)
  {
    int key_len, id;
    if (!read_key(p, end, key, key_len, id, cb, false))
      return false;
    bool skipped = key_len == 0;
    if (p >= end)
    {
      logerr("unexpected end in row %d (%s), %s", row, key, file);
      return false;
    }
    bool short_row = false;
    for (int c = 0; c < column; c++)
    {
      if (is_row_end(*p))
      {
        short_row = true;
        break;
      }
      p = pass_cell(p, end);
      if (p >= end)
      {
        logerr("unexpected end in row %d (%s), lang column %d, %s", row, key, c, file);
        return false;
      }
    }
    if (!short_row && !is_row_end(*p))
    {
      if (skipped)
        p = pass_cell(p, end);
      else
        read_text(p, end, cb, id, -1);
    }
    else if (!skipped)
      store_empty_text(cb, id, -1);

    bool in_quotes;
    p = skip_rest_of_row(p, end, in_quotes);
    if (p >= end)
    {
      if (!in_quotes)
        return true;
      logerr("Non-paired quotation marks in row %d (%s), %s", row, key, file);
      return false;
    }
    p = after_row_end(p, end);
  }
  return true;
}

bool parseCsvV2Full(const char *data, int len, const int *columns, int count, ICsvParserCB &cb)
{
  int max_col = -1;
  for (int i = 0; columns && i < count; i++)
    max_col = std::max(max_col, columns[i]);
  if (max_col < 0)
  {
    logerr("parseCsvV2Full found no required translations");
    return false;
  }
  std::vector<int> col_lang(size_t(max_col) + 1, -1);
  for (int i = 0; i < count; i++)
    if (columns[i] >= 0)
      col_lang[size_t(columns[i])] = i;

  if (!data || len <= 0)
    return false;
  const char *end = data + len;
  Rows r = count_rows(data, len);
  if (!r.second || r.second >= end)
    return false;
  int rows = r.count - 1;
  cb.reserveRows(rows);
  if (rows <= 0)
    return true;

  const char *p = r.second;
  char key[LOC_CSV_MAX_CELL + 1];
  for (int row = 1; row <= rows && p < end; row++)
  {
    int key_len, id;
    if (!read_key(p, end, key, key_len, id, cb, true))
      return false;
    bool skipped = key_len == 0;
    for (int c = 0; c <= max_col; c++)
    {
      int lang = col_lang[size_t(c)];
      if (p >= end || is_row_end(*p))
      {
        // A missing cell at the end of a row is an empty text.
        if (!skipped && lang >= 0)
          store_empty_text(cb, id, lang);
        continue;
      }
      if (skipped || lang < 0)
        p = pass_cell(p, end);
      else
        read_text(p, end, cb, id, lang);
    }
    bool in_quotes;
    p = skip_rest_of_row(p, end, in_quotes);
    if (p >= end)
      return true;
    p = after_row_end(p, end);
  }
  return true;
}
