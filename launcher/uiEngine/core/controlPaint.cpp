// The parts of the controls that litehtml has no notion of, drawn over its
// rendering of the page.
#include "layout.h"
#include "window.h"

#include <algorithm>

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

void Window::paint_controls(cairo_t *cr)
{
  if (!root_)
    return;
  Layout &lay = layout();
  FontProvider &fonts = backend_->fonts();
  walk_elements(root_, [&](UiNode *n) {
    const uint32_t type = control_type(n);
    if (type == CTL_NO)
      return;
    const LayoutBox *b = lay.box(n->serial);
    if (!b)
      return;
    const SciterRect &c = b->content;
    cairo_save(cr);
    if (type == CTL_CHECKBOX || type == CTL_RADIO)
    {
      if (n->state & STATE_CHECKED)
      {
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_rectangle(cr, c.left + 3, c.top + 3, c.right - c.left - 6, c.bottom - c.top - 6);
        cairo_fill(cr);
      }
    }
    else if (type == CTL_EDIT)
    {
      ControlValue v;
      get_value(n, v);
      FontProvider::Metrics m{};
      const uintptr_t font = fonts.create_font("sans-serif", 14, 400, false, m);
      clip_to(cr, c);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      fonts.draw_text(cr, v.text.c_str(), font, c.left + 2, c.top + m.ascent + 2);
      fonts.delete_font(font);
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
    if (is_disabled(n))
    {
      // Dimmed: a pale veil over the whole control.
      cairo_save(cr);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
      cairo_rectangle(cr, b->border.left, b->border.top, b->border.right - b->border.left,
        b->border.bottom - b->border.top);
      cairo_fill(cr);
      cairo_restore(cr);
    }
  });
  if (focus_ && control_type(focus_) != CTL_NO)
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
