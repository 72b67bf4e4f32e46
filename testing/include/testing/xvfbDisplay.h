#pragma once
// A private Xvfb display for tests of GTK windows and dialogs: started on a
// display number Xvfb picks itself (written to a pipe), so parallel runs
// never share or steal a display; DISPLAY names it while the object lives.
// Tests check `ready()` with TEST_NEEDS (xvfb comes from scripts/install-deps).
#include <testing/envScope.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

extern char **environ;

class XvfbDisplay
{
public:
  explicit XvfbDisplay(const char *screen = "800x600x24")
  {
    if (access("/usr/bin/Xvfb", X_OK) != 0)
      return;
    int fds[2];
    if (pipe(fds) != 0)
      return;
    const std::string fd = std::to_string(fds[1]);
    const char *argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    ready_ = rc == 0 && !number.empty();
    if (ready_)
      display_ = std::make_unique<EnvScope>("DISPLAY", (":" + number).c_str());
  }
  ~XvfbDisplay()
  {
    display_.reset();
    if (pid_ > 0)
    {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XvfbDisplay(const XvfbDisplay &) = delete;
  XvfbDisplay &operator=(const XvfbDisplay &) = delete;

  bool ready() const { return ready_; }

private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::unique_ptr<EnvScope> display_;
};
