#include <launcher/launcherState.h>

LauncherState &launcher_state()
{
  static LauncherState state;
  return state;
}

MemString get_executable_version() { return MemString("1.0.3.79"); }
