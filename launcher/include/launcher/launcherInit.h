#pragma once
// The launcher's own start (after the program entry) and its end.

// Brings up what the launcher needs before its window: the SDK log sink,
// crash reporting, the watchdog, the command line. False after a logged
// failure, with the exit code set to 1.
bool launcher_init();
// The launcher after the entry: init, then the end; the exit code.
int launcher_run();

// The watchdog's time-out while the launcher runs.
constexpr int LAUNCHER_WATCHDOG_SECONDS = 30;
