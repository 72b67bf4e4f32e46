#pragma once
// The platform layer's own use of GTK: the screens and the message dialog.
// Main thread only. The UI library's window uses the same GTK (one shared
// copy in the process), so either may initialise it first.
#include <launcher/appPlatform.h>
#include <launcher/messageBox.h>

// False without DISPLAY/WAYLAND_DISPLAY or with KELVARN_HEADLESS=1: then
// nothing here is tried and the callers answer as headless.
bool desktop_display_wanted();

// GTK initialised on this display (tried once); false when it cannot be.
bool gtk_desktop_ready();

// The primary monitor's size; false without a display.
bool gtk_main_screen_size(int32_t &width, int32_t &height);
// The primary monitor's size in points and its scale factor.
bool gtk_main_screen_scaled(double &width, double &height, double &scale);
// Adds the size of every monitor.
void gtk_add_monitor_sizes(DisplayResolutions &resolutions);

// A modal GtkMessageDialog: the 1-based button chosen, 0 when closed
// otherwise.
int gtk_present_message_box(const MessageBoxRequest &request);
