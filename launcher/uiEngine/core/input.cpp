// What the mouse and the keyboard do to a page, as a browser does it: hover
// and pressed states, clicks that reach the handlers once and then run the
// control, the focus (moved by a press, by Tab and Shift+Tab in tabindex
// order), the keys of the focused control (text editing with a caret,
// Enter and Space activating, Enter in a text field activating its default
// button) and the clipboard. A disabled element takes none of it.
#include "layout.h"
#include "utf.h"
#include "window.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdlib>
#include <unordered_map>

namespace ui
{
namespace
{
UiNode *enclosing(UiNode *n, const Window &w, std::initializer_list<uint32_t> types)
{
  for (; n; n = n->parent)
    if (std::find(types.begin(), types.end(), w.control_type(n)) != types.end())
      return n;
  return nullptr;
}

bool is_text_control(uint32_t type) { return type == CTL_EDIT || type == CTL_NUMERIC || type == CTL_TEXTAREA; }

// An item of a select: the select takes the focus and the keys, not it.
bool is_select_item(const UiNode *n, const Window &w)
{
  return n->parent && w.control_type(n->parent) == CTL_SELECT_SINGLE;
}

bool is_enter(std::string_view key) { return key == "Return" || key == "KP_Enter"; }

bool is_expanded_select(const UiNode *n, const Window &w)
{
  return n && w.control_type(n) == CTL_SELECT_SINGLE && (n->state & STATE_EXPANDED);
}


// A second press this soon and this near selects a word, as a desktop's
// double-click does.
constexpr uint64_t double_press_ms = 500;
constexpr int double_press_px = 4;

// For a double-click: words are letters, digits, '_' and anything beyond
// ASCII; a run of spaces or of other signs is selected as one.
int word_class(char32_t c)
{
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
    return 0;
  if (c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
    return 1;
  return 2;
}
} // namespace

std::pair<size_t, size_t> selection_range(const UiNode *field, size_t length)
{
  const size_t caret = std::min(field->caret, length);
  const size_t anchor = field->anchor == SIZE_MAX ? caret : std::min(field->anchor, length);
  return {std::min(caret, anchor), std::max(caret, anchor)};
}

void Window::press_in_field(UiNode *field, SciterPoint view_pos)
{
  const uint64_t now = backend_->now_ms();
  const bool again = field == last_press_field_ && now - last_press_ms_ <= double_press_ms &&
                     std::abs(view_pos.x - last_press_pos_.x) <= double_press_px &&
                     std::abs(view_pos.y - last_press_pos_.y) <= double_press_px;
  last_press_field_ = again ? nullptr : field; // a third press starts anew
  last_press_ms_ = now;
  last_press_pos_ = view_pos;
  const size_t at = edit_index_at(field, view_pos.x);
  style_changed();
  if (!again)
  {
    field->anchor = field->caret = at;
    drag_field_ = field;
    return;
  }
  drag_field_ = nullptr;
  ControlValue v;
  get_value(field, v);
  std::u32string text;
  const std::string value = v.type == T_STRING ? v.text : std::string();
  for (size_t pos = 0; pos < value.size();)
    text += next_code_point(value, pos);
  if (is_password(field) || text.empty())
  {
    field->anchor = 0;
    field->caret = text.size();
    return;
  }
  // The word at the press: the code point after it, or before it at the end.
  const size_t hit = std::min(at, text.size() - 1);
  const int kind = word_class(text[hit]);
  size_t from = hit, to = hit + 1;
  while (from > 0 && word_class(text[from - 1]) == kind)
    --from;
  while (to < text.size() && word_class(text[to]) == kind)
    ++to;
  field->anchor = from;
  field->caret = to;
}

bool is_password(const UiNode *n)
{
  const std::string *type = n->attr("type");
  return n->tag == "input" && type && ascii_iequals(*type, "password");
}

void Window::set_chain_state(UiNode *&holder, UiNode *node, uint32_t bit)
{
  if (holder && is_live(holder))
    for (UiNode *n = holder; n; n = n->parent)
      n->state &= ~bit;
  holder = node;
  for (UiNode *n = node; n; n = n->parent)
    n->state |= bit;
  style_changed();
}

void Window::set_focus(UiNode *node)
{
  focus_by_mouse_ = false;
  if (focus_ == node)
    return;
  if (focus_ && is_live(focus_))
    focus_->state &= ~(STATE_FOCUS | (control_type(focus_) == CTL_SELECT_SINGLE ? STATE_EXPANDED : 0));
  focus_ = node;
  if (focus_)
    focus_->state |= STATE_FOCUS;
  style_changed();
}

bool Window::focus_ring_shown() const
{
  return focus_ && is_live(focus_) && (!focus_by_mouse_ || is_text_control(control_type(focus_)));
}

SciterPoint Window::element_pos(UiNode *target, SciterPoint view_pos)
{
  if (const LayoutBox *b = layout().box(target->serial))
    return {view_pos.x - b->border.left, view_pos.y - b->border.top};
  return view_pos;
}

bool Window::focusable(UiNode *n, int *tab_index)
{
  if (!n->is_element() || !is_live(n) || is_disabled(n) || !layout().box(n->serial))
    return false;
  const uint32_t type = control_type(n);
  const bool natural = (type != CTL_NO && !is_select_item(n, *this)) || (n->tag == "a" && n->attr("href"));
  int index = 0;
  bool has_index = false;
  if (const std::string *t = n->attr("tabindex"))
  {
    const char *begin = t->data(), *end = t->data() + t->size();
    while (begin < end && *begin == ' ')
      ++begin;
    has_index = std::from_chars(begin, end, index).ec == std::errc{};
  }
  if (!natural && !has_index)
    return false;
  if (tab_index)
    *tab_index = has_index ? index : 0;
  return true;
}

std::vector<UiNode *> Window::focus_order()
{
  std::vector<std::pair<int, UiNode *>> stops;
  if (!root_)
    return {};
  shown_layout();
  walk_elements(root_, [&](UiNode *n) {
    int index = 0;
    if (focusable(n, &index) && index >= 0)
      stops.emplace_back(index, n);
  });
  // Positive indexes first, in ascending order, then the rest in document
  // order; equal indexes keep document order.
  std::stable_sort(stops.begin(), stops.end(), [](const auto &a, const auto &b) {
    const unsigned ka = a.first > 0 ? unsigned(a.first) : ~0u, kb = b.first > 0 ? unsigned(b.first) : ~0u;
    return ka < kb;
  });
  std::vector<UiNode *> order;
  for (const auto &s : stops)
    if (s.second == focus_ || !is_radio_in_group(s.second) || radio_tab_stop(s.second))
      order.push_back(s.second);
  return order;
}

bool Window::is_radio_in_group(const UiNode *n) const { return control_type(n) == CTL_RADIO && n->attr("name"); }

std::vector<UiNode *> Window::radio_group(UiNode *radio)
{
  auto form_of = [](const UiNode *n) {
    for (n = n->parent; n && n->tag != "form"; n = n->parent)
    {
    }
    return n;
  };
  std::vector<UiNode *> group;
  const std::string *name = radio->attr("name");
  walk_elements(root_, [&](UiNode *n) {
    if (is_radio_in_group(n) && *n->attr("name") == *name && form_of(n) == form_of(radio))
      group.push_back(n);
  });
  return group;
}

// A radio group is one Tab stop, as in a browser: its checked radio, or
// its first while none is checked.
bool Window::radio_tab_stop(UiNode *radio)
{
  UiNode *stop = nullptr;
  for (UiNode *n : radio_group(radio))
    if (focusable(n, nullptr) && (!stop || ((n->state & STATE_CHECKED) && !(stop->state & STATE_CHECKED))))
      stop = n;
  return stop == radio;
}

bool Window::move_focus(bool backwards)
{
  const std::vector<UiNode *> order = focus_order();
  if (order.empty())
    return false;
  UiNode *next = nullptr;
  const auto at = std::find(order.begin(), order.end(), focus_);
  if (at != order.end())
  {
    const size_t i = size_t(at - order.begin()), n = order.size();
    next = order[backwards ? (i + n - 1) % n : (i + 1) % n];
  }
  else if (UiNode *from = focus_ ? focus_ : tab_start_; from && is_live(from) && from->window == this)
  {
    // Focus on something outside the order (a sink, an element with a
    // negative tabindex), or none after a press: the move starts from that
    // element's place in the document.
    std::unordered_map<const UiNode *, size_t> place;
    walk_elements(root_, [&](UiNode *n) { place.emplace(n, place.size()); });
    const auto here = place.find(from);
    if (here != place.end())
    {
      if (!backwards)
      {
        for (UiNode *n : order)
          if (place[n] > here->second)
          {
            next = n;
            break;
          }
      }
      else
        for (auto it = order.rbegin(); it != order.rend(); ++it)
          if (place[*it] < here->second)
          {
            next = *it;
            break;
          }
    }
  }
  if (!next)
    next = backwards ? order.back() : order.front();
  set_focus(next);
  scroll_into_view(next);
  return true;
}

UiNode *Window::default_button(UiNode *field)
{
  auto marked = [](const UiNode *n) {
    const std::string *role = n->attr("role");
    return n->attr("default") || (role && ascii_iequals(*role, "default-button"));
  };
  auto submit = [&](const UiNode *n) {
    if (control_type(n) != CTL_BUTTON || is_select_item(n, *this))
      return false;
    const std::string *type = n->attr("type");
    return n->tag == "button" ? !type || ascii_iequals(*type, "submit") : type && ascii_iequals(*type, "submit");
  };
  for (UiNode *scope = field ? field->parent : nullptr; scope; scope = scope->parent)
  {
    UiNode *mark = nullptr, *first = nullptr;
    walk_elements(scope, [&](UiNode *n) {
      if (!mark && marked(n))
        mark = n;
      if (!first && submit(n))
        first = n;
    });
    if (mark || first)
      return mark ? mark : first;
    if (scope->tag == "form")
      break;
  }
  return nullptr;
}

bool Window::mouse_down(UiNode *target, SciterPoint view_pos)
{
  if (!is_live(target) || target->window != this)
    return false;
  // A press anywhere but in an open select's list closes the list.
  if (focus_ && is_live(focus_) && is_expanded_select(focus_, *this) && !is_below_or_same(target, focus_))
    focus_->state &= ~STATE_EXPANDED;
  // A press focuses the nearest focusable element, or takes the focus away
  // (also on a disabled element, which is not focusable), and Tab goes on
  // from where it landed.
  UiNode *f = target;
  while (f && !focusable(f, nullptr))
    f = f->parent;
  set_focus(f);
  focus_by_mouse_ = f != nullptr;
  tab_start_ = target;
  if (is_disabled(target))
    return false;
  set_chain_state(pressed_, target, STATE_PRESSED | STATE_ACTIVE);
  MouseParams mp{MOUSE_DOWN, target, element_pos(target, view_pos), view_pos, MAIN_MOUSE_BUTTON, 0};
  const bool handled = dispatch(target, HANDLE_MOUSE, &mp.cmd, &mp);
  const uint32_t type = is_live(target) ? control_type(target) : CTL_NO;
  if (!handled && (type == CTL_EDIT || type == CTL_NUMERIC) && focus_ == target)
    press_in_field(target, view_pos);
  return handled;
}

bool Window::mouse_up(UiNode *target, SciterPoint view_pos)
{
  drag_field_ = nullptr;
  UiNode *pressed = pressed_;
  if (pressed)
    set_chain_state(pressed_, nullptr, STATE_PRESSED | STATE_ACTIVE);
  if (!is_live(target) || target->window != this || is_disabled(target))
    return false;
  MouseParams up{MOUSE_UP, target, element_pos(target, view_pos), view_pos, MAIN_MOUSE_BUTTON, 0};
  bool handled = dispatch(target, HANDLE_MOUSE, &up.cmd, &up);
  // A click is a press and a release on the same element.
  if (target != pressed || !is_live(target) || is_disabled(target))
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
  while (item && !is_select_item(item, *this))
    item = item->parent;
  // A click on a label is one on its control: a field takes the focus,
  // other controls act.
  if (!item && !enclosing(target, *this, {CTL_CHECKBOX, CTL_RADIO, CTL_BUTTON, CTL_EDIT, CTL_NUMERIC, CTL_TEXTAREA,
                                          CTL_SELECT_SINGLE}))
    if (UiNode *control = labelled_control(target))
    {
      if (is_disabled(control))
        return handled;
      const uint32_t type = control_type(control);
      set_focus(control);
      if (is_text_control(type) || type == CTL_SELECT_SINGLE)
        return handled;
      // The focus came from a press: no ring, as after a press on it.
      focus_by_mouse_ = true;
      return activate(control);
    }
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
    // A choice in the open list closes it.
    select->state &= ~STATE_EXPANDED;
    handled = select_item(select, item) || handled;
  }
  else if (UiNode *select = enclosing(target, *this, {CTL_SELECT_SINGLE}))
  {
    // A click on a select opens its list of items, a second one closes it.
    select->state ^= STATE_EXPANDED;
    style_changed();
  }
  return handled;
}

bool Window::select_item(UiNode *select, UiNode *item)
{
  bool changed = false;
  for (UiNode *c : select->children)
    if (c->is_element())
    {
      const uint32_t was = c->state;
      c->state = c == item ? (c->state | STATE_CHECKED) : (c->state & ~STATE_CHECKED);
      changed = changed || c->state != was;
    }
  select->value_set = false;
  style_changed();
  BehaviorEventParams bp{SELECT_SELECTION_CHANGED, select, select, 0, {}};
  return dispatch(select, HANDLE_BEHAVIOR_EVENT, &bp.cmd, &bp) || changed;
}

UiNode *Window::labelled_control(UiNode *n)
{
  while (n && n->tag != "label")
    n = n->parent;
  if (!n)
    return nullptr;
  UiNode *found = nullptr;
  // `for` names the control by id; without it the label's first control.
  const std::string *id = n->attr("for");
  walk_elements(id ? root_ : n, [&](UiNode *e) {
    if (!found && control_type(e) != CTL_NO && (!id || (e->attr("id") && *e->attr("id") == *id)))
      found = e;
  });
  return found;
}

UiNode *Window::hit_test(int32_t x, int32_t y)
{
  if (!root_)
    return nullptr;
  shown_layout();
  // The element painted on top at the point: of those whose border box
  // holds it where no ancestor's overflow clips it away, the one painted
  // last. An element with pointer-events none passes the point through.
  UiNode *hit = nullptr;
  uint32_t top = 0;
  auto holds = [](const SciterRect &r, int32_t px, int32_t py) {
    return px >= r.left && px < r.right && py >= r.top && py < r.bottom;
  };
  walk_elements(root_, [&](UiNode *n) {
    if (const LayoutBox *b = layout().box(n->serial))
      if (b->takes_pointer && b->paint_rank >= top && holds(b->border, x, y) && holds(b->visible, x, y))
      {
        hit = n;
        top = b->paint_rank;
      }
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
    if (pressed_)
      set_chain_state(pressed_, nullptr, STATE_PRESSED | STATE_ACTIVE);
    return false;
  }
  return mouse_up(hit, {x, y});
}

void Window::mouse_move(int32_t x, int32_t y)
{
  UiNode *hit = hit_test(x, y);
  if (hit != hover_)
  {
    // :hover holds for the element under the pointer and its ancestors.
    UiNode *left = hover_ && is_live(hover_) ? hover_ : nullptr;
    set_chain_state(hover_, hit, STATE_HOVER);
    if (left)
    {
      MouseParams mp{MOUSE_LEAVE, left, {x, y}, {x, y}, 0, 0};
      dispatch(left, HANDLE_MOUSE, &mp.cmd, &mp);
    }
    if (hover_ && is_live(hover_))
    {
      MouseParams mp{MOUSE_ENTER, hover_, {x, y}, {x, y}, 0, 0};
      dispatch(hover_, HANDLE_MOUSE, &mp.cmd, &mp);
    }
  }
  if (hover_ && is_live(hover_))
  {
    MouseParams mp{MOUSE_MOVE, hover_, {x, y}, {x, y}, 0, 0};
    dispatch(hover_, HANDLE_MOUSE, &mp.cmd, &mp);
  }
  // A held press in a field selects from where it went down to the pointer,
  // also outside the field.
  if (drag_field_ && is_live(drag_field_) && drag_field_ == pressed_)
  {
    const size_t at = edit_index_at(drag_field_, x);
    if (at != drag_field_->caret)
    {
      drag_field_->caret = at;
      style_changed();
    }
  }
}

bool Window::key_down(std::string_view key, uint32_t modifiers, std::string_view text)
{
  if (key_command(key, modifiers))
    return true;
  if (!backend_->visible() || !root_)
    return false;
  if ((key == "Tab" || key == "ISO_Left_Tab") && !(modifiers & (UI_MOD_CONTROL | UI_MOD_ALT)))
    return move_focus(key == "ISO_Left_Tab" || (modifiers & UI_MOD_SHIFT));
  UiNode *focus = focus_;
  if (!focus || !is_live(focus) || focus->window != this || is_disabled(focus))
    return false;
  size_t pos = 0;
  KeyParams kp{KEY_DOWN, focus, text.empty() ? 0u : uint32_t(next_code_point(text, pos)), modifiers};
  if (dispatch(focus, HANDLE_KEY, &kp.cmd, &kp))
    return true;
  if (!is_live(focus) || is_disabled(focus))
    return true;
  return control_key(focus, key, modifiers, text);
}

bool Window::control_key(UiNode *focus, std::string_view key, uint32_t modifiers, std::string_view text)
{
  const uint32_t type = control_type(focus);
  if (is_text_control(type))
    return edit_key(focus, key, modifiers, text);
  const bool plain = !(modifiers & (UI_MOD_CONTROL | UI_MOD_ALT));
  const bool space = key == "space" && plain;
  if (type == CTL_BUTTON && (space || (is_enter(key) && plain)))
  {
    activate(focus);
    return true;
  }
  if ((type == CTL_CHECKBOX || type == CTL_RADIO) && space)
  {
    activate(focus);
    return true;
  }
  if (type == CTL_SELECT_SINGLE && plain)
    return select_key(focus, key);
  if (type == CTL_RADIO && plain)
    return radio_key(focus, key);
  return false;
}

// A focused radio: the arrows move to the next (Down, Right) or previous
// (Up, Left) enabled radio of its group, round again, and check it.
bool Window::radio_key(UiNode *radio, std::string_view key)
{
  const bool forward = key == "Down" || key == "Right" || key == "KP_Down" || key == "KP_Right";
  if (!forward && key != "Up" && key != "Left" && key != "KP_Up" && key != "KP_Left")
    return false;
  if (!is_radio_in_group(radio))
    return true;
  // The group: radios of that name in the same form (or in no form).
  std::vector<UiNode *> group = radio_group(radio);
  std::erase_if(group, [&](UiNode *n) { return n != radio && !focusable(n, nullptr); });
  const auto at = std::find(group.begin(), group.end(), radio);
  if (group.size() < 2 || at == group.end())
    return true;
  const size_t i = size_t(at - group.begin()), n = group.size();
  UiNode *next = group[forward ? (i + 1) % n : (i + n - 1) % n];
  set_focus(next);
  activate(next);
  return true;
}

// A focused select: Up and Down choose the item before or after the chosen
// one, Home and End the first and the last; Space opens and closes its
// list, Enter and Escape close it.
bool Window::select_key(UiNode *select, std::string_view key)
{
  std::vector<UiNode *> items;
  size_t chosen = SIZE_MAX;
  for (UiNode *c : select->children)
    if (c->is_element() && !is_disabled(c))
    {
      if (c->state & STATE_CHECKED)
        chosen = items.size();
      items.push_back(c);
    }
  const bool open = select->state & STATE_EXPANDED;
  if (key == "space" || ((is_enter(key) || key == "Escape") && open))
  {
    select->state ^= STATE_EXPANDED;
    style_changed();
    return true;
  }
  if (items.empty())
    return false;
  // Without a chosen item the first one is shown as chosen.
  const size_t at = chosen == SIZE_MAX ? 0 : chosen;
  size_t to = at;
  if (key == "Down" || key == "KP_Down")
    to = std::min(items.size() - 1, at + 1);
  else if (key == "Up" || key == "KP_Up")
    to = at > 0 ? at - 1 : 0;
  else if (key == "Home" || key == "KP_Home")
    to = 0;
  else if (key == "End" || key == "KP_End")
    to = items.size() - 1;
  else
    return false;
  if (to != chosen)
    select_item(select, items[to]);
  return true;
}

bool Window::edit_key(UiNode *edit, std::string_view key, uint32_t modifiers, std::string_view text)
{
  ControlValue v;
  get_value(edit, v);
  const std::string value = v.type == T_STRING ? v.text : std::string();
  const size_t length = code_points(value);
  const size_t caret = std::min(edit->caret, length);
  const auto [from, to] = selection_range(edit, length);
  const bool changeable = !(edit->state & STATE_READONLY);
  const bool control = (modifiers & UI_MOD_CONTROL) != 0;
  const bool extend = (modifiers & UI_MOD_SHIFT) != 0;
  const bool password = is_password(edit);
  // Shift moves the caret and keeps the selection's other end; a move
  // without it leaves nothing selected.
  auto move_caret = [&](size_t at) {
    if (!extend)
      edit->anchor = SIZE_MAX;
    else if (edit->anchor == SIZE_MAX)
      edit->anchor = caret;
    edit->caret = at;
    style_changed();
    return true;
  };
  const bool selected = from < to;
  if (is_enter(key) && !control)
  {
    if (control_type(edit) == CTL_TEXTAREA)
    {
      if (changeable)
        edit_replace(edit, from, to, "\n");
      return true;
    }
    UiNode *button = default_button(edit);
    if (button && !is_disabled(button))
      activate(button);
    return true;
  }
  // Left and Right without Shift end a selection at its side.
  if (key == "Left" || key == "KP_Left")
    return move_caret(selected && !extend ? from : caret > 0 ? caret - 1 : 0);
  if (key == "Right" || key == "KP_Right")
    return move_caret(selected && !extend ? to : std::min(length, caret + 1));
  if (key == "Home" || key == "KP_Home")
    return move_caret(0);
  if (key == "End" || key == "KP_End")
    return move_caret(length);
  if (key == "BackSpace")
  {
    if (changeable && (selected || caret > 0))
      edit_replace(edit, selected ? from : caret - 1, selected ? to : caret, {});
    return true;
  }
  if (key == "Delete" || key == "KP_Delete")
  {
    if (changeable && (selected || caret < length))
      edit_replace(edit, selected ? from : caret, selected ? to : caret + 1, {});
    return true;
  }
  if (control && !(modifiers & UI_MOD_ALT))
  {
    // Copy and cut take the selection; a password field gives none of it.
    if (key == "a")
    {
      edit->anchor = 0;
      edit->caret = length;
      style_changed();
      return true;
    }
    if (key == "c" || key == "x")
    {
      if (!password && selected)
      {
        const size_t begin = byte_offset(value, from);
        backend_->set_clipboard(value.substr(begin, byte_offset(value, to) - begin));
        if (key == "x" && changeable)
          edit_replace(edit, from, to, {});
      }
      return true;
    }
    if (key == "v")
    {
      std::string pasted = backend_->clipboard();
      if (control_type(edit) != CTL_TEXTAREA)
        pasted = pasted.substr(0, pasted.find_first_of("\r\n"));
      if (changeable && !pasted.empty())
        edit_replace(edit, from, to, pasted);
      return true;
    }
    return false;
  }
  if (text.empty() || (modifiers & UI_MOD_ALT))
    return false;
  size_t pos = 0;
  if (next_code_point(text, pos) < 0x20)
    return false;
  type_text(edit, text);
  return true;
}

void Window::edit_replace(UiNode *edit, size_t from, size_t to, std::string_view text)
{
  assert(from <= to);
  ControlValue v;
  get_value(edit, v);
  std::string value = v.type == T_STRING ? v.text : std::string();
  // What a person types or pastes stops at the field's maxlength (code
  // points); a script's value is not cut.
  if (const std::string *limit = edit->attr("maxlength"); limit && !text.empty())
  {
    size_t most = 0;
    const char *b = limit->data(), *e = limit->data() + limit->size();
    if (std::from_chars(b, e, most).ec == std::errc{})
    {
      const size_t kept = code_points(value) - (to - from);
      const size_t room = most > kept ? most - kept : 0;
      if (room == 0)
        return;
      text = text.substr(0, byte_offset(text, room));
    }
  }
  const size_t begin = byte_offset(value, from), end = byte_offset(value, to);
  value.replace(begin, end - begin, text);
  BehaviorEventParams changing{EDIT_VALUE_CHANGING, edit, edit, 0, {}};
  dispatch(edit, HANDLE_BEHAVIOR_EVENT, &changing.cmd, &changing);
  if (!is_live(edit))
    return;
  edit->value = ControlValue{};
  edit->value.type = T_STRING;
  edit->value.text = std::move(value);
  edit->value_set = true;
  edit->caret = from + code_points(text);
  edit->anchor = SIZE_MAX;
  style_changed();
  BehaviorEventParams changed{EDIT_VALUE_CHANGED, edit, edit, 0, {}};
  dispatch(edit, HANDLE_BEHAVIOR_EVENT, &changed.cmd, &changed);
}

bool Window::type_text(UiNode *target, std::string_view utf8)
{
  if (!is_live(target) || target->window != this || is_disabled(target))
    return false;
  if (focus_ != target)
    set_focus(target);
  const bool editable = is_text_control(control_type(target)) && !(target->state & STATE_READONLY);
  for (size_t pos = 0; pos < utf8.size() && is_live(target);)
  {
    const char32_t cp = next_code_point(utf8, pos);
    KeyParams kp{KEY_CHAR, target, uint32_t(cp), 0};
    if (dispatch(target, HANDLE_KEY, &kp.cmd, &kp) || !editable || !is_live(target))
      continue;
    ControlValue v;
    get_value(target, v);
    // Typing replaces the selection; backspace removes it, or the code point
    // before the caret.
    const auto [from, to] = selection_range(target, v.type == T_STRING ? code_points(v.text) : 0);
    if (cp == 8)
    {
      if (from < to || from > 0)
        edit_replace(target, from < to ? from : from - 1, to, {});
    }
    else
    {
      std::string one;
      append_utf8(one, cp);
      edit_replace(target, from, to, one);
    }
  }
  return true;
}
} // namespace ui
