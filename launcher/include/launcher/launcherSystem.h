#pragma once
// "launcher.system": the native script module through which the UI scripts
// reach files, resources, child processes, the locale, the displays, the
// log files and the launcher's identity; and the start-up helpers of the
// game's application bundle inside the launcher's bundle. Main thread.
#include <kav/kavPath.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SqModules;

// Binds the module's constants and natives into a new exports table
// registered as "launcher.system", then the constants again into the VM's
// const table and the natives into its root table (bare names and globals).
void register_launcher_system(SqModules *modules);

// ---- start-up helpers (the shell, once) ----

// Nothing when a text is absent or bundle_name or res_name is empty
// (game_folder may be empty); else the game bundle is "../<bundle_name>"
// and the game folder "<that>/Contents/Resources/<game_folder>", both below
// the launcher bundle's Contents/Resources.
void set_game_bundle_paths(const char *bundle_name, const char *game_folder, const char *res_name);
// The game folder inside the game bundle (the launcher's own resources
// folder while no bundle texts were set).
KavPath get_game_dir();
// The game bundle's folders, its icon, property list and partner file,
// none of them overwritten; false (logged) at the first failure.
bool copy_bundle_resources();
// -1, 0 or 1: the digit runs of the "."-separated tokens compared as
// numbers, then the longer list is the greater (null reads as "").
int compare_versions(const char *a, const char *b);

// ---- the launcher's own update ----

class IScriptCall;
// Asks the launcher web service for its version of this launcher ("app_id"
// the launcher id, "ver" its version), over the manifest master's fallback
// hosts and address, and returns at once. The receiver hears, on a request
// thread, done(1, 1) when the service's version is newer than this one,
// done(1, 0) when it is equal or older, done(0, 0) when every target
// failed.
void check_launcher_update(IScriptCall *receiver);

// ---- processes ----

// An existing folder: an application bundle (its Contents/MacOS/KelvarnDL
// exists) starts with the parameters split at blanks, any other folder is
// opened by the desktop's opener as one argument; anything else is started
// as a program with the parameters split into its words, never through a
// shell. False for an empty file or a program that cannot be started.
bool shell_execute_file(const char *file, const char *parameters);
// What the game-folder projects left to start at exit, started once.
void run_pending_shell_execute();

// ---- system information ----

// "%d x %d" for every display size of at least min_width x min_height, in
// ascending order (width, then height) without repeats; the minimum itself
// when none is that large. `sizes` as the platform lists them.
std::vector<std::string> pick_resolutions(const std::vector<std::pair<int32_t, int32_t>> &sizes, int32_t min_width,
  int32_t min_height);
