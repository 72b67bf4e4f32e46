#include "layoutElements.h"

#include <algorithm>
#include <climits>

namespace ui
{
void RootElement::render_positioned(litehtml::render_type rt)
{
  // litehtml places the root's positioned descendants against the root's
  // own box, which is only as tall as the content; a browser places them
  // against the window. The box is widened to the window for that step
  // only, so the root keeps the size a browser gives it.
  const litehtml::position own = m_pos;
  m_pos.width = std::max(m_pos.width, viewport_.width - content_margins_width());
  m_pos.height = std::max(m_pos.height, viewport_.height - content_margins_height());
  html_tag::render_positioned(rt);
  m_pos = own;
}

int ButtonElement::render(int x, int y, int max_width, bool second_pass)
{
  const int ret = html_tag::render(x, y, max_width, second_pass);
  // A browser centres a button's label vertically when the box is taller
  // than the label (a set height); horizontally the master sheet's
  // text-align does it.
  int top = INT_MAX, bottom = INT_MIN;
  for (const auto &child : m_children)
  {
    if (child->get_display() == litehtml::display_none || child->get_element_position() == litehtml::element_position_absolute ||
        child->get_element_position() == litehtml::element_position_fixed)
      continue;
    top = std::min(top, child->top());
    bottom = std::max(bottom, child->bottom());
  }
  shift_ = top < bottom ? std::max(0, (m_pos.height - (bottom - top)) / 2 - top) : 0;
  if (shift_)
    for (const auto &child : m_children)
      child->get_position().y += shift_;
  return ret;
}

int ButtonElement::get_base_line() { return html_tag::get_base_line() + shift_; }
} // namespace ui
