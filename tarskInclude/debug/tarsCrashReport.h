#pragma once
// Crash reporting: when the process crashes (or a snapshot is asked for) a
// dump file "<dump folder>/<id>.dmp" is written and a separate reporter
// program is started with arguments that describe the product, the machine,
// the crash and the files to send. The engine's own handler catches
// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on an alternate stack;
// after one report it puts back the handlers that were installed before and
// lets the signal take its course.
#include <generic/tarsVector.h>
#include <util/tarsMemString.h>

#include <cstdint>

// What the hooks see; all zero while nothing is being reported.
struct CrashContext
{
  int32_t hang;              // 1: the process hung (a watchdog fired)
  uint64_t callerValue;      // carried unchanged for the hooks
  const char *crashType;     // replaces the configured crash type when set
  const char *exceptionText; // "Exception" when a crash finds it unset
  uint64_t callerValue1;     // the snapshot wrapper: the message
  uint64_t callerValue2;     // the snapshot wrapper: the source file
  uint32_t callerValue3;     // the snapshot wrapper: the line
  uint8_t snapshot;          // 1: a dump taken without a crash
  uint8_t dumpSucceeded;
  const char *productName; // replaces the product name when set
};

// Product information sent with every report.
struct CrashReportInfo
{
  // fill false leaves every text empty; true gives the defaults: version
  // "0.0.0.0", product "Unknown", the build id, the start-up time in
  // seconds, channel "rel", no comments and the saved command line.
  explicit CrashReportInfo(bool fill);
  ~CrashReportInfo();
  CrashReportInfo(CrashReportInfo &&) = default;
  CrashReportInfo &operator=(CrashReportInfo &&) = default;

  MemString version;
  MemString productName;
  MemString buildId;
  MemString startupTime;
  MemString releaseChannel;
  MemString comments;
  // The first argument as it is; later ones wrapped in \" when they hold a
  // space, and "login:"/"password:" values hidden.
  tars::Vector<MemString> commandLine;
};

// Build date "Jul 20 2026" and time "14:15:56" give "2026Jul20141556".
// False (and "") for a text of another form. `out` holds 32 bytes.
bool make_crash_report_build_id(const char *build_date, const char *build_time, char *out);
// One command-line argument as the report passes it.
MemString crash_report_argument(const char *arg, bool first);

// A hook gets the context of the report being made; its result is not used.
using crash_report_hook_t = bool (*)(CrashContext *context);

struct CrashReportConfig
{
  CrashReportConfig();

  bool silent = false;
  uint8_t unusedFlags[3] = {};
  tars::Vector<MemString> urls;
  MemString userAgent;
  MemString dumpFolder;
  MemString logPath;
  tars::Vector<MemString> files;
  MemString reporterPath; // empty: no reporter is started
  MemString systemId;
  uint64_t userId = 0;
  MemString crashType;
  MemString language;
  MemString environment;
  MemString unusedText;
  MemString gpuDriver;
  MemString gpuVendor;
  crash_report_hook_t afterDumpAlways = nullptr;
  crash_report_hook_t afterDumpNotSilent = nullptr;
  crash_report_hook_t filter = nullptr; // before the dump of a crash
  CrashReportInfo info;
  CrashContext context{};
};

// Takes over the caller's info and configuration (both are left empty),
// adds every "add_file_to_report" option of the command line and installs
// the crash handler. A second call replaces the first.
void init_crash_reporting(CrashReportInfo &info, CrashReportConfig &config);
// Puts back the handlers that were there before and frees the configuration.
void shutdown_crash_reporting();
bool is_crash_reporting_enabled();
CrashReportConfig *get_crash_report_config();

// Writes a dump now, without a crash, with `context` (the snapshot flag is
// set), starts the reporter and runs the hooks. Whether the dump was
// written; false while reporting is off.
bool write_crash_snapshot(const CrashContext &context);
// The same for a hang or a fatal error: the context gets the hang flag,
// the message as its exception text and the message, file and line as its
// caller values.
bool write_crash_snapshot(bool hang, const char *message, const char *source_file, int line);

// Copies each non-empty text of `info` (not its command line).
void update_crash_report_info(const CrashReportInfo &info);
// A path quoted at both ends is stored without the quotes; "" is ignored.
void add_file_to_report(const char *path);
void remove_file_from_report(const char *path);
void set_crash_report_uid(uint64_t uid);
void set_crash_report_lang(const char *lang);
void set_crash_report_env(const char *env);
void set_crash_report_gpu(const char *driver, const char *vendor);

// Starts `program` (no path search) with `argv` and `envp` (null: the
// process's environment) from inside a crash handler, as the reporter is
// started: async-signal-safe (_Fork and execve; the child resets the
// caught signals and blocks none), not waited for. 0 with the child's id
// in `pid_out` (when given), or the error number (also a failed exec).
int spawn_from_crash_handler(const char *program, const char *const *argv, const char *const *envp, int *pid_out);

// "" with the command-line option "disable_breakpad"; otherwise the
// executable's folder followed by "bpreport".
MemString get_crash_reporter_path();
inline MemString get_crash_report_dir() { return get_crash_reporter_path(); }
