// What the shell and the window ask of the scripts, answered by this host,
// and the window parts of the engine's script modules.
#include <launcher/scriptHost.h>

#include <launcher/appPlatform.h>
#include <launcher/appWindow.h>
#include <launcher/domHelpers.h>
#include <launcher/downloaderProject.h>
#include <launcher/launcherMain.h>
#include <launcher/launcherNet.h>
#include <launcher/launcherServices.h>
#include <launcher/launcherShutdown.h>
#include <launcher/launcherSystem.h>
#include <launcher/messageBox.h>
#include <launcher/pageScripts.h>

#include <eventbus/sqEventBus.h>
#include <localize/systemModule.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsDesktop.h>
#include <osApiWrappers/tarsProcess.h>

#include <cassert>
#include <string>

namespace scripthost
{
namespace
{
class HostLauncherServices final : public ILauncherServices
{
public:
  void setHostsCaBundle(const KavPath &ca_bundle) override
  {
    uint32_t count = 0;
    const char *const *hosts = get_package_hosts(&count);
    set_hosts_ca_bundle(hosts, count, ca_bundle.c_str());
  }
  void setGameBundleNames(const char *bundle_name, const char *game_folder, const char *resource_name) override
  {
    set_game_bundle_paths(bundle_name, game_folder, resource_name);
  }
  bool startScriptVm() override { return start_script_vm(); }
  void shutdownScriptVm() override { shutdown_script_vm(); }
  // The shell goes on whatever the copy gave (it logged its failure).
  void copyBundleResources() override { copy_bundle_resources(); }
  bool startSteamApi() override { return start_steam_api(); }
  void shutdownSteamApi() override { shutdown_steam_api(); }
  void runPendingShellExecute() override { run_pending_shell_execute(); }
};

class HostPageScripts final : public IPageScripts
{
public:
  bool callScriptFunction(const char *name, bool *result, bool report_missing) override
  {
    return call_script_function(name, result, report_missing);
  }
  bool hasEventListeners(const char *event) override { return sqeventbus::has_listeners_in_any_vm(event); }
  void sendEvent(const char *event) override { sqeventbus::send_event_without_payload(event); }
  void ensureHttpsHostCa(const std::string &url) override { ensure_host_ca_bundle(url); }
  void reloadScriptVm() override { reload_script_vm(); }
};

// What the main loop asks of the scripts in each pass and after the window.
class HostLoopScripts final : public ILoopScripts
{
public:
  void scriptVmUpdate() override { script_vm_update(); }
  int32_t scriptVmDueInMs() override { return script_vm_due_in_ms(); }
  void steamPostInit() override { steam_post_init(); }
};

bool primary_screen(double &width, double &height, double &scale)
{
  return mac_get_primary_screen(width, height, scale);
}
} // namespace

void install_script_host()
{
  static HostLauncherServices services;
  static HostPageScripts page_scripts;
  static HostLoopScripts loop_scripts;
  set_launcher_services(&services);
  set_page_scripts(&page_scripts);
  set_loop_scripts(&loop_scripts);
  bindnuvel::set_script_message_box(show_message_box);
  // The engine's title service (tarsk.system's set_app_window_title) titles
  // the launcher's window.
  set_window_title_handler(mac_set_window_title);
  bindnuvel::set_primary_screen_query(primary_screen);
  bindnuvel::set_sq_exit_function_ptr(request_app_exit);
  // A new project seeds as the page's "seeding_on" box says (projects are
  // made by the scripts' natives, on the main thread, as the page is read);
  // before the window there is no page, and no seeding.
  downloader_project_hooks().elementChecked = [](const char *id) {
    assert(is_main_thread());
    return get_app_window_handle() && is_element_checked(id);
  };
}
} // namespace scripthost
