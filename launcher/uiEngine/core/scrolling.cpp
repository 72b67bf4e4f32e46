// Boxes whose content scrolls (overflow auto or scroll): the mouse wheel
// scrolls the nearest one under the pointer that can still move that way,
// as a browser does, and a thin overlay bar shows where the view stands
// (the platform's overlay scroll bars take no room from the content). The
// layout source shifts the content up by the scrolled distance (see
// write_layout_node); the box's overflow clips it.
#include "layout.h"
#include "window.h"

#include <algorithm>

namespace ui
{
namespace
{
bool scrolls(const LayoutBox &b)
{
  const litehtml::overflow o = b.element->get_overflow();
  return o == litehtml::overflow_auto || o == litehtml::overflow_scroll;
}
} // namespace

int32_t Window::max_scroll(UiNode *n)
{
  const LayoutBox *b = layout().box(n->serial);
  if (!b || !scrolls(*b))
    return 0;
  // The content's extent unscrolled: the children are shifted up by the
  // distance scrolled.
  int32_t bottom = b->content.top;
  for (UiNode *c : n->children)
    if (const LayoutBox *cb = c->is_element() ? layout().box(c->serial) : nullptr)
      bottom = std::max(bottom, cb->margin.bottom + n->scroll_y);
  const int32_t extent = bottom - b->padding.top + (b->padding.bottom - b->content.bottom);
  return std::max(0, extent - (b->padding.bottom - b->padding.top));
}

bool Window::wheel(int32_t x, int32_t y, int32_t dy)
{
  if (!root_ || dy == 0)
    return false;
  shown_layout();
  for (UiNode *n = hit_test(x, y); n; n = n->parent)
  {
    const int32_t to = std::clamp(n->scroll_y + dy, 0, max_scroll(n));
    if (to != n->scroll_y)
    {
      set_scroll(n, to);
      // What is now under the pointer is hovered.
      mouse_move(x, y);
      return true;
    }
  }
  return false;
}

void Window::set_scroll(UiNode *n, int32_t to)
{
  if (to == n->scroll_y)
    return;
  if (n->scroll_y == 0)
    scrolled_.push_back(n);
  n->scroll_y = to;
  style_changed();
}

void Window::clamp_scrolling(const Viewport &viewport)
{
  bool changed = false;
  for (auto it = scrolled_.begin(); it != scrolled_.end();)
  {
    UiNode *n = *it;
    if (!is_live(n) || n->window != this || n->scroll_y == 0)
    {
      it = scrolled_.erase(it);
      continue;
    }
    if (const int32_t end = max_scroll(n); n->scroll_y > end)
    {
      n->scroll_y = end;
      changed = true;
    }
    ++it;
  }
  if (changed)
    layout().ensure(layout_html(), viewport);
}

void Window::scroll_into_view(UiNode *node)
{
  // Laid out again only after a box scrolled.
  shown_layout();
  for (UiNode *box = node->parent; box; box = box->parent)
  {
    const LayoutBox *b = layout().box(node->serial), *view = layout().box(box->serial);
    const int32_t range = max_scroll(box);
    if (!b || !view || range == 0)
      continue;
    // As a browser does for the focus: an element out of the view comes to
    // its middle; one the view cuts moves the least, to the nearest edge
    // (its top when it is taller than the view).
    int32_t by = 0;
    if (b->border.bottom <= view->padding.top || b->border.top >= view->padding.bottom)
      by = (b->border.top + b->border.bottom - view->padding.top - view->padding.bottom) / 2;
    else if (b->border.top < view->padding.top)
      by = b->border.top - view->padding.top;
    else if (b->border.bottom > view->padding.bottom)
      by = std::min(b->border.bottom - view->padding.bottom, b->border.top - view->padding.top);
    if (const int32_t to = std::clamp(box->scroll_y + by, 0, range); to != box->scroll_y)
    {
      set_scroll(box, to);
      shown_layout();
    }
  }
}

void Window::paint_scroll_bars(cairo_t *cr)
{
  walk_elements(root_, [&](UiNode *n) {
    const LayoutBox *b = layout().box(n->serial);
    const int32_t range = b && scrolls(*b) ? max_scroll(n) : 0;
    if (range <= 0)
      return;
    const SciterRect &p = b->padding;
    const double view = p.bottom - p.top, whole = view + range;
    const double thumb = std::max(16.0, view * view / whole);
    const double top = p.top + (view - thumb) * std::min(1.0, double(n->scroll_y) / range);
    cairo_save(cr);
    clip_to_visible(cr, *b);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_rectangle(cr, p.right - 8, top + 2, 6, thumb - 4);
    cairo_fill(cr);
    cairo_restore(cr);
  });
}
} // namespace ui
