#pragma once
// The launcher's log files: one per run in a log folder ("KelvarnLauncherLogs"
// in the user's home, or the folder the option "log_dir" names), named by
// the local date and time of the start and the process id; files of that
// form older than 30 days are removed at every start.
#include <kav/kavPath.h>

#include <ctime>
#include <string>

constexpr int LAUNCHER_LOG_KEEP_DAYS = 30;
constexpr time_t LAUNCHER_LOG_KEEP_SECONDS = time_t(LAUNCHER_LOG_KEEP_DAYS) * 24 * 60 * 60;

// prefix + "yyyy_mm_dd_hh_mm_ss_<pid>." + extension, in local time of `now`.
std::string make_dated_file_name(const char *extension, const char *prefix, time_t now, int pid);
// The same for this process at this moment.
std::string make_dated_file_name(const char *extension, const char *prefix);

// True for a name of that form with the extension "txt".
bool is_dated_log_name(const std::string &name);

// Makes the folder (with its parents), starts the engine log on this run's
// file in it, then removes the old log files. The file's path, or "" when
// the folder cannot be made ("Couldn't create folder %s" in the SDK log).
std::string init_launcher_log(const char *folder_name, const char *extension);
// The same in a given folder.
std::string init_launcher_log_in(const KavPath &folder, const char *extension);

// Removes from `folder` (not below it) every regular file with a dated log
// name whose status changed more than 30 days before `now`, except `keep`.
// Links, folders and other names stay, and nothing is said about them.
void remove_old_launcher_logs(const KavPath &folder, const KavPath &keep, time_t now);

// Every SDK log line goes into the engine log as it is ("%s"), with no
// second call for the line end.
void install_launcher_sdk_log_sink();
