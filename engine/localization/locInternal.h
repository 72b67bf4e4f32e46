#pragma once
// The table and the process-wide state behind tarsLocalization.h, shared by
// the lookups, the parser's consumer and the loaders of this folder.
#include "simpleSpinRWLock.h"

#include <localization/tarsLocalization.h>
#include <util/tarsOAHashNameMap.h>

#include <string>

struct LocTable
{
  LocTable() : multiPages(12, 16) {}

  LocStrStore main; // key hash -> text of the current language
  plural_form_rule_t pluralRule = nullptr;

  // The multi-language table: row r, language l at cells[r * langCount + l],
  // each a reference into multiPages (0: the terminator placed first, "").
  tars::Vector<uint32_t> cells{engine_allocator};
  StringPages multiPages;
  LocHashSlots multiRows; // key hash -> row
  uint32_t cellLangCount = 0; // languages the cells are laid out for
  NameMap langNames;          // id = column in the cells
  tars::Vector<plural_form_rule_t> langRules{engine_allocator};

  const char *multiText(uint32_t row, uint32_t lang) const;
  // Drops every row and cell (the languages stay).
  void clearMultiRows();
};

namespace loc
{
// The table lock guards the table pointer, the table, the fake store, the
// current file name and the forced language.
extern SimpleSpinRWLock table_lock;
extern LocTable *table;

// Under the write lock.
LocTable &create_table_locked();
// Makes `fresh` the table, freeing the old one and the fake texts (ids
// handed out before become invalid, as after shutdown_localization).
void install_table_locked(LocTable *fresh);
// The file name the parser's messages show ("" for memory).
const char *current_file_name();
void set_current_file_name(const char *path);
// get_current_language and get_language_from_config for a caller that
// already holds the table lock.
const char *current_language_locked();
const char *language_from_config_locked(const DataBlock &blk);

// A whole file followed by one LF and a zero byte; `len` counts the LF.
// False when the file does not open, its length is unknown or it reads short.
bool read_csv_file(const char *path, tars::Vector<char> &buf, int &len);
} // namespace loc
