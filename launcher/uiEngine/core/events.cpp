// Event routing of a window: window-level handlers and element behaviours,
// the CSS `behavior` property, timers, and the input that clicks and typing
// turn into mouse, key and behaviour events.
#include "layout.h"
#include "utf.h"
#include "window.h"

#include <algorithm>

namespace ui
{
int32_t Window::attach_window_handler(ElementEventProc proc, void *tag, uint32_t groups)
{
  if (!proc)
    return SCDOM_INVALID_PARAMETER;
  for (WindowHandler &h : handlers_)
    if (h.proc == proc && h.tag == tag)
    {
      h.groups = groups;
      return SCDOM_OK;
    }
  handlers_.push_back({proc, tag, groups});
  return SCDOM_OK;
}

int32_t Window::detach_window_handler(ElementEventProc proc, void *tag)
{
  const size_t before = handlers_.size();
  std::erase_if(handlers_, [&](const WindowHandler &h) { return h.proc == proc && h.tag == tag; });
  return handlers_.size() == before ? SCDOM_INVALID_PARAMETER : SCDOM_OK;
}

namespace
{
bool wants(uint32_t groups, uint32_t group) { return group == HANDLE_INITIALIZATION || (groups & group) != 0; }
} // namespace

bool Window::dispatch(UiNode *target, uint32_t group, uint32_t *cmd, void *params)
{
  std::vector<UiNode *> path;
  for (UiNode *n = target; n; n = n->parent)
    path.push_back(n);
  const uint32_t code = *cmd;
  // Handlers may change the page while the event runs: each call checks that
  // the element is still alive, and copies the handler lists first.
  auto call_element = [&](UiNode *n) {
    if (!is_live(n))
      return false;
    const std::vector<Behavior> behaviors = n->behaviors;
    for (const Behavior &b : behaviors)
      if (wants(b.groups, group) && b.proc(b.tag, n, group, params))
        return true;
    return false;
  };
  auto call_window = [&](UiNode *n) {
    if (!is_live(n))
      return false;
    const std::vector<WindowHandler> handlers = handlers_;
    for (const WindowHandler &h : handlers)
      if ((h.groups & group) && h.proc(h.tag, n, group, params))
        return true;
    return false;
  };
  *cmd = code | SINKING;
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if (call_window(*it) || call_element(*it))
    {
      *cmd = code;
      return true;
    }
  *cmd = code;
  for (UiNode *n : path)
    if (call_element(n) || call_window(n))
      return true;
  return false;
}

void Window::attach_behaviors()
{
  if (!root_ || in_callback_)
    return;
  behaviors_dirty_ = false;
  std::vector<std::pair<UiNode *, std::string>> asks;
  walk_elements(root_, [&](UiNode *n) {
    const auto value = style_value(n, "behavior");
    if (!value)
      return;
    std::string_view names = *value;
    while (!names.empty())
    {
      const size_t start = names.find_first_not_of(" \t,");
      if (start == std::string_view::npos)
        break;
      const size_t end = names.find_first_of(" \t,", start);
      const std::string name(names.substr(start, end == std::string_view::npos ? end : end - start));
      names = end == std::string_view::npos ? std::string_view() : names.substr(end);
      if (std::find(n->asked_behaviors.begin(), n->asked_behaviors.end(), name) == n->asked_behaviors.end())
        asks.emplace_back(n, name);
    }
  });
  for (auto &[node, name] : asks)
    if (is_live(node))
      ask_behavior(node, name);
}

void Window::ask_behavior(UiNode *node, const std::string &name)
{
  node->asked_behaviors.push_back(name);
  if (!callback_)
    return;
  SciterAttachBehavior ab{SC_ATTACH_BEHAVIOR, reinterpret_cast<HWINDOW>(this), node, name.c_str(), nullptr, nullptr};
  in_callback_ = true;
  const uint32_t answer = callback_(reinterpret_cast<SciterCallbackNotification *>(&ab), callback_param_);
  in_callback_ = false;
  if (answer != 1 || !ab.elementProc || !is_live(node))
    return;
  Behavior b{name, ab.elementProc, ab.elementTag, HANDLE_ALL};
  uint32_t groups = 0;
  if (b.proc(b.tag, node, SUBSCRIPTIONS_REQUEST, &groups))
    b.groups = groups;
  node->behaviors.push_back(b);
  InitializationParams init{BEHAVIOR_ATTACH};
  b.proc(b.tag, node, HANDLE_INITIALIZATION, &init);
}

void Window::detach_behaviors(UiNode *subtree)
{
  walk_elements(subtree, [&](UiNode *n) {
    const std::vector<Behavior> behaviors = std::move(n->behaviors);
    n->behaviors.clear();
    n->asked_behaviors.clear();
    for (const Behavior &b : behaviors)
    {
      InitializationParams init{BEHAVIOR_DETACH};
      b.proc(b.tag, n, HANDLE_INITIALIZATION, &init);
    }
  });
}

void Window::set_timer(UiNode *node, uint32_t ms, uintptr_t id)
{
  std::erase_if(timers_, [&](const Timer &t) { return t.node == node && t.id == id; });
  if (ms)
    timers_.push_back({node, id, ms, backend_->now_ms() + ms, timer_seq_++});
}

void Window::run_due_timers()
{
  for (;;)
  {
    const uint64_t now = backend_->now_ms();
    auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer &a, const Timer &b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (due == timers_.end() || due->due > now)
      return;
    Timer t = *due;
    due->due += t.interval;
    due->seq = timer_seq_++;
    TimerParams params{t.id};
    bool keep = false;
    if (is_live(t.node))
    {
      const std::vector<Behavior> behaviors = t.node->behaviors;
      for (const Behavior &b : behaviors)
        if (wants(b.groups, HANDLE_TIMER) && b.proc(b.tag, t.node, HANDLE_TIMER, &params))
        {
          keep = true;
          break;
        }
      if (!keep)
        for (const WindowHandler &h : std::vector<WindowHandler>(handlers_))
          if ((h.groups & HANDLE_TIMER) && h.proc(h.tag, t.node, HANDLE_TIMER, &params))
          {
            keep = true;
            break;
          }
    }
    if (!keep) // a timer nobody answers for stops
      std::erase_if(timers_, [&](const Timer &x) { return x.node == t.node && x.id == t.id; });
  }
}

void Window::advance_clock(uint32_t ms)
{
  // Stepping to each due time in turn fires every timer as often as it
  // would have fired in real time, in order.
  const uint64_t target = backend_->now_ms() + ms;
  for (;;)
  {
    uint64_t next = target;
    for (const Timer &t : timers_)
      next = std::min(next, t.due);
    if (next > backend_->now_ms())
      backend_->advance_clock(uint32_t(next - backend_->now_ms()));
    run_due_timers();
    if (next >= target)
      break;
  }
  apply_queued_data();
  sweep();
}

void Window::set_focus(UiNode *node)
{
  if (focus_ == node)
    return;
  if (focus_ && is_live(focus_))
    focus_->state &= ~STATE_FOCUS;
  focus_ = node;
  if (focus_)
    focus_->state |= STATE_FOCUS;
  style_changed();
}

namespace
{
UiNode *enclosing(UiNode *n, const Window &w, std::initializer_list<uint32_t> types)
{
  for (; n; n = n->parent)
    if (std::find(types.begin(), types.end(), w.control_type(n)) != types.end())
      return n;
  return nullptr;
}
} // namespace

SciterPoint Window::element_pos(UiNode *target, SciterPoint view_pos)
{
  if (const LayoutBox *b = layout().box(target->serial))
    return {view_pos.x - b->border.left, view_pos.y - b->border.top};
  return view_pos;
}

bool Window::mouse_down(UiNode *target, SciterPoint view_pos)
{
  if (!is_live(target) || target->window != this)
    return false;
  pressed_ = target;
  target->state |= STATE_PRESSED;
  MouseParams mp{MOUSE_DOWN, target, element_pos(target, view_pos), view_pos, MAIN_MOUSE_BUTTON, 0};
  return dispatch(target, HANDLE_MOUSE, &mp.cmd, &mp);
}

bool Window::mouse_up(UiNode *target, SciterPoint view_pos)
{
  UiNode *pressed = pressed_;
  pressed_ = nullptr;
  if (pressed && is_live(pressed))
    pressed->state &= ~STATE_PRESSED;
  if (!is_live(target) || target->window != this)
    return false;
  MouseParams up{MOUSE_UP, target, element_pos(target, view_pos), view_pos, MAIN_MOUSE_BUTTON, 0};
  bool handled = dispatch(target, HANDLE_MOUSE, &up.cmd, &up);
  // A click is a press and a release on the same element.
  if (target != pressed || !is_live(target))
    return handled;
  MouseParams click{MOUSE_CLICK, target, element_pos(target, view_pos), view_pos, MAIN_MOUSE_BUTTON, 0};
  handled = dispatch(target, HANDLE_MOUSE, &click.cmd, &click) || handled;
  return activate(target) || handled;
}

bool Window::click_node(UiNode *target, SciterPoint view_pos)
{
  const bool down = mouse_down(target, view_pos);
  return mouse_up(target, view_pos) || down;
}

bool Window::activate(UiNode *target)
{
  bool handled = false;
  if (!is_live(target) || is_disabled(target))
    return handled;

  auto behavior_event = [&](uint32_t code, UiNode *source, UiNode *event_target) {
    BehaviorEventParams bp{code, event_target, source, 0, {}};
    return dispatch(source, HANDLE_BEHAVIOR_EVENT, &bp.cmd, &bp);
  };
  // Items of a select are its direct element children (options or buttons).
  UiNode *item = target;
  while (item && !(item->parent && control_type(item->parent) == CTL_SELECT_SINGLE))
    item = item->parent;
  if (UiNode *ctl = enclosing(target, *this, {CTL_CHECKBOX, CTL_RADIO}))
  {
    if (control_type(ctl) == CTL_RADIO && ctl->parent)
      if (const std::string *name = ctl->attr("name"))
        walk_elements(root_, [&](UiNode *n) {
          if (n != ctl && control_type(n) == CTL_RADIO && n->attr("name") && *n->attr("name") == *name)
            n->state &= ~STATE_CHECKED;
        });
    if (control_type(ctl) == CTL_CHECKBOX)
      ctl->state ^= STATE_CHECKED;
    else
      ctl->state |= STATE_CHECKED;
    ctl->value_set = false;
    style_changed();
    handled = behavior_event(BUTTON_STATE_CHANGED, ctl, ctl) || handled;
    if (is_live(ctl))
      handled = behavior_event(BUTTON_CLICK, ctl, ctl) || handled;
  }
  else if (UiNode *button = enclosing(target, *this, {CTL_BUTTON}))
    handled = behavior_event(BUTTON_CLICK, button, button) || handled;
  else if (UiNode *edit = enclosing(target, *this, {CTL_EDIT, CTL_NUMERIC, CTL_TEXTAREA}))
    set_focus(edit);
  if (item && is_live(item) && is_live(item->parent))
  {
    UiNode *select = item->parent;
    for (UiNode *c : select->children)
      if (c->is_element())
        c->state = c == item ? (c->state | STATE_CHECKED) : (c->state & ~STATE_CHECKED);
    select->value_set = false;
    style_changed();
    handled = behavior_event(SELECT_SELECTION_CHANGED, select, select) || handled;
  }
  return handled;
}

UiNode *Window::hit_test(int32_t x, int32_t y)
{
  if (!root_)
    return nullptr;
  shown_layout();
  // The deepest element whose border box holds the point; later siblings
  // paint over earlier ones, so the last match wins.
  UiNode *hit = nullptr;
  walk_elements(root_, [&](UiNode *n) {
    if (const LayoutBox *b = layout().box(n->serial))
      if (x >= b->border.left && x < b->border.right && y >= b->border.top && y < b->border.bottom)
        hit = n;
  });
  return hit;
}

bool Window::click_at(int32_t x, int32_t y)
{
  UiNode *hit = hit_test(x, y);
  return hit && click_node(hit, {x, y});
}

bool Window::press_at(int32_t x, int32_t y)
{
  UiNode *hit = hit_test(x, y);
  return hit && mouse_down(hit, {x, y});
}

bool Window::release_at(int32_t x, int32_t y)
{
  UiNode *hit = hit_test(x, y);
  if (!hit)
  {
    if (pressed_ && is_live(pressed_))
      pressed_->state &= ~STATE_PRESSED;
    pressed_ = nullptr;
    return false;
  }
  return mouse_up(hit, {x, y});
}

void Window::mouse_move(int32_t x, int32_t y)
{
  UiNode *hit = hit_test(x, y);
  if (hit != hover_)
  {
    if (hover_ && is_live(hover_))
    {
      hover_->state &= ~STATE_HOVER;
      MouseParams mp{MOUSE_LEAVE, hover_, {x, y}, {x, y}, 0, 0};
      dispatch(hover_, HANDLE_MOUSE, &mp.cmd, &mp);
    }
    hover_ = hit;
    if (hover_)
    {
      hover_->state |= STATE_HOVER;
      MouseParams mp{MOUSE_ENTER, hover_, {x, y}, {x, y}, 0, 0};
      dispatch(hover_, HANDLE_MOUSE, &mp.cmd, &mp);
    }
    style_changed();
  }
  if (hover_ && is_live(hover_))
  {
    MouseParams mp{MOUSE_MOVE, hover_, {x, y}, {x, y}, 0, 0};
    dispatch(hover_, HANDLE_MOUSE, &mp.cmd, &mp);
  }
}

bool Window::type_text(UiNode *target, std::string_view utf8)
{
  if (!is_live(target))
    return false;
  set_focus(target);
  const uint32_t type = control_type(target);
  const bool editable = (type == CTL_EDIT || type == CTL_NUMERIC || type == CTL_TEXTAREA) &&
                        !(target->state & (STATE_DISABLED | STATE_READONLY));
  for (size_t pos = 0; pos < utf8.size() && is_live(target);)
  {
    const char32_t cp = next_code_point(utf8, pos);
    KeyParams kp{KEY_CHAR, target, uint32_t(cp), 0};
    if (dispatch(target, HANDLE_KEY, &kp.cmd, &kp) || !editable || !is_live(target))
      continue;
    ControlValue v;
    get_value(target, v);
    if (cp == 8) // backspace removes the last code point
    {
      while (!v.text.empty() && (static_cast<unsigned char>(v.text.back()) & 0xC0) == 0x80)
        v.text.pop_back();
      if (!v.text.empty())
        v.text.pop_back();
    }
    else
      append_utf8(v.text, cp);
    v.type = T_STRING;
    BehaviorEventParams changing{EDIT_VALUE_CHANGING, target, target, 0, {}};
    dispatch(target, HANDLE_BEHAVIOR_EVENT, &changing.cmd, &changing);
    if (!is_live(target))
      break;
    target->value = v;
    target->value_set = true;
    style_changed();
    BehaviorEventParams changed{EDIT_VALUE_CHANGED, target, target, 0, {}};
    dispatch(target, HANDLE_BEHAVIOR_EVENT, &changed.cmd, &changed);
  }
  return true;
}

void Window::set_command_handler(UiCommandHandler handler, void *param)
{
  command_handler_ = handler;
  command_param_ = param;
}

bool Window::add_command_key(std::string_view key, uint32_t modifiers, uint32_t command, bool while_hidden)
{
  if (key.empty())
    return false;
  auto it = std::find_if(command_keys_.begin(), command_keys_.end(),
    [&](const CommandKey &k) { return k.key == key && k.modifiers == modifiers; });
  if (it == command_keys_.end())
    it = command_keys_.insert(command_keys_.end(), {std::string(key), modifiers, command, while_hidden});
  const bool hidden_set_changed = it->whileHidden || while_hidden;
  it->command = command;
  it->whileHidden = while_hidden;
  if (hidden_set_changed)
    backend_->hidden_keys_changed();
  return true;
}

bool Window::key_command(std::string_view key, uint32_t modifiers)
{
  const bool shown = backend_->visible();
  for (const CommandKey &k : command_keys_)
    if (k.key == key && k.modifiers == modifiers)
    {
      // A hidden window has no keys but those meant for it.
      if (!shown && !k.whileHidden)
        return false;
      // The handler may change the table (a reload binds again): the id is
      // taken first.
      const uint32_t command = k.command;
      if (command_handler_)
        command_handler_(command_param_, command);
      return true;
    }
  return false;
}

std::vector<Window::KeyBinding> Window::hidden_command_keys() const
{
  std::vector<KeyBinding> keys;
  for (const CommandKey &k : command_keys_)
    if (k.whileHidden)
      keys.push_back({k.key, k.modifiers});
  return keys;
}
} // namespace ui
