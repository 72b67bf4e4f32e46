// norvik_selfupdater: the starter program the launcher starts at every
// start-up from beside its executable. The update it would wait for has no
// source yet, so it only tells what it was started with and, on request,
// answers the launcher through the two files of their protocol:
//  - "norvik_selfupdater.log" beside it gets one block per start: "start",
//    then "arg <text>" for every argument, then "end"; it keeps the blocks
//    of the last KEPT_RUNS starts only (the bundle is no place for a file
//    that grows at every start);
//  - the environment variable KELVARN_STARTER_WRITE may name
//    "launcher_restart.rq" (a restart request) or "startapp.failed" (the
//    failure marker), which it then writes beside itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
constexpr size_t KEPT_RUNS = 10;
// Of an earlier log only its end is read: a log of someone else's making
// may be of any size.
constexpr long KEPT_BYTES = 64 * 1024;

std::string folder_of(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash ? std::string(path, size_t(slash - path) + 1) : std::string();
}

// The last bytes (at most KEPT_BYTES) of the file at `path`.
std::string tail_of(const std::string &path)
{
  std::string text;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return text;
  if (fseek(f, 0, SEEK_END) == 0)
  {
    const long size = ftell(f);
    if (size > KEPT_BYTES)
      fseek(f, size - KEPT_BYTES, SEEK_SET);
    else
      fseek(f, 0, SEEK_SET);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;)
      text.append(buffer, n);
  }
  fclose(f);
  return text;
}

// The whole blocks of `log` (each from a "start" line on), the last
// `keep` of them.
std::string last_blocks(const std::string &log, size_t keep)
{
  std::vector<size_t> starts;
  for (size_t at = 0; at < log.size();)
  {
    if (log.compare(at, 6, "start\n") == 0)
      starts.push_back(at);
    const size_t end = log.find('\n', at);
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  if (keep == 0 || starts.empty())
    return std::string();
  return log.substr(starts[starts.size() > keep ? starts.size() - keep : 0]);
}

// The earlier runs kept and this one added, written beside the log and
// renamed over it, so a reader sees the old log or the new one whole.
void log_start(const std::string &folder, int argc, char **argv)
{
  const std::string path = folder + "norvik_selfupdater.log";
  std::string text = last_blocks(tail_of(path), KEPT_RUNS - 1);
  if (!text.empty() && text.back() != '\n')
    text += '\n';
  text += "start\n";
  for (int i = 0; i < argc; i++)
  {
    text += "arg ";
    text += argv[i];
    text += '\n';
  }
  text += "end\n";
  const std::string staged = path + "." + std::to_string(getpid());
  FILE *f = fopen(staged.c_str(), "wb");
  if (!f)
    return;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !written || rename(staged.c_str(), path.c_str()) != 0)
    remove(staged.c_str());
}
} // namespace

int main(int argc, char **argv)
{
  const std::string folder = folder_of(argv[0]);
  log_start(folder, argc, argv);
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
