#pragma once
// Flexible boxes on top of litehtml 0.6, which knows only CSS2: a container
// whose display is flex or inline-flex lays its element children out as
// flex items (direction, wrap, justify-content, align-items/-self/-content,
// flex-grow/-shrink/-basis, order, gaps, auto margins). Text directly inside
// a flex container is not made an item.
#include <litehtml.h>

namespace ui
{
// display: flex or inline-flex.
bool is_flex_container(const litehtml::element &el);
// A child of a flex container, in its flow.
bool is_flex_item(const litehtml::element &el);

struct FlexContent
{
  // The content box's size the items ask for: the main size their
  // hypothetical sizes add up to (widest line for columns), and the height
  // of the laid-out lines.
  int width = 0, height = 0;
};

// Lays the items of `container` out in its content box of `width`; a
// `height` below zero is not set (the items' lines give it). Every item is
// rendered and placed relative to the content box.
FlexContent layout_flex(litehtml::element &container, int width, int height);
} // namespace ui
