// The natives that start a long action on a game folder project and hand
// it the script functions it reports to. Each logs its name, refuses a
// missing folder or name (nothing started, no callback ever called), finds
// or makes the project and starts the action, which first ends the one it
// replaces.
#include "kavdownloadNatives.h"

#include <launcher/downloaderProject.h>

#include <debug/tarsLog.h>

#include <string>

namespace kavdownload
{
void check_files_fast(StringArg folder, StringArg name, ValueArg on_progress, ValueArg on_result, ValueArg on_broken,
  ValueArg on_resume)
{
  logdbg("Fast files check");
  if (DownloaderProject *p = project_of(folder, name))
    p->checkFilesFast(on_progress, on_result, on_broken, on_resume);
}

void download_files(StringArg folder, StringArg name, ValueArg on_progress, ValueArg on_state, ValueArg on_done,
  ValueArg on_error, ValueArg on_network, ValueArg on_pack)
{
  logdbg("Download files");
  // The project takes its callbacks in another order than the script.
  if (DownloaderProject *p = project_of(folder, name))
    p->downloadFiles(on_progress, on_done, on_error, on_state, on_network, on_pack);
}

void update_game_version(StringArg folder, StringArg name, ValueArg callbacks)
{
  logdbg("Update files");
  DownloaderProject *p = project_of(folder, name);
  if (!p)
    return;
  // A missing key is null: its reports reach no script function.
  const Sqglue::Object progress = callbacks.GetSlot("progress");
  const Sqglue::Object state = callbacks.GetSlot("state");
  const Sqglue::Object done = callbacks.GetSlot("done");
  const Sqglue::Object error = callbacks.GetSlot("error");
  const Sqglue::Object status = callbacks.GetSlot("status");
  const Sqglue::Object pack = callbacks.GetSlot("pack");
  p->updateGameVersion(progress, done, error, state, status, pack);
}

void update_kavp(StringArg folder, StringArg name, StringArg tag, ValueArg on_progress, ValueArg on_state,
  ValueArg on_done, ValueArg on_error)
{
  logdbg("Update .kavp");
  // The tag may be empty: the current version.
  DownloaderProject *p = project_of(folder, name);
  KavPath manifest;
  if (!p || !kavp_path_of(folder, name, manifest))
    return;
  p->updateKavp(manifest, name, tag, on_progress, on_done, on_error, on_state);
}

void force_seeding(StringArg folder, StringArg name, ValueArg on_network)
{
  logdbg("Forced seeding");
  if (DownloaderProject *p = project_of(folder, name))
    p->forceSeeding(on_network);
}

void uninstall_game(StringArg folder, StringArg name, ValueArg on_progress, ValueArg on_done, ValueArg on_error)
{
  logdbg("Uninstall files");
  if (DownloaderProject *p = project_of(folder, name))
    p->uninstallGame(on_progress, on_done, on_error);
}

bool collect_mask_list(const Sqglue::Object &value, std::vector<std::string> &list, bool ignore_mode)
{
  if (value.IsNull() && ignore_mode)
    return true;
  if (value.GetType() == OT_STRING)
  {
    list.emplace_back(value.ToStringArg().View());
    return true;
  }
  if (value.GetType() == OT_ARRAY)
  {
    Sqglue::Object::Iterator it;
    while (value.Next(it))
    {
      if (it.value.GetType() != OT_STRING)
      {
        logdbg("File mask must be string");
        return false;
      }
      list.emplace_back(it.value.ToStringArg().View());
    }
    return true;
  }
  logdbg("Ignore mask must be array or string%s", ignore_mode ? " or null" : "");
  return false;
}

void purify_game(StringArg folder, StringArg name, ValueArg masks, ValueArg ignore_masks, ValueArg on_done)
{
  logdbg("Purify");
  if (!project_names_given(folder, name))
    return;
  if (masks.GetType() == OT_ARRAY)
  {
    Sqglue::Object::Iterator it;
    if (!masks.Next(it))
      return;
  }
  std::vector<std::string> file_masks, ignored;
  if (!collect_mask_list(masks, file_masks, false) || !collect_mask_list(ignore_masks, ignored, true))
    return;
  if (DownloaderProject *p = get_downloader_project(name, folder))
    p->purifyGame(on_done, file_masks, ignored);
}
} // namespace kavdownload
