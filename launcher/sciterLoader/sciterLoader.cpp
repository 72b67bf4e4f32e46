// The UI library's look-up by name at start-up, in the folders the bundle layout gives, and its log messages.
// The message texts stay as they are: log readers search for them.
#include <ui/sciterLoader.h>

#include <debug/tarsLog.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{
// The messages name the engine kit's loader header as their first field;
// the text stays as it is because log readers search for it.
constexpr const char *loader_header = "/var/devtools/sciter.sdk.4.4.3.19/include/sciter-x-api";
constexpr const char *plain_name = "sciter-osx-64.dylib";
constexpr const char *relative_names[] = {
  "/sciter-osx-64.dylib",
  "/../Frameworks/sciter-osx-64.dylib",
  "/../../../sciter-osx-64.dylib",
};

const SciterApiTable *cached_table = nullptr;
const UiPlatformApi *cached_platform = nullptr;

// stderr is the null device once the launcher runs, so the reason also goes
// to the launcher's log before the process ends.
[[noreturn]] void fail(const char *format, const char *reason)
{
  fprintf(stderr, format, loader_header, reason);
  log_message(LOGLEVEL_ERR, format, loader_header, reason);
  flush_debug_logs();
  exit(1);
}
} // namespace

std::string sciter_executable_folder()
{
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return ".";
  path[n] = '\0';
  char resolved[PATH_MAX];
  std::string real = realpath(path, resolved) ? resolved : path;
  const size_t slash = real.rfind('/');
  return slash == std::string::npos ? std::string(".") : real.substr(0, slash);
}

const SciterApiTable *bind_sciter_library(const std::string &executable_folder)
{
  void *handle = dlopen(plain_name, RTLD_LAZY | RTLD_LOCAL);
  for (size_t i = 0; !handle && i < std::size(relative_names); ++i)
    handle = dlopen((executable_folder + relative_names[i]).c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle)
  {
    const char *reason = dlerror();
    fail("[%s] Unable to load library: %s\n", reason ? reason : "not found");
  }
  auto entry = reinterpret_cast<SciterAPI_ptr>(dlsym(handle, "SciterAPI"));
  if (!entry)
  {
    const char *reason = dlerror();
    fail("[%s] Unable to get symbol: %s\n", reason ? reason : "SciterAPI");
  }
  cached_table = entry();
  if (auto platform = reinterpret_cast<UiPlatformAPI_ptr>(dlsym(handle, "KelvarnUiPlatformAPI")))
    cached_platform = platform();
  // The engine has no script side the launcher uses; the call is made once
  // as the binding always has.
  if (cached_table && cached_table->TIScriptAPI)
    cached_table->TIScriptAPI();
  return cached_table;
}

const SciterApiTable *get_sciter_api(const SciterApiTable *inject)
{
  if (inject)
  {
    cached_table = inject;
    cached_platform = nullptr;
    return inject;
  }
  if (!cached_table)
    bind_sciter_library(sciter_executable_folder());
  return cached_table;
}

const UiPlatformApi *get_ui_platform_api() { return cached_platform; }
