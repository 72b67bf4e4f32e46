#pragma once
// The native module "tarsk.system": the settings block, the command line
// (with secret values masked), the log folder, the primary screen, a modal
// message box, the window title, the run-in-background switch and exit.
//
// What belongs to the launcher's window comes in through hooks, so this
// library never calls the launcher: the box, the title and the screen
// query are set by the launcher's VM set-up.
class SqModules;

namespace bindnuvel
{
using sq_exit_function_t = void (*)(int code);
void set_sq_exit_function_ptr(sq_exit_function_t fn);

// The primary screen's size in points and its scale; false: no screen.
using primary_screen_query_t = bool (*)(double &width, double &height, double &scale);
void set_primary_screen_query(primary_screen_query_t fn);

// Shows a box (flags & 0xF the button set) and answers 1, 2, 3, 0 or -1.
using script_message_box_t = int (*)(const char *text, const char *caption, int flags);
void set_script_message_box(script_message_box_t fn);

void bind_tarsk_system(SqModules *modules);
} // namespace bindnuvel
