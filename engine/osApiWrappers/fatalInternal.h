#pragma once
// Shared by the fatal path and the exit path.
#include <debug/tarsFatal.h>

// Runs a quit hook through the fatal path's re-entry guard.
void run_guarded_quit_hook(quit_hook_t fn);
