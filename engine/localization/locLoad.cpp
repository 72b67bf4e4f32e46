// Loading files into the table: one language column, a fixed column, or
// every configured language; init_localization from a configuration block.
// Every loader holds the table's write lock for its whole run.
#include "locTableParser.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsMemStreams.h>
#include <osApiWrappers/tarsPlatformInfo.h>

#include <memory>
#include <string>

namespace
{
std::string file_name; // under the table lock

using loc::table_lock;

// The bytes of a memory stream with the LF and zero byte the parsers expect.
void copy_mem(InPlaceMemLoadCB &mem, tars::Vector<char> &buf, int &len)
{
  // A stream without data or with no positive size becomes a single empty line. Three bytes "a;b"
  // make a five-byte buffer with len 4: the LF is counted, the zero byte is not.
  int n = mem.getSize() > 0 && mem.getData() ? mem.getSize() : 0;
  buf.resize(uint32_t(n) + 2);
  if (n)
    memcpy(buf.data(), mem.getData(), size_t(n));
  buf[uint32_t(n)] = '\n';
  buf[uint32_t(n) + 1] = 0;
  len = n + 1;
}

// The column of `lang` in the header; the current language's, then column 0
// when the header lacks it. -1 for a malformed header.
int one_language_column(const char *data, int len, const char *lang)
{
  bool bad = false;
  int col = find_csv_lang_column(data, len, lang, &bad);
  // The second search is skipped for a malformed header, which fails the load instead of falling
  // back to column 0.
  if (col < 0 && !bad)
    col = find_csv_lang_column(data, len, loc::current_language_locked(), &bad);
  if (bad)
    return -1;
  // Columns are counted after the key cell: in "Key;English;German", German is 1, and the fallback
  // 0 is English.
  return col < 0 ? 0 : col;
}

bool parse_one_language(LocTable &t, const tars::Vector<char> &buf, int len, const char *lang, LocStrStore *ks)
{
  int col = one_language_column(buf.data(), len, lang ? lang : loc::current_language_locked());
  if (col < 0)
    return false;
  LocTableParserCB cb(t, ks);
  // The last argument skips the header row, which one_language_column has already read.
  return parse_loc_csv_column(buf.data(), len, col, cb, true);
}

bool load_one_language_file(LocTable &t, const char *path, const char *lang, LocStrStore *ks)
{
  tars::Vector<char> buf(load_buffer_allocator);
  int len;
  if (!loc::read_csv_file(path, buf, len))
    return false;
  // Set once the file has been read and before parsing starts, since the parser's messages quote
  // it.
  loc::set_current_file_name(path);
  return parse_one_language(t, buf, len, lang, ks);
}

bool parse_column(LocTable &t, const tars::Vector<char> &buf, int len, int column, LocStrStore *ks)
{
  LocTableParserCB cb(t, ks);
  // No header is expected here: the first row is read as a key and its text.
  return parse_loc_csv_column(buf.data(), len, column, cb, false);
}

bool load_column_file(LocTable &t, const char *path, int column, LocStrStore *ks)
{
  tars::Vector<char> buf(load_buffer_allocator);
  int len;
  if (!loc::read_csv_file(path, buf, len))
    return false;
  loc::set_current_file_name(path);
  return parse_column(t, buf, len, column, ks);
}

bool load_full_file(LocTable &t, const char *path, LocStrStore *ks)
{
  tars::Vector<char> buf(load_buffer_allocator);
  int len;
  if (!loc::read_csv_file(path, buf, len))
    return false;
  loc::set_current_file_name(path);
  uint32_t n = t.langNames.nameCount();
  tars::Vector<int> columns(scratch_allocator);
  columns.resize(n);
  // columns[i] belongs to language id i, and the parser hands i back as the table column, so this
  // order must stay that of langNames.
  for (uint32_t i = 0; i < n; i++)
  {
    const char *name = t.langNames.getName(i);
    bool bad = false;
    columns[i] = find_csv_lang_column(buf.data(), len, name, &bad);
    // Leaves before the parser runs, so a malformed header adds nothing to the table.
    if (bad)
      return false;
    // A missing language keeps -1 and its column is passed over. The parse fails for this only
    // when none of the languages is found.
    if (columns[i] < 0)
      logerr("Language '%s' not found.", name);
  }
  LocTableParserCB cb(t, ks);
  return parseCsvV2Full(buf.data(), len, columns.data(), int(n), cb);
}

// The "file" params of a block, in order or reversed.
template <typename F>
void for_each_file(const DataBlock *files, bool reverse, F fn)
{
  if (!files)
    return;
  int file_id = files->getNameId("file");
  if (file_id < 0)
    return;
  uint32_t n = files->paramCount();
  for (uint32_t k = 0; k < n; k++)
  {
    // With three params, the reversed walk visits 2, 1, 0.
    uint32_t i = reverse ? n - 1 - k : k;
    if (files->getParamNameId(i) == file_id)
      if (const char *path = files->getStrByIndex(i))
        fn(path);
  }
}

// Languages of the multi-language table from "text_translation" (or its
// platform sub-block). A name listed twice keeps its first id and rule.
void set_table_languages(LocTable &t, const DataBlock &blk)
{
  const DataBlock *langs = blk.getBlockByName("text_translation");
  if (langs)
    if (const DataBlock *platform = langs->getBlockByName(get_platform_string_id()))
      langs = platform;
  // Ids are handed out afresh, so the names and the rules have to be emptied together.
  t.langNames.reset();
  t.langRules.clear();
  for (uint32_t i = 0; langs && i < langs->paramCount(); i++)
    if (const char *name = langs->getStrByIndex(i))
      if (t.langNames.getNameId(name) < 0)
      {
        t.langNames.addNameId(name);
        // Pushed right after its name is added, which keeps langRules[id] matched to the name's
        // id.
        t.langRules.push_back(get_plural_form_rule(name));
      }
  // Rows laid out for another number of languages cannot be read with the new one.
  if (t.cellLangCount != t.langNames.nameCount())
  {
    // A cell sits at row * count + language: row 2, language 1 is cell 7 with three languages but
    // cell 9 with four. Rows stay when the count is unchanged, so that several loads can add up.
    t.clearMultiRows();
    t.cellLangCount = t.langNames.nameCount();
  }
}
} // namespace

const char *loc::current_file_name() { return file_name.c_str(); }
void loc::set_current_file_name(const char *path) { file_name = path ? path : ""; }

bool loc::read_csv_file(const char *path, tars::Vector<char> &buf, int &len)
{
  if (!path)
    return false;
  try
  {
    FullFileLoadCB f(path);
    if (!f.getFileHandle())
      return false;
    int64_t n = f.getTargetDataSize();
    // Leaves room for the two added bytes, so that n + 2 still fits in an int.
    if (n < 0 || n > INT32_MAX - 2)
      return false;
    buf.resize(uint32_t(n) + 2);
    if (n && f.tryRead(buf.data(), int(n)) < int(n))
      return false;
    // Gives the last row a row end. A final line holding just a key then gets an empty text;
    // without the LF, parse_loc_csv_column would fail with "unexpected end".
    buf[uint32_t(n)] = '\n';
    buf[uint32_t(n) + 1] = 0;
    len = int(n) + 1;
    return true;
  }
  catch (const IGenLoad::LoadException &)
  {
    // A read error thrown by the stream becomes the same false as a missing file. The buffer may
    // already have been resized, so callers must not use it then.
    return false;
  }
}

namespace
{
// The files of a configuration block into `t`, under the write lock.
bool fill_from_config_locked(LocTable &t, const DataBlock &blk, const char *lang, LocStrStore *key_store)
{
  // The name may live in a per-thread buffer that the loaders reuse.
  std::string language = lang ? lang : loc::language_from_config_locked(blk);
  bool reverse = blk.getBool("reverseLoad", false);
  bool ok = true;
  // A file that fails is logged and the rest are still loaded; the result only tells whether all
  // of them succeeded.
  for_each_file(blk.getBlockByName("locTable"), reverse, [&](const char *path) {
    if (!load_one_language_file(t, path, language.c_str(), key_store))
    {
      logerr("can't load localization table from %s", path);
      ok = false;
    }
  });
  // Set even when some files failed. It is null for a language without a rule.
  t.pluralRule = get_plural_form_rule(language.c_str());

  const DataBlock *full = blk.getBlockByName("locTableFull");
  if (full && full->paramCount() > 0)
  {
    // Must come before the files: load_full_file takes its columns from the languages set here.
    set_table_languages(t, blk);
    for_each_file(full, reverse, [&](const char *path) {
      if (!load_full_file(t, path, key_store))
      {
        logerr("can't load full localization table from %s", path);
        ok = false;
      }
    });
  }
  return ok;
}
} // namespace

bool init_localization(const DataBlock &blk, const char *lang, LocStrStore *key_store)
{
  SimpleSpinWriteHold hold(table_lock);
  // Fills the shared table directly, so a false result can leave it partly loaded.
  // replace_localization is the variant that keeps the old table on failure.
  return fill_from_config_locked(loc::create_table_locked(), blk, lang, key_store);
}

bool replace_localization(const DataBlock &blk, const char *lang, LocStrStore *key_store)
{
  // Declared before the lock, so after a failed load the unfinished table is freed only once the
  // lock has been released.
  auto fresh = std::make_unique<LocTable>();
  SimpleSpinWriteHold hold(table_lock);
  if (!fill_from_config_locked(*fresh, blk, lang, key_store))
    return false;
  // Ownership passes to install_table_locked, which frees the previous table; readers see either
  // the old table or the complete new one.
  loc::install_table_locked(fresh.release());
  return true;
}

// Takes the text from the same column in each file and treats the first row as data. It sets no
// plural rule.
bool startup_localization(const DataBlock &blk, int column, LocStrStore *key_store)
{
  SimpleSpinWriteHold hold(table_lock);
  LocTable &t = loc::create_table_locked();
  bool ok = true;
  for_each_file(blk.getBlockByName("locTable"), false, [&](const char *path) {
    if (!load_column_file(t, path, column, key_store))
    {
      logerr("can't load localization table from %s", path);
      ok = false;
    }
  });
  // Only logged: the block is not loaded, and its presence does not turn the result false.
  if (blk.getBlockByName("locTableFull"))
    logerr("%s block not supported for %s", "locTableFull", "startup_localization");
  return ok;
}

bool load_localization_from_file(const char *path, const char *lang, LocStrStore *key_store)
{
  SimpleSpinWriteHold hold(table_lock);
  LocTable &t = loc::create_table_locked();
  // Copied because current_language_locked may answer from a per-thread buffer, which
  // one_language_column can overwrite by asking again.
  std::string language = lang ? lang : loc::current_language_locked();
  return load_one_language_file(t, path, language.c_str(), key_store);
}

bool load_localization_from_mem(InPlaceMemLoadCB &mem, const char *lang, LocStrStore *key_store)
{
  SimpleSpinWriteHold hold(table_lock);
  LocTable &t = loc::create_table_locked();
  std::string language = lang ? lang : loc::current_language_locked();
  tars::Vector<char> buf(load_buffer_allocator);
  int len;
  // The parser needs the added LF and zero byte, so the stream's bytes are copied and not parsed
  // in place.
  copy_mem(mem, buf, len);
  return parse_one_language(t, buf, len, language.c_str(), key_store);
}

bool load_localization_column_from_file(const char *path, int column, LocStrStore *key_store)
{
  SimpleSpinWriteHold hold(table_lock);
  return load_column_file(loc::create_table_locked(), path, column, key_store);
}

bool load_localization_column_from_mem(InPlaceMemLoadCB &mem, int column, LocStrStore *key_store)
{
  SimpleSpinWriteHold hold(table_lock);
  LocTable &t = loc::create_table_locked();
  tars::Vector<char> buf(load_buffer_allocator);
  int len;
  copy_mem(mem, buf, len);
  return parse_column(t, buf, len, column, key_store);
}

bool load_col_from_csv(const char *file_name, int column, NameMap &keys, tars::Vector<char *> &texts)
{
  // The result goes to the caller's keys and texts, not to the table. The lock is still needed for
  // the shared file name that the parser's messages read.
  SimpleSpinWriteHold hold(table_lock);
  tars::Vector<char> buf(load_buffer_allocator);
  int len;
  if (!loc::read_csv_file(file_name, buf, len))
    return false;
  // The parameter hides the file-level variable of the same name, so the shared name is set
  // through this function.
  loc::set_current_file_name(file_name);
  LoadColParserCB cb(keys, texts);
  return parse_loc_csv_column(buf.data(), len, column, cb, false);
}
