// The launcher's init sequence. Its order is fixed: later steps read what
// earlier ones set, and the watchdog is fed between the long ones.
#include <launcher/launcherInit.h>

#include <launcher/appPlatform.h>
#include <launcher/kavloadStatsd.h>
#include <launcher/launcherCrash.h>
#include <launcher/launcherInstance.h>
#include <launcher/launcherLog.h>
#include <launcher/launcherMain.h>
#include <launcher/launcherServices.h>
#include <launcher/launcherShutdown.h>
#include <launcher/launcherState.h>
#include <launcher/messageBox.h>
#include <launcher/resourceMounts.h>
#include <launcher/signKey.h>
#include <launcher/statWebServer.h>
#include <ui/sciterLoader.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>
#include <kav/kavConfig.h>
#include <kav/kavFiles.h>
#include <kav/kavSession.h>
#include <kav/kavSessionInterfaces.h>
#include <kav/kavdLoaderApi.h>
#include <math/tarsMathTypes.h>
#include <osApiWrappers/tarsBasePath.h>
#include <startup/tarsArgv.h>
#include <util/tarsSecretText.h>
#include <util/tarsStrCase.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void destroy_watchdog()
{
  KavWatchdog *watchdog = launcher_state().watchdog.exchange(nullptr);
  if (!watchdog)
    return;
  // The boxes stop pausing it before it goes.
  set_box_watchdog(nullptr);
  delete watchdog;
}

void start_watchdog()
{
  auto *watchdog = new KavWatchdog(LAUNCHER_WATCHDOG_SECONDS);
  watchdog->crashHandler = [](KavWatchdog *) { flush_log_before_watchdog_ends(); };
  launcher_state().watchdog = watchdog;
  static bool exit_handler = (atexit(&destroy_watchdog), true);
  (void)exit_handler;
  set_box_watchdog(watchdog);
  watchdog->start();
}

bool fail(const char *why)
{
  if (why)
    logdbg("%s", why);
  logdbg("Exit with code %d", 1);
  launcher_state().exitCode = 1;
  return false;
}

bool failure_tail() { return fail("Couldn't init Launcher"); }

void mount_data()
{
  LauncherState &state = launcher_state();
  ResourceMounts &mounts = get_resource_mounts();
  if (!state.dataFolders.empty())
  {
    for (const KavPath &folder : state.dataFolders)
      mounts.mountFolder("", folder);
    return;
  }
  KavPath pack;
  mounts.mount("", get_bundle_resource_path(pack, "launcherr.dat"), 0);
}

KavPath bundle_resource(const char *name)
{
  KavPath path;
  return get_bundle_resource_path(path, name);
}

// The "config" file: the "kavnetwork" block and the key that
// "releaseSuffix" names.
void read_config_file(const char *config, const char *release_suffix_key)
{
  LauncherState &state = launcher_state();
  const KavPath path = bundle_resource(config);
  if (!kav_path_exists(path))
  {
    logdbg("%s doesn't exist", path.c_str());
    return;
  }
  DataBlock blk;
  if (!blk.load(path.c_str()))
  {
    logdbg("Couldn't parse %s", path.c_str());
    return;
  }
  if (const DataBlock *net = blk.getBlockByName("kavnetwork"))
  {
    state.webStatusPort = net->getInt("webStatusPort", 55444);
    state.webStatusEnabled = net->getBool("enableWebStatus", false);
    state.webStatusLocalhostOnly = net->getBool("webStatusLocalhostOnly", true);
  }
  if (!release_suffix_key)
    return;
  const char *suffix = blk.getStr(release_suffix_key, nullptr);
  if (!suffix || !*suffix)
    return;
  state.releaseSuffix = suffix;
  state.launcherId += suffix;
  logdbg("Launcher ID changed to %s due to %s in %s", state.launcherId.c_str(), release_suffix_key, path.c_str());
}

void read_version_file()
{
  LauncherState &state = launcher_state();
  MemGeneralLoadCB *file = get_resource_mounts().openFile("version.txt");
  if (!file || file->getSize() <= 0)
    return;
  state.launcherVersion =
    launcher_version_from_text(reinterpret_cast<const char *>(file->getData()), size_t(file->getSize())).c_str();
}

// The block "downloaderNetwork": where the package downloader listens
// ("listenHost", every interface when empty), whether it looks for peers
// by DHT, local discovery and port mapping ("discovery") and whether peers
// of one address each get a connection ("multipleConnectionsPerIp"); a
// test or demo world keeps it all on 127.0.0.1 this way.
void read_downloader_network(const DataBlock &settings)
{
  const DataBlock *net = settings.getBlockByName("downloaderNetwork");
  if (!net || !launcher_state().downloader)
    return;
  KavdNetworkScope scope;
  scope.listenHost = net->getStr("listenHost", "");
  scope.discovery = net->getBool("discovery", true);
  scope.multipleConnectionsPerIp = net->getBool("multipleConnectionsPerIp", false);
  // The shell made the downloader with createKavdLoader.
  kavd_set_network_scope(launcher_state().downloader, scope);
  logdbg("Downloader listens on %s, discovery %d, connections per address %s",
    scope.listenHost.empty() ? "every interface" : scope.listenHost.c_str(), int(scope.discovery),
    scope.multipleConnectionsPerIp ? "many" : "one");
}

// Steps 14 to 22: "settings.blk" and what it leads to. False: the start
// stops.
bool read_settings(DataBlock &settings)
{
  LauncherState &state = launcher_state();
  MemGeneralLoadCB *stream = get_resource_mounts().openFile("settings.blk");
  if (!stream)
  {
    logdbg("settings.blk not found");
    return false;
  }
  bool loaded = false;
  try
  {
    loaded = settings.loadFromStream(*stream, nullptr, nullptr, 128);
  }
  catch (...)
  {
    loaded = false;
  }
  if (!loaded)
  {
    logdbg("Couldn't load settings.blk");
    return false;
  }
  state.launcherVersion = get_executable_version();
  const IPoint2 size = settings.getIPoint2("size", IPoint2{-1, -1});
  state.windowWidth = size.x;
  state.windowHeight = size.y;
  state.skinFile = "main.html";
  state.launcherId = settings.getStr("appIdMac", "-");
  const char *bundle_name = settings.getStr("macBundleName", "");
  const char *game_folder = settings.getStr("macGameFolder", "");
  const char *resource_name = settings.getStr("macResName", "");
  if (*bundle_name && *resource_name)
  {
    if (ILauncherServices *services = get_launcher_services())
      services->setGameBundleNames(bundle_name, game_folder, resource_name);
  }
  logdbg("Launcher ID: %s", state.launcherId.c_str());
  read_downloader_network(settings);
  // The key downloaded manifests and archives are checked against: a setting
  // whose default is the key built into the program.
  const char *sign_key = settings.getStr("signPublicKey", "");
  set_sign_public_key(sign_key_from_setting(sign_key));
  if (*sign_key)
    logdbg("Signature key from settings.blk");
  set_sign_public_key(SignedKind::PLUGIN, sign_key_from_setting(settings.getStr("pluginSignPublicKey", "")));
  set_sign_public_key(SignedKind::UPDATER, sign_key_from_setting(settings.getStr("updaterSignPublicKey", "")));
  const char *config = settings.getStr("config", nullptr);
  const char *release_suffix = settings.getStr("releaseSuffix", nullptr);
  if (config)
    read_config_file(config, release_suffix);
  logdbg("Web status: port %d, enabled %d, localhost only %d", state.webStatusPort, int(state.webStatusEnabled),
    int(state.webStatusLocalhostOnly));
  // Off by default: nothing listens unless the config asks for the page.
  if (state.webStatusEnabled)
    start_stat_web_server(&get_resource_mounts(), uint32_t(state.webStatusPort), state.webStatusLocalhostOnly);
  read_version_file();
  logdbg("Launcher version: %s", state.launcherVersion.str());
  state.statProject = settings.getStr("statProject", "");
  return true;
}

void start_statsd(const DataBlock &settings)
{
  LauncherState &state = launcher_state();
  if (!state.statProject.hasText())
    logdbg("No statProject set in settings.blk");
  KavloadStatsd &stats = kavload_statsd();
  stats.setCollector(read_statsd_collector(settings));
  stats.init("launcher", state.statProject.hasText() ? state.statProject.str() : "unknown");
  // The crash handler's datagram goes where the settings say from now on,
  // and names the statsd's project.
  prepare_launcher_crash_datagram();
  if (stats.isInitialized())
  {
    if (state.downloader)
      state.downloader->setStatsSink(&stats);
    stats.counter("start", 1, nullptr, 0);
  }
  stats.counter("start_foreground", 1, nullptr, 0);
}
} // namespace

// Deliberate fault that tests crash reporting. The write must reach the
// processor, not a sanitizer's check. The crash handler does not flush the
// log (it may not take its lock), so the lines so far are written first.
__attribute__((noinline, no_sanitize("undefined", "address"))) void crash_by_null_write()
{
  flush_debug_logs();
  volatile int *volatile nowhere = nullptr;
  *nowhere = 1;
}

std::string launcher_version_from_text(const char *data, size_t size)
{
  // The text ends at its first white space (ASCII, whatever the locale).
  size_t end = 0;
  while (end < size && data[end] && !strchr(" \t\n\v\f\r", data[end]))
    end++;
  return std::string(data, end);
}

bool init_mac_routines()
{
  if (kav_module_path().empty())
    return false;
  const KavPath partner = bundle_resource("kavpartner.blk");
  if (kav_path_exists(partner))
    kav_read_file(partner, launcher_state().partnerData);
  return true;
}

void remount_launcher_data()
{
  get_resource_mounts().clear();
  mount_data();
}

bool launcher_init()
{
  LauncherState &state = launcher_state();
  install_launcher_sdk_log_sink();
  init_launcher_crash_reporting();
  start_watchdog();
  DataBlock::parseIncludesAsParams = false;
  DataBlock::parseOverridesNotApply = false;
  DataBlock::parseOverridesIgnored = false;
  DataBlock::parseCommentsAsParams = false;
  add_base_path("", false);
  init_case_tables();
  logdbg("Executable version %s", get_executable_version().str());

  KavConfig options;
  options.parseCommandLine(saved_argv(), saved_argc(), 1);
  // Settings given as arguments may hold a login or a password.
  for (int i = 1; i < saved_argc(); i++)
    logdbg("Command line argument: %s", hide_secret_text(saved_argv()[i]).c_str());

  if (!init_mac_routines())
    return fail("Couldn't init Mac-specific routines");
  install_launcher_resource_prompt(options.getBool("trust_external_folders", false));
  state.devmount = options.getBool("devmount", false);
  // Every "data" value, in command-line order.
  int index = 1;
  bool data_cleared = false;
  while (const char *value = get_argv_value("data", index))
  {
    if (!*value)
      continue;
    if (!data_cleared)
      state.dataFolders.clear();
    data_cleared = true;
    const KavPath folder(value);
    state.dataFolders.push_back(folder.isAbsolute() ? folder : bundle_resource(value));
  }
  // One launcher per data folder: a later start hands its request over
  // before it mounts or asks anything.
  const KavPath lock_folder = state.dataFolders.empty() ? bundle_resource("") : state.dataFolders.front();
  const std::vector<std::string> args(saved_argv() + 1, saved_argv() + saved_argc());
  if (claim_launcher_instance(lock_folder, args, &show_launcher_window) == InstanceClaim::HandedOver)
  {
    state.handedOver = true;
    logdbg("Exit with code %d", 0);
    return false;
  }
  mount_data();
  state.reload = options.getBool("reload", false);

  state.session = kav_session_interface(kav_create_session(nullptr));
  state.downloader = createKavdLoader();
  if (ILauncherServices *services = get_launcher_services())
    services->setHostsCaBundle(mac_get_ca_bundle_path());

  DataBlock settings;
  if (!read_settings(settings))
    return failure_tail();
  if (state.launcherId != "-")
    update_launcher_crash_info(state.launcherId.c_str(), state.launcherVersion.str());
  if (!state.restartAtExit)
    check_startapp();

  if (ILauncherServices *services = get_launcher_services())
  {
    if (!services->startScriptVm())
      return failure_tail();
  }
  else
    logdbg("No script VM in this build");

  start_statsd(settings);
  state.crashBeforeSciter = options.getBool("crash_before_sciter", false);
  state.crashAfterSciter = options.getBool("crash_after_sciter", false);
  feed_launcher_watchdog();
  if (ILauncherServices *services = get_launcher_services())
    services->copyBundleResources();
  feed_launcher_watchdog();
  if (state.crashBeforeSciter)
    crash_by_null_write();
  logdbg("Initializing Sciter...");
  get_sciter_api();
  logdbg("Sciter successfully initialized");
  feed_launcher_watchdog();
  ILauncherServices *services = get_launcher_services();
  state.steamStarted = services && services->startSteamApi();
  allow_launcher_crash_relaunch();
  return true;
}

int launcher_run()
{
  const int code = launcher_main();
  flush_debug_logs();
  destroy_watchdog();
  // The next launcher (a restart) takes the data folder's lock itself.
  release_launcher_instance();
  // A launcher that failed (its init, its window) starts no new one: the
  // new one would fail alike, again and again.
  if (code == 0)
    launcher_restart_if_requested();
  return code;
}
