// Screens through GDK's monitors and boxes as GtkMessageDialog.
#include "gtkDesktop.h"

#include <ui/displayChoice.h>

#include <gtk/gtk.h>

namespace
{
GtkMessageType message_type(MessageBoxStyle style)
{
  switch (style)
  {
    case MessageBoxStyle::Information: return GTK_MESSAGE_INFO;
    case MessageBoxStyle::Warning: return GTK_MESSAGE_WARNING;
    // Leaves the switch for the shared return, so a value outside the enum also shows as an error.
    case MessageBoxStyle::Critical: break;
  }
  return GTK_MESSAGE_ERROR;
}

GdkMonitor *main_monitor(GdkDisplay *display)
{
  // GDK may report no primary monitor, in which case the first one stands in; that can be null
  // too, so callers check.
  GdkMonitor *m = gdk_display_get_primary_monitor(display);
  return m ? m : gdk_display_get_monitor(display, 0);
}
} // namespace

bool desktop_display_wanted() { return !ui_headless_requested(); }

bool gtk_desktop_ready()
{
  // The comma fixes the order: ui_prepare_gtk runs before GTK initialises. The static keeps the
  // first result for later calls.
  static const bool ready = (ui_prepare_gtk(), gtk_init_check(nullptr, nullptr));
  return ready;
}

// Width and height are in GDK's logical units: 1920 with a scale of 2 means 3840 device pixels.
// The outputs are left untouched on failure.
bool gtk_main_screen_scaled(double &width, double &height, double &scale)
{
  GdkDisplay *display = gdk_display_get_default();
  GdkMonitor *monitor = display ? main_monitor(display) : nullptr;
  if (!monitor)
    return false;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  width = r.width;
  height = r.height;
  scale = gdk_monitor_get_scale_factor(monitor);
  return true;
}

bool gtk_main_screen_size(int32_t &width, int32_t &height)
{
  double w = 0, h = 0, scale = 0;
  if (!gtk_main_screen_scaled(w, h, scale))
    return false;
  width = int32_t(w);
  height = int32_t(h);
  return true;
}

void gtk_add_monitor_sizes(DisplayResolutions &resolutions)
{
  GdkDisplay *display = gdk_display_get_default();
  // Without a display the count is 0 and the set stays as it was.
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i)
  {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    resolutions.insert({r.width, r.height});
  }
}

int gtk_present_message_box(const MessageBoxRequest &request)
{
  // Without a caption the text moves up to the primary line, and the secondary one is left out so
  // that it does not appear twice.
  const bool has_caption = !request.caption.empty();
  // "%s": neither text is ever read as a format.
  GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(request.style), GTK_BUTTONS_NONE,
    "%s", has_caption ? request.caption.c_str() : request.text.c_str());
  if (has_caption && !request.text.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  GtkAccelGroup *keys = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(dialog), keys);
  // Positions count from 1. The lower bound is tested first, so a negative value never reaches the
  // unsigned cast; 0 or a position past the last button means no default.
  const bool has_return = request.returnButton >= 1 && size_t(request.returnButton) <= request.buttons.size();
  for (size_t i = 0; i < request.buttons.size(); ++i)
  {
    // The response id is the button's position, so the dialog's answer needs no translation.
    GtkWidget *button = gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i], int(i + 1));
    // Return answers the Return button (the default, which also holds the
    // focus, so Return on a focused other button cannot choose that one);
    // beside a first Return button the second also answers "d"; Escape
    // ends the dialog, which answers as the third would.
    if (i == 1 && request.returnButton == 1)
      gtk_widget_add_accelerator(button, "clicked", keys, GDK_KEY_d, GdkModifierType(0), GtkAccelFlags(0));
    if (has_return && int(i + 1) == request.returnButton)
    {
      // GTK accepts a widget as the default only once it is allowed to be one.
      gtk_widget_set_can_default(button, TRUE);
      gtk_widget_grab_focus(button);
    }
  }
  if (has_return)
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), request.returnButton);
  // Runs a nested main loop, so timeouts and other sources still fire while the box is open.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // The window took its own reference to the group; this drops the one from its creation.
  g_object_unref(keys);
  // GTK's own responses are negative, such as the one for Escape or a closed window, and become 0.
  // With three buttons, 2 stays 2.
  return response >= 1 && size_t(response) <= request.buttons.size() ? response : 0;
}
