// The boxes as GTK dialogs on a private Xvfb display: buttons in order, the
// caption above the text, the style, and each way of ending a dialog mapped
// to its result. The test ends each dialog from a GLib timeout that runs
// inside the dialog's own loop.
#include <launcher/appPlatform.h>
#include <launcher/messageBox.h>

#include <osApiWrappers/tarsProcess.h>
#include <testing/envScope.h>
#include <testing/prerequisite.h>
#include <testing/xvfbDisplay.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace
{
enum class End
{
  Click,
  KeyD,
  Return,
  // Return typed on the dialog as it opened: the focused button takes it.
  ReturnOnFocus,
  Escape,
};

struct Shown
{
  std::vector<std::string> buttons;
  std::string text, secondary, title;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  bool found = false;
};

struct Plan
{
  End end;
  int position; // for Click
  Shown shown;
  int ticks = 0;
};

GtkWidget *shown_dialog()
{
  GtkWidget *found = nullptr;
  GList *tops = gtk_window_list_toplevels();
  for (GList *t = tops; t; t = t->next)
    if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
      found = GTK_WIDGET(t->data);
  g_list_free(tops);
  return found;
}

gboolean act_on_dialog(gpointer data)
{
  Plan &plan = *static_cast<Plan *>(data);
  GtkWidget *dialog = shown_dialog();
  if (!dialog)
    return ++plan.ticks < 500 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  Shown &s = plan.shown;
  s.found = true;
  for (int response = 1;; ++response)
  {
    GtkWidget *b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    if (!b)
      break;
    s.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(b)));
  }
  gchar *text = nullptr, *secondary = nullptr;
  g_object_get(dialog, "text", &text, "secondary-text", &secondary, "message-type", &s.type, nullptr);
  s.text = text ? text : "";
  const char *title = gtk_window_get_title(GTK_WINDOW(dialog));
  s.title = title ? title : "";
  s.secondary = secondary ? secondary : "";
  g_free(text);
  g_free(secondary);
  switch (plan.end)
  {
    case End::Click:
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), plan.position)));
      break;
    case End::KeyD:
    case End::Return:
    {
      const bool taken = plan.end == End::KeyD
                           ? gtk_accel_groups_activate(G_OBJECT(dialog), GDK_KEY_d, GdkModifierType(0))
                           : gtk_window_activate_default(GTK_WINDOW(dialog));
      // A key the dialog does not take would leave it open: end it as
      // Escape does, so the result shows the fault.
      if (!taken)
        g_signal_emit_by_name(dialog, "close");
      break;
    }
    case End::ReturnOnFocus:
      if (!gtk_window_activate_focus(GTK_WINDOW(dialog)))
        g_signal_emit_by_name(dialog, "close");
      break;
    case End::Escape: g_signal_emit_by_name(dialog, "close"); break;
  }
  return G_SOURCE_REMOVE;
}

// One display for the whole run: GTK opens it once and keeps it.
XvfbDisplay &display()
{
  static XvfbDisplay d("1024x768x24");
  return d;
}

class GtkDialogs : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    set_message_box_presenter(nullptr);
  }
  // Shows a box through `show` while `plan` ends it.
  template <typename F> auto run(Plan &plan, F show)
  {
    const guint source = g_timeout_add(10, act_on_dialog, &plan);
    auto result = show();
    if (!plan.shown.found)
      g_source_remove(source);
    return result;
  }
  EnvScope noForce{"KELVARN_HEADLESS", nullptr};
  EnvScope noWayland{"WAYLAND_DISPLAY", nullptr};
};

using Labels = std::vector<std::string>;
} // namespace

TEST_F(GtkDialogs, ButtonSetsInOrderCaptionAboveTextAndEveryEndMapped)
{
  TEST_NEEDS(display().ready(), "Xvfb");
  struct Case
  {
    int flags;
    End end;
    int position;
    Labels buttons;
    int result;
  } cases[] = {
    {4, End::Click, 3, {"Abort", "Retry", "Ignore"}, 3},
    {4, End::Click, 2, {"Abort", "Retry", "Ignore"}, 2},
    {2, End::KeyD, 0, {"Yes", "No"}, 2},
    {1, End::Return, 0, {"OK", "Cancel"}, 1},
    {5, End::Escape, 0, {"Yes", "No", "Cancel"}, 3},
    {6, End::Click, 1, {"Cancel", "Try", "Continue"}, 1},
    {256, End::Escape, 0, {"OK"}, 3},
  };
  for (const Case &c : cases)
  {
    Plan plan{c.end, c.position, {}};
    EXPECT_EQ(run(plan, [&] { return show_message_box("The text %s", "The caption", c.flags); }), c.result)
      << c.flags;
    ASSERT_TRUE(plan.shown.found) << c.flags;
    EXPECT_EQ(plan.shown.buttons, c.buttons) << c.flags;
    EXPECT_EQ(plan.shown.text, "The caption");
    EXPECT_EQ(plan.shown.secondary, "The text %s");
    EXPECT_EQ(plan.shown.type, GTK_MESSAGE_ERROR);
  }
}

TEST_F(GtkDialogs, PlainBoxesShowTheirTextWithTheirStyle)
{
  TEST_NEEDS(display().ready(), "Xvfb");
  struct Case
  {
    bool (*show)();
    End end;
    int position;
    Labels buttons;
    GtkMessageType type;
    bool result;
  } cases[] = {
    {[] { return mac_yes_no_box("Go on?"); }, End::Click, 1, {"Yes", "No"}, GTK_MESSAGE_WARNING, true},
    {[] { return mac_yes_no_box("Go on?"); }, End::Click, 2, {"Yes", "No"}, GTK_MESSAGE_WARNING, false},
    {[] { return mac_yes_no_box("Go on?"); }, End::Escape, 0, {"Yes", "No"}, GTK_MESSAGE_WARNING, false},
    {[] { return mac_info_box("Go on?"), true; }, End::Return, 0, {"OK"}, GTK_MESSAGE_INFO, true},
    {[] { return show_error_alert("Go on?", "unused"), true; }, End::Click, 1, {"OK"}, GTK_MESSAGE_ERROR, true},
  };
  for (const Case &c : cases)
  {
    Plan plan{c.end, c.position, {}};
    EXPECT_EQ(run(plan, c.show), c.result);
    ASSERT_TRUE(plan.shown.found);
    EXPECT_EQ(plan.shown.buttons, c.buttons);
    EXPECT_EQ(plan.shown.text, "Go on?");
    EXPECT_EQ(plan.shown.secondary, "");
    EXPECT_EQ(plan.shown.type, c.type);
    EXPECT_EQ(plan.shown.title, "KelvarnDL") << "a box without a launcher window has the program's name as its title";
  }
}

TEST_F(GtkDialogs, ScreensComeFromTheDisplaysMonitors)
{
  TEST_NEEDS(display().ready(), "Xvfb");
  set_platform_window(nullptr);
  int32_t w = 0, h = 0;
  mac_get_screen_size(w, h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  DisplayResolutions sizes{{1, 1}};
  mac_get_display_resolutions(sizes);
  EXPECT_EQ(sizes, (DisplayResolutions{{1024, 768}}));
  double pw = 0, ph = 0, scale = 0;
  ASSERT_TRUE(mac_get_primary_screen(pw, ph, scale));
  EXPECT_EQ(pw, 1024);
  EXPECT_EQ(ph, 768);
  EXPECT_EQ(scale, 1);
}

// A box whose Return button is not the first (the launcher's questions:
// "No"): Return, on the default and on the focus the dialog opens with,
// answers that one; "d" is no key of it.
TEST_F(GtkDialogs, ReturnAnswersTheReturnButtonWhereverItStands)
{
  TEST_NEEDS(display().ready(), "Xvfb");
  struct Case
  {
    End end;
    int position;
    int result;
  } cases[] = {
    {End::Return, 0, 2},
    {End::ReturnOnFocus, 0, 2},
    {End::KeyD, 0, 0},
    {End::Click, 1, 1},
    {End::Click, 3, 3},
    {End::Escape, 0, 0},
  };
  for (const Case &c : cases)
  {
    MessageBoxRequest r;
    r.style = MessageBoxStyle::Warning;
    r.text = "Use it?";
    r.buttons = {"Yes", "No", "Delete"};
    r.returnButton = 2;
    Plan plan{c.end, c.position, {}};
    EXPECT_EQ(run(plan, [&] { return run_message_box(r); }), c.result) << int(c.end) << " " << c.position;
    ASSERT_TRUE(plan.shown.found);
    EXPECT_EQ(plan.shown.buttons, (Labels{"Yes", "No", "Delete"}));
    EXPECT_EQ(plan.shown.type, GTK_MESSAGE_WARNING);
  }
}
