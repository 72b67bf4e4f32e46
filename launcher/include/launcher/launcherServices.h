#pragma once
// What the shell's init and shutdown ask of the game-folder projects (the CA
// bundle of their hosts) and of the launcher's script natives (the script
// VM, the bundle resources, Steam, the program a script left to open at
// exit). KelvarnDL installs the script host's implementation before the
// shell starts (scripthost::install_script_host); a program that installs
// none has each step logged as not available and skipped.
#include <kav/kavPath.h>

class ILauncherServices
{
public:
  virtual ~ILauncherServices() = default;

  // The CA bundle for the hosts of the game-folder projects (their
  // default host list).
  virtual void setHostsCaBundle(const KavPath &ca_bundle) = 0;
  virtual void setGameBundleNames(const char *bundle_name, const char *game_folder, const char *resource_name) = 0;
  // Opens the script VM and runs the scripts; false stops the start.
  virtual bool startScriptVm() = 0;
  // Scripts, their threads, HTTP requests, projects and queued callbacks end.
  virtual void shutdownScriptVm() = 0;
  virtual void copyBundleResources() = 0;
  // Whether Steam runs for this launcher.
  virtual bool startSteamApi() = 0;
  virtual void shutdownSteamApi() = 0;
  // Runs what a script asked to open at exit.
  virtual void runPendingShellExecute() = 0;
};

// Not owned; null: none.
void set_launcher_services(ILauncherServices *services);
ILauncherServices *get_launcher_services();
