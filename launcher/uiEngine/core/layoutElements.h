#pragma once
// Elements of the litehtml document whose layout litehtml 0.6 gets wrong or
// knows nothing of, made to lay out as a browser does: the page's root,
// whose absolutely positioned descendants without a positioned ancestor are
// placed against the window (the initial containing block); heights of
// border-box elements; buttons, whose content is centred in the box; text
// controls and selects, whose baseline is that of their centred text.
#include <litehtml.h>

#include <memory>

namespace ui
{
// The box absolutely positioned elements without a positioned ancestor are
// placed against: the window's client area when laying out to show the
// page; zero while measuring the content's own size.
struct Viewport
{
  int width = 0, height = 0;
};

// The element litehtml would make for the tag, or one of ours; null leaves
// it to litehtml.
std::shared_ptr<litehtml::element> make_layout_element(const char *tag, const litehtml::string_map &attributes,
  const std::shared_ptr<litehtml::document> &doc, const Viewport &viewport);
} // namespace ui
