#pragma once
// One input as an analyser configuration text: parsed by KeyValueFile,
// every key read as a boolean and as a word list, then applied to the
// process-wide lists (reset before and after, so they never grow). The
// reader's own rules must hold on what it produced: keys of bytes
// 0x21..0x7F without '=', non-empty values of bytes 0x20..0x7F, non-empty
// words, and a failed load exactly when a failing error was reported.
// Shared by the libFuzzer target and the test that replays its seeds.
#include <nuvel/analyzer/analyzerConfig.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

struct FuzzConfigOutcome
{
  bool loaded = false;
  bool invariantsHold = true;
  size_t entries = 0;
};

namespace fuzz_config_detail
{
inline size_t &failing_errors()
{
  static size_t n = 0;
  return n;
}

inline void count_error(const char *text)
{
  static const char *const failing[] = {"ERROR: Expected ", "ERROR: File name must be passed",
                                        "ERROR: Cannot open file", "ERROR: Maximum include depth",
                                        "ERROR: Include cycle", "ERROR: Include name "};
  for (const char *lead : failing)
    if (strncmp(text, lead, strlen(lead)) == 0)
      failing_errors()++;
}

inline bool key_ok(const std::string &key)
{
  if (key.empty())
    return false;
  for (char c : key)
    if (int8_t(c) < 0x21 || c == '=')
      return false;
  return true;
}

inline bool value_ok(const std::string &value)
{
  if (value.empty())
    return false;
  for (char c : value)
    if (int8_t(c) < 0x20)
      return false;
  return true;
}
} // namespace fuzz_config_detail

inline FuzzConfigOutcome fuzz_analyzer_config(const char *data, size_t size)
{
  using namespace fuzz_config_detail;
  FuzzConfigOutcome out;
  std::string text(data, size); // the reader stops at the first NUL
  failing_errors() = 0;
  SQCompilation::KeyValueFile file(count_error);
  // Under a folder that does not exist, so include lines never reach a
  // real file.
  out.loaded = file.loadFromString(text.c_str(), "/nonexistent-kelvarn-fuzz/config.cfg");
  out.entries = file.entries.size();
  if (out.loaded != (failing_errors() == 0))
    out.invariantsHold = false;
  std::set<std::string> keys;
  for (const SQCompilation::KeyValueFile::Entry &e : file.entries)
  {
    if (!key_ok(e.key) || !value_ok(e.value))
      out.invariantsHold = false;
    keys.insert(e.key);
  }
  for (const std::string &key : keys)
  {
    file.getBool(key.c_str(), false);
    for (const std::string &word : file.getStringList(key.c_str()))
      if (word.empty() || word.find(' ') != std::string::npos)
        out.invariantsHold = false;
  }
  SQCompilation::resetAnalyzerConfig();
  SQCompilation::applyAnalyzerConfig(file);
  SQCompilation::resetAnalyzerConfig();
  return out;
}
