#pragma once
// Runs an outside program beside the code a bench measures (find, rm,
// sha1sum ...), its output discarded.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

// The null-ended pointer list exec and spawn take; it points into `texts`,
// which must outlive it.
inline std::vector<char *> bench_argv(const std::vector<std::string> &texts)
{
  std::vector<char *> list;
  for (const std::string &t : texts)
    list.push_back(const_cast<char *>(t.c_str()));
  list.push_back(nullptr);
  return list;
}

// True when the program exits with 0.
inline bool bench_run(const std::vector<std::string> &args)
{
  std::vector<char *> argv = bench_argv(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0)
    return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
