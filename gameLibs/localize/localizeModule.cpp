// The module "tarsk.localize" over the engine's localization table.
#include <localize/localizeModule.h>

#include <localize/cjkLineBreaks.h>
#include <nuvelDataBlock/nuvelDataBlock.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>
#include <localization/tarsLocalization.h>
#include <nuvel/sqModules.h>

#include <cstdio>

namespace bindnuvel
{
namespace
{
// Serves localized texts to scripts, filling in parameters and choosing plural forms. A lookup
// native takes a key plus optional default text and parameter table, finds the text or falls back,
// and passes it through format_loc_text, which does the substitution. Other natives mark line
// breaks, replace the localization table or forward to the engine's language settings, and
// bind_tarsk_localize collects them all into one module.
void replace_all(std::string &w, const std::string &what, const std::string &with)
{
  // An empty pattern is found at any position, so the loop below would not end.
  if (what.empty())
    return;
  // The search resumes behind the inserted text, so a value that contains its own placeholder,
  // such as "x{a}" for {a}, is not expanded again.
  for (size_t at = w.find(what); at != std::string::npos; at = w.find(what, at + with.size()))
    w.replace(at, what.size(), with);
}

// The form of "{key=f0/f1/...}" chosen by idx: -1 the last, 0 or below the
// first, past the last form the last.
std::string plural_form(const std::string &m, int idx)
{
  // The argument is the whole group. For "{n=one/many}", first is 3 and close is 11, which leaves
  // "one/many".
  size_t first = m.find('=') + 1, close = m.size() - 1;
  std::string forms = m.substr(first, close - first);
  size_t start = 0;
  if (idx == -1)
  {
    size_t slash = forms.rfind('/');
    start = slash == std::string::npos ? 0 : slash + 1;
  }
  else
    for (int i = 0; i < idx; ++i)
    {
      size_t slash = forms.find('/', start);
      if (slash == std::string::npos)
        break;
      start = slash + 1;
    }
  size_t end = forms.find('/', start);
  return forms.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Calls fn for each slot with a string key, with the slot's value on top of the stack. fn must
// leave the stack as it found it, and params_idx must be absolute, because the pushes here shift
// relative indices.
template <class F>
void for_each_string_slot(SQVM *vm, SQInteger params_idx, F fn)
{
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, params_idx)))
  {
    const SQChar *key = nullptr;
    if (sq_gettype(vm, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -2, &key)))
      fn(key);
    // Drops the key and value but keeps the iterator, which the next sq_next needs on top.
    sq_pop(vm, 2);
  }
  sq_poptop(vm);
}

struct LocArgs
{
  const char *def = nullptr;
  // A stack index, where 0 means that no parameters were given.
  SQInteger params = 0;
};

// The extra arguments from `first` on; false after raising.
bool read_loc_args(SQVM *vm, SQInteger first, const char *key, LocArgs &out)
{
  // Arguments are told apart by type, not position, so the default text and the parameters may
  // come in either order; a later one of the same kind replaces the earlier.
  for (SQInteger i = first, top = sq_gettop(vm); i <= top; ++i)
    switch (sq_gettype(vm, i))
    {
      case OT_NULL: break;
      case OT_STRING: sq_getstring(vm, i, &out.def); break;
      case OT_TABLE:
      case OT_CLASS:
      case OT_INSTANCE: out.params = i; break;
      default: {
        char msg[256];
        std::snprintf(msg, sizeof msg, "Unexpected argument #%d type %X for loc(%s)", int(i),
                      unsigned(sq_gettype(vm, i)), key);
        sq_throwerror(vm, msg);
        return false;
      }
    }
  return true;
}

SQInteger push_text(SQVM *vm, const char *text, SQInteger params)
{
  std::string out = format_loc_text(vm, text, params);
  // The explicit length keeps text after an embedded NUL.
  sq_pushstring(vm, out.data(), SQInteger(out.size()));
  return 1;
}

SQInteger loc(SQVM *vm)
{
  const SQChar *key = nullptr;
  if (sq_gettype(vm, 2) != OT_STRING || SQ_FAILED(sq_getstring(vm, 2, &key)))
  {
    sq_pushnull(vm);
    return 1;
  }
  LocArgs args;
  if (!read_loc_args(vm, 3, key, args))
    return -1;
  uint64_t id = get_localized_text_id_silent(key);
  // Without a translation the default text is used, and without that the key itself, so a gap
  // shows up as its key.
  return push_text(vm, id ? get_localized_text_by_id(id) : args.def ? args.def : key, args.params);
}

SQInteger loc_text_for_lang(SQVM *vm)
{
  const SQChar *key = nullptr, *lang = nullptr;
  // Unlike a missing translation, a key or language that is not a string gives null.
  if (sq_gettype(vm, 2) != OT_STRING || sq_gettype(vm, 3) != OT_STRING)
  {
    sq_pushnull(vm);
    return 1;
  }
  sq_getstring(vm, 2, &key);
  sq_getstring(vm, 3, &lang);
  LocArgs args;
  if (!read_loc_args(vm, 4, key, args))
    return -1;
  const char *text = get_localized_text_for_lang(key, lang);
  return push_text(vm, text ? text : args.def ? args.def : key, args.params);
}

// The rule set is a template argument, so each one yields a plain function that fits the native
// table.
template <std::string (*Mark)(std::string_view, char32_t)>
SQInteger hyphenations(SQVM *vm)
{
  const SQChar *text = nullptr;
  sq_getstring(vm, 2, &text);
  // The tab is one of the separators the marker recognizes, so processing a text twice adds no
  // further marks.
  std::string out = Mark(std::string_view(text, size_t(sq_getsize(vm, 2))), U'\t');
  sq_pushstring(vm, out.data(), SQInteger(out.size()));
  return 1;
}

SQInteger text_exists(SQVM *vm)
{
  const SQChar *key = nullptr;
  sq_getstring(vm, 2, &key);
  sq_pushbool(vm, SQBool(does_localized_text_exist(key)));
  return 1;
}

// The block's table replaces the current one only when it loads whole; a
// failure keeps the launcher's texts.
SQInteger init_loc(SQVM *vm)
{
  DataBlock *blk = get_script_datablock(vm, 2);
  if (!blk)
    return -1;
  // Stays null when the script leaves the language out.
  const SQChar *lang = nullptr;
  if (sq_gettop(vm) >= 3)
    sq_getstring(vm, 3, &lang);
  if (!replace_localization(*blk, lang))
    return sq_throwerror(vm, "Failed to init localization - see log for details");
  return 0;
}

std::string current_language() { return get_language_for_script(); }
std::string forced_language() { return get_forced_language(); }
void language_to_settings(const char *lang) { set_language_in_settings(lang); }
void load_from_file(const char *path, const char *lang) { load_localization_from_file(path, lang); }
int lang_id(const char *lang) { return get_language_id(lang); }

const SQDeclaredFunction kDeclared[] = {
  {loc, "pure loc(key: string|null, ...): string", nullptr},
  {loc_text_for_lang, "pure getLocTextForLang(key: string, lang: string|null, ...): string", nullptr},
  {hyphenations<&process_hyphenations_cn>, "pure processHypenationsCN(str: string): string", nullptr},
  {hyphenations<&process_hyphenations_jp>, "pure processHypenationsJP(str: string): string", nullptr},
  {text_exists, "pure doesLocTextExist(key: string): bool", nullptr},
};
const SQDeclaredFunction kInit[] = {
  {init_loc, "initLocalization(locBlk: instance, [curLang: string]): null", nullptr},
};
} // namespace

// Works in two passes: plain {key} placeholders first, then the {key=...} plural groups. With n =
// 5, "{n} {n=a/b}" becomes "5 {n=a/b}", and the second pass then replaces the group by the form
// that select_plural_form picks for 5.
std::string format_loc_text(SQVM *vm, const char *text, SQInteger params_idx)
{
  std::string w = text ? text : "";
  if (!params_idx)
    return w;
  if (params_idx < 0)
    params_idx = sq_gettop(vm) + 1 + params_idx;
  for_each_string_slot(vm, params_idx, [&](const char *key) {
    // Pushes the value's string form above the original; it is popped again below so that the
    // iteration finds its stack intact.
    sq_tostring(vm, -1);
    const SQChar *s = "";
    sq_getstring(vm, -1, &s);
    std::string value(s, size_t(sq_getsize(vm, -1)));
    sq_poptop(vm);
    replace_all(w, "{" + std::string(key) + "}", value);
  });
  for_each_string_slot(vm, params_idx, [&](const char *key) {
    SQInteger n = 0;
    // Only numbers choose a plural form; the string "5" leaves the group as it is.
    if (sq_gettype(vm, -1) == OT_STRING || SQ_FAILED(sq_getinteger(vm, -1, &n)))
      return;
    std::string prefix = "{" + std::string(key) + "=";
    for (size_t from = 0;;)
    {
      size_t at = w.find(prefix, from);
      size_t close = at == std::string::npos ? at : w.find('}', at);
      // A group without its closing brace stays in the text.
      if (close == std::string::npos)
        return;
      std::string m = w.substr(at, close - at + 1);
      replace_all(w, m, plural_form(m, select_plural_form(int(n))));
      // The search resumes at the start of the chosen form, not behind it. It still ends, because
      // each round removes at least the prefix and the closing brace, so the text keeps shrinking.
      from = at;
    }
  });
  return w;
}

void bind_tarsk_localize(SqModules *modules)
{
  Sqglue::Table exports(modules->getVM());
  add_declared_functions(exports, "tarsk.localize", kDeclared);
  exports.BindFunc("getCurrentLanguage", &current_language)
      .BindFunc("getForceLanguage", &forced_language)
      .BindFunc("setLanguageToSettings", &language_to_settings)
      .BindFunc("loadLocalizationFromFile", &load_from_file)
      .BindFunc("getLangId", &lang_id);
  add_declared_functions(exports, "tarsk.localize", kInit);
  modules->addNativeModule("tarsk.localize", exports);
}
} // namespace bindnuvel
