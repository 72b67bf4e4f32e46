// The launcher's crash-report set-up and the callbacks the crash handler
// runs. Whatever a callback needs inside the handler (the datagram, its
// socket, the new instance's arguments) is made here beforehand: inside a
// signal handler a name lookup, an allocation or a fork can deadlock.
#include <launcher/launcherCrash.h>

#include <launcher/appPlatform.h>
#include <launcher/kavloadStatsd.h>
#include <launcher/launcherInstance.h>
#include <launcher/launcherState.h>

#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <kav/kavFiles.h>
#include <kav/kavSystemId.h>
#include <osApiWrappers/tarsCrashSignal.h>
#include <osApiWrappers/tarsSockets.h>
#include <startup/tarsArgv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
std::atomic<bool> reporter_shown{false};

struct CrashDatagram
{
  char line[statsd::MAX_LINE] = {};
  size_t length = 0;
  OsSocket socket{OSAF_IPV4, OST_DGRAM, false};
};
CrashDatagram &crash_datagram()
{
  static CrashDatagram d;
  return d;
}

// The new instance a quiet launcher starts after a crash. Built once at
// set-up and only read in the handler.
struct Relaunch
{
  std::string program;
  std::vector<std::string> texts; // the arguments, then the environment
  std::vector<const char *> argv;
  std::vector<const char *> envp;
  std::atomic<bool> allowed{true};
};
Relaunch &relaunch()
{
  static Relaunch r;
  return r;
}

void send_crash_datagram()
{
  CrashDatagram &d = crash_datagram();
  if (d.length && d.socket.descriptor() >= 0)
    (void)!::send(d.socket.descriptor(), d.line, d.length, MSG_NOSIGNAL | MSG_DONTWAIT);
}
} // namespace

std::string launcher_crash_reporter_path(const KavPath &bundle)
{
  return (bundle / "Contents/Resources/game/bpreport").str();
}

void prepare_launcher_crash_datagram()
{
  CrashDatagram &d = crash_datagram();
  d.socket.close();
  const LauncherState &state = launcher_state();
  const char *project = kavload_statsd().isInitialized() && state.statProject.hasText() ? state.statProject.str() : "unknown";
  d.length = KavloadStatsd::formatCounterLine(d.line, sizeof(d.line), "launcher", project, "crash", 1);
  const StatsdCollector &collector = kavload_statsd().getCollector();
  sockets::SocketAddr<OSAF_IPV4> addr{};
  const int size = int(sizeof(addr));
  if (os_socket_addr_from_string(OSAF_IPV4, collector.host.c_str(), &addr, size) != 0 ||
      os_socket_addr_set_port(&addr, size, collector.port) != 0)
  {
    logdbg("Crash metric: bad statsd address %s:%d", collector.host.c_str(), int(collector.port));
    return;
  }
  d.socket.reopen();
  if (d.socket.descriptor() < 0 || d.socket.setNonBlocking(OSO_NONBLOCK, 1) != 0 || d.socket.connect(addr) != 0)
  {
    logdbg("Crash metric: no socket to %s:%d", collector.host.c_str(), int(collector.port));
    d.socket.close();
  }
}

void allow_launcher_crash_relaunch() { relaunch().allowed = true; }

void prepare_launcher_crash_relaunch(const std::string &program, const std::vector<std::string> &args)
{
  Relaunch &r = relaunch();
  // A process a crash started keeps its own crash from starting another
  // until its start-up is complete.
  if (getenv(LAUNCHER_CRASH_RELAUNCH_ENV))
  {
    r.allowed = false;
    unsetenv(LAUNCHER_CRASH_RELAUNCH_ENV);
  }
  r.program = program;
  r.texts.clear();
  r.texts.push_back(r.program);
  r.texts.insert(r.texts.end(), args.begin(), args.end());
  const size_t arg_count = r.texts.size();
  for (char **e = environ; e && *e; e++)
    r.texts.emplace_back(*e);
  r.texts.push_back(std::string(LAUNCHER_CRASH_RELAUNCH_ENV) + "=1");
  // Pointers only once the texts stop moving.
  r.argv.clear();
  r.envp.clear();
  for (size_t i = 0; i < r.texts.size(); i++)
    (i < arg_count ? r.argv : r.envp).push_back(r.texts[i].c_str());
  r.argv.push_back(nullptr);
  r.envp.push_back(nullptr);
}

void init_launcher_crash_reporting()
{
  LauncherState &state = launcher_state();
  CrashReportInfo info(true);
  info.productName = "Launcher";
  info.version = get_executable_version();

  CrashReportConfig config;
  config.silent = state.quiet;
  int index = 1;
  config.unusedFlags[0] = get_argv_value("doublecrashdump", index) != nullptr; // double-crash dump
  config.unusedFlags[1] = true;
  config.unusedFlags[2] = true;
  config.userAgent = "KLV";
  config.dumpFolder = get_log_directory();
  config.logPath = get_log_filename();
  // The engine's default answers whether reporting is wanted at all
  // ("disable_breakpad"); the program is the install's, whatever folder
  // the command line made the working folder.
  if (get_crash_report_dir().hasText())
  {
    KavPath bundle;
    config.reporterPath = launcher_crash_reporter_path(mac_get_bundle_path(bundle)).c_str();
  }
  config.userId = 0;
  config.crashType = "Exception";
  config.language = "en-US";
  config.gpuDriver = "<Unknown>";
  config.gpuVendor = "<Unknown>";
  if (!config.systemId.hasText())
    config.systemId = kav_system_id().c_str();
  config.afterDumpAlways = &on_crash_reported;
  config.afterDumpNotSilent = &mark_crash_reporter_shown;
  config.filter = &fill_crash_hang_flag;

  prepare_launcher_crash_datagram();
  std::vector<std::string> args;
  const char *const *saved = saved_argv();
  for (int i = 1; saved && i < saved_argc(); i++)
    args.emplace_back(saved[i]);
  prepare_launcher_crash_relaunch(kav_module_path().str(), args);
  init_crash_reporting(info, config);
  set_fatal_hook(&launcher_fatal_snapshot);
}

void update_launcher_crash_info(const char *launcher_id, const char *version)
{
  CrashReportInfo info(false);
  if (version && *version)
    info.version = version;
  if (launcher_id && *launcher_id)
    info.productName = launcher_id;
  update_crash_report_info(info);
}

bool on_crash_reported(CrashContext *context)
{
  // A snapshot (a fatal error, a hang report) is not a crash: the process
  // goes on its own way.
  if (context && context->snapshot)
    return true;
  // Inside the crash handler: only async-signal-safe work. The faulting
  // thread, or another one for good, may hold the log's or the allocator's
  // lock, so the log is not flushed; the hint goes to the descriptors the
  // log opened at set-up, as the engine's handler writes it.
  send_crash_datagram();
  if (const char *dump = get_written_crash_dump(); dump && *dump)
    write_crash_log_line("see crash log in ", dump);
  Relaunch &r = relaunch();
  // The new instance takes the data folder itself, not a request to this one.
  drop_launcher_instance_lock();
  // The decision goes to the log first, so a reader knows whether another
  // instance is on its way.
  const bool again = !reporter_shown.load() && r.allowed.load() && !r.program.empty();
  write_crash_log_line(again ? "relaunching after the crash: " : "no relaunch after the crash: ",
    r.program.empty() ? "no program" : r.program.c_str());
  if (again)
    spawn_from_crash_handler(r.program.c_str(), r.argv.data(), r.envp.data(), nullptr);
  _exit(1);
}

bool mark_crash_reporter_shown(CrashContext *)
{
  reporter_shown = true;
  return true;
}

bool get_watchdog_triggered(bool &fired)
{
  KavWatchdog *watchdog = launcher_state().watchdog.load();
  fired = watchdog && watchdog->firedEvent.isSet();
  return fired;
}

bool fill_crash_hang_flag(CrashContext *context)
{
  bool fired = false;
  get_watchdog_triggered(fired);
  if (context)
    context->hang = fired ? 1 : 0;
  return true;
}

bool launcher_fatal_snapshot(const char *message, const char *, const char *source_file, int line)
{
  bool fired = false;
  get_watchdog_triggered(fired);
  write_crash_snapshot(fired, message, source_file, line);
  return true;
}
