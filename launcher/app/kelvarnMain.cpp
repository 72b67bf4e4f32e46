// KelvarnDL: the launcher executable.
#include <launcher/launcherEntry.h>
#include <launcher/scriptHost.h>

int main(int argc, char **argv)
{
  // The shell's init starts the script VM through what this installs.
  scripthost::install_script_host();
  return launcher_entry(argc, argv);
}
