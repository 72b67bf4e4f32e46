#pragma once
// The process-wide localization table: texts of the current language by
// key, an optional multi-language table, fake and default texts; the
// current language, the loaders and the plural-form rules.
//
// Callers look a text up in two steps: get_localized_text_id for the key,
// then get_localized_text_by_id when the id is not 0, else
// get_fake_localized_text for the key. An id is the text's address and stays
// valid until shutdown_localization, also after its key is loaded again.
//
// Any thread may look up; loaders hold the table's write lock for their whole
// run. A malformed file fails its own load (logged at error level) and keeps
// the texts it handed over before the fault.
#include <localization/tarsLocStrStore.h>

#include <cstdint>

class DataBlock;
class InPlaceMemLoadCB;

// Lookups. A null or empty key is answered at once.
uint64_t get_localized_text_id(const char *key);        // logs a missing key once
uint64_t get_localized_text_id_silent(const char *key); // never logs
const char *get_localized_text_silent(const char *key); // the same as a text
bool does_localized_text_exist(const char *key);        // loaded texts only, not defaults
const char *get_localized_text_by_id(uint64_t id);      // "" for 0
// A stable copy of the key (the same pointer for the same key); null for null.
const char *get_fake_localized_text(const char *key);
// The shorthand of the usual two-step pattern.
const char *get_localized_text(const char *key);

// The multi-language table: null when the language or key is unknown, ""
// for an unfilled cell.
const char *get_localized_text_for_lang(const char *key, const char *lang);
const char *get_localized_text_for_lang_id(const char *key, int lang_id);
const char *get_language_name_by_id(int lang_id);
int get_language_id(const char *lang);

// Default texts answer keys that no file provided; a loaded text always wins
// and the first default of a key stays.
const char *add_default_localized_text(const char *key, const char *text);
void add_default_localized_texts(const DataBlock &blk); // string params: name = key
void clear_default_localized_texts();

// For every key of `key_store` that has a loaded text: the key and the text.
void collect_localized_texts(const LocStrStore *key_store, tars::Vector<const char *> &keys,
  tars::Vector<const char *> &texts);

// Frees the table and the fake texts; ids handed out before become invalid.
// Defaults, reported keys and the forced language stay.
void shutdown_localization();

// Current language. Never null ("" at worst); stable on the calling thread
// until it asks again.
const char *get_current_language();
void set_force_language(const char *lang); // null or "" clears
bool has_force_language();
// The current language while a language is forced, else "".
const char *get_forced_language();
// The language scripts are told: the forced one, else the settings'
// "language", defaulting to the current language. Stable like
// get_current_language.
const char *get_language_for_script();
// Logs the change and sets the settings' "language" (nothing without a
// settings block or for a null name).
void set_language_in_settings(const char *lang);
// The language of a preferred-language code of the system (exactly two
// letters such as "pt"); "English" for every other text.
const char *get_language_for_system_code(const char *code);
// The language init_localization would choose for `blk`.
const char *get_language_from_config(const DataBlock &blk);

// Loaders. A key store, when given, registers every key met (hash -> key)
// so that hash collisions are reported. A null language means the current.
bool init_localization(const DataBlock &blk, const char *lang = nullptr, LocStrStore *key_store = nullptr);
// init_localization into a new table that replaces the current one only
// when every file loaded; on failure the current table stays as it was.
bool replace_localization(const DataBlock &blk, const char *lang = nullptr, LocStrStore *key_store = nullptr);
bool startup_localization(const DataBlock &blk, int column, LocStrStore *key_store = nullptr);
bool load_localization_from_file(const char *path, const char *lang = nullptr, LocStrStore *key_store = nullptr);
bool load_localization_from_mem(InPlaceMemLoadCB &mem, const char *lang = nullptr, LocStrStore *key_store = nullptr);
// A fixed language column; the header row is read as a data row.
bool load_localization_column_from_file(const char *path, int column, LocStrStore *key_store = nullptr);
bool load_localization_column_from_mem(InPlaceMemLoadCB &mem, int column, LocStrStore *key_store = nullptr);

// Plural forms: the form index of a count, -1 when no rule applies.
using plural_form_rule_t = int (*)(int n);
plural_form_rule_t get_plural_form_rule(const char *lang); // null for languages without forms
int select_plural_form(int n);
int select_plural_form_for_lang(const char *lang, int n);
// "en-US" for unknown names; names compared without regard to case.
const char *get_language_locale_code(const char *lang);
