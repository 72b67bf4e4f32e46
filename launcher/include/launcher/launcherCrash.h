#pragma once
// The launcher's crash reporting: what a report is called, which program
// reports it (the install's "bpreport"), the "crash" metric and what the
// launcher does after a crash (a quiet launcher comes back as a new
// instance; any launcher then exits with 1), the watchdog's state as the
// report's hang flag, and the fatal hook that writes a snapshot.
#include <debug/tarsCrashReport.h>
#include <kav/kavPath.h>

#include <string>
#include <vector>

// Configures and starts crash reporting and installs the fatal hook. Also
// prepares, outside the crash handler, everything the handler needs: the
// "crash" datagram on a connected socket and the new instance's arguments.
void init_launcher_crash_reporting();
// Hands the launcher ID and version (each ignored when null or empty) to
// the active report.
void update_launcher_crash_info(const char *launcher_id, const char *version);
// Formats the "crash" datagram again and connects its socket to the
// collector kavload_statsd() has now (called once the settings chose it).
void prepare_launcher_crash_datagram();
// The set-up's own spare relaunch is kept off until this is called: a
// process started by a crash relaunch does not relaunch again when it
// crashes before its start-up is complete (no endless crash loop).
void allow_launcher_crash_relaunch();

// Makes the new instance a quiet launcher starts after a crash ready for
// the crash handler: `program` with `args`, the environment as it is now
// and the relaunch mark (the set-up passes our own executable and the
// saved arguments). A process that carries the mark itself keeps its
// relaunch off until allow_launcher_crash_relaunch.
void prepare_launcher_crash_relaunch(const std::string &program, const std::vector<std::string> &args);

// The reporter program of the install the executable belongs to.
std::string launcher_crash_reporter_path(const KavPath &bundle);

// The engine's callbacks.
bool on_crash_reported(CrashContext *context);
bool mark_crash_reporter_shown(CrashContext *context);
bool fill_crash_hang_flag(CrashContext *context);
// Whether a watchdog exists and has fired; the answer also in `fired`.
bool get_watchdog_triggered(bool &fired);
bool launcher_fatal_snapshot(const char *message, const char *call_stack, const char *source_file, int line);

// The environment variable that marks a process started by a crash relaunch.
constexpr const char *LAUNCHER_CRASH_RELAUNCH_ENV = "KELVARN_CRASH_RELAUNCHED";
