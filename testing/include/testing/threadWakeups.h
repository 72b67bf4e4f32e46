#pragma once
// How often a thread of this process has blocked: its voluntary context
// switches (/proc/self/task/<tid>/status). A thread that sleeps through a
// window adds none, however loaded the machine (being preempted counts as
// involuntary), so a bound on them is no timing test.
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/types.h>

// Calls `visit(task)` with "/proc/self/task/<tid>" for each thread of this
// process named `name` (as the kernel keeps it, at most 15 characters)
// until it returns false.
template <typename Visit>
inline void visit_threads_named(const std::string &name, Visit visit)
{
  DIR *tasks = opendir("/proc/self/task");
  if (!tasks)
    return;
  while (dirent *entry = readdir(tasks))
  {
    if (entry->d_name[0] == '.')
      continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm == name.substr(0, 15) && !visit(task))
      break;
  }
  closedir(tasks);
}

// The value of `field` ("State", "voluntary_ctxt_switches", ...) in the
// status of one thread (its "/proc/self/task/<tid>"), without the blanks
// after the colon; empty when there is none.
inline std::string task_status_field(const std::string &task, const std::string &field)
{
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  return std::string();
}

// The value of `field` in the status of the first thread named `name`;
// empty when there is no such thread.
inline std::string thread_status_field(const std::string &name, const std::string &field)
{
  std::string found;
  visit_threads_named(name, [&](const std::string &task) {
    found = task_status_field(task, field);
    return false;
  });
  return found;
}

// The switches of the first thread named `name`, or -1 when there is none.
inline long thread_voluntary_switches(const std::string &name)
{
  const std::string value = thread_status_field(name, "voluntary_ctxt_switches");
  return value.empty() ? -1 : std::atol(value.c_str());
}

// Whether the first thread named `name` is asleep in the kernel (state S:
// blocked on a lock, an event or a sleep).
inline bool thread_is_blocked(const std::string &name)
{
  return thread_status_field(name, "State").rfind("S", 0) == 0;
}

// Whether the thread `tid` of this process is asleep in the kernel.
inline bool thread_id_is_blocked(pid_t tid)
{
  return task_status_field("/proc/self/task/" + std::to_string(tid), "State").rfind("S", 0) == 0;
}

// How many threads named `name` are asleep in the kernel.
inline int blocked_threads_named(const std::string &name)
{
  int n = 0;
  visit_threads_named(name, [&](const std::string &task) {
    n += task_status_field(task, "State").rfind("S", 0) == 0;
    return true;
  });
  return n;
}
