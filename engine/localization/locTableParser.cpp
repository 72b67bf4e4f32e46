// LocTableParserCB: the consumer that fills the localization table from the CSV parser.
// Runs under the table's write lock for one parse; a key whose hash collides with another key's is logged and left out.
#include "locTableParser.h"

#include <debug/tarsLog.h>

#include <cstring>

LocTableParserCB::~LocTableParserCB()
{
  if (scratch)
    scratch_allocator->free(scratch);
}

char *LocTableParserCB::allocKeyBuf(int, int size) { return static_cast<char *>(scratch_allocator->alloc(size_t(size))); }

// Checking a key also records it in the key store, which is how later keys with the same hash are
// caught. Without a key store no collision is detected.
bool LocTableParserCB::collides(const char *key, uint64_t hash)
{
  if (!keyStore)
    return false;
  bool collision = false;
  keyStore->findOrAdd(hash, key, strlen(key), &collision);
  if (collision)
    logerr("[LANG] wyhash collision on key '%s' (hash 0x%llx) -- bump LOC_HASH_SEED and rebuild", key, hash);
  return collision;
}

int LocTableParserCB::addParsedKey(uint64_t hash)
{
  uint32_t index = keys.size();
  keys.push_back(hash);
  keyIndex.set(hash, index);
  return int(index);
}

// Outside full mode an id is an index into this parse's keys. A key known only from an earlier
// load is in the main store but has no index yet, so it gets one here.
int LocTableParserCB::getKeyId(const char *key, bool full)
{
  uint64_t hash = loc_hash_key(key);
  if (full)
  {
    const uint32_t *row = table.multiRows.findValue(hash);
    if (!row || collides(key, hash))
      return -1;
    return int(*row);
  }
  const uint32_t *index = keyIndex.findValue(hash);
  if (!index && !table.main.find(hash))
    return -1;
  if (collides(key, hash))
    return -1;
  return index ? int(*index) : addParsedKey(hash);
}

bool LocTableParserCB::addKey(int, char *key, bool full)
{
  uint64_t hash = loc_hash_key(key);
  if (!collides(key, hash))
  {
    if (!full)
      addParsedKey(hash);
    else
    {
      if (table.multiPages.usedBytes() == 0)
        table.multiPages.addString("", 0); // reference 0: the empty text
      // Rows are numbered in order of arrival, so the count before the insertion is the new row's
      // number.
      uint32_t row = table.multiRows.count();
      table.multiRows.set(hash, row);
      growCells((row + 1) * table.cellLangCount);
    }
  }
  // The buffer came from allocKeyBuf and is released here whether or not the key was kept.
  scratch_allocator->free(key);
  return true;
}

void LocTableParserCB::growCells(uint32_t need)
{
  tars::Vector<uint32_t> &cells = table.cells;
  if (need > cells.capacity())
  {
    uint32_t cap = cells.capacity();
    // Starts at 4 and doubles, then grows by half from 1024 on: 512 becomes 1024, and 1024 becomes
    // 1536. A larger need overrides the step.
    uint32_t next = cap == 0 ? 4 : cap > 1023 ? cap + cap / 2 : cap * 2;
    cells.reserve(next > need ? next : need);
  }
  if (need > cells.size())
    cells.resize(need); // new cells 0: the empty text
}

void LocTableParserCB::reserveRows(int n)
{
  if (n > 0 && uint64_t(n) * table.cellLangCount > table.cells.capacity())
    table.cells.reserve(uint32_t(n) * table.cellLangCount);
}

// One buffer serves all texts of the parse, so each call may overwrite the previous text and
// commitText has to store its own copy. A request for 20 bytes on a fresh object goes from 16 to
// 32.
char *LocTableParserCB::allocTextBuf(int, int size, int column)
{
  if (uint32_t(size) > scratchSize)
  {
    uint32_t next = scratchSize ? scratchSize : 16;
    while (next < uint32_t(size))
      next = next > 4095 ? next + next / 2 : next * 2;
    scratch = static_cast<char *>(scratch_allocator->realloc(scratch, next));
    scratchSize = next;
  }
  pendingColumn = column;
  return scratch;
}

void LocTableParserCB::commitText(int id, char *text, char *text_end)
{
  if (id < 0)
    return; // a row whose texts are read and dropped
  uint32_t len = uint32_t(text_end - text);
  // A negative column means the single-language load into the main store, where a later row
  // replaces the text of an earlier one.
  if (pendingColumn < 0)
  {
    if (uint32_t(id) < keys.size())
      table.main.set(keys[uint32_t(id)], text, len);
    return;
  }
  uint64_t cell = uint64_t(id) * table.cellLangCount + uint32_t(pendingColumn);
  if (uint32_t(pendingColumn) < table.cellLangCount && cell < table.cells.size())
    table.cells[uint32_t(cell)] = len ? table.multiPages.addString(text, len) : 0;
}

void LoadColParserCB::reserveKeys(int n)
{
  if (n > 0)
    texts.reserve(uint32_t(n));
}

char *LoadColParserCB::allocKeyBuf(int, int size) { return new char[size_t(size)]; }

// Frees the key in both cases. A duplicate returns false, which makes the load fail and keeps the
// names from getting out of step with the texts.
bool LoadColParserCB::addKeyToMap(NameMap &map, char *key)
{
  bool added = map.getNameId(key) < 0;
  if (added)
    map.addNameId(key);
  else
    logerr("Duplicate localization table entry '%s'", key);
  delete[] key;
  return added;
}

bool LoadColParserCB::addKey(int, char *key, bool) { return addKeyToMap(keys, key); }

// Each text gets its own allocation, as commitText keeps the pointer itself in texts. Whoever owns
// that vector frees the texts through csv_allocator.
char *LoadColParserCB::allocTextBuf(int, int size, int)
{
  return static_cast<char *>(csv_allocator->alloc(size_t(size)));
}

void LoadColParserCB::commitText(int, char *text, char *) { texts.push_back(text); }
