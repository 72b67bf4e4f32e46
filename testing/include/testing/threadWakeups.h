#pragma once
// How often a thread of this process has blocked: its voluntary context
// switches (/proc/self/task/<tid>/status). A thread that sleeps through a
// window adds none, however loaded the machine (being preempted counts as
// involuntary), so a bound on them is no timing test.
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>

// The switches of the first thread named `name` (as the kernel keeps it,
// at most 15 characters), or -1 when there is none.
inline long thread_voluntary_switches(const std::string &name)
{
  DIR *tasks = opendir("/proc/self/task");
  if (!tasks)
    return -1;
  long found = -1;
  while (dirent *entry = readdir(tasks))
  {
    if (entry->d_name[0] == '.')
      continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name.substr(0, 15))
      continue;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        found = std::atol(line.c_str() + line.find(':') + 1);
    break;
  }
  closedir(tasks);
  return found;
}
