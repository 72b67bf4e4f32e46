// The UI script VM's life: start with every module in its fixed order, the
// per-pass update, calls by name, the ordered shutdown and the reload.
#include <launcher/scriptHost.h>

#include "scriptModules.h"

#include <launcher/downloaderProject.h>
#include <launcher/kavdownload.h>
#include <launcher/launcherNet.h>
#include <launcher/launcherState.h>
#include <launcher/launcherSystem.h>
#include <launcher/resourceMounts.h>
#include <launcher/scriptCallbacks.h>

#include <asyncHTTPClient/asyncHttp.h>
#include <base64/base64.h>
#include <bindNuvelEx/hashModule.h>
#include <bindNuvelEx/iso8601.h>
#include <bindNuvelEx/regexp2Module.h>
#include <bindNuvelEx/tarskDebug.h>
#include <bindNuvelEx/tarskFs.h>
#include <bindNuvelEx/tarskRandom.h>
#include <bindNuvelEx/tarskShell.h>
#include <bindNuvelEx/tarskTime.h>
#include <bindNuvelEx/tarskWorkcycle.h>
#include <bindNuvelEx/utf8String.h>
#include <eventbus/sqEventBus.h>
#include <frp/frpModule.h>
#include <http/sqHttpClient.h>
#include <json/nuvelJson.h>
#include <kavpfile/kavpfileParse.h>
#include <localize/localizeModule.h>
#include <localize/platformModule.h>
#include <localize/systemModule.h>
#include <nuvelDataBlock/nuvelDataBlock.h>
#include <tarskMath/tarskMath.h>

#include <debug/tarsLog.h>
#include <kav/kavHttpManager.h>
#include <kav/kavSync.h>
#include <kav/kavThread.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqanalyzer.h>
#include <nuvel/sqasync.h>
#include <nuvel/sqstdBlob.h>
#include <nuvel/sqstdErrors.h>
#include <nuvel/sqstdIo.h>
#include <nuvel/sqstdMath.h>
#include <nuvel/sqstdString.h>
#include <nuvel/sqstdSystem.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsRootedFiles.h>
#include <util/tarsAssert.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

namespace scripthost
{
namespace
{
// The VM is reached through its manager; the graph lives and dies with it.
std::unique_ptr<SqModules> modules;
std::unique_ptr<sqfrp::ObservablesGraph> frp_graph;
std::vector<std::unique_ptr<KavEvent>> waitable_events;
ScriptFileAccess file_access;
// Queued async work one pass runs at most: a script that keeps queueing
// cannot hold the loop, the rest waits for the next pass.
constexpr SQInteger ASYNC_ITEMS_PER_PASS = 1024;

void drain_callback_queue()
{
  while (script_cb_queue.process())
  {
  }
}

void register_standard_libraries(SQVM *vm)
{
  sq_pushroottable(vm);
  sqstd_register_mathlib(vm);
  sqstd_register_stringlib(vm);
  sqstd_register_iolib(vm);
  sqstd_register_bloblib(vm);
  register_launcher_systemlib(vm);
  sqstd_register_datetimelib(vm);
  sq_poptop(vm);

  modules->registerMathLib();
  modules->registerDebugLib();
  modules->registerStringLib();
  modules->registerStdModule("system", register_launcher_systemlib);
  modules->registerIoStreamLib();
  modules->registerIoLib();
  modules->registerDateTimeLib();
}

void register_engine_bindings()
{
  SqModules *m = modules.get();
  bindnuvel::bind_tarsk_debug(m, 0);
  bindnuvel::bind_tarsk_time(m);
  bindnuvel::bind_tarsk_math(m);
  bindnuvel::bind_tarsk_iso8601(m);
  bindnuvel::bind_tarsk_workcycle(m, true, "launcher_main");
  bindnuvel::bind_platform(m);
  bindnuvel::bind_tarsk_fs(m);
  bindnuvel::bind_tarsk_localize(m);
  bindnuvel::bind_tarsk_random(m);
  bindnuvel::bind_hash(m);
  bindnuvel::bind_regexp2(m);
  bindnuvel::bind_utf8(m);
  bindnuvel::bind_datablock(m, true);
  bindnuvel::bind_tarsk_system(m);
  bindnuvel::bind_tarsk_shell(m);
  bindnuvel::bind_json(m);
  bindnuvel::bind_kavpfile_parse(m);
  bindnuvel::bind_base64(m);
  bindnuvel::bind_tarsk_http(m);
}

void register_launcher_modules()
{
  SqModules *m = modules.get();
  register_launcher_sciter(m);
  register_app_window(m);
  register_launcher_vendors(m);
  register_launcher_net(m);
  register_launcher_system(m);
  kavdownload::register_launcher_kavdownload(m);
}

// The analyser's name lists are process-wide and empty until reset: the
// checks that read them would stay silent otherwise.
void prepare_static_analysis()
{
  const ScriptHostSettings &settings = script_host_settings();
  modules->compilationOptions.doStaticAnalysis = settings.staticAnalysis;
  if (!settings.staticAnalysis)
    return;
  sq_resetanalyzerconfig();
  if (!settings.analyzerConfigPath.empty() && !sq_loadanalyzerconfig(settings.analyzerConfigPath.c_str()))
    logdbg("Couldn't load analyzer config %s", settings.analyzerConfigPath.c_str());
}

// Waits in passes until every listed event is set, draining the callback
// queue and polling the projects between passes: a request's last answer
// may need both. Bounded; the watchdog is fed each pass.
void wait_for_waitable_events()
{
  size_t unset = 0;
  for (const auto &e : waitable_events)
    unset += e->isSet() ? 0 : 1;
  if (!unset)
    return;
  logdbg("Waiting for %u waitable events...", unsigned(waitable_events.size()));
  const uint32_t started = kav_monotonic_ms();
  const uint32_t bound = uint32_t(std::max(script_host_settings().waitableEventsWaitMs, 0));
  for (;;)
  {
    unset = 0;
    for (size_t i = 0; i < waitable_events.size(); i++)
    {
      if (!waitable_events[i]->isSet())
      {
        logdbg("Waitable event #%u has still not occurred", unsigned(i));
        unset++;
      }
    }
    if (!unset)
      break;
    if (kav_monotonic_ms() - started >= bound)
    {
      // The requests may still set their events: they stay listed.
      logdbg("%u waitable events still not occurred after %u ms, going on", unsigned(unset), bound);
      feed_launcher_watchdog();
      return;
    }
    drain_callback_queue();
    while (poll_downloader_projects())
    {
    }
    feed_launcher_watchdog();
    kav_sleep_ms(50);
  }
  logdbg("All waitable events occured");
  waitable_events.clear();
}

void close_vm()
{
  SQVM *vm = modules->getVM();
  sqeventbus::clear_vm_listeners(vm);
  sqeventbus::unbind_eventbus(vm);
  bindnuvel::shutdown_tarsk_http(vm);
  bindnuvel::unbind_tarsk_workcycle(vm);
  bindnuvel::clear_logerr_interceptors_of_vm(vm);
  flush_debug_logs();

  logdbg("FRP graph shutdown");
  if (frp_graph)
    frp_graph->shutdown(true);
  flush_debug_logs();

  logdbg("Shutdown script machine...");
  modules.reset();
  sq_collectgarbage(vm);
  sq_close(vm);
  // Every record of the closed VM is dead from here on: a late post or
  // release of one touches no memory of it.
  script_cb_queue.retireVm();
  frp_graph.reset();
  flush_debug_logs();
}

bool root_slot(SQVM *vm, const char *name, Sqglue::Object &root, Sqglue::Object &value)
{
  const SQInteger top = sq_gettop(vm);
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  const bool found = SQ_SUCCEEDED(sq_rawget(vm, -2));
  if (found)
  {
    value = Sqglue::Object::FromStack(vm, -1);
    root = Sqglue::Object::FromStack(vm, -2);
  }
  sq_settop(vm, top);
  return found;
}

} // namespace

bool truth_of(SQVM *vm, const Sqglue::Object &value)
{
  sq_pushobject(vm, value.GetObject());
  SQUnsignedInteger b = 0;
  sq_tobool(vm, -1, &b);
  sq_poptop(vm);
  return b != 0;
}

ScriptHostSettings &script_host_settings()
{
  static ScriptHostSettings s;
  return s;
}

KavEvent &script_stop_event()
{
  static KavEvent e;
  return e;
}

KavThreadPool &script_thread_pool()
{
  static KavThreadPool pool(0);
  return pool;
}

KavEvent *add_waitable_event()
{
  waitable_events.push_back(std::make_unique<KavEvent>());
  return waitable_events.back().get();
}

size_t waitable_event_count() { return waitable_events.size(); }

void clear_waitable_events() { waitable_events.clear(); }

SqModules *script_modules() { return modules.get(); }
SQVM *script_vm() { return modules ? modules->getVM() : nullptr; }
sqfrp::ObservablesGraph *script_frp_graph() { return frp_graph.get(); }

bool start_script_vm()
{
  if (!get_resource_mounts().openFile("script.nut"))
    return false;
  if (modules)
    close_vm();
  static const bool interceptors_installed = (bindnuvel::install_logerr_interceptors(), true);
  (void)interceptors_installed;
  // Every script write (tarsk.fs, the system library's remove and rename)
  // lands below the launcher's folders as they are at that moment.
  set_script_write_roots_source(&script_file_roots);

  SQVM *vm = sq_open(1280);
  sqstd_seterrorhandlers(vm);
  sq_setprintfunc(vm, script_print_hook, script_print_hook);
  // Async functions, await and httpFetch's futures; the runtime goes with
  // the VM (sq_close tears it down first), so a reload binds a new one.
  if (SQ_FAILED(sqasync::bind(vm)))
    logerr("Couldn't bind the async runtime to the script VM");
  modules = std::make_unique<SqModules>(vm, &file_access);
  modules->registerAsyncLib();
  register_standard_libraries(vm);
  register_engine_bindings();
  register_launcher_modules();
  sqeventbus::bind_eventbus(modules.get(), "ui", false, false);
  sqfrp::bind_frp(modules.get());
  frp_graph = std::make_unique<sqfrp::ObservablesGraph>(vm, "launcher");
  prepare_static_analysis();

  Sqglue::Object exports(vm);
  std::string error;
  const bool ok = modules->requireModule("script.nut", true, SqModules::MAIN_MODULE_NAME, exports, error);
  if (!ok)
  {
    logdbg("Failed to run script.nut");
    logdbg("%s", error.c_str());
  }
  return ok;
}

void script_vm_update()
{
  TARS_ASSERT(on_main_thread_if_known());
  if (!modules)
    return;
  SQVM *vm = modules->getVM();
  sqeventbus::process_events(vm);
  sqasync::pump(vm, ASYNC_ITEMS_PER_PASS);
  bindnuvel::update_tarsk_workcycle(vm);
  if (frp_graph && !frp_graph->updateDeferred())
    logdbg("FRP updateDeferred failed");
}

int32_t script_vm_due_in_ms()
{
  if (!modules)
    return -1;
  if (frp_graph && frp_graph->deferredCount() > 0)
    return 0;
  if (sqasync::has_pending(modules->getVM()))
    return 0;
  return bindnuvel::tarsk_workcycle_due_in_ms();
}

// Empty name: false. Missing: false and a line with `warn_if_missing`, else
// true. Present: called whatever it holds; true, and with `result` whether
// the call succeeded and answered a true value.
bool call_script_function(const char *name, bool *result, bool warn_if_missing)
{
  if (!name || !*name)
    return false;
  SQVM *vm = script_vm();
  Sqglue::Object root, fn;
  if (!vm || !root_slot(vm, name, root, fn))
  {
    if (!warn_if_missing)
      return true;
    logdbg("Script function \"%s\" not found", name);
    return false;
  }
  Sqglue::Function f(vm, root.GetObject(), fn.GetObject());
  if (!result)
  {
    f.Execute();
    return true;
  }
  Sqglue::Object answer(vm);
  *result = f.Evaluate(answer) && truth_of(vm, answer);
  return true;
}

void shutdown_script_vm()
{
  TARS_ASSERT(on_main_thread_if_known());
  flush_debug_logs();
  script_stop_event().set();

  wait_for_waitable_events();
  flush_debug_logs();

  logdbg("Stop active HTTP requests...");
  // Bounded: every request is stopped, waited for and deleted, so none
  // answers into the VM closed below.
  KavHttpManager::instance()->stopAll();
  flush_debug_logs();

  logdbg("Waiting for all script threads...");
  {
    LauncherWatchdogPause paused;
    script_thread_pool().stopAll(script_host_settings().scriptThreadsWaitMs);
  }
  flush_debug_logs();

  logdbg("Shutdowning active projects...");
  stop_all_downloader_projects();
  flush_debug_logs();

  logdbg("Last queued script calls...");
  drain_callback_queue();
  script_cb_queue.deactivate();
  flush_debug_logs();

  if (modules)
    close_vm();
  // The scripts' own client (tarsk.http) ends with them: the VM's requests
  // were let go above, so their ends call into nothing; and nothing of the
  // client is left for the program's exit, where the delayed-action queue
  // it polls from is gone before the client's static destructor would run.
  httprequests::shutdown_async_http();

  logdbg("Script shut down");
  flush_debug_logs();
}

void reload_script_vm()
{
  script_cb_queue.clear();
  shutdown_script_vm();
  script_cb_queue.activate();
  script_stop_event().reset();
  start_script_vm();
  for (const char *name : {"onWindowCreated", "onInitComplete"})
  {
    if (sqeventbus::has_listeners_in_any_vm(name))
      sqeventbus::send_event_without_payload(name);
    else
      call_script_function(name, nullptr, false);
  }
}

void script_print_hook(SQVM *, const char *format, ...)
{
  if (!format || strcmp(format, "\n") == 0)
    return;
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0)
  {
    text.resize(size_t(n) + 1);
    vsnprintf(text.data(), text.size(), format, ap);
    text.resize(size_t(n));
  }
  va_end(ap);
  logdbg("%s", text.c_str());
}
} // namespace scripthost
