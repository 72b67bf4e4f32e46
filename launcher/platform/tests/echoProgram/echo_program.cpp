// Started by the launch tests: writes what it got into the file named by
// KELVARN_ECHO_OUT, one line each: "arg <text>" for every argument after
// argv[0], then "bundle <path>" and "ca <path>" as the platform layer sees
// them from this executable's place, and "program <path>" (the file run).
// Written beside and renamed, so a waiting test never reads half a file.
#include <launcher/appPlatform.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
  const char *out = getenv("KELVARN_ECHO_OUT");
  if (!out)
    return 2;
  const std::string partial = std::string(out) + ".partial";
  FILE *f = fopen(partial.c_str(), "w");
  if (!f)
    return 3;
  for (int i = 1; i < argc; ++i)
    fprintf(f, "arg %s\n", argv[i]);
  KavPath bundle;
  fprintf(f, "bundle %s\n", mac_get_bundle_path(bundle).c_str());
  fprintf(f, "ca %s\n", mac_get_ca_bundle_path().c_str());
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  fprintf(f, "program %s\n", self);
  fclose(f);
  return rename(partial.c_str(), out) == 0 ? 0 : 4;
}
