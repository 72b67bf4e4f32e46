// The argument checks every project native shares.
#include <launcher/downloaderProject.h>
#include <launcher/kavdownloadArgs.h>

#include <debug/tarsLog.h>

namespace kavdownload
{
bool project_names_given(const char *folder, const char *name)
{
  if (folder && *folder && name && *name)
    return true;
  logdbg("Wrong function parameters");
  return false;
}

DownloaderProject *project_of(const char *folder, const char *name)
{
  return project_names_given(folder, name) ? get_downloader_project(name, folder) : nullptr;
}
} // namespace kavdownload
