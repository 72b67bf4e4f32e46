#pragma once
// Hostile folders for the tests of every writer of names from outside: a
// table of links planted in a game folder, each in the place of a folder or
// a file the writer is about to write, and a picture of the folder outside
// the game folder so a test sees that nothing there was created, changed or
// removed. A row's `name` is the relative name the writer is given.
#include <testing/testDir.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct PlantedLink
{
  const char *row;
  // The relative name written through the link.
  std::string name;
  // Where the link lies, relative to the game folder.
  std::string link;
  // True: the link stands where the file goes (it is replaced by a regular
  // file). False: it stands where a folder goes (the write fails, logged as
  // "Link in the way: <game>/<link>").
  bool inPlaceOfFile;
};

// The bytes of the file outside, for writers that skip what is equal.
inline const std::string PLANTED_VICTIM_BYTES = "outside bytes";

// The game folder, a folder outside it with one file ("victim") in it, and
// the link of one row planted in the game folder.
struct PlantedFolders
{
  TempDir game, outside;

  explicit PlantedFolders(const PlantedLink &row)
  {
    namespace fs = std::filesystem;
    write_file(outside.file("victim"), PLANTED_VICTIM_BYTES);
    fs::create_directories(game.file("real"));
    write_file(game.file("real/keep"), "inside bytes");
    const std::string at = game.file(row.link);
    fs::create_directories(fs::path(at).parent_path());
    const std::string r = row.row;
    if (r == "folderToOutside")
      fs::create_directory_symlink(outside.path, at);
    else if (r == "fileToOutside")
      fs::create_symlink(outside.file("victim"), at);
    else if (r == "linkToRoot")
      fs::create_directory_symlink("/", at);
    else if (r == "linkChain")
    {
      fs::create_directory_symlink(outside.path, game.file("chain2"));
      fs::create_directory_symlink(game.file("chain2"), at);
    }
    else if (r == "folderInside")
      fs::create_directory_symlink(game.file("real"), at);
    before = picture(outside.path);
    insideBefore = picture(game.file("real"));
  }

  // Every entry below `folder` (links not followed) with its kind and bytes.
  static std::map<std::string, std::string> picture(const std::string &folder)
  {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    {
      const std::string rel = fs::relative(it->path(), folder).string();
      if (it->is_symlink())
        out[rel] = "link:" + fs::read_symlink(it->path()).string();
      else if (it->is_directory())
        out[rel] = "folder";
      else
      {
        // Mode and time too: a writer that sets them through a link changes
        // the target as surely as one that writes its bytes.
        struct stat st;
        lstat(it->path().c_str(), &st);
        out[rel] = "file:" + std::to_string(st.st_mode) + ":" + std::to_string(st.st_mtime) + ":" +
                   read_file(it->path().string());
      }
    }
    return out;
  }

  // Nothing outside the game folder (nor in the folder a link inside it
  // points to) was created, changed or removed.
  bool outsideUntouched(const PlantedLink &row) const
  {
    if (picture(outside.path) != before || picture(game.file("real")) != insideBefore)
      return false;
    // The row through '/' writes a name no one else uses.
    return std::string(row.row) != "linkToRoot" || !path_exists("/" + row.name.substr(row.link.size() + 1));
  }

  // A regular file (not a link) at the row's name, holding `bytes`.
  bool regularFileWith(const PlantedLink &row, const std::string &bytes) const
  {
    namespace fs = std::filesystem;
    const std::string at = game.file(row.name);
    return fs::is_regular_file(fs::symlink_status(at)) && read_file(at) == bytes;
  }

  std::string linkShown(const PlantedLink &row) const { return game.file(row.link); }

  std::map<std::string, std::string> before, insideBefore;
};

// The rows, for a writer of `file` (a relative name, no folder part).
inline std::vector<PlantedLink> planted_links(const std::string &file)
{
  const std::string unique = "kelvarn-planted-" + std::to_string(getpid()) + "-" + file;
  return {
    {"folderToOutside", "data/" + file, "data", false},
    {"fileToOutside", "data/" + file, "data/" + file, true},
    {"linkToRoot", "sys/" + unique, "sys", false},
    {"linkChain", "chain/" + file, "chain", false},
    {"folderInside", "alias/" + file, "alias", false},
  };
}
