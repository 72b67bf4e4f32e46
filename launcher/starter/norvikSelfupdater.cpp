// norvik_selfupdater: the starter program the launcher starts at every
// start-up from beside its executable. The update it would wait for has no
// source yet, so it only tells what it was started with and, on request,
// answers the launcher through the two files of their protocol:
//  - "norvik_selfupdater.log" beside it gets one block per start: "start",
//    then "arg <text>" for every argument, then "end";
//  - the environment variable KELVARN_STARTER_WRITE may name
//    "launcher_restart.rq" (a restart request) or "startapp.failed" (the
//    failure marker), which it then writes beside itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
std::string folder_of(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash ? std::string(path, size_t(slash - path) + 1) : std::string();
}
} // namespace

int main(int argc, char **argv)
{
  const std::string folder = folder_of(argv[0]);
  if (FILE *log = fopen((folder + "norvik_selfupdater.log").c_str(), "a"))
  {
    fprintf(log, "start\n");
    for (int i = 0; i < argc; i++)
      fprintf(log, "arg %s\n", argv[i]);
    fprintf(log, "end\n");
    fclose(log);
  }
  if (const char *name = getenv("KELVARN_STARTER_WRITE"))
  {
    // Only the two names of the protocol, never a path from outside.
    if (strcmp(name, "launcher_restart.rq") != 0 && strcmp(name, "startapp.failed") != 0)
      return 2;
    FILE *f = fopen((folder + name).c_str(), "w");
    if (!f)
      return 1;
    fclose(f);
  }
  return 0;
}
