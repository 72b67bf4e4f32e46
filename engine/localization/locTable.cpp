// Lookups of the localization table, the fake and default texts and the
// once-only report of missing keys.
#include "locInternal.h"

#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>

#include <algorithm>
#include <cstring>

namespace loc
{
SimpleSpinRWLock table_lock;
LocTable *table = nullptr;

// The caller must hold table_lock for writing, since the pointer is tested and set without any
// locking here.
LocTable &create_table_locked()
{
  if (!table)
    table = new LocTable;
  return *table;
}
} // namespace loc

using loc::table;
using loc::table_lock;

namespace
{
// Fake texts live under the table lock; defaults under their own.
LocStrStore &fake_store()
{
  static LocStrStore s;
  return s;
}
// Where both locks are needed, table_lock is taken first and default_lock second. Reversing that
// order in one place could deadlock.
SimpleSpinRWLock default_lock;
LocStrStore &default_store()
{
  static LocStrStore s;
  return s;
}

// Keys already reported missing, as sorted FNV-1 hashes.
SpinRWLock missing_lock;
tars::Vector<uint32_t> &missing_keys()
{
  static tars::Vector<uint32_t> v{engine_allocator};
  return v;
}

uint32_t fnv1_hash(const char *key)
{
  uint32_t h = 0x811C9DC5u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; p++)
    h = (h * 0x01000193u) ^ *p;
  return h;
}

// First element >= h.
uint32_t lower_bound_in(const tars::Vector<uint32_t> &v, uint32_t h)
{
  return uint32_t(std::lower_bound(v.begin(), v.end(), h) - v.begin());
}

// Reports a key once per process run as long as its 32-bit hash is new; a second key with the same
// hash is taken as already reported. The common case, a known key, needs only the read lock.
void report_missing_key(const char *key)
{
  uint32_t h = fnv1_hash(key);
  tars::Vector<uint32_t> &v = missing_keys();
  missing_lock.lockRead();
  uint32_t at = lower_bound_in(v, h);
  bool known = at < v.size() && v[at] == h;
  missing_lock.unlockRead();
  if (known)
    return;

  missing_lock.lockWrite();
  // The position is searched again because another thread may have inserted between the two locks,
  // which shifts elements or adds this very hash.
  at = lower_bound_in(v, h);
  bool inserted = !(at < v.size() && v[at] == h);
  if (inserted)
  {
    // The vector grows by one first, then the tail moves up. Inserting 5 into {3, 8} gives at = 1
    // and size 3, so 3 - 1 - 1 = 1 element moves and 5 lands between them.
    v.push_back(0);
    memmove(v.data() + at + 1, v.data() + at, (v.size() - 1 - at) * sizeof(uint32_t));
    v[at] = h;
  }
  missing_lock.unlockWrite();
  // Logged after the lock is released, and only by the thread that inserted the hash.
  if (inserted)
    logdbg("[LANG] error: no key '%s' in localization table", key);
}

// Under the table read lock.
uint64_t lookup_locked(uint64_t hash)
{
  // A text in the main store hides a default with the same key.
  if (const char *t = table->main.find(hash))
    return uint64_t(uintptr_t(t));
  SimpleSpinReadHold hold(default_lock);
  const char *t = default_store().find(hash);
  return t ? uint64_t(uintptr_t(t)) : 0;
}

// The id is the address of the text itself, so 0 can stand for "no text". A null or empty key
// gives 0 without a report, and so does any key while no table exists.
uint64_t lookup(const char *key, bool report)
{
  if (!key || !*key)
    return 0;
  SimpleSpinReadHold hold(table_lock);
  if (!table)
    return 0;
  uint64_t id = lookup_locked(loc_hash_key(key));
  if (!id && report)
    report_missing_key(key);
  return id;
}
} // namespace

const char *LocTable::multiText(uint32_t row, uint32_t lang) const
{
  // Computed in 64 bits so that a large row cannot wrap round to a valid cell. With 3 languages,
  // row 2 and language 1 give cell 7. The separate check on lang keeps an excess column from
  // reading the next row.
  uint64_t cell = uint64_t(row) * cellLangCount + lang;
  if (lang >= cellLangCount || cell >= cells.size())
    return "";
  return multiPages.getData(cells[uint32_t(cell)]);
}

void LocTable::clearMultiRows()
{
  cells.clear();
  multiRows.clear();
  multiPages.clear();
}

uint64_t get_localized_text_id(const char *key) { return lookup(key, true); }
uint64_t get_localized_text_id_silent(const char *key) { return lookup(key, false); }
const char *get_localized_text_silent(const char *key)
{
  return reinterpret_cast<const char *>(uintptr_t(lookup(key, false)));
}

bool does_localized_text_exist(const char *key)
{
  if (!key || !*key)
    return false;
  SimpleSpinReadHold hold(table_lock);
  // Only the main store counts here; a key that has just a default text is reported as not
  // existing.
  return table && table->main.find(loc_hash_key(key)) != nullptr;
}

const char *get_localized_text_by_id(uint64_t id)
{
  if (!id)
    return "";
  return reinterpret_cast<const char *>(uintptr_t(id));
}

// The fake text is the key itself, copied into a store so that the result does not depend on the
// caller's buffer.
const char *get_fake_localized_text(const char *key)
{
  if (!key)
    return nullptr;
  size_t len = strlen(key);
  uint64_t hash = loc_hash_key(key, len);
  {
    SimpleSpinReadHold hold(table_lock);
    if (const char *t = fake_store().find(hash))
      return t;
  }
  bool collision = false;
  const char *t;
  {
    SimpleSpinWriteHold hold(table_lock);
    // Another thread may have added the key since the read lock was released, so this searches
    // again before adding.
    t = fake_store().findOrAdd(hash, key, len, &collision);
  }
  if (collision)
    logerr("[LANG] wyhash collision on fake key '%s' (hash 0x%llx) -- bump LOC_HASH_SEED and rebuild", key, hash);
  return t;
}

const char *get_localized_text(const char *key)
{
  // An empty key has no id and ends up as an empty fake text, while a null key yields null.
  if (uint64_t id = get_localized_text_id(key))
    return get_localized_text_by_id(id);
  return get_fake_localized_text(key);
}

const char *get_localized_text_for_lang_id(const char *key, int lang_id)
{
  if (!key || !*key || lang_id < 0)
    return nullptr;
  SimpleSpinReadHold hold(table_lock);
  if (!table || uint32_t(lang_id) >= table->langNames.nameCount())
    return nullptr;
  const uint32_t *row = table->multiRows.findValue(loc_hash_key(key));
  if (!row)
    return nullptr;
  // A known key without a text in this language gives "", whereas an unknown key or language gives
  // null.
  return table->multiText(*row, uint32_t(lang_id));
}

const char *get_localized_text_for_lang(const char *key, const char *lang)
{
  if (!key || !*key || !lang || !*lang)
    return nullptr;
  // get_language_id has released table_lock by the time the call takes it again, which matters
  // because the lock is not recursive.
  return get_localized_text_for_lang_id(key, get_language_id(lang));
}

const char *get_language_name_by_id(int lang_id)
{
  if (lang_id < 0)
    return nullptr;
  SimpleSpinReadHold hold(table_lock);
  return table ? table->langNames.getName(uint32_t(lang_id)) : nullptr;
}

int get_language_id(const char *lang)
{
  if (!lang || !*lang)
    return -1;
  SimpleSpinReadHold hold(table_lock);
  return table ? table->langNames.getNameId(lang) : -1;
}

const char *add_default_localized_text(const char *key, const char *text)
{
  if (!key)
    return nullptr;
  if (!text)
    text = "";
  {
    SimpleSpinWriteHold hold(table_lock);
    loc::create_table_locked();
  }
  // The lock was dropped after creating the table, so a shutdown may have removed it again; hence
  // the test of table below.
  SimpleSpinReadHold hold(table_lock);
  uint64_t hash = loc_hash_key(key);
  if (table)
    if (const char *t = table->main.find(hash))
      return t;
  SimpleSpinWriteHold dhold(default_lock);
  // The first default for a key stays: a later call with another text gets the stored one back.
  return default_store().findOrAdd(hash, text, strlen(text));
}

void add_default_localized_texts(const DataBlock &blk)
{
  if (blk.paramCount() == 0)
    return;
  {
    SimpleSpinWriteHold hold(table_lock);
    loc::create_table_locked();
  }
  SimpleSpinReadHold hold(table_lock);
  // Held over the whole loop, so readers see either none or all of the block's defaults.
  SimpleSpinWriteHold dhold(default_lock);
  for (uint32_t i = 0; i < blk.paramCount(); i++)
  {
    const char *text = blk.getStrByIndex(i);
    const char *key = blk.getName(blk.getParamNameId(i));
    if (!text || !key)
      continue;
    uint64_t hash = loc_hash_key(key);
    if (table && table->main.find(hash))
      continue;
    default_store().findOrAdd(hash, text, strlen(text));
  }
}

void clear_default_localized_texts()
{
  SimpleSpinWriteHold hold(default_lock);
  default_store().clear();
}

// Fills two parallel arrays, where texts[i] belongs to keys[i]. The order is that of the hash
// slots, not of the file, and keys without a text in the main store are left out.
void collect_localized_texts(const LocStrStore *key_store, tars::Vector<const char *> &keys,
  tars::Vector<const char *> &texts)
{
  keys.clear();
  texts.clear();
  if (!key_store)
    return;
  SimpleSpinReadHold hold(table_lock);
  if (!table)
    return;
  keys.reserve(key_store->count());
  texts.reserve(key_store->count());
  for (uint32_t s = 0; s < key_store->capacity(); s++)
  {
    uint64_t h = key_store->hashAt(s);
    if (!h)
      continue;
    if (const char *t = table->main.find(h))
    {
      keys.push_back(key_store->textAt(s));
      texts.push_back(t);
    }
  }
}

// Takes ownership of the new table. The caller must hold table_lock for writing, which also guards
// the fake store cleared here.
void loc::install_table_locked(LocTable *fresh)
{
  delete table;
  table = fresh;
  fake_store().clear();
}

// Defaults survive this call; clear_default_localized_texts removes them.
void shutdown_localization()
{
  SimpleSpinWriteHold hold(table_lock);
  delete table;
  table = nullptr;
  fake_store().clear();
}
