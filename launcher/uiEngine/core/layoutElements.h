#pragma once
// Elements of the litehtml document whose layout differs from a plain block
// or inline box the way a browser's does: the page's root, whose absolutely
// positioned descendants without a positioned ancestor are placed against
// the window (the initial containing block), and buttons, whose content is
// centred in the box.
#include <litehtml.h>

namespace ui
{
// The box absolutely positioned elements without a positioned ancestor are
// placed against: the window's client area when laying out to show the
// page; zero while measuring the content's own size.
struct Viewport
{
  int width = 0, height = 0;
};

class RootElement final : public litehtml::html_tag
{
public:
  RootElement(const std::shared_ptr<litehtml::document> &doc, const Viewport &viewport)
    : html_tag(doc), viewport_(viewport)
  {
  }
  void render_positioned(litehtml::render_type rt) override;

private:
  const Viewport &viewport_;
};

class ButtonElement final : public litehtml::html_tag
{
public:
  explicit ButtonElement(const std::shared_ptr<litehtml::document> &doc) : html_tag(doc) {}
  int render(int x, int y, int max_width, bool second_pass = false) override;
  int get_base_line() override;

private:
  int shift_ = 0; // how far the content was moved down
};
} // namespace ui
