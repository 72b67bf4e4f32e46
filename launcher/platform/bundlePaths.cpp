// Paths inside the launcher's own bundle and the locale's country code. The
// install keeps the bundle layout (<bundle>/Contents/MacOS/KelvarnDL), so the
// bundle is found from the running executable.
#include <launcher/appPlatform.h>

#include <osApiWrappers/tarsDesktop.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace
{
std::string executable_path()
{
  char path[4096];
  // readlink adds no terminator, so one byte of the buffer is held back for it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return {};
  path[n] = '\0';
  char resolved[PATH_MAX];
  // If the path cannot be resolved, the link's own text is used.
  return realpath(path, resolved) ? resolved : path;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
} // namespace

// /opt/K.app/Contents/MacOS/KelvarnDL gives /opt/K.app. Both folder names must match exactly; a
// program at /build/KelvarnDL gives its own folder, /build.
KavPath bundle_path_of_executable(const std::string &executable_path)
{
  const KavPath folder = KavPath(executable_path).parent();
  const KavPath contents = folder.parent();
  if (folder.fileName().str() == "MacOS" && contents.fileName().str() == "Contents")
    return contents.parent();
  return folder;
}

KavPath &mac_get_bundle_path(KavPath &out)
{
  out = bundle_path_of_executable(executable_path());
  return out;
}

KavPath &get_bundle_resource_path(KavPath &out, const char *name)
{
  mac_get_bundle_path(out);
  out.append("Contents/Resources");
  out.append(name ? name : "");
  out.canonical();
  return out;
}

// Built on the first call, once even when threads race; the reference stays good until the process
// exits.
const KavPath &mac_get_ca_bundle_path()
{
  static KavPath path;
  static std::once_flag once;
  std::call_once(once, [] { get_bundle_resource_path(path, "ca-bundle.crt"); });
  return path;
}

std::string &mac_get_locale_country_code(std::string &out)
{
  // "de_AT.UTF-8@euro": the territory runs from '_' to '.', '@' or the end.
  auto territory = [](const char *name, size_t length, void *result) {
    const std::string_view locale(name, length);
    const size_t underscore = locale.find('_');
    // Two characters must follow the '_': "de_AT" leaves 3 counting the underscore and passes,
    // "de_A" leaves 2 and is rejected, as is "C", which has no underscore.
    if (underscore == std::string_view::npos || length - underscore < 3)
      return false;
    const char a = locale[underscore + 1], b = locale[underscore + 2];
    // Turns down numeric regions such as "es_419"; "de_AT" goes on to give "at".
    if (!ascii_letter(a) || !ascii_letter(b))
      return false;
    *static_cast<std::string *>(result) = {ascii_lower(a), ascii_lower(b)};
    return true;
  };
  if (!visit_preferred_locales(territory, &out))
    out = "en";
  return out;
}
