// Names and command lines from outside (manifests, scripts, the command
// line) through the path simplifier, the folder-part helper and the option
// query: no input may make them read or write outside their buffers or grow
// a path.
#include <osApiWrappers/tarsFilePath.h>
#include "../engine/startup/argvQuery.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
void check(bool ok)
{
  if (!ok)
    __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string text(reinterpret_cast<const char *>(data), size);

  // The path: the zero-terminated prefix, cut to a path buffer.
  std::string path = text.substr(0, strnlen(text.c_str(), TARS_MAX_PATH - 1));
  std::unique_ptr<char[]> buf(new char[path.size() + 1]);
  memcpy(buf.get(), path.c_str(), path.size() + 1);
  simplify_path(buf.get());
  check(strlen(buf.get()) <= path.size());
  char location[TARS_MAX_PATH];
  get_file_location(location, path.c_str());
  check(strlen(location) <= path.size());

  // The command line: NUL-separated arguments; the first one is the name asked for.
  std::vector<std::string> parts;
  for (size_t at = 0; at <= text.size();)
  {
    size_t end = text.find('\0', at);
    if (end == std::string::npos)
      end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const char *> args;
  for (size_t i = 1; i < parts.size(); i++)
    args.push_back(parts[i].c_str());
  std::vector<uint8_t> marks(args.size() / 8 + 1);
  int count = int(args.size());
  for (int index = 0, rounds = 0; index < count; rounds++)
  {
    int before = index;
    argv_find_value(args.data(), count, parts[0].c_str(), index, nullptr, marks.data());
    check(index > before && index <= count + 1 && rounds <= count);
  }
  return 0;
}
