// Script names through the mapping to the write roots: whatever the bytes
// (zero bytes, "..", mounts, separators of both kinds), an accepted name
// lies below one of the roots, has no ".." step and walks below it.
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
void check(bool ok)
{
  if (!ok)
    __builtin_trap();
}

bool set_up()
{
  add_base_path("/kelvarnfuzz/root/");
  add_base_path("/kelvarnfuzz/other/");
  set_named_mount("in", "/kelvarnfuzz/root/mnt");
  set_named_mount("out", "/elsewhere");
  set_named_mount("rel", "sub");
  set_script_write_roots({"/kelvarnfuzz/root", "/kelvarnfuzz/two/"});
  return true;
}

bool has_dot_dot_step(const std::string &name)
{
  size_t at = 0;
  while (at <= name.size())
  {
    size_t end = name.find_first_of("/\\", at);
    if (end == std::string::npos)
      end = name.size();
    if (name.compare(at, end - at, "..") == 0 && end - at == 2)
      return true;
    at = end + 1;
  }
  return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool ready = set_up();
  (void)ready;
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::string root, name;
  if (!find_script_write_target(text.c_str(), text.size(), root, name))
    return 0;
  check(text.find('\0') == std::string::npos);
  check(root == "/kelvarnfuzz/root" || root == "/kelvarnfuzz/two");
  check(!name.empty() && name[0] != '/' && !has_dot_dot_step(name));
  char joined[TARS_MAX_PATH];
  snprintf(joined, sizeof joined, "%s/%s", root.c_str(), name.c_str());
  simplify_path(joined);
  check(strncmp(joined, root.c_str(), root.size()) == 0 && joined[root.size()] == '/');
  return 0;
}
