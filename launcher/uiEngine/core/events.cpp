// Event routing of a window: window-level handlers and element behaviours,
// the CSS `behavior` property, timers and the window's command keys. What
// the mouse and the keyboard do to the page is in input.cpp.
#include "layout.h"
#include "utf.h"
#include "window.h"

#include <algorithm>

namespace ui
{
// Carries page events to handlers, binds behaviors named in CSS, fires timers and turns keys into
// commands. A window handler sees an event once for each element on the target's path, while a
// behavior sees it only on its own element. The first handler to answer true ends the routing.
// Handlers are foreign code that may change the page, so lists are copied before they are called
// and nodes are checked for life again. Behaviors are asked of the host through the window
// callback, and in_callback_ keeps that from nesting.
int32_t Window::attach_window_handler(ElementEventProc proc, void *tag, uint32_t groups)
{
  if (!proc)
    return SCDOM_INVALID_PARAMETER;
  for (WindowHandler &h : handlers_)
    if (h.proc == proc && h.tag == tag)
    {
      // A proc and tag pair is held once; attaching it again replaces its groups, so one detach is
      // enough to remove it.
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
// Initialization calls go through whatever the mask says, so a behavior cannot subscribe itself
// out of them.
bool wants(uint32_t groups, uint32_t group) { return group == HANDLE_INITIALIZATION || (groups & group) != 0; }
} // namespace

bool Window::dispatch(UiNode *target, uint32_t group, uint32_t *cmd, void *params)
{
  // The path is fixed before any handler runs, so moving nodes during the event does not change
  // who is visited. For html > body > div the sinking pass goes html, body, div and the bubbling
  // pass div, body, html.
  std::vector<UiNode *> path;
  for (UiNode *n = target; n; n = n->parent)
    path.push_back(n);
  // The code is kept because the first pass overwrites *cmd with the SINKING bit; it is restored
  // on both ways out of that pass.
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
  // Returning before the dirty flag is cleared leaves the work pending for a later call.
  if (!root_ || in_callback_)
    return;
  behaviors_dirty_ = false;
  // Requests are gathered first and asked afterwards, because the host may change the tree and the
  // walk must not run over a changing one.
  std::vector<std::pair<UiNode *, std::string>> asks;
  walk_elements(root_, [&](UiNode *n) {
    const auto value = style_value(n, "behavior");
    if (!value)
      return;
    std::string_view names = *value;
    while (!names.empty())
    {
      // Names are split at spaces, tabs and commas, so "a, b" gives "a" and "b".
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
  // The name is noted before the answer is known, so a refused behavior is not asked for again at
  // each pass.
  node->asked_behaviors.push_back(name);
  if (!callback_)
    return;
  SciterAttachBehavior ab{SC_ATTACH_BEHAVIOR, reinterpret_cast<HWINDOW>(this), node, name.c_str(), nullptr, nullptr};
  in_callback_ = true;
  const uint32_t answer = callback_(reinterpret_cast<SciterCallbackNotification *>(&ab), callback_param_);
  in_callback_ = false;
  if (answer != 1 || !ab.elementProc || !is_live(node))
    return;
  // A behavior hears all groups unless it answers the subscription request with a mask of its own.
  Behavior b{name, ab.elementProc, ab.elementTag, HANDLE_ALL};
  uint32_t groups = 0;
  if (b.proc(b.tag, node, SUBSCRIPTIONS_REQUEST, &groups))
    b.groups = groups;
  // The behavior is listed before it is told of the attachment, so events it raises from there can
  // already reach it.
  node->behaviors.push_back(b);
  InitializationParams init{BEHAVIOR_ATTACH};
  b.proc(b.tag, node, HANDLE_INITIALIZATION, &init);
}

void Window::detach_behaviors(UiNode *subtree)
{
  walk_elements(subtree, [&](UiNode *n) {
    // The list is emptied before the detach calls, so events raised by them no longer reach these
    // behaviors. Forgetting the asked names lets a later attach_behaviors ask again.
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
  // A node and id pair has one timer: setting it again restarts it, and 0 ms only removes it.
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
    // Work goes on with a copy, since a handler that sets or stops timers can invalidate `due`.
    Timer t = *due;
    // The next time counts from the due time, not from now, so lateness does not add up: a 100 ms
    // timer due at 1000 and run at 1030 is next due at 1100. The new seq puts it behind others due
    // at the same moment.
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
    // Starting from the target makes the last step land on it even without timers: 250 ms with a
    // 100 ms timer steps to 100, 200 and 250.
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
  // Worked out before the flag is overwritten, so a key that leaves the hidden set is reported as
  // well as one that joins it.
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
      // A bound key counts as used even when no command handler is set.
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
