// KelvarnDL: the launcher executable.
#include <launcher/launcherEntry.h>
#include <launcher/scriptHost.h>
#include <memory/tarsHeapPolicy.h>

int main(int argc, char **argv)
{
  configure_process_heap();
  // The shell's init starts the script VM through what this installs.
  scripthost::install_script_host();
  return launcher_entry(argc, argv);
}
