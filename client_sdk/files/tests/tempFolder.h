#pragma once
// Test helpers for code that touches the disk: a fresh folder per test,
// removed afterwards without the code under test (and made writable first,
// so tests may lock parts of it).
#include <kav/kavPath.h>
#include <testing/envScope.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

class TempFolder
{
public:
  TempFolder()
  {
    char pattern[] = "/tmp/kavtest-XXXXXX";
    const char *made = mkdtemp(pattern);
    folder = made ? made : "";
  }
  ~TempFolder()
  {
    if (folder.empty())
      return;
    nftw(folder.c_str(), unlock_entry, 16, FTW_PHYS);
    nftw(folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  bool ok() const { return !folder.empty(); }
  const std::string &str() const { return folder; }
  // The folder joined with a relative name.
  std::string operator/(const std::string &name) const { return folder + "/" + name; }

private:
  static int unlock_entry(const char *path, const struct stat *st, int type, FTW *)
  {
    if (type == FTW_D || type == FTW_DNR)
      chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
  }
  static int remove_entry(const char *path, const struct stat *, int type, FTW *)
  {
    if (type == FTW_DP || type == FTW_D || type == FTW_DNR)
      rmdir(path);
    else
      unlink(path);
    return 0;
  }

  std::string folder;
};

inline bool write_text(const std::string &path, const std::string &text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

inline std::string read_text(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists_no_follow(const std::string &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

