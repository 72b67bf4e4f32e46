#pragma once
// Runs a test body in a child process as an unprivileged user when the tests
// run as root (root may delete or write anywhere, so permission faults would
// not show). The body answers "" when all went well, else what went wrong.
// The child starts with the calling thread only: whatever runs threads
// (roots, projects, sessions) is made inside the body.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

inline std::string kavd_as_plain_user(const std::function<std::string()> &body)
{
  int pipeFds[2];
  if (::pipe(pipeFds) != 0)
    return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0)
  {
    ::close(pipeFds[0]);
    std::string report;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      report = "could not drop root";
    else
      report = body();
    if (!report.empty() && ::write(pipeFds[1], report.data(), report.size()) < 0)
      ::_exit(3);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0)
    report.append(buffer, size_t(got));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    report += " (child failed)";
  return report;
}
