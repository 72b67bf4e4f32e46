// Names beside a manifest, the pending-update list and manifest saving.
#include <kav/kavBencode.h>
#include <kav/kavFiles.h>
#include <kav/kavFind.h>
#include <kav/kavLog.h>
#include <kav/kavdHousekeeping.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

namespace
{
KavPath with_suffix(const KavPath &path, std::string_view suffix)
{
  std::string text = path.str();
  text += suffix;
  return KavPath(text);
}

// Keeps the manifest at `manifest` as `old`: a second name for the same
// file when the volume allows it, else a copy (itself written commit-style).
bool keep_as_previous(const KavPath &manifest, const KavPath &old)
{
  if (link(manifest.c_str(), old.c_str()) == 0)
    return true;
  return kav_copy_file(manifest, old, true);
}

bool same_bytes(const KavPath &a, const KavPath &b)
{
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
    return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
    return true;
  if (sa.st_size != sb.st_size)
    return false;
  std::vector<uint8_t> da, db;
  return kav_read_file(a, da) && kav_read_file(b, db) && da == db;
}

// The backups of `old` ("<old>.<anything>"), matched by name as it stands.
KavPathSet old_kavp_backups(const KavPath &old)
{
  KavPath folder = old.parent();
  if (folder.empty())
    folder = KavPath(".");
  // The manifest's name is outside data: matched as it stands, never as a
  // pattern ("a*" must not take "ab"'s backups with it).
  const std::string prefix = old.fileName().str() + ".";
  KavPathSet out;
  for (const KavPath &found : kav_find_files(folder, "*", false))
  {
    const std::string name = found.fileName().str();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && !(found == old))
      out.insert(found);
  }
  return out;
}

// Whether the previous manifest `old` is already kept elsewhere: it is the
// manifest itself (a restart saving the same manifest again) or a backup
// holds the same bytes. Backing it up again would only pile up copies while
// a download stays unfinished over many starts.
bool already_kept(const KavPath &old, const KavPath &manifest)
{
  if (same_bytes(old, manifest))
    return true;
  for (const KavPath &backup : old_kavp_backups(old))
    if (same_bytes(old, backup))
      return true;
  return false;
}
} // namespace

KavPath kavd_resume_name(const KavPath &manifest) { return with_suffix(manifest, ".resume"); }

KavPath kavd_update_name(const KavPath &manifest) { return with_suffix(manifest, ".update"); }

KavPath kavd_old_kavp_name(const KavPath &manifest) { return with_suffix(manifest.withoutExtension(), "_old.kavp"); }

bool kavd_update_list_exists(const KavPath &manifest) { return kav_path_exists(kavd_update_name(manifest)); }

bool kavd_write_update_list(const KavPath &manifest, const KavdStrings &strings)
{
  if (strings.strings.empty())
    return true;
  std::string text = "l";
  for (const std::string &s : strings.strings)
  {
    text += std::to_string(s.size());
    text += ':';
    text += s;
  }
  text += 'e';
  return kav_write_file(kavd_update_name(manifest), text);
}

KavdStrings *kavd_read_update_list(const KavPath &manifest)
{
  KavBencode reader;
  if (!reader.parseFile(kavd_update_name(manifest)))
    return nullptr;
  auto *list = new KavdStrings();
  for (const KavParserVal &item : reader.value().getArray())
    list->strings.push_back(item.toString());
  return list;
}

bool kavd_remove_update_list(const KavPath &manifest)
{
  const KavPath name = kavd_update_name(manifest);
  return !kav_path_exists(name) || kav_delete_file(name);
}

bool kavd_save_kavp(const KavPath &manifest, const std::vector<uint8_t> &bytes)
{
  // The new bytes go beside the manifest first; only once they are complete
  // and synced are the older manifests moved along.
  const KavPath staged = kav_unique_file_name(manifest);
  if (staged.empty() || !kav_write_file(staged, bytes))
    return false;

  const KavPath old = kavd_old_kavp_name(manifest);
  if (kav_path_exists(old) && already_kept(old, manifest))
    kav_delete_file(old);
  else if (kav_path_exists(old))
  {
    KavPath backup = with_suffix(old, "." + std::to_string((long long)time(nullptr)));
    // Two saves within a second keep both earlier manifests.
    if (kav_path_exists(backup))
      backup = kav_unique_file_name(backup);
    if (!backup.empty() && kav_move_file(old, backup, true))
      kav_log_printf("File %s renamed to %s", old.c_str(), backup.c_str());
  }
  if (kav_path_exists(manifest) && keep_as_previous(manifest, old))
    kav_log_printf("File %s renamed to %s", manifest.c_str(), old.c_str());

  if (!kav_move_file(staged, manifest, false))
  {
    kav_delete_file(staged);
    return false;
  }
  kav_log_printf("New .kavp saved to %s", manifest.c_str());
  return true;
}

void kavd_remove_old_kavp_backups(const KavPath &manifest)
{
  for (const KavPath &found : old_kavp_backups(kavd_old_kavp_name(manifest)))
    if (kav_delete_file(found))
      kav_log_printf("Removed obsolete %s", found.c_str());
}
