#pragma once
// The launcher's end in order, its restart, and its side of the protocol
// with the starter program "norvik_selfupdater" beside the executable.
#include <kav/kavPath.h>

#include <string>
#include <vector>

class LauncherPeriod;

// The exit sequence: log flush, script VM, Steam, session, the pending
// shell execute, the downloader under the watchdog (60 s, then 30 s),
// statsd, "Exit with code %d".
void launcher_shutdown();
// After launcher_shutdown: the new instance when a restart was asked for
// (never returns: the process is replaced, or exits 1 when it cannot be),
// else nothing. `program` (tests): another program in place of our own.
void launcher_restart_if_requested(const char *program = nullptr);

void request_launcher_restart();
// Stores the exit code and asks the application to end.
void request_app_exit(int code);
// The script natives' exitToUpdateLauncher.
void exit_to_apply_update();

// Replaces this process by a new instance of our own executable with the
// saved arguments, after logging "Trying to run new %s %s" (secrets
// masked). Returns only when that failed (logged). `program` as above.
void run_new_launcher(const char *program = nullptr);
// The new instance's argument vector: the executable (or `program`), then
// the saved arguments after the program name.
std::vector<std::string> new_launcher_arguments(const char *program = nullptr);

// Beside the executable; each null is skipped.
void get_startapp_paths(KavPath *starter, KavPath *failure_marker, KavPath *restart_request);
// Starts the starter (not waited for); true when it was started.
bool run_startapp(const KavPath &starter, const KavPath &restart_request);
// The starter's arguments, argv[0] included.
std::vector<std::string> startapp_arguments(const KavPath &starter);
// The init sequence's starter step.
void check_startapp();
// How often the message loop looks for the starter's restart request.
constexpr uint32_t RESTART_POLL_MS = 3000;
// Every RESTART_POLL_MS, unless the launcher runs without the starter.
void start_restart_poll(LauncherPeriod &poll);

constexpr uint32_t SHUTDOWN_DOWNLOADER_WATCHDOG_MS = 60000;
constexpr uint32_t SHUTDOWN_FINAL_WATCHDOG_MS = 30000;
