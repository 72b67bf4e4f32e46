// The analyser's name lists: defaults, reset, load and apply, and the
// matching rules the checks use.
#include <nuvel/analyzer/analyzerConfig.h>

namespace SQCompilation
{

namespace
{

// One row ties a configuration key to a member of AnalyzerConfig and to its default words. Reset
// and apply both walk these rows, so a list without a row is neither filled nor extended.
struct ListSpec
{
  const char *key; // null for the fixed lists
  std::vector<std::string> AnalyzerConfig::*list;
  std::vector<const char *> defaults;
};

// In the order a configuration is applied; the fixed lists last.
const std::vector<ListSpec> &list_specs()
{
  static const std::vector<ListSpec> specs = {
    {"forbidden_function", &AnalyzerConfig::forbiddenFunctions, {}},
    {"function_can_return_null",
     &AnalyzerConfig::functionsCanReturnNull,
     {"indexof", "findindex", "findvalue", "require_optional"}},
    {"function_result_must_be_utilized",
     &AnalyzerConfig::functionsResultMustBeUtilized,
     {"__merge", "indexof", "findindex", "findvalue", "len", "reduce", "tostring", "tointeger", "tofloat", "slice",
      "tolower", "toupper"}},
    {"function_can_return_string",
     &AnalyzerConfig::functionsCanReturnString,
     {"subst", "concat", "tostring", "toupper", "tolower", "slice", "trim", "join", "format", "replace"}},
    {"function_should_return_bool_prefix",
     &AnalyzerConfig::boolReturningPrefixes,
     {"has", "Has", "have", "Have", "should", "Should", "need", "Need", "is", "Is", "was", "Was", "will", "Will",
      "contains", "match", "startswith", "endswith"}},
    {"function_should_return_something_prefix", &AnalyzerConfig::valueReturningPrefixes, {"get", "Get"}},
    {"function_forbidden_parent_dir", &AnalyzerConfig::functionsForbiddenParentDir, {"require", "require_optional"}},
    {"function_modifies_object",
     &AnalyzerConfig::functionsModifyingObject,
     {"extend", "append", "__update", "insert", "apply", "clear", "sort", "reverse", "resize", "rawdelete", "rawset",
      "remove"}},
    {"function_must_be_called_from_root", &AnalyzerConfig::functionsMustBeCalledFromRoot, {"keepref"}},
    {"function_requires_result_from_callback",
     &AnalyzerConfig::functionsRequireResultFromCallback,
     {"filter", "findindex", "findvalue", "map", "reduce", "sort", "apply", "modify"}},
    {"function_ignores_callback_result", &AnalyzerConfig::functionsIgnoreCallbackResult, {"each", "mutate"}},
    {nullptr,
     &AnalyzerConfig::formatFunctionNameParts,
     {"prn", "print", "form", "fmt", "log", "dbg", "assert"}},
    {nullptr, &AnalyzerConfig::boolLambdaFunctions, {"findvalue", "findindex", "filter"}},
  };
  return specs;
}

AnalyzerConfig &config_storage()
{
  static AnalyzerConfig config;
  return config;
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

} // namespace

const AnalyzerConfig &analyzerConfig() { return config_storage(); }

void resetAnalyzerConfig()
{
  AnalyzerConfig &config = config_storage();
  // assign replaces the content, so words added by an earlier configuration are gone and only the
  // defaults remain.
  for (const ListSpec &spec : list_specs())
    (config.*spec.list).assign(spec.defaults.begin(), spec.defaults.end());
}

// Adds words to the lists and removes none, so the defaults stay in force and applying the same
// file twice stores its words twice. The module switch is overwritten instead, with false when the
// key is absent. An invalid value does not stop the lists from being applied.
bool applyAnalyzerConfig(const KeyValueFile &file)
{
  AnalyzerConfig &config = config_storage();
  bool valid = true;
  config.reportMissingModules = file.getBool("report_missing_modules", false, &valid);
  // The fixed lists have no key and are passed over, so a file cannot extend them.
  for (const ListSpec &spec : list_specs())
    if (spec.key)
      for (std::string &word : file.getStringList(spec.key))
        (config.*spec.list).push_back(std::move(word));
  return valid;
}

// The result says whether the file could be loaded. If not, the configuration is left untouched.
bool loadAnalyzerConfig(const char *path, AnalyzerConfigErrorFunc on_error)
{
  KeyValueFile file(on_error, 0);
  if (!file.loadFromFile(path))
    return false;
  applyAnalyzerConfig(file);
  return true;
}

// Compares the whole name, with case.
bool nameIsListed(const std::vector<std::string> &list, std::string_view name)
{
  for (const std::string &entry : list)
    if (name == entry)
      return true;
  return false;
}

// A prefix counts only where a word ends: "is" fits "is", "is_open" and "isOpen", but not "island"
// or "is2".
bool nameHasListedPrefix(const std::vector<std::string> &list, std::string_view name)
{
  for (const std::string &entry : list)
  {
    if (name.size() < entry.size() || name.compare(0, entry.size(), entry) != 0)
      continue;
    // The equal-length test comes first, so the character after the prefix is read only when there
    // is one.
    if (name.size() == entry.size() || name[entry.size()] == '_' || is_ascii_upper(name[entry.size()]))
      return true;
  }
  return false;
}

// Finds an entry anywhere in the name, so "fmt" fits "MyFmtText" and "print" fits "blueprint".
// Only the name is lowered, so an entry must be written in lower case to match at all.
bool nameContainsListedPart(const std::vector<std::string> &list, std::string_view name)
{
  std::string lower(name);
  for (char &c : lower)
    if (is_ascii_upper(c))
      c = char(c - 'A' + 'a');
  for (const std::string &entry : list)
    if (lower.find(entry) != std::string::npos)
      return true;
  return false;
}

} // namespace SQCompilation
