// Required names from scripts through the module file access: whatever the
// name, a resolved name never leads to a disk file outside the base path
// (through "..", absolute names, NUL bytes, mounts or the link that points
// out of it), and resolution never crashes or hangs.
//
// Input: byte 0 picks the requiring script, byte 1 the flags, the rest is
// the requested name.
#include <nuvel/sqModulesFileAccess.h>

#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFilePath.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
std::string tree, base, real_base;

void put(const std::string &path)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

void make_tree()
{
  char tmpl[] = "/tmp/kelvarn_fuzz_names_XXXXXX";
  if (!mkdtemp(tmpl))
    abort();
  tree = tmpl;
  base = tree + "/base/";
  for (const char *f : {"ui/pages/a.nut", "ui/pages/b.nut", "ui/common/b.nut", "scripts/main.nut", "x.nut"})
    put(base + f);
  put(tree + "/outside/x.nut");
  put(tree + "/outside/ui/pages/a.nut");
  std::filesystem::create_symlink(tree + "/outside/x.nut", base + "ui/pages/out.nut");
  std::filesystem::create_directory_symlink(tree + "/outside", base + "ui/pages/outdir");
  char real[PATH_MAX];
  if (!realpath(base.c_str(), real))
    abort();
  real_base = std::string(real) + "/";
  add_base_path(base.c_str());
  set_named_mount("ui", "ui");
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(tree, ec);
  });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool ready = (make_tree(), true);
  (void)ready;
  if (size < 2)
    return 0;
  static const std::string requiring_scripts[] = {"", "%ui/pages/a.nut", base + "ui/pages/a.nut", "scripts/main.nut",
                                                  "x.nut"};
  const std::string &requiring = requiring_scripts[data[0] % 5];
  static SqModulesTarskFileAccess access(false, 0);
  access.flags = data[1] & 1;
  access.useRealPath = (data[1] & 2) != 0;
  const std::string_view requested(reinterpret_cast<const char *>(data + 2), size - 2);

  std::string resolved;
  access.resolveFileName(requested, requiring.empty() ? nullptr : requiring.c_str(), resolved);
  if (resolved.empty())
    return 0;
  if (resolved.find('\0') != std::string::npos)
    abort();
  if (const char *disk = resolve_real_file_path(resolved.c_str()))
  {
    char real[PATH_MAX];
    if (realpath(disk, real) && strncmp(real, real_base.c_str(), real_base.size()) != 0)
    {
      fprintf(stderr, "'%.*s' resolved to '%s', outside the base path\n", int(requested.size()), requested.data(), real);
      abort();
    }
  }
  return 0;
}
