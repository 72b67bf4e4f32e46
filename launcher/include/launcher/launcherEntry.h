#pragma once
// The program entry of KelvarnDL: what runs before the launcher itself
// (its init sequence, loop and shutdown): stderr silenced, the real
// executable path in argv[0], the command line stored, the fatal box hook,
// "quiet", the crash signal handlers, the base paths ("addpath"), the
// working folder ("rootdir", else the bundle's Contents/Resources/game) and
// the dated log file.
#include <string>
#include <vector>

// The whole start-up above; `argv[0]` may be replaced by the executable's
// real path.
void launcher_startup(int argc, char **argv);
// main: the start-up, then the launcher; the process's exit code.
int launcher_entry(int argc, char **argv);

// Base paths: each non-empty value (relative ones below `cwd`), with a
// trailing slash and simplified, in order; then the empty base path.
void add_launcher_base_paths(const char *cwd, const std::vector<std::string> &values);
// The folder the launcher works in: `rootdir` as given; else the folder of
// `argv0` (below `cwd` when relative), and inside a bundle's
// "Contents/MacOS/" its "Contents/Resources/game/", simplified.
std::string launcher_work_folder(const char *rootdir, const char *argv0, const char *cwd);

// The engine's fatal message-box hook: logs the error, and unless quiet
// shows it in one "OK" box.
void messagebox_win_report_fatal_error(const char *title, const char *message, const char *call_stack);
