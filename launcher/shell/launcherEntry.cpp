// The program entry: everything that has to be in place before the launcher
// runs, in the order each step needs the ones before it.
#include <launcher/launcherEntry.h>

#include <launcher/launcherInit.h>
#include <launcher/launcherLog.h>
#include <launcher/launcherState.h>
#include <launcher/messageBox.h>

#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsCrashSignal.h>
#include <osApiWrappers/tarsDesktop.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsTime.h>
#include <startup/tarsArgv.h>
#include <startup/tarsSettings.h>
#include <startup/tarsStartup.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr size_t EXE_PATH_SIZE = 516;
char exe_path[EXE_PATH_SIZE];
// Said before the log exists; repeated into it once it does.
std::string argv0_note;

// argv[0] becomes the executable's real path, so every later use (the
// working folder, a restart) sees the same program wherever it was started
// from.
void resolve_argv0(char **argv)
{
  char link[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", link, sizeof(link) - 1);
  if (n <= 0)
    return;
  link[n] = '\0';
  char resolved[PATH_MAX];
  if (!realpath(link, resolved))
    return;
  // A path longer than the buffer keeps argv[0] as it was: a cut one would
  // name no program.
  const size_t length = strlen(resolved);
  if (length >= EXE_PATH_SIZE)
    return;
  memcpy(exe_path, resolved, length + 1);
  if (argv[0] && strcmp(argv[0], exe_path) == 0)
    return;
  os_debug_printf("module argv[0]=%s -> %s", argv[0] ? argv[0] : "", exe_path);
  argv0_note = std::string("module argv[0]=") + (argv[0] ? argv[0] : "") + " -> " + exe_path;
  argv[0] = exe_path;
}

std::vector<std::string> option_values(const char *name)
{
  std::vector<std::string> values;
  int index = 1;
  while (const char *v = get_argv_value(name, index))
    values.emplace_back(v);
  return values;
}

std::string current_folder()
{
  char cwd[EXE_PATH_SIZE] = "";
  if (!getcwd(cwd, sizeof(cwd)))
    cwd[0] = '\0';
  append_slash(cwd);
  return cwd;
}
} // namespace

void add_launcher_base_paths(const char *cwd, const std::vector<std::string> &values)
{
  for (const std::string &value : values)
  {
    if (value.empty())
      continue;
    std::string path = value[0] == '/' ? value : std::string(cwd) + value;
    char buffer[TARS_MAX_PATH];
    snprintf(buffer, sizeof(buffer) - 1, "%s", path.c_str());
    append_slash(buffer);
    simplify_path(buffer);
    add_base_path(buffer, false);
  }
  add_base_path("", false);
}

std::string launcher_work_folder(const char *rootdir, const char *argv0, const char *cwd)
{
  if (rootdir)
    return rootdir;
  char folder[TARS_MAX_PATH];
  get_file_location(folder, argv0 ? argv0 : "");
  std::string path = folder;
  if (path.empty() || path[0] != '/')
    path = std::string(cwd) + (path.empty() || std::string(cwd).ends_with('/') ? "" : "/") + path;
  if (path.find(".app/Contents/MacOS/") != std::string::npos)
    path += "../Resources/game/";
  char buffer[TARS_MAX_PATH];
  snprintf(buffer, sizeof(buffer), "%s", path.c_str());
  simplify_path(buffer);
  return buffer;
}

void messagebox_win_report_fatal_error(const char *title, const char *message, const char *call_stack)
{
  logdbg("messagebox_win_report_fatal_error, title=%s, msg=%s, call_stack=%s", title ? title : "",
    message ? message : "", call_stack ? call_stack : "");
  if (launcher_state().quiet)
    return;
  // The launcher has no engine window to lower, and releases no graphics.
  logdbg("macosx_hide_windows_on_alert, releaseGPU=%d", 0);
  launcher_state().messageBoxShown = true;
  show_message_box(message ? message : "", title ? title : "", 256);
  logdbg("messagebox_win_report_fatal_error, releaseGPU=%d", 0);
}

void launcher_startup(int argc, char **argv)
{
  init_time_base();
  if (!freopen("/dev/null", "w", stderr))
    fclose(stderr);
  resolve_argv0(argv);
  store_argv(argc, argv);
  set_fatal_message_box_hook(&messagebox_win_report_fatal_error);
  set_app_instance_handle(nullptr);
  int index = 1;
  launcher_state().quiet = get_argv_value("quiet", index) != nullptr;
  install_crash_signal_handlers();
  signal(SIGPIPE, SIG_IGN);
  init_engine_core();

  const std::string cwd = current_folder();
  add_launcher_base_paths(cwd.c_str(), option_values("addpath"));
  index = 1;
  const char *rootdir = get_argv_value("rootdir", index);
  const std::string work = launcher_work_folder(rootdir, saved_argv()[0], cwd.c_str());
  // A folder that cannot be entered leaves the launcher where it is.
  (void)!chdir(work.c_str());

  // The SDK's lines (the log set-up's own among them) go into the engine log.
  install_launcher_sdk_log_sink();
  const std::string log_path = init_launcher_log("KelvarnLauncherLogs", "txt");
  start_debug_log(log_path.empty() ? nullptr : log_path.c_str(), true, false, 0, false);
  if (!argv0_note.empty())
    logdbg("%s", argv0_note.c_str());
  char here[EXE_PATH_SIZE] = "";
  logdbg("Working folder %s", getcwd(here, sizeof(here)) ? here : "?");
  static struct SettingsGetters
  {
    SettingsGetters() { install_settings_getters(); }
  } settings_getters;
  init_random_seed();
}

int launcher_entry(int argc, char **argv)
{
  launcher_startup(argc, argv);
  return launcher_run();
}
