// The launcher's side of the protocol with the starter program beside the
// executable: the starter is started at every start-up (not waited for); a
// failure marker it left makes the launcher run without it; a restart
// request it writes is looked for while the launcher runs.
#include <launcher/launcherShutdown.h>

#include <launcher/launcherClock.h>
#include <launcher/launcherState.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <osApiWrappers/tarsShellExec.h>

#include <sys/stat.h>
#include <unistd.h>

void get_startapp_paths(KavPath *starter, KavPath *failure_marker, KavPath *restart_request)
{
  const KavPath base = kav_module_path().parent();
  if (starter)
    *starter = base / "norvik_selfupdater";
  if (failure_marker)
    *failure_marker = base / "startapp.failed";
  if (restart_request)
    *restart_request = base / "launcher_restart.rq";
}

std::vector<std::string> startapp_arguments(const KavPath &starter)
{
  const LauncherState &state = launcher_state();
  return {starter.str(), "-appid", state.launcherId, "-localversion", state.launcherVersion.str(), "-execpath",
    kav_module_path().fileName().str(), "-notify_user_about_failure"};
}

bool run_startapp(const KavPath &starter, const KavPath &restart_request)
{
  // A request left from an earlier run is not a new one.
  if (kav_path_exists(restart_request))
    kav_delete_file(restart_request);
  struct stat st;
  if (lstat(starter.c_str(), &st) != 0)
  {
    logdbg("Couldn't get %s attributes", starter.c_str());
    return false;
  }
  // Whatever has the starter's name is run with the user's rights: only a
  // file of the user's own that nobody else may change.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
  {
    logdbg("%s is not a regular file of this user closed to others' writes, not run", starter.c_str());
    return false;
  }
  if ((st.st_mode & 0111) != 0111)
  {
    if (chmod(starter.c_str(), (st.st_mode & 07777) | 0111) == 0)
      logdbg("Set eXecutable %s", starter.c_str());
    else
      logdbg("Couldn't set eXecutable %s", starter.c_str());
  }
  const std::vector<std::string> args = startapp_arguments(starter);
  std::string text;
  std::vector<const char *> argv;
  for (const std::string &a : args)
  {
    text += " " + a;
    argv.push_back(a.c_str());
  }
  argv.push_back(nullptr);
  logdbg("Startapp command line %s", text.c_str());
  int pid = -1;
  const int err = spawn_detached_process(starter.c_str(), argv.data(), &pid);
  if (err != 0)
  {
    logdbg("Couldn't run %s, error %d", text.c_str(), err);
    return false;
  }
  logdbg("Forked child process with pid %d", pid);
  return true;
}

void check_startapp()
{
  LauncherState &state = launcher_state();
  if (state.uninstallInProgress)
  {
    logdbg("No startapp during uninstall");
    return;
  }
  KavPath starter, failed, restart_request;
  get_startapp_paths(&starter, &failed, &restart_request);
  const bool starter_exists = kav_path_exists(starter);
  const bool failed_exists = kav_path_exists(failed);
  if (starter_exists && !failed_exists)
  {
    state.runningWithoutStarter = false;
    if (!run_startapp(starter, restart_request))
      state.runningWithoutStarter = true;
  }
  else
  {
    if (!starter_exists)
      logdbg("%s doesn't exist", starter.c_str());
    if (failed_exists)
    {
      logdbg("%s seems failed last time because %s exist", starter.c_str(), failed.c_str());
      if (!kav_delete_file(failed))
        logdbg("Couldn't remove %s", failed.c_str());
    }
    state.runningWithoutStarter = true;
  }
  if (state.runningWithoutStarter)
    logdbg("Running with no startapp");
}

void start_restart_poll(LauncherPeriod &poll)
{
  // Only a running starter writes a restart request.
  if (launcher_state().runningWithoutStarter)
  {
    logdbg("No restart request poll: running with no startapp");
    return;
  }
  poll.start(RESTART_POLL_MS);
  logdbg("Restart request poll every %u ms", unsigned(RESTART_POLL_MS));
}
