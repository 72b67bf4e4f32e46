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

// Fonts of a size litehtml 0.6 cannot ask for: it keeps font sizes in whole
// pixels, a browser does not (a control's font is 13.333 px).
class FontSource
{
public:
  virtual ~FontSource() = default;
  // A font `size` px large, the source's until it is destroyed.
  virtual litehtml::uint_ptr font_of_size(const char *face, double size, int weight, bool italic,
    litehtml::font_metrics &fm) = 0;
};

// The element litehtml would make for the tag, or one of ours; null leaves
// it to litehtml.
std::shared_ptr<litehtml::element> make_layout_element(const char *tag, const litehtml::string_map &attributes,
  const std::shared_ptr<litehtml::document> &doc, const Viewport &viewport);
} // namespace ui
