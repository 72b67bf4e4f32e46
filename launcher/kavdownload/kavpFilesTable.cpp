// getKavpFiles: the files of a game folder's manifest for the UI scripts,
// each with its check status, grouped into content packs by the files' tags
// with each pack's total size.
#include "kavdownloadNatives.h"

#include <launcher/downloaderProject.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <kav/kavdKavpView.h>
#include <nuvel/sqglueStringArg.h>

#include <map>
#include <string>
#include <vector>

namespace kavdownload
{
namespace
{
// The key under which the files without tags are totalled (present only
// when such a file exists).
constexpr const char *kUntagged = "-";

void set_int(SQVM *vm, const char *key, SQInteger value)
{
  sq_pushstring(vm, key, -1);
  sq_pushinteger(vm, value);
  sq_newslot(vm, -3, SQBool(0));
}

void set_string(SQVM *vm, const char *key, const char *value)
{
  sq_pushstring(vm, key, -1);
  sq_pushstring(vm, value ? value : "", -1);
  sq_newslot(vm, -3, SQBool(0));
}

// Pushes the table of one file entry.
void push_file(SQVM *vm, IKavrel2KavpFile &file)
{
  sq_newtable(vm);
  set_string(vm, "path", file.getPath());
  set_string(vm, "hash", file.getHash());
  set_int(vm, "size", SQInteger(file.getSize()));
  set_int(vm, "status", file.getStatus());
  if (file.getZipIndex() != -1)
    set_int(vm, "zip_idx", file.getZipIndex());
}
} // namespace

bool build_kavp_files_table(SQVM *vm, const char *folder, const char *name)
{
  DownloaderProject *project = get_downloader_project(name, folder);
  IKavrel2Kavp *view = project ? project->getKavp() : nullptr;
  if (!view)
    return false;
  std::map<std::string, std::vector<SQInteger>> packs;
  std::map<std::string, int64_t> sizes;
  const SQInteger top = sq_gettop(vm);
  sq_pushstring(vm, "files", -1);
  sq_newarray(vm, 0);
  for (uint32_t i = 0; i < view->getFileCount(); i++)
  {
    IKavrel2KavpFile *file = view->getFile(i);
    if (!file)
      break;
    push_file(vm, *file);
    sq_arrayappend(vm, -2);
    // The second size: what the file weighs in its pack's download.
    const int64_t weight = file->getUnpackedSize();
    const uint32_t tags = file->getListSize();
    for (uint32_t j = 0; j < tags; j++)
      if (const char *tag = file->getListItem(j))
      {
        packs[tag].push_back(SQInteger(i));
        sizes[tag] += weight;
      }
    if (tags == 0)
      sizes[kUntagged] += weight;
  }
  view->release();

  // The "files" pair is still on the stack; the result table goes below it.
  sq_newtable(vm);
  sq_push(vm, top + 1);
  sq_push(vm, top + 2);
  sq_newslot(vm, -3, SQBool(0));

  sq_pushstring(vm, "packs", -1);
  sq_newtable(vm);
  for (const auto &[tag, indices] : packs)
  {
    sq_pushstring(vm, tag.c_str(), SQInteger(tag.size()));
    sq_newarray(vm, 0);
    for (SQInteger index : indices)
    {
      sq_pushinteger(vm, index);
      sq_arrayappend(vm, -2);
    }
    sq_newslot(vm, -3, SQBool(0));
  }
  sq_newslot(vm, -3, SQBool(0));

  sq_pushstring(vm, "size", -1);
  sq_newtable(vm);
  for (const auto &[tag, total] : sizes)
    set_int(vm, tag.c_str(), SQInteger(total));
  sq_newslot(vm, -3, SQBool(0));

  // Leave only the result table above what the caller had.
  sq_remove(vm, top + 1);
  sq_remove(vm, top + 1);
  return true;
}

SQInteger get_kavp_files_native(SQVM *vm)
{
  if (!Sqglue::CheckStringArg(vm, 2) || !Sqglue::CheckStringArg(vm, 3))
    return -1;
  const Sqglue::StringArg folder(vm, 2), name(vm, 3);
  if (!build_kavp_files_table(vm, folder.Text(), name.Text()))
    sq_pushnull(vm);
  return 1;
}
} // namespace kavdownload
