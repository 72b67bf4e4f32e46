#pragma once
// The analyser's process-wide name lists: which called functions are
// forbidden, may return null, return a string, must have their result used,
// modify their object and so on. The checks read them while they run; a host
// resets them to the built-in defaults and adds names from configuration
// files (KeyValueFile) before any analysis.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SQCompilation
{

// Receives each error text of a configuration load (NUL-terminated, ends in
// "\n"); null drops them.
using AnalyzerConfigErrorFunc = void (*)(const char *message);

// Reader of the analyser's configuration text: "key = value" lines, ';'
// comments, '\' line continuations and "include" lines that read another
// file from the including file's folder.
class KeyValueFile
{
public:
  struct Entry
  {
    std::string key;
    std::string value; // never empty
  };

  // Included files nest at most this deep below a top-level file.
  static constexpr int32_t MAX_INCLUDE_DEPTH = 16;

  explicit KeyValueFile(AnalyzerConfigErrorFunc error_callback = nullptr, int32_t include_depth = 0)
    : errorCallback(error_callback), includeDepth(include_depth)
  {}

  // Reads a regular file whole and parses it with its path as file name;
  // false for a null path, a file that cannot be opened (or is no regular
  // file), a file already on the include chain, or any failure in the text.
  bool loadFromFile(const char *path);
  // Parses text up to its first NUL and appends the entries of its good
  // lines; false when a line failed (entries of the good lines stay) or text
  // is null.
  bool loadFromString(const char *text, const char *file_name);

  // The first entry of key: "1", "yes", "true" or "0", "no", "false"; none
  // gives default_value. Any other value is reported and gives false; valid
  // (when given) tells whether the value was one of the six.
  bool getBool(const char *key, bool default_value, bool *valid = nullptr) const;
  // The words (runs of bytes 0x21..0x7F) of every entry of key, in order.
  std::vector<std::string> getStringList(const char *key) const;
  // "ERROR: <message>, at file '<fileName>', key '<key>'\n".
  void reportKeyError(const char *message, const char *key) const;
  // Strips leading and trailing spaces and tabs.
  static void trimBlanks(std::string &s);

  AnalyzerConfigErrorFunc errorCallback;
  std::string fileName;
  std::vector<Entry> entries;
  int32_t includeDepth;

private:
  friend class KeyValueParser;
  bool includeFile(const std::string &name);
  void reportError(const std::string &text) const;

  // (device, inode) of the files being read from the top-level file down to
  // this reader's own, so an include cycle ends at once.
  std::vector<std::pair<uint64_t, uint64_t>> includeChain_;
};

struct AnalyzerConfig
{
  // Configurable, key in brackets.
  std::vector<std::string> forbiddenFunctions;                 // "forbidden_function"
  std::vector<std::string> functionsCanReturnNull;             // "function_can_return_null"
  std::vector<std::string> functionsResultMustBeUtilized;      // "function_result_must_be_utilized"
  std::vector<std::string> functionsCanReturnString;           // "function_can_return_string"
  std::vector<std::string> boolReturningPrefixes;              // "function_should_return_bool_prefix"
  std::vector<std::string> valueReturningPrefixes;             // "function_should_return_something_prefix"
  std::vector<std::string> functionsForbiddenParentDir;        // "function_forbidden_parent_dir"
  std::vector<std::string> functionsModifyingObject;           // "function_modifies_object"
  std::vector<std::string> functionsMustBeCalledFromRoot;      // "function_must_be_called_from_root"
  std::vector<std::string> functionsRequireResultFromCallback; // "function_requires_result_from_callback"
  std::vector<std::string> functionsIgnoreCallbackResult;      // "function_ignores_callback_result"
  // Fixed: only a reset fills them.
  std::vector<std::string> formatFunctionNameParts;
  std::vector<std::string> boolLambdaFunctions;
  // "report_missing_modules"; a reset leaves it alone.
  bool reportMissingModules = false;
};

// The lists as the checks read them: empty until the first reset.
const AnalyzerConfig &analyzerConfig();

// Every list back to its built-in defaults (the forbidden functions empty);
// reportMissingModules unchanged.
void resetAnalyzerConfig();
// Loads path (a top-level configuration file) and applies it when the whole
// load succeeded; a failed load changes nothing. on_error gets every error
// text of the load.
bool loadAnalyzerConfig(const char *path, AnalyzerConfigErrorFunc on_error = nullptr);
// reportMissingModules from its key (false without one), then every word of
// each list's key appended to that list. False when the flag's value was not
// a boolean (it was reported through the reader and taken as false).
bool applyAnalyzerConfig(const KeyValueFile &config);

// How the checks match a called function's name against a list.
// Equal to an entry.
bool nameIsListed(const std::vector<std::string> &list, std::string_view name);
// Begins with an entry that is followed by the name's end, '_' or an ASCII
// upper-case letter ("is" matches "is", "isReady", "is_ready", not "island").
bool nameHasListedPrefix(const std::vector<std::string> &list, std::string_view name);
// The name, ASCII lower-cased, contains an entry.
bool nameContainsListedPart(const std::vector<std::string> &list, std::string_view name);

} // namespace SQCompilation
