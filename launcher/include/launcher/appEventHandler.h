#pragma once
// The one element handler of the whole launcher window. Page elements name,
// in attributes, a global script function ("onClick", "onChange", ...) or an
// event-bus event ("onClickEvent", ...) for clicks, mouse buttons, hovering
// and value changes; clicked buttons hand the keyboard focus to a sink
// element of the handler's own. Main thread.
#include <ui/sciterApi.h>

#include <string>

// The element procedure and tag given to SciterWindowAttachEventHandler,
// with the groups below.
ElementEventProc app_event_handler_proc();
void *app_event_handler_tag();
constexpr uint32_t APP_EVENT_HANDLER_GROUPS = HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT;

// The two attribute values of an event kind, each empty when missing.
struct HandlerAttributes
{
  std::string function, event;
};
HandlerAttributes read_handler_attributes(HELEMENT element, const char *function_attr, const char *event_attr);

// Moves the focus to the sink `input` at index 0 of the page's root,
// made on first use after each skin load.
void take_focus_to_sink();
// take_focus_to_sink for a button outside a select.
void blur_clicked_button(HELEMENT element);
// The page that held the sink is gone (every skin load).
void forget_focus_sink();
HELEMENT get_focus_sink();
