#include <launcher/launcherState.h>

LauncherState &launcher_state()
{
  static LauncherState state;
  return state;
}

MemString get_executable_version() { return MemString("1.0.3.79"); }

const MemString &get_launcher_version() { return launcher_state().launcherVersion; }
const std::vector<uint8_t> &get_partner_data() { return launcher_state().partnerData; }
