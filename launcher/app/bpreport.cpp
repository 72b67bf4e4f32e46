// bpreport: the crash reporter the launcher starts after a crash. There is
// no report service to send to here, so it keeps the report beside its
// dump: "<dump_dir>/<dump_id>.report" holds the arguments it was started
// with, each followed by a NUL byte (written aside, then renamed, so a
// reader never sees half of it).
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
std::string value_after(int argc, char **argv, const char *option)
{
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], option) == 0)
      return argv[i + 1];
  return "";
}
} // namespace

int main(int argc, char **argv)
{
  const std::string folder = value_after(argc, argv, "--dump_dir");
  const std::string id = value_after(argc, argv, "--dump_id");
  if (folder.empty() || id.empty() || id.find('/') != std::string::npos)
  {
    fprintf(stderr, "bpreport: --dump_dir and --dump_id are needed\n");
    return 2;
  }
  const std::string path = folder + (folder.back() == '/' ? "" : "/") + id + ".report";
  const std::string part = path + ".part";
  FILE *f = fopen(part.c_str(), "wb");
  if (!f)
    return 1;
  for (int i = 0; i < argc; i++)
    fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
  const bool ok = fclose(f) == 0;
  return ok && rename(part.c_str(), path.c_str()) == 0 ? 0 : 1;
}
