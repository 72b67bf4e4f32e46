#pragma once
// "launcher.kavdownload": the native module through which the UI scripts
// drive game downloads (the downloader's state and error constants, the
// game folder project natives, the downloader's network settings and the
// launcher's update questions).
#include <cstdint>

class SqModules;

namespace kavdownload
{
// Adds the constants to the VM's constant table and, with the natives, to
// the module's exports, registered as "launcher.kavdownload". Once per VM.
void register_launcher_kavdownload(SqModules *modules);

// Seconds since the process-wide start time of getTimeDiff (set on the
// first call; `reset` sets it to now again).
int32_t time_diff(bool reset);
} // namespace kavdownload
