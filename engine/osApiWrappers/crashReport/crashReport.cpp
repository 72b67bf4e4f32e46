// The crash report's set-up and snapshots: the configuration, the handler and the reporter process.
// The reporter started for a snapshot is reaped on the next report and at shutdown, so no zombie is left.
#include <debug/tarsCrashReport.h>
#include <debug/tarsFatal.h>
#include <startup/tarsArgv.h>
#include <util/tarsFolders.h>
#include "crashHandler.h"
#include "reporterArgs.h"

#include <cstring>
#include <sys/wait.h>

namespace
{
// Ties the crash handler, its configuration and the reporter process together.
// init_crash_reporting takes over the caller's settings and installs the handler with
// active_config as its context; on a crash or snapshot the handler calls back here, where the
// configured hooks run and the reporter is started. The setters change active_config and do
// nothing before init.
CrashReportConfig *active_config = nullptr;
CrashHandler *handler = nullptr;
// The last reporter started for a snapshot; reaped on the next report and
// at shutdown so a long run leaves no zombie behind.
int reporter_pid = -1;

void reap_reporter(bool wait)
{
  // With WNOHANG, waitpid returns 0 while the child still runs, and the pid is then kept for the
  // next try; a reaped child or an error clears it.
  if (reporter_pid > 0 && waitpid(reporter_pid, nullptr, wait ? 0 : WNOHANG) != 0)
    reporter_pid = -1;
}

// Runs inside the signal handler, before the dump and for crashes only, so config->filter must
// keep to what a handler may do.
bool crash_filter_callback(void *ctx)
{
  auto *config = static_cast<CrashReportConfig *>(ctx);
  set_crash_flag();
  if (!config->context.exceptionText)
    config->context.exceptionText = "Exception";
  if (config->filter)
    config->filter(&config->context);
  return true;
}

bool crash_dump_callback(const char *dump_folder, const char *dump_id, void *ctx, bool succeeded)
{
  auto *config = static_cast<CrashReportConfig *>(ctx);
  if (config->reporterPath.hasText())
  {
    int pid = start_crash_reporter(*config, dump_folder, dump_id);
    if (pid > 0)
      reporter_pid = pid;
  }
  config->context.dumpSucceeded = succeeded;
  if (config->afterDumpNotSilent && !config->silent)
    config->afterDumpNotSilent(&config->context);
  if (config->afterDumpAlways)
    config->afterDumpAlways(&config->context);
  // The pointers in the context belong to this one report. Clearing them keeps a left-over
  // exceptionText from replacing the default text in a later crash.
  memset(&config->context, 0, sizeof(config->context));
  return succeeded;
}

void set_text(MemString &field, const char *text) { field = text ? text : ""; }
} // namespace

void init_crash_reporting(CrashReportInfo &info, CrashReportConfig &config)
{
  shutdown_crash_reporting();
  active_config = new CrashReportConfig(std::move(config));
  active_config->info = std::move(info);
  memset(&active_config->context, 0, sizeof(active_config->context));
  int index = 1;
  while (const char *path = get_argv_value("add_file_to_report", index))
    add_file_to_report(path);
  // Comes last, because signals are caught from here on and the callbacks need the finished
  // configuration.
  handler = new CrashHandler(active_config->dumpFolder.str(), &crash_filter_callback, &crash_dump_callback,
    active_config);
}

void shutdown_crash_reporting()
{
  // The handler goes first: it gives the signals back before the configuration its callbacks use
  // is freed. With nothing set up, the deletes get null and do nothing.
  delete handler;
  handler = nullptr;
  reap_reporter(false);
  delete active_config;
  active_config = nullptr;
}

bool is_crash_reporting_enabled() { return active_config && handler; }
CrashReportConfig *get_crash_report_config() { return active_config; }

bool write_crash_snapshot(const CrashContext &context)
{
  if (!is_crash_reporting_enabled())
    return false;
  reap_reporter(false);
  active_config->context = context;
  active_config->context.snapshot = 1;
  return handler->writeDumpNow();
}

bool write_crash_snapshot(bool hang, const char *message, const char *source_file, int line)
{
  CrashContext context{};
  context.hang = hang ? 1 : 0;
  context.exceptionText = message;
  context.callerValue1 = uint64_t(uintptr_t(message));
  context.callerValue2 = uint64_t(uintptr_t(source_file));
  context.callerValue3 = uint32_t(line);
  return write_crash_snapshot(context);
}

void update_crash_report_info(const CrashReportInfo &info)
{
  if (!active_config)
    return;
  CrashReportInfo &to = active_config->info;
  // The two arrays pair up by position. An empty field leaves the old value, so this call cannot
  // clear one.
  const MemString *from[] = {&info.version, &info.productName, &info.buildId, &info.startupTime,
    &info.releaseChannel, &info.comments};
  MemString *into[] = {&to.version, &to.productName, &to.buildId, &to.startupTime, &to.releaseChannel,
    &to.comments};
  for (int i = 0; i < 6; i++)
    if (from[i]->hasText())
      *into[i] = *from[i];
}

void add_file_to_report(const char *path)
{
  if (!active_config || !path || !*path)
    return;
  size_t n = strlen(path);
  // Quotes around a path are dropped. The length check keeps a lone quote mark from counting as
  // both ends, which would give a length of -1.
  if (n >= 2 && path[0] == '"' && path[n - 1] == '"')
    active_config->files.emplace_back(path + 1, int(n - 2));
  else
    active_config->files.emplace_back(path);
}

void remove_file_from_report(const char *path)
{
  if (!active_config || !path)
    return;
  tars::Vector<MemString> &files = active_config->files;
  // Goes from the back so an erase does not shift entries still to be checked. Duplicates all go,
  // and path must be given without outer quotes, as it was stored.
  for (uint32_t i = files.size(); i-- > 0;)
    if (strcmp(files[i].str(), path) == 0)
      files.erase(i);
}

void set_crash_report_uid(uint64_t uid)
{
  if (active_config)
    active_config->userId = uid;
}

void set_crash_report_lang(const char *lang)
{
  if (active_config)
    set_text(active_config->language, lang);
}

void set_crash_report_env(const char *env)
{
  if (active_config)
    set_text(active_config->environment, env);
}

void set_crash_report_gpu(const char *driver, const char *vendor)
{
  if (!active_config)
    return;
  set_text(active_config->gpuDriver, driver);
  set_text(active_config->gpuVendor, vendor);
}

MemString get_crash_reporter_path()
{
  int index = 1;
  // An empty path means no reporter: crash_dump_callback starts one only when reporterPath has
  // text.
  if (get_argv_value("disable_breakpad", index))
    return MemString();
  MemString path = folders_get_exe_dir();
  path.append("bpreport", 8);
  return path;
}
