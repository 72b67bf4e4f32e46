// The window-wide element handler: attribute pairs to script functions or
// event-bus events, and the focus sink.
#include <launcher/appEventHandler.h>

#include "pageCalls.h"

#include <launcher/appWindow.h>
#include <launcher/pageScripts.h>
#include <ui/sciterLoader.h>

#include <kav/kavEncoding.h>

#include <strings.h>

namespace
{
using page_calls::api;

HELEMENT focus_sink = nullptr;

bool has_tag(HELEMENT he, const char *tag)
{
  const char *type = nullptr;
  return he && api().SciterGetElementType(he, &type) == SCDOM_OK && type && strcasecmp(type, tag) == 0;
}

HELEMENT parent_of(HELEMENT he)
{
  HELEMENT parent = nullptr;
  if (api().SciterGetParentElement(he, &parent) != SCDOM_OK)
    return nullptr;
  return parent;
}

// The event when somebody listens, else (with `fallback`, or without an
// event name) the function. False: left to the engine.
bool dispatch(const HandlerAttributes &attrs, bool fallback)
{
  if (!attrs.event.empty())
  {
    if (page_event_has_listeners(attrs.event.c_str()))
    {
      send_page_event(attrs.event.c_str());
      return true;
    }
    if (!fallback)
      return false;
  }
  if (attrs.function.empty())
    return false;
  call_script_function(attrs.function.c_str(), nullptr, true);
  return true;
}

// A click inside a button, check box or radio comes again as that control's
// BUTTON_CLICK, which bubbles to the same elements: answering the mouse click
// as well would call their function twice for one click.
bool clicks_a_control(HELEMENT target)
{
  for (HELEMENT at = target; at; at = parent_of(at))
  {
    uint32_t type = CTL_NO;
    if (api().SciterControlGetType(at, &type) == SCDOM_OK &&
        (type == CTL_BUTTON || type == CTL_CHECKBOX || type == CTL_RADIO))
      return true;
  }
  return false;
}

bool on_mouse(HELEMENT he, const MouseParams &p)
{
  HandlerAttributes attrs;
  switch (p.cmd)
  {
  case MOUSE_ENTER:
    attrs = read_handler_attributes(he, "onMouseEnter", "onMouseEnterEvent");
    break;
  case MOUSE_LEAVE:
    attrs = read_handler_attributes(he, "onMouseLeave", "onMouseLeaveEvent");
    break;
  case MOUSE_MOVE:
    attrs = read_handler_attributes(he, "onMouseMove", "onMouseMoveEvent");
    break;
  case MOUSE_UP:
  case MOUSE_DOWN:
  case MOUSE_CLICK:
    // Only the main button alone.
    if (p.button_state != MAIN_MOUSE_BUTTON)
      return false;
    if (p.cmd == MOUSE_UP)
      attrs = read_handler_attributes(he, "onMouseUp", "onMouseUpEvent");
    else if (p.cmd == MOUSE_DOWN)
      attrs = read_handler_attributes(he, "onMouseDown", "onMouseDownEvent");
    else if (clicks_a_control(p.target))
      return false; // its behaviour event reads the pair, once
    else
      for (HELEMENT at = p.target; at; at = parent_of(at))
      {
        attrs = read_handler_attributes(at, "onClick", "onClickEvent");
        if (!attrs.function.empty() || !attrs.event.empty())
          break;
      }
    break;
  default:
    return false;
  }
  return dispatch(attrs, false);
}

bool on_behavior(HELEMENT he, const BehaviorEventParams &p)
{
  HandlerAttributes attrs;
  switch (p.cmd)
  {
  case BUTTON_CLICK:
    blur_clicked_button(he);
    attrs = read_handler_attributes(he, "onClick", "onClickEvent");
    break;
  case BUTTON_STATE_CHANGED:
    take_focus_to_sink();
    attrs = read_handler_attributes(he, "onChange", "onChangeEvent");
    break;
  case EDIT_VALUE_CHANGED:
  {
    // A select's caption reports the select's change.
    HELEMENT parent = has_tag(he, "caption") ? parent_of(he) : nullptr;
    attrs = read_handler_attributes(parent && has_tag(parent, "select") ? parent : he, "onChange", "onChangeEvent");
    break;
  }
  case SELECT_SELECTION_CHANGED:
    attrs = read_handler_attributes(p.heTarget, "onChange", "onChangeEvent");
    break;
  default:
    return false;
  }
  return dispatch(attrs, true);
}

bool element_proc(void *, HELEMENT he, uint32_t group, void *params)
{
  if (group == HANDLE_MOUSE)
    return on_mouse(he, *static_cast<const MouseParams *>(params));
  if (group == HANDLE_BEHAVIOR_EVENT)
    return on_behavior(he, *static_cast<const BehaviorEventParams *>(params));
  return false;
}

// The handler has no state of its own beyond the sink; its tag only marks it.
char handler_tag;
} // namespace

ElementEventProc app_event_handler_proc() { return element_proc; }
void *app_event_handler_tag() { return &handler_tag; }

HandlerAttributes read_handler_attributes(HELEMENT element, const char *function_attr, const char *event_attr)
{
  HandlerAttributes out;
  if (!element)
    return out;
  api().SciterGetAttributeByNameCB(element, function_attr, page_calls::receive_utf8, &out.function);
  api().SciterGetAttributeByNameCB(element, event_attr, page_calls::receive_utf8, &out.event);
  return out;
}

void take_focus_to_sink()
{
  if (!focus_sink)
  {
    HELEMENT root = nullptr;
    HWINDOW window = get_app_window_handle();
    if (!window || api().SciterGetRootElement(window, &root) != SCDOM_OK || !root)
      return;
    HELEMENT sink = nullptr;
    if (api().SciterCreateElement("input", nullptr, &sink) != SCDOM_OK || !sink)
      return;
    if (api().SciterInsertElement(sink, root, 0) != SCDOM_OK)
      return;
    // It only holds the focus: the page is laid out as if it were not there.
    api().SciterSetStyleAttribute(sink, "display", u"none");
    focus_sink = sink;
  }
  api().SciterSetElementState(focus_sink, STATE_FOCUS, 0, false);
}

void blur_clicked_button(HELEMENT element)
{
  if (has_tag(element, "button") && !has_tag(parent_of(element), "select"))
    take_focus_to_sink();
}

void forget_focus_sink() { focus_sink = nullptr; }
HELEMENT get_focus_sink() { return focus_sink; }
