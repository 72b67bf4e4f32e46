// The argument checks every project native shares.
#include <launcher/downloaderProject.h>
#include <launcher/kavdownloadArgs.h>

#include <debug/tarsLog.h>
#include <nuvel/sqModules.h>

namespace kavdownload
{
// For natives that are raw SQFUNCTIONs; typed C++ handlers go through add_native instead.
void add_vm_native(Sqglue::Table &exports, const char *name, SQFUNCTION fn, SQInteger count)
{
  bind_native_function(exports, name, fn, count, nullptr, nullptr, 0, nullptr, true);
}

// False when either string is null or empty, with one general log line that does not say which was
// missing.
bool project_names_given(const char *folder, const char *name)
{
  if (folder && *folder && name && *name)
    return true;
  logdbg("Wrong function parameters");
  return false;
}

DownloaderProject *project_of(const char *folder, const char *name)
{
  // The lookup takes the name first and the folder second, the reverse of this function; both are
  // plain strings, so a swap would still compile.
  return project_names_given(folder, name) ? get_downloader_project(name, folder) : nullptr;
}
} // namespace kavdownload
