// The module "platform". Its answers come from the engine's platform and
// localization records; the locale record is fixed in this launcher.
#include <localize/platformModule.h>

#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>
#include <localization/tarsLocalization.h>
#include <nuvel/sqModules.h>
#include <osApiWrappers/tarsPlatformInfo.h>

namespace
{
// Builds the script module that answers which platform, architecture, console model and language
// the program runs with. Most functions are thin wrappers that turn an engine answer into a type
// the binding can pass on, while the locale functions and is_gdk_used return constants. The binder
// puts them all into one table, adds the console model names as integers and registers it.
SQInteger locale_lang(SQVM *v)
{
  sq_pushstring(v, "en", -1);
  return 1;
}
SQInteger locale_country(SQVM *v)
{
  sq_pushstring(v, "__", -1);
  return 1;
}

std::string platform_string_id() { return get_platform_string_id(); }
std::string host_platform() { return get_host_platform(); }
std::string host_arch() { return get_host_arch(); }
int console_model() { return get_console_model(); }
std::string console_model_revision(int model) { return get_console_model_revision(model); }
std::string default_lang()
{
  const char *lang = get_current_language();
  // A std::string must not be built from a null pointer, so an unset language becomes empty text.
  return lang ? lang : "";
}
bool is_gdk_used() { return false; }

const SQDeclaredFunction kLocale[] = {
  {locale_lang, "get_locale_lang(): string", nullptr},
  {locale_country, "get_locale_country(): string", nullptr},
};
} // namespace

namespace bindnuvel
{
void bind_platform(SqModules *modules)
{
  Sqglue::Table exports(modules->getVM());
  add_declared_functions(exports, "platform", kLocale);
  exports.BindFunc("get_platform_string_id", &platform_string_id)
      .BindFunc("get_host_platform", &host_platform)
      .BindFunc("get_host_arch", &host_arch)
      .BindFunc("get_console_model", &console_model)
      .BindFunc("get_console_model_revision", &console_model_revision)
      .BindFunc("get_default_lang", &default_lang)
      .BindFunc("is_gdk_used", &is_gdk_used);
  // The position is the value scripts see, from 0 for the first name to 10 for the last. Inserting
  // or reordering names would renumber those after them.
  const char *const kModels[] = {"UNKNOWN",       "PS4",           "PS4_PRO", "XBOXONE", "XBOXONE_S",      "XBOXONE_X",
                                 "XBOX_LOCKHART", "XBOX_ANACONDA", "PS5",     "PS5_PRO", "NINTENDO_SWITCH"};
  for (int i = 0; i < int(sizeof kModels / sizeof *kModels); ++i)
    exports.SetValueInt64(kModels[i], i);
  modules->addNativeModule("platform", exports);
}
} // namespace bindnuvel
