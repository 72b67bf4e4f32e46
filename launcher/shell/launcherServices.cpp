// The installed ILauncherServices (none until KelvarnDL's main installs the script host's).
// The pointer is atomic: the shell reads it from its init and shutdown threads.
#include <launcher/launcherServices.h>

#include <atomic>

namespace
{
std::atomic<ILauncherServices *> installed{nullptr};
} // namespace

void set_launcher_services(ILauncherServices *services) { installed = services; }
ILauncherServices *get_launcher_services() { return installed.load(); }
