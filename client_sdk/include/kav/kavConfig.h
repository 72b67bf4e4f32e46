#pragma once
// KavConfig: a small key/value configuration. Every key holds a set of
// text values; named sections hold keys of their own. It is filled from a
// command line or from an INI-like text (sections, "#ifdef"-style
// conditionals, "#include") and read through typed getters.
//
// Keys, section names and the values of one key are ordered by unsigned
// bytes, a prefix first (std::string's order); keys are case-sensitive.
// Storing a value a key already holds changes nothing. The single-value
// getters read a key's first, that is smallest, value.
//
// No lock: one thread fills and reads a KavConfig at a time.
#include <kav/kavPath.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

class KavConfig
{
public:
  using ValueSet = std::set<std::string>;
  // Transparent order, so lookups take a std::string_view.
  using KeyMap = std::map<std::string, ValueSet, std::less<>>;
  using SectionMap = std::map<std::string, KeyMap, std::less<>>;

  // Command line: a name behind one or two dashes, then its value; a name
  // followed by another name or by the end gets "1". A value can therefore
  // never begin with '-'. A word where no name is pending logs
  // "Unexpected parameter %s" and ends the parse with false (later words
  // are not read, earlier ones stay stored).
  bool parseCommandLine(const char *const *argv, int argc, int first = 1);
  // Every word is "-name" or "--name", optionally "name<separator>value";
  // a name without the separator gets "1". Other words are logged and
  // skipped.
  void parseCommandLineAssignments(const char *const *argv, int argc, char separator, int first = 1);
  // Like parseCommandLine, but a word with ':' is a whole "key:value" pair
  // (the key as written, dashes included) and a stray word is logged and
  // skipped. Always true.
  bool parseColonArguments(const char *const *argv, int argc, int first = 1);

  // Adds one value to a key (creating the key).
  void add(std::string_view key, std::string_view value);

  // The key's first value; the empty string for a missing key.
  const std::string &getString(std::string_view key) const;
  // The default only for a missing key (an empty first value is returned
  // as it is).
  std::string getString(std::string_view key, std::string_view def) const;
  // The key's set; an empty set for a missing key.
  const ValueSet &find(std::string_view key) const;
  // True for "1" and for "true", "yes" and "on" in any letter case; the
  // default for a missing key or an empty value; false for anything else.
  bool getBool(std::string_view key, bool def = false) const;
  // The leading decimal number of the first value as atoi reads it
  // (leading white space, a sign, digits; saturated at the int range) and
  // never through the process locale; 0 when there are no digits. The
  // default for a missing key or an empty value.
  int getInt(std::string_view key, int def = 0) const;

  std::set<std::string> keys() const;
  std::set<std::string> sectionNames() const;
  // The section's keys; an empty map for a missing section.
  const KeyMap &section(std::string_view name) const;
  const KeyMap &values() const { return topValues; }
  const SectionMap &sections() const { return sectionMap; }
  void clear();

  // Logs "key = value" for each value (login and password values as
  // "<hidden>"), then each section as "[name]" and its own lines.
  void dump() const;

  // Text loads. The text format: "key = value" lines (a value is taken
  // as written up to its line end, less trailing blanks), "[name]" section
  // headers, lines starting with '#' or ';' as directives or comments, and
  // the directives "#include", "#undef", "#ifdef", "#ifndef", "#elif",
  // "#else", "#endif". A load stops at the first error with false and the
  // error text in lastError(); what was stored before stays. An included
  // file is read into the current key map (a section's when included in a
  // section), its name relative to the including file's folder and confined
  // to it: a name that leaves the folder (absolute, "..") is skipped with a
  // logged error and the rest loads. Includes nest at most
  // MAX_INCLUDE_DEPTH deep, and one load reads at most MAX_INCLUDES.
  //
  // Reads the whole file; a failed read gives "Couldn't read file %s" and
  // leaves the values untouched. Otherwise the values (not the sections)
  // are emptied first.
  bool loadFile(const KavPath &path);
  // Empties the values, stores "1" for each define, then reads the file.
  bool loadFileWithDefines(const KavPath &path, const std::set<std::string> &defines);
  // Includes are resolved against `folder`.
  bool loadText(std::string_view text, const KavPath &folder, bool empty_first);
  bool loadText(std::string_view text, bool empty_first);

  // The error of the last text load; empty after a successful one.
  const std::string &lastError() const { return lastErrorText; }

  static constexpr int MAX_INCLUDE_DEPTH = 16;
  static constexpr int MAX_INCLUDES = 1024;

private:
  bool readFileInto(const KavPath &path, bool empty_first);

  KeyMap topValues;
  SectionMap sectionMap;
  std::string lastErrorText;
};
