// The launcher's dated log files and their clean-up.
#include <launcher/launcherLog.h>

#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <kav/kavConfig.h>
#include <kav/kavFiles.h>
#include <kav/kavFind.h>
#include <kav/kavLog.h>
#include <osApiWrappers/tarsProcess.h>
#include <startup/tarsArgv.h>

#include <cstdio>
#include <sys/stat.h>

std::string make_dated_file_name(const char *extension, const char *prefix, time_t now, int pid)
{
  tm local{};
  localtime_r(&now, &local);
  char name[128];
  snprintf(name, sizeof(name), "%04d_%02d_%02d_%02d_%02d_%02d_%d.", local.tm_year + 1900, local.tm_mon + 1,
    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, pid);
  return std::string(prefix ? prefix : "") + name + (extension ? extension : "");
}

std::string make_dated_file_name(const char *extension, const char *prefix)
{
  return make_dated_file_name(extension, prefix, time(nullptr), get_process_id());
}

bool is_dated_log_name(const std::string &name)
{
  // YYYY_MM_DD_hh_mm_ss_PID.txt, as make_dated_file_name writes it.
  size_t at = 0;
  auto digits = [&](size_t least, size_t most) {
    const size_t from = at;
    while (at < name.size() && at - from < most && name[at] >= '0' && name[at] <= '9')
      at++;
    return at - from >= least;
  };
  auto mark = [&](char c) { return at < name.size() && name[at++] == c; };
  if (!digits(4, 4))
    return false;
  for (int field = 0; field < 5; field++)
    if (!mark('_') || !digits(2, 2))
      return false;
  return mark('_') && digits(1, name.size()) && name.compare(at, std::string::npos, ".txt") == 0;
}

void remove_old_launcher_logs(const KavPath &folder, const KavPath &keep, time_t now)
{
  // The folder may be one the command line chose, holding anything: only
  // files this launcher could have written are ever removed.
  for (const KavPath &file : kav_find_files(folder, "*", false))
  {
    if (file == keep || !is_dated_log_name(file.fileName().str()))
      continue;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0)
    {
      kav_log_printf("Couldn't get stat for file %s", file.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode) || now - st.st_ctime <= LAUNCHER_LOG_KEEP_SECONDS)
      continue;
    if (kav_delete_file(file))
      kav_log_printf("File %s is older than %d days and has been removed", file.c_str(), LAUNCHER_LOG_KEEP_DAYS);
    else
      kav_log_printf("Couldn't remove old file %s", file.c_str());
  }
}

std::string init_launcher_log(const char *folder_name, const char *extension)
{
  KavPath folder = kav_home_folder() / (folder_name ? folder_name : "");
  KavConfig options;
  if (saved_argv())
    options.parseCommandLine(saved_argv(), saved_argc(), 1);
  if (!options.getString("log_dir").empty())
    folder = KavPath(options.getString("log_dir"));
  return init_launcher_log_in(folder, extension);
}

std::string init_launcher_log_in(const KavPath &folder, const char *extension)
{
  if (!kav_is_folder(folder) && !kav_create_folders(folder))
  {
    kav_log_printf("Couldn't create folder %s", folder.c_str());
    return {};
  }
  const KavPath path = folder / make_dated_file_name(extension, "");
  // Started before its first line, so the line reaches the file. A file of
  // that name is this process's own log from before a restart within the
  // same second (the new program keeps the pid): it goes on after it.
  start_debug_log(path.c_str(), true, false, 0, kav_path_exists(path));
  kav_log_printf("Log path %s", path.c_str());
  remove_old_launcher_logs(folder, path, time(nullptr));
  return path.str();
}

namespace
{
void sdk_line_to_engine_log(const char *line) { logdbg("%s", line); }
} // namespace

void install_launcher_sdk_log_sink()
{
  kav_log_set_app_sink_newline(false);
  kav_log_set_app_sink(&sdk_line_to_engine_log);
}
