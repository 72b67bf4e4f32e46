#pragma once
// The parser's consumer that fills the table: one language column into the
// main store, or several into the multi-language table. Lives for one parse,
// under the table's write lock.
#include "locInternal.h"

#include <localization/tarsLocCsv.h>

class LocTableParserCB final : public ICsvParserCB
{
public:
  LocTableParserCB(LocTable &t, LocStrStore *key_store) : table(t), keyStore(key_store) {}
  ~LocTableParserCB() override;

  void reserveKeys(int) override {}
  int getKeyCount(bool full) override { return full ? int(table.multiRows.count()) : int(keys.size()); }
  char *allocKeyBuf(int id, int size) override;
  int getKeyId(const char *key, bool full) override;
  bool addKey(int id, char *key, bool full) override;
  char *allocTextBuf(int id, int size, int column) override;
  void commitText(int id, char *text, char *text_end) override;
  void reserveRows(int n) override;

private:
  // True when the key store holds a different key with this hash (logged).
  bool collides(const char *key, uint64_t hash);
  int addParsedKey(uint64_t hash);
  void growCells(uint32_t need);

  LocTable &table;
  LocStrStore *keyStore;
  tars::Vector<uint64_t> keys{scratch_allocator}; // hashes of the keys met, by index
  LocHashSlots keyIndex;                           // hash -> index in keys
  char *scratch = nullptr;
  uint32_t scratchSize = 0;
  int pendingColumn = -1; // of the last text buffer handed out
};
