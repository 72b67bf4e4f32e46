// KelvarnDL: the launcher executable.
#include <launcher/launcherEntry.h>

int main(int argc, char **argv) { return launcher_entry(argc, argv); }
