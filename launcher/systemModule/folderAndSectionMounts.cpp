// mountDir (a developer's folder, only with "devmount") and the zip
// sections of a project's manifest, whose handlers the project keeps and
// runs.
#include "systemNatives.h"

#include <launcher/downloaderProject.h>
#include <launcher/launcherState.h>
#include <launcher/resourceMounts.h>

#include <debug/tarsLog.h>

namespace launchersystem
{
namespace
{
// Null and "" both count as not given; the null test comes first, so a null pointer is never
// dereferenced.
bool given(const char *text) { return text && *text; }
} // namespace

bool mount_dir(const char *mount_name, const char *folder)
{
  // Checked before the arguments, so without devmount the result is false whatever names are
  // passed and the mounts are never touched.
  if (!launcher_state().devmount)
  {
    logdbg("Mounting folder %s prohibited", folder);
    return false;
  }
  logdbg("Mounting folder %s to %s", folder, mount_name);
  if (!given(mount_name))
  {
    logdbg("mountDir lost");
    return false;
  }
  if (!given(folder))
    return false;
  return get_resource_mounts().mountFolder(mount_name, KavPath(folder));
}

void kavp_section_zip_handler(const char *game_folder, const char *project_name, const char *section,
  const char *mount_name, const Sqglue::Object &callback, bool check_sign)
{
  if (!given(game_folder) || !given(project_name) || !given(section) || !given(mount_name))
    return;
  // The lookup takes the project name first, the reverse of this native's own order; both are
  // plain strings, so a swap would still compile. With no project found, the callback is dropped
  // silently.
  if (DownloaderProject *p = get_downloader_project(project_name, game_folder))
    p->addZipSectionHandler(section, mount_name, callback, check_sign);
}

bool kavp_handle_zip_section(const char *game_folder, const char *project_name)
{
  if (!given(game_folder) || !given(project_name))
    return false;
  DownloaderProject *p = get_downloader_project(project_name, game_folder);
  // False covers both a project that was not found and applyZipSections itself returning false.
  return p && p->applyZipSections();
}
} // namespace launchersystem
