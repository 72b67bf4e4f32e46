// Path helpers of the removing actions: the walk that never descends a
// link, the check that a path built from outside input stays in the game
// folder without passing through a link.
#include <kav/kavdActions.h>
#include <kav/kavdHousekeeping.h>

#include <sys/stat.h>

void kavd_list_tree(const KavPath &folder, KavPathSet &files, KavPathSet &folders)
{
  kavd_walk_tree(folder.str(), [&](std::string &&path, bool isFolder) {
    (isFolder ? folders : files).insert(KavPath(path));
  });
}

bool kavd_inside_without_links(const KavPath &folder, const KavPath &path)
{
  if (folder.empty() || !folder.isAncestorOf(path.str()))
    return false;
  for (const std::string &part : path.components())
    if (part == "..")
      return false;
  // The folders strictly between `folder` and the entry itself.
  const size_t base = folder.str().size();
  for (const KavPath &step : path.parent().ancestors())
  {
    if (step.str().size() <= base)
      continue;
    struct stat st;
    if (lstat(step.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return false;
  }
  return true;
}
