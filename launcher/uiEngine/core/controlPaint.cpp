// The parts of the controls that litehtml has no notion of, drawn over its
// rendering of the page.
#include "layout.h"
#include "utf.h"
#include "window.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ui
{
namespace
{
void set_colour(cairo_t *cr, const litehtml::web_color &c, double alpha = 1.0)
{
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, alpha * c.alpha / 255.0);
}

void clip_to(cairo_t *cr, const SciterRect &r)
{
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(cr);
}

// A grey (0 black, 1 white) laid over the rectangle.
void veil(cairo_t *cr, const SciterRect &r, double grey, double alpha)
{
  cairo_save(cr);
  cairo_set_source_rgba(cr, grey, grey, grey, alpha);
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The baseline that centres a line of the look's font in the box, on a
// whole pixel as litehtml puts its own text.
int centred_baseline(const SciterRect &r, const TextLook &look)
{
  return r.top + (r.bottom - r.top - look.height) / 2 + look.ascent;
}

bool has_content(const UiNode *n)
{
  return std::any_of(n->children.begin(), n->children.end(), [](const UiNode *c) {
    return c->is_element() || c->text.find_first_not_of(" \t\r\n") != std::string::npos;
  });
}

// How wide the first `count` code points of `text` are in the font.
int prefix_width(FontProvider &fonts, const std::string &text, size_t count, uintptr_t font)
{
  return fonts.text_width(text.substr(0, byte_offset(text, count)).c_str(), font);
}

// Selected text: white on the selection's blue, as a browser shows it.
constexpr double selection_rgb[] = {0x33 / 255.0, 0x66 / 255.0, 0xD9 / 255.0};

// A select shows its selected item's text, or the first item's.
std::string select_caption(const UiNode *select)
{
  if (const UiNode *item = selected_item(select))
    return text_content(item);
  for (const UiNode *c : select->children)
    if (c->is_element())
      return text_content(c);
  return {};
}
} // namespace

std::string shown_text(const UiNode *field, const std::string &text)
{
  if (!is_password(field))
    return text;
  std::string bullets;
  for (size_t pos = 0; pos < text.size(); bullets += "\u2022")
    next_code_point(text, pos);
  return bullets;
}

Window::EditView Window::edit_view(UiNode *field, const std::string &shown, uintptr_t font, int width)
{
  FontProvider &fonts = backend_->fonts();
  const size_t length = code_points(shown);
  EditView view;
  view.caret_x = prefix_width(fonts, shown, std::min(field->caret, length), font);
  const int whole = fonts.text_width(shown.c_str(), font);
  // The caret stays inside the field; text that no longer fills it scrolls
  // back in from the left.
  const int room = std::max(1, width - 1);
  int scroll = std::clamp(field->scroll_x, 0, std::max(0, whole - room));
  if (view.caret_x - scroll > room)
    scroll = view.caret_x - room;
  if (view.caret_x < scroll)
    scroll = view.caret_x;
  field->scroll_x = view.scroll = scroll;
  return view;
}

size_t Window::edit_index_at(UiNode *field, int32_t view_x)
{
  Layout &lay = shown_layout();
  const LayoutBox *b = lay.box(field->serial);
  ControlValue v;
  get_value(field, v);
  const std::string shown = shown_text(field, v.type == T_STRING ? v.text : std::string());
  if (!b)
    return code_points(shown);
  const TextLook look = lay.text_look(*b);
  const EditView view = edit_view(field, shown, look.font, b->content.right - b->content.left);
  const int x = view_x - b->content.left + view.scroll;
  FontProvider &fonts = backend_->fonts();
  size_t best = 0, index = 0;
  int best_distance = std::abs(x);
  for (size_t pos = 0; pos < shown.size();)
  {
    next_code_point(shown, pos);
    ++index;
    const int distance = std::abs(fonts.text_width(shown.substr(0, pos).c_str(), look.font) - x);
    if (distance < best_distance)
      best_distance = distance, best = index;
  }
  return best;
}

namespace
{
double number_in(const std::string *text, double fallback)
{
  if (!text)
    return fallback;
  const char *begin = text->data(), *end = text->data() + text->size();
  while (begin < end && *begin == ' ')
    ++begin;
  double d = 0;
  const auto [stop, ec] = std::from_chars(begin, end, d);
  return ec == std::errc{} && std::isfinite(d) ? d : fallback;
}
} // namespace

// A progress bar's value (its `value`, or what setValue gave it) over its
// `max` (1 without one), filled from the left inside the track its box's
// own background and border draw; without a value it is indeterminate and
// shows the track alone.
void Window::paint_progress(cairo_t *cr, const UiNode *n, const LayoutBox &b)
{
  double value = 0;
  if (n->value_set && (n->value.type == T_INT || n->value.type == T_FLOAT))
    value = n->value.type == T_INT ? double(n->value.i) : n->value.f;
  else if (n->value_set && n->value.type == T_STRING)
    value = number_in(&n->value.text, 0);
  else if (n->attr("value"))
    value = number_in(n->attr("value"), 0);
  else
    return;
  double max = number_in(n->attr("max"), 1);
  if (!(max > 0))
    max = 1;
  const double part = std::clamp(value / max, 0.0, 1.0);
  const SciterRect &c = b.content;
  if (part <= 0 || c.right <= c.left)
    return;
  cairo_save(cr);
  clip_to_visible(cr, b);
  cairo_set_source_rgb(cr, 0, 0x75 / 255.0, 1);
  cairo_rectangle(cr, c.left, c.top, (c.right - c.left) * part, c.bottom - c.top);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Window::paint_controls(cairo_t *cr)
{
  if (!root_)
    return;
  Layout &lay = layout();
  FontProvider &fonts = backend_->fonts();
  walk_elements(root_, [&](UiNode *n) {
    const uint32_t type = control_type(n);
    if (type == CTL_NO)
    {
      if (n->tag == "progress")
        if (const LayoutBox *b = lay.box(n->serial))
          paint_progress(cr, n, *b);
      return;
    }
    const LayoutBox *b = lay.box(n->serial);
    if (!b)
      return;
    const SciterRect &c = b->content;
    cairo_save(cr);
    // What a scrolling box's overflow hides of a control stays hidden.
    clip_to_visible(cr, *b);
    if (type == CTL_CHECKBOX && (n->state & STATE_CHECKED))
    {
      // The tick: a check mark across the box.
      const double w = c.right - c.left, h = c.bottom - c.top;
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      cairo_set_line_width(cr, std::max(1.5, w / 6));
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to(cr, c.left + w * 0.2, c.top + h * 0.5);
      cairo_line_to(cr, c.left + w * 0.42, c.top + h * 0.75);
      cairo_line_to(cr, c.left + w * 0.8, c.top + h * 0.25);
      cairo_stroke(cr);
    }
    else if (type == CTL_RADIO && (n->state & STATE_CHECKED))
    {
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      cairo_arc(cr, (c.left + c.right) / 2.0, (c.top + c.bottom) / 2.0, std::min(c.right - c.left, c.bottom - c.top) / 4.0,
        0, 6.283185307179586);
      cairo_fill(cr);
    }
    else if (type == CTL_EDIT || type == CTL_NUMERIC)
    {
      // One line in the field's font, scrolled so the caret stays in view.
      ControlValue v;
      get_value(n, v);
      const TextLook look = lay.text_look(*b);
      const std::string shown = shown_text(n, v.type == T_STRING ? v.text : std::string());
      const EditView view = edit_view(n, shown, look.font, c.right - c.left);
      clip_to(cr, b->padding);
      const int baseline = centred_baseline(c, look), text_x = c.left - view.scroll;
      const auto [from, to] = selection_range(n, code_points(shown));
      const bool selected = n == focus_ && from < to;
      const SciterRect marked{text_x + prefix_width(fonts, shown, from, look.font), baseline - look.ascent,
        text_x + prefix_width(fonts, shown, to, look.font), baseline - look.ascent + look.height};
      if (selected)
      {
        cairo_set_source_rgb(cr, selection_rgb[0], selection_rgb[1], selection_rgb[2]);
        cairo_rectangle(cr, marked.left, marked.top, marked.right - marked.left, marked.bottom - marked.top);
        cairo_fill(cr);
      }
      set_colour(cr, look.color);
      fonts.draw_text(cr, shown.c_str(), look.font, text_x, baseline);
      // An empty field shows its placeholder in grey (as text, also in a
      // password field), until something is typed.
      if (const std::string *hint = n->attr("placeholder"); hint && shown.empty() && !hint->empty())
      {
        cairo_set_source_rgb(cr, 0x75 / 255.0, 0x75 / 255.0, 0x75 / 255.0);
        fonts.draw_text(cr, hint->c_str(), look.font, c.left, baseline);
      }
      if (selected)
      {
        cairo_save(cr);
        clip_to(cr, marked);
        cairo_set_source_rgb(cr, 1, 1, 1);
        fonts.draw_text(cr, shown.c_str(), look.font, text_x, baseline);
        cairo_restore(cr);
      }
      else if (n == focus_)
      {
        const double x = c.left - view.scroll + view.caret_x + 0.5;
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, x, baseline - look.ascent);
        cairo_line_to(cr, x, baseline - look.ascent + look.height);
        cairo_stroke(cr);
      }
    }
    else if (type == CTL_SELECT_SINGLE)
    {
      // The caption at the left, a drop-down mark at the right, both in the
      // select's own font and colour.
      const TextLook look = lay.text_look(*b);
      const double mark_w = std::min(8.0, (c.right - c.left) / 2.0), mark_h = mark_w / 2;
      const double mark_x = c.right - 4 - mark_w, mid_y = (c.top + c.bottom) / 2.0;
      set_colour(cr, look.color);
      cairo_move_to(cr, mark_x, mid_y - mark_h / 2);
      cairo_line_to(cr, mark_x + mark_w, mid_y - mark_h / 2);
      cairo_line_to(cr, mark_x + mark_w / 2, mid_y + mark_h / 2);
      cairo_close_path(cr);
      cairo_fill(cr);
      clip_to(cr, {c.left, c.top, int(mark_x) - 2, c.bottom});
      fonts.draw_text(cr, select_caption(n).c_str(), look.font, c.left + 2, centred_baseline(c, look));
    }
    else if (type == CTL_BUTTON && !has_content(n))
    {
      // A button without content shows its value, centred as a label.
      ControlValue v;
      get_value(n, v);
      if (v.type == T_STRING && !v.text.empty())
      {
        const TextLook look = lay.text_look(*b);
        const int w = fonts.text_width(v.text.c_str(), look.font);
        clip_to(cr, b->padding);
        set_colour(cr, look.color);
        fonts.draw_text(cr, v.text.c_str(), look.font, (c.left + c.right - w) / 2, centred_baseline(c, look));
      }
    }
    cairo_restore(cr);
    // Pressed: the button darkens while the main button is held on it.
    // Disabled: a pale veil over the whole control.
    if (is_disabled(n))
      veil(cr, b->border, 1, 0.5);
    else if (type == CTL_BUTTON && (n->state & STATE_PRESSED))
      veil(cr, b->border, 0, 0.18);
  });
  if (focus_ring_shown())
    if (const LayoutBox *b = lay.box(focus_->serial))
    {
      // The focus ring: two pixels just outside the border box.
      cairo_save(cr);
      cairo_set_source_rgb(cr, 0.23, 0.51, 0.96);
      cairo_set_line_width(cr, 2);
      cairo_rectangle(cr, b->border.left - 1, b->border.top - 1, b->border.right - b->border.left + 2,
        b->border.bottom - b->border.top + 2);
      cairo_stroke(cr);
      cairo_restore(cr);
    }
}
} // namespace ui
