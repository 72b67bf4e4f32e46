#pragma once
// The host of the launcher's one UI script VM, on the main thread: it opens
// the VM with its print hooks, its module manager over the resource mounts,
// the standard libraries, the engine's bindings and the launcher's own
// native modules, runs "script.nut", steps the VM each main-loop pass,
// calls global script functions by name and closes everything in order.
//
// The process-wide objects the native modules share live here too: the stop
// event their workers and HTTP receivers look at, the pool of their worker
// threads and the events of outstanding synchronous requests.
//
// The functions are in namespace scripthost: the page's own
// call_script_function and reload_script_vm (pageScripts.h) reach them
// through the IPageScripts that install_script_host() installs.
#include <kav/kavPath.h>
#include <nuvel/nuvel.h>
#include <nuvel/sqModulesFileAccess.h>

#include <cstdint>
#include <string>
#include <vector>

class KavEvent;
class KavThreadPool;
class SqModules;

namespace sqfrp
{
class ObservablesGraph;
}

namespace scripthost
{
// Bounds of the shutdown's waits; each wait feeds the watchdog and, at its
// bound, logs and goes on.
struct ScriptHostSettings
{
  // For the waitable events of outstanding synchronous requests.
  int32_t waitableEventsWaitMs = 60000;
  // For the worker threads of the script pool.
  int32_t scriptThreadsWaitMs = 30000;
  // The analyser over every module the manager compiles (its name lists
  // reset and, when a path is set, loaded before "script.nut" runs).
  bool staticAnalysis = false;
  std::string analyzerConfigPath;
};
ScriptHostSettings &script_host_settings();

// ---- process-wide objects of the script natives ----

// Set at the start of the shutdown, cleared by a reload.
KavEvent &script_stop_event();
// Workers of the native modules; joined (bounded) at shutdown.
KavThreadPool &script_thread_pool();
// A native that waits for an asynchronous request adds its event here
// (main thread) and the request sets it when it ends; shutdown waits for all.
KavEvent *add_waitable_event();
size_t waitable_event_count();
// Drops every listed event, set or not (tests: one test's events must not
// reach the next one's shutdown).
void clear_waitable_events();

// The manager (and through it the VM); null when no VM runs.
SqModules *script_modules();
SQVM *script_vm();
sqfrp::ObservablesGraph *script_frp_graph();

// ---- the shell's entry points ----

// False when the mounts hold no "script.nut" (nothing made, nothing logged)
// or when it fails ("Failed to run script.nut" and the error; the VM and its
// modules stay).
bool start_script_vm();
// Events, work-cycle timers and deferred observables of the VM.
void script_vm_update();
// Milliseconds until script_vm_update has work (0: FRP updates or deferred
// calls wait), -1 when nothing is due.
int32_t script_vm_due_in_ms();
// The root table's function `name`, no arguments (see the .cpp for the
// answers).
bool call_script_function(const char *name, bool *result, bool warn_if_missing);
void shutdown_script_vm();
// Drops queued callbacks, shuts down, starts again, then tells the scripts
// "onWindowCreated" and "onInitComplete" (events when listened for).
void reload_script_vm();

// ---- hooks ----

// Print and error print of the VM: one debug line, a lone "\n" ignored.
void script_print_hook(SQVM *vm, const char *format, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  ;

// The module manager's file access: every name through the mounts, under
// its ".links" name when the mounts hold it.
class ScriptFileAccess final : public ISqModulesFileAccess
{
public:
  void destroy() override {}
  void resolveFileName(std::string_view requested, const char *requiring_script, std::string &resolved) override;
  bool readFile(const std::string &resolved, std::string_view requested, std::vector<char> &text,
                std::string &error) override;
  void getSearchTargets(std::string_view name, bool &search_native, bool &search_script) override;
};

// ---- the launcher's system library ----

// The "system" library of the launcher's VM: getenv and setenv as the
// standard one; no shell command; remove and rename only below the
// launcher's file roots, walked without following links.
SQRESULT register_launcher_systemlib(SQVM *vm);
// The roots every script write lands below: the launcher's bundle, the
// registered game folders (the game folder the settings name, and each
// project's folder that holds its manifest; never "/", the home folder or
// a folder above it), the log folder and the launcher's own temporary
// folder.
std::vector<std::string> script_file_roots();
// The launcher's own subfolder of the temporary folder ("KelvarnDL-<uid>",
// made 0700 when missing); "" when what stands there is not this user's
// private folder.
std::string launcher_temp_folder();

// ---- Steam ----

// The library the Steam start loads: <bundle>/Contents/Frameworks/libsteam_api.so.
KavPath steam_library_path();
// Under Steam (an environment entry beginning with "SteamAppId") loads the
// library and starts its initialisation on a worker of the script pool.
bool start_steam_api();
// Once the window exists: the utility call, now or when the worker ends.
void steam_post_init();
void shutdown_steam_api();
// Slots of the two interface methods called: the client's utility-interface
// getter and the utility method made once after the window exists.
constexpr int STEAM_CLIENT_GET_UTILS_INDEX = 9;
constexpr int STEAM_UTILS_POST_INIT_INDEX = 10;

// Installs the ILauncherServices and IPageScripts of this host and the
// window hooks of the engine's script modules (box, title, screen, exit).
void install_script_host();
} // namespace scripthost
