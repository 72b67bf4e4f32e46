// The modal boxes: button sets, the main-thread hand-over of boxes asked for
// on other threads, the watchdog pause around every box, and the
// display-less answer.
#include <launcher/mainThreadCalls.h>
#include <launcher/messageBox.h>

#include "gtk/gtkDesktop.h"

#include <debug/tarsLog.h>
#include <kav/kavStringList.h>
#include <kav/kavWatchdog.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsSafeArg.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace
{
constinit std::atomic<message_box_presenter_t> presenter_override{nullptr};
constinit std::atomic<KavWatchdog *> box_watchdog{nullptr};

constexpr const char *internal_name = "mac_message_box_internal";

// Pauses the watchdog for one box; on closing feeds it and re-arms it, unless
// it was paused already when the box opened.
class WatchdogPause
{
public:
  WatchdogPause() : watchdog(box_watchdog.load())
  {
    if (watchdog)
    {
      wasArmed = watchdog->enabledEvent.isSet();
      watchdog->pause();
    }
  }
  ~WatchdogPause()
  {
    if (!watchdog)
      return;
    watchdog->ping();
    if (wasArmed)
      watchdog->resume();
  }
  WatchdogPause(const WatchdogPause &) = delete;
  WatchdogPause &operator=(const WatchdogPause &) = delete;

private:
  KavWatchdog *watchdog;
  bool wasArmed = false;
};

// The Return button, as a person at the box pressing Return would choose.
int present_headless(const MessageBoxRequest &request)
{
  const bool has_return = request.returnButton >= 1 && size_t(request.returnButton) <= request.buttons.size();
  const char *answer = has_return ? request.buttons[size_t(request.returnButton - 1)] : "";
  logdbg("Message box without a display, caption=%s, text=%s, answered %s", request.caption.c_str(),
    request.text.c_str(), answer);
  return has_return ? request.returnButton : 0;
}

// The program's name: a box's title while the window has none.
constexpr const char *program_name = "KelvarnDL";

// Main thread.
int present_here(const MessageBoxRequest &asked)
{
  WatchdogPause pause;
  MessageBoxRequest request = asked;
  if (request.title.empty())
    request.title = mac_get_window_title();
  if (request.title.empty())
    request.title = program_name;
  if (message_box_presenter_t custom = presenter_override.load())
    return custom(request);
  if (desktop_display_wanted() && gtk_desktop_ready())
    return gtk_present_message_box(request);
  return present_headless(request);
}

// The chosen position (0: none). Off the main thread the box is queued there;
// the launcher stopping first answers 0.
int present(const MessageBoxRequest &request)
{
  if (is_main_thread())
    return present_here(request);
  logdbg("trying to show messahe box on main thread");
  struct Shared
  {
    MessageBoxRequest request;
    int answer = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->request = request;
  if (!call_on_main_thread([shared] { shared->answer = present_here(shared->request); }))
  {
    logerr("message box '%s' not shown: the launcher is stopping", request.caption.c_str());
    return 0;
  }
  return shared->answer;
}

} // namespace

int run_message_box(const MessageBoxRequest &request) { return present(request); }

namespace
{
MessageBoxRequest plain_box(MessageBoxStyle style, const char *text, std::vector<const char *> buttons)
{
  MessageBoxRequest r;
  r.style = style;
  r.text = text ? text : "";
  r.buttons = std::move(buttons);
  return r;
}
} // namespace

message_box_presenter_t set_message_box_presenter(message_box_presenter_t presenter)
{
  return presenter_override.exchange(presenter);
}

void set_box_watchdog(KavWatchdog *watchdog) { box_watchdog.store(watchdog); }

const std::vector<const char *> &message_box_buttons(int flags)
{
  static const std::vector<const char *> sets[] = {
    {"OK"},
    {"OK", "Cancel"},
    {"Yes", "No"},
    {"Retry", "Cancel"},
    {"Abort", "Retry", "Ignore"},
    {"Yes", "No", "Cancel"},
    {"Cancel", "Try", "Continue"},
  };
  const unsigned set = unsigned(flags) & 0xFu;
  return set < std::size(sets) ? sets[set] : sets[0];
}

int show_message_box(const char *text, const char *caption, int flags)
{
  return mac_message_box_internal(text, caption, flags);
}

int mac_message_box_internal(const char *text, const char *caption, int flags)
{
  logdbg("%s(%s, %s, %d)", internal_name, text ? text : "(null)", caption ? caption : "(null)", flags);
  if (!text || !caption)
  {
    logdbg("%s no text or caption", internal_name);
    return -1;
  }
  return mac_run_alert(text, caption, flags);
}

int mac_run_alert(const char *text, const char *caption, int flags)
{
  MessageBoxRequest r;
  r.caption = caption ? caption : "";
  r.text = text ? text : "";
  r.buttons = message_box_buttons(flags);
  const int chosen = present(r);
  return chosen == 1 || chosen == 2 ? chosen : 3;
}

void mac_info_box(const char *text) { present(plain_box(MessageBoxStyle::Information, text, {"OK"})); }

void mac_error_box(const char *text) { present(plain_box(MessageBoxStyle::Critical, text, {"OK"})); }

bool mac_yes_no_box(const char *text) { return present(plain_box(MessageBoxStyle::Warning, text, {"Yes", "No"})) == 1; }

MemString summarize_string_list(IKavrel2Strings *list, const char *more_format)
{
  MemString out;
  const uint32_t count = list ? list->getCount() : 0;
  for (uint32_t i = 0; i < count && i < 5; ++i)
  {
    const char *name = list->getString(i);
    out.append(name ? name : "", int(name ? strlen(name) : 0));
    out.append("\n", 1);
  }
  if (count > 5 && more_format)
  {
    // The format is localized text: the engine's formatter checks every
    // directive against the one argument it gets.
    char more[512];
    const SafeArg left_out(count - 5u);
    safe_snprintf(more, sizeof(more), more_format, &left_out, 1);
    out.append(more, int(strlen(more)));
    out.append("\n", 1);
  }
  return out;
}
