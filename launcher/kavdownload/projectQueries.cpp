// The natives that act on a game folder project without starting one of
// its long actions: pause, resume and stop the transfer, its error text, the
// manifest's version, presence and signature, the fast check's file-time
// mode, the resource patch step, seeding, content packs and cleanup masks.
// None of them stores a script function.
#include "kavdownloadNatives.h"

#include <launcher/downloaderProject.h>
#include <launcher/launcherState.h>
#include <launcher/launcherSystem.h>
#include <launcher/signatures.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <debug/tarsLog.h>
#include <kav/kavSessionApi.h>
#include <kav/kavSessionInterfaces.h>
#include <osApiWrappers/tarsFilePath.h>

#include <set>
#include <string>
#include <vector>

namespace kavdownload
{
namespace
{
// The quiet check: a missing folder or name (or further text) gives the
// native's empty result without a word.
bool texts_given(const char *folder, const char *name, const char *extra = "-")
{
  return folder && *folder && name && *name && extra && *extra;
}

// The project of a native whose check is quiet; null when not given.
DownloaderProject *quiet_project(const char *folder, const char *name, const char *extra = "-")
{
  return texts_given(folder, name, extra) ? get_downloader_project(name, folder) : nullptr;
}

// The mask argument of the cleanup natives: a string is one mask, an array
// gives its strings in index order (other elements skipped); anything else
// none.
template <class Add>
void for_each_mask(const Sqglue::Object &masks, Add &&add)
{
  if (masks.GetType() == OT_STRING)
  {
    add(masks.ToStringArg().Text());
    return;
  }
  if (masks.GetType() != OT_ARRAY)
    return;
  Sqglue::Object::Iterator it;
  while (masks.Next(it))
    if (it.value.GetType() == OT_STRING)
      add(it.value.ToStringArg().Text());
}
} // namespace

bool kavp_path_of(const char *folder, const char *name, KavPath &out)
{
  char joined[4096];
  if (!folder || !name || !join_confined_path(joined, sizeof joined, folder, (std::string(name) + ".kavp").c_str()))
    return false;
  out = KavPath(joined);
  return true;
}

bool pause_download(StringArg folder, StringArg name)
{
  DownloaderProject *p = get_downloader_project(name, folder);
  return p && p->getSdkProject()->pauseDownload();
}

bool resume_download(StringArg folder, StringArg name)
{
  DownloaderProject *p = get_downloader_project(name, folder);
  return p && p->getSdkProject()->resumeDownload();
}

void stop_download(StringArg folder, StringArg name)
{
  if (DownloaderProject *p = get_downloader_project(name, folder))
    p->stopDownload();
}

std::string get_error_desc(StringArg folder, StringArg name)
{
  DownloaderProject *p = get_downloader_project(name, folder);
  return p ? p->errorDescription() : "";
}

std::string get_local_game_version(StringArg folder, StringArg name)
{
  IKavrel2Session *session = launcher_state().session;
  if (!texts_given(folder, name) || !session)
    return {};
  IKavrel2Binary *text = nullptr;
  if (session->getItemProc()->getKavpVersion(folder, name, &text) != 0 || !text)
  {
    if (text)
      text->release();
    return {};
  }
  std::string version;
  if (text->getSize() > 0 && text->getData())
    version.assign(reinterpret_cast<const char *>(text->getData()), size_t(text->getSize()));
  text->release();
  // The version is a text: what follows a zero byte is not part of it.
  return std::string(version.c_str());
}

bool check_kavp_sign(StringArg folder, StringArg name, StringArg key)
{
  KavPath path;
  if (!texts_given(folder, name, key) || !kavp_path_of(folder, name, path))
    return false;
  return verify_kavp_file(path, key);
}

bool kavp_exist(StringArg folder, StringArg name)
{
  DownloaderProject *p = quiet_project(folder, name);
  return p && p->kavpExists();
}

void reset_fast_check_result(StringArg folder, StringArg name)
{
  if (DownloaderProject *p = quiet_project(folder, name))
    p->resetFastCheckResult();
}

void ignore_file_time_in_fast_check(StringArg folder, StringArg name)
{
  if (DownloaderProject *p = project_of(folder, name))
    p->ignoreFileTimeInFastCheck();
}

void force_file_time_in_fast_check(StringArg folder, StringArg name)
{
  if (DownloaderProject *p = project_of(folder, name))
    p->forceFileTimeInFastCheck();
}

SQInteger get_respatch_step_native(SQVM *vm)
{
  const RespatchStep step = get_respatch_step();
  sq_newarray(vm, 0);
  sq_pushinteger(vm, step.current);
  sq_arrayappend(vm, -2);
  sq_pushinteger(vm, step.total);
  sq_arrayappend(vm, -2);
  return 1;
}

void set_seeding_on(FlagArg on)
{
  for_each_downloader_project([on](DownloaderProject &p) { p.setSeedingOn(on); });
}

void enable_content_pack(StringArg folder, StringArg name, StringArg pack)
{
  if (DownloaderProject *p = quiet_project(folder, name, pack))
    p->enableContentPack(pack);
}

void enable_content_packs(StringArg folder, StringArg name)
{
  if (DownloaderProject *p = quiet_project(folder, name))
    p->enableContentPacks((get_game_dir() / "content").c_str());
}

void set_pack_priority(StringArg folder, StringArg name, StringArg pack, IntArg priority)
{
  if (DownloaderProject *p = quiet_project(folder, name, pack))
    p->setPackPriority(pack, priority);
}

int64_t get_pack_files_size(StringArg folder, StringArg name, StringArg pack)
{
  DownloaderProject *p = quiet_project(folder, name, pack);
  return p ? int64_t(p->getPackFilesSize(pack)) : 0;
}

int64_t get_packs_files_size(StringArg folder, StringArg name, ValueArg packs)
{
  if (!texts_given(folder, name) || packs.GetType() != OT_ARRAY)
    return 0;
  // Each pack once, in sorted order, whatever the script repeated.
  std::set<std::string> names;
  Sqglue::Object::Iterator it;
  while (packs.Next(it))
  {
    std::string text(it.value.ToStringArg().View());
    if (!text.empty())
      names.insert(std::move(text));
  }
  DownloaderProject *p = get_downloader_project(name, folder);
  if (!p)
    return 0;
  std::vector<const char *> list;
  for (const std::string &n : names)
    list.push_back(n.c_str());
  return int64_t(p->getPacksFilesSize(list.data(), uint32_t(list.size())));
}

void add_cleanup_mask(StringArg folder, StringArg name, ValueArg masks)
{
  if (DownloaderProject *p = quiet_project(folder, name))
    for_each_mask(masks, [p](const char *mask) { p->addCleanupMask(mask); });
}

void add_cleanup_ignore_mask(StringArg folder, StringArg name, ValueArg masks)
{
  if (DownloaderProject *p = quiet_project(folder, name))
    for_each_mask(masks, [p](const char *mask) { p->addCleanupIgnoreMask(mask); });
}
} // namespace kavdownload
