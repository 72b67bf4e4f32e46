#pragma once
// The launcher's own start (after the program entry) and its end.
#include <string>

// Brings up what the launcher needs before its window, in a fixed order:
// the SDK log sink, crash reporting, the watchdog, the command line, the
// resource mounts, the session and the downloader root, "settings.blk" and
// the configuration file it names, "version.txt", the starter program, the
// script VM, statsd, the bundle resources, the UI library, Steam. False
// after a logged failure, with the exit code set to 1.
bool launcher_init();
// The launcher after the entry: init, the window and its loop, the end in
// order, a restart when one was asked for; the exit code.
int launcher_run();
// Deliberate fault (the crash_before_sciter and crash_after_sciter
// options), to test crash reporting.
void crash_by_null_write();

// Mounts the "data" folders again (or the default data pack) after
// unmounting everything; the list is the one the start-up read.
void remount_launcher_data();
// The bundle this executable belongs to and its partner data; false when
// the executable cannot be found.
bool init_mac_routines();
// "version.txt" as the launcher reads it: the text up to its first white
// space ("" when that is all there is).
std::string launcher_version_from_text(const char *data, size_t size);

// The resource table asks its questions through the launcher's boxes, "No"
// on Return (and without a display); `trust_external_folders` (the switch
// "-trust_external_folders") answers the external-folder question "Yes"
// without showing it, logged.
void install_launcher_resource_prompt(bool trust_external_folders);

// The watchdog's time-out while the launcher runs.
constexpr int LAUNCHER_WATCHDOG_SECONDS = 30;
