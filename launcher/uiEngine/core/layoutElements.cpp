// litehtml elements that lay out as a browser does where litehtml 0.6 does not (root, border-box heights, buttons, text controls).
// Each override is checked against Chromium by the layout corpus; change one only with its row.
#include "layoutElements.h"

#include "flexLayout.h"
#include "utf.h"

#include <litehtml/el_body.h>
#include <litehtml/el_div.h>
#include <litehtml/el_para.h>
#include <litehtml/el_td.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace ui
{
namespace
{
using litehtml::css_length;

float px_or_zero(const css_length &l) { return !l.is_predefined() && l.units() == litehtml::css_units_px ? l.val() : 0.f; }

float border_px(const litehtml::css_border &b)
{
  return b.style == litehtml::border_style_none || b.style == litehtml::border_style_hidden ? 0.f : px_or_zero(b.width);
}

// The baseline of one line of `el`'s font centred in its content box, as
// litehtml counts it: from the bottom of the margin box up.
int centred_text_baseline(litehtml::html_tag &el, int content_height, int margins_bottom)
{
  litehtml::font_metrics fm;
  el.get_font(&fm);
  const int text_top = (content_height - fm.height) / 2;
  return content_height - (text_top + fm.ascent) + margins_bottom;
}

// A flex item is block-level whatever its own display says.
litehtml::style_display blockified(litehtml::style_display d)
{
  switch (d)
  {
  case litehtml::display_inline:
  case litehtml::display_inline_block:
  case litehtml::display_inline_text: return litehtml::display_block;
  case litehtml::display_inline_table: return litehtml::display_table;
  default: return d;
  }
}

// An element's font size in px with its fraction, which litehtml keeps as
// whole pixels.
class FractionalFontSize
{
public:
  virtual ~FractionalFontSize() = default;
  virtual double font_px() const = 0;
};

double inherited_font_px(const litehtml::element &el)
{
  const litehtml::element::ptr parent = el.parent();
  if (!parent)
    return el.get_document()->container()->get_default_font_size();
  if (const auto *f = dynamic_cast<const FractionalFontSize *>(parent.get()))
    return f->font_px();
  return parent->get_font_size();
}

// The font size CSS gives `el`, where litehtml found `whole` px: a length
// in px, pt, em or percent keeps its fraction; keywords stay litehtml's.
double font_px_of(const litehtml::element &el, int whole)
{
  const double inherited = inherited_font_px(el);
  const char *v = el.get_style_property("font-size", false, nullptr);
  if (!v)
    return inherited;
  litehtml::css_length l;
  l.fromString(v, font_size_strings);
  if (l.is_predefined())
    return whole;
  switch (l.units())
  {
  case litehtml::css_units_px: return l.val();
  case litehtml::css_units_pt: return l.val() * 96 / 72;
  case litehtml::css_units_em: return l.val() * inherited;
  case litehtml::css_units_percentage: return l.val() * inherited / 100;
  default: return whole;
  }
}

int font_weight_of(std::string_view w)
{
  if (w == "bold" || w == "bolder")
    return 700;
  if (w == "lighter")
    return 300;
  int n = 400;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
  return ec == std::errc{} && end == w.data() + w.size() && n >= 1 && n <= 1000 ? n : 400;
}

// litehtml 0.6 takes box-sizing: border-box into account for widths only; a
// height given in pixels is turned into the content height here. Every one
// of our elements may be a flex item: block-level, holding its own floats.
template <typename Base> class BorderBoxHeight : public Base, public FractionalFontSize
{
public:
  using Base::Base;
  double font_px() const override { return font_px_; }
  // Text in a font of the size CSS gives, fraction and all: litehtml's
  // whole pixels make a control's 13.333 px text 13 px.
  void init_font() override
  {
    Base::init_font();
    font_px_ = font_px_of(*this, this->m_font_size);
    auto *source = dynamic_cast<FontSource *>(this->get_document()->container());
    if (!source || std::fabs(font_px_ - this->m_font_size) < 0.01)
      return;
    const char *family = this->get_style_property("font-family", true, nullptr);
    if (!family || ascii_iequals(family, "inherit"))
      family = this->get_document()->container()->get_default_font_name();
    const std::string_view style = this->get_style_property("font-style", true, "normal");
    this->m_font = source->font_of_size(family, font_px_, font_weight_of(this->get_style_property("font-weight", true, "normal")),
      style == "italic" || style == "oblique", this->m_font_metrics);
  }
  bool is_floats_holder() const override { return is_flex_item(*this) || Base::is_floats_holder(); }

private:
  double font_px_ = 0;

public:
  void parse_styles(bool is_reparse = false) override
  {
    Base::parse_styles(is_reparse);
    if (is_flex_item(*this))
      this->m_display = blockified(this->m_display);
    if (this->m_box_sizing != litehtml::box_sizing_border_box)
      return;
    const float edges = px_or_zero(this->m_css_padding.top) + px_or_zero(this->m_css_padding.bottom) +
                        border_px(this->m_css_borders.top) + border_px(this->m_css_borders.bottom);
    for (css_length *h : {&this->m_css_height, &this->m_css_min_height, &this->m_css_max_height})
      if (!h->is_predefined() && (h->units() == litehtml::css_units_px || h->units() == litehtml::css_units_em))
      {
        const float px = h->units() == litehtml::css_units_em ? h->val() * float(font_px_) : h->val();
        h->set_value(std::max(0.f, px - edges), litehtml::css_units_px);
      }
  }
};

bool is_block_in_flow(const litehtml::element &el)
{
  const litehtml::style_display d = el.get_display();
  return !el.skip() && el.in_normal_flow() && el.get_float() == litehtml::float_none &&
         (d == litehtml::display_block || d == litehtml::display_list_item || d == litehtml::display_table);
}

// The in-flow block just before `el` among its parent's children, with only
// white space between them; null when inline content or nothing is there.
litehtml::element::ptr block_before(const litehtml::element &el)
{
  const litehtml::element::ptr parent = el.parent();
  if (!parent)
    return nullptr;
  litehtml::element::ptr before;
  for (int i = 0; i < int(parent->get_children_count()); ++i)
  {
    const litehtml::element::ptr child = parent->get_child(i);
    if (child.get() == &el)
      return before;
    if (child->skip() || child->get_display() == litehtml::display_none || !child->in_normal_flow() ||
        child->get_float() != litehtml::float_none)
      continue;
    if (child->is_white_space())
      continue;
    before = is_block_in_flow(*child) ? child : nullptr;
  }
  return nullptr;
}

// Two collapsing margins: the larger of two positive ones, the more negative
// of two negative ones, else their sum.
int collapse(int a, int b) { return a >= 0 && b >= 0 ? std::max(a, b) : a < 0 && b < 0 ? std::min(a, b) : a + b; }

// A block whose top margin may take in its first child's.
class MarginSource
{
public:
  virtual ~MarginSource() = default;
  // Its top margin with those of the first children that collapse into it.
  virtual int collapsed_top(int width) = 0;
  // The first in-flow block child whose top margin collapses into this
  // block's; null when none does.
  virtual const litehtml::element *collapsing_child() const = 0;
  // Its own top margin, as CSS gives it.
  virtual int own_top_margin(int width) const = 0;
};

// Vertical margins collapse as CSS says, which litehtml 0.6 does not do
// alone: a block's first child gives its top margin up to the block (when no
// padding, border or overflow stands between them), the block taking the
// larger of the two; and adjacent siblings stand off the larger of their
// margins, where litehtml adds them when the block above has bottom padding
// or a border. Margins are arranged so litehtml finds nothing left to
// collapse by its own rules.
template <typename Base> class CollapsingMargins : public BorderBoxHeight<Base>, public MarginSource
{
public:
  using BorderBoxHeight<Base>::BorderBoxHeight;

  int collapsed_top(int width) override
  {
    const int mine = own_top_margin(width);
    auto *child = dynamic_cast<MarginSource *>(const_cast<litehtml::element *>(collapsing_child()));
    return child ? collapse(mine, child->collapsed_top(width)) : mine;
  }

  const litehtml::element *collapsing_child() const override
  {
    const litehtml::style_display d = this->m_display;
    const litehtml::css_border &border = this->m_css_borders.top;
    const bool bordered = border.style != litehtml::border_style_none && border.style != litehtml::border_style_hidden &&
                          (border.width.is_predefined() || border.width.val() != 0);
    if (!is_block_in_flow(*this) || (d != litehtml::display_block && d != litehtml::display_list_item) ||
        is_flex_container(*this) || is_flex_item(*this) ||
        this->m_overflow != litehtml::overflow_visible || this->m_css_padding.top.val() != 0 || bordered)
      return nullptr;
    for (const auto &child : this->m_children)
    {
      if (child->skip() || child->get_display() == litehtml::display_none || !child->in_normal_flow() ||
          child->get_float() != litehtml::float_none || child->is_white_space())
        continue;
      return is_block_in_flow(*child) && dynamic_cast<const MarginSource *>(child.get()) ? child.get() : nullptr;
    }
    return nullptr;
  }

  int own_top_margin(int width) const override
  {
    const litehtml::css_length &own = this->m_css_margins.top;
    return own.is_predefined() ? 0 : own.calc_percent(width);
  }

  int render(int x, int y, int max_width, bool second_pass = false) override
  {
    const int ret = BorderBoxHeight<Base>::render(x, y, max_width, second_pass);
    // litehtml places a first list item whose top margin this block stands
    // off that margin too high (as if it had collapsed it alone): the
    // content goes down by it.
    const auto *first = dynamic_cast<const MarginSource *>(collapsing_child());
    const int shift = first && collapsing_child()->get_display() == litehtml::display_list_item
                        ? first->own_top_margin(this->m_pos.width)
                        : 0;
    if (shift > 0)
    {
      for (const auto &child : this->m_children)
        child->get_position().y += shift;
      int set_height = 0;
      if (!this->get_predefined_height(set_height))
        this->m_pos.height += shift;
    }
    return ret;
  }

  void calc_outlines(int parent_width) override
  {
    BorderBoxHeight<Base>::calc_outlines(parent_width);
    if (!is_block_in_flow(*this) || is_flex_item(*this))
      return;
    const auto *parent = dynamic_cast<const MarginSource *>(this->parent().get());
    if (parent && parent->collapsing_child() == this)
    {
      this->m_margins.top = 0; // the parent stands it off
      return;
    }
    this->m_margins.top = collapsed_top(parent_width);
    if (this->m_margins.top <= 0)
      return;
    const litehtml::element::ptr above = block_before(*this);
    if (!above || (above->padding_bottom() == 0 && above->border_bottom() == 0))
      return;
    this->m_margins.top -= std::min(this->m_margins.top, std::max(0, above->margin_bottom()));
  }
};

// A block that may be a flex container (display: flex or inline-flex,
// which litehtml 0.6 reads as inline): litehtml lays out its own box as an
// empty block (width, set height, margins, position) and the flex layout
// its items.
template <typename Base> class FlexContainer : public CollapsingMargins<Base>
{
public:
  using CollapsingMargins<Base>::CollapsingMargins;

  void parse_styles(bool is_reparse = false) override
  {
    CollapsingMargins<Base>::parse_styles(is_reparse);
    flex_ = is_flex_container(*this);
    if (flex_)
      this->m_display = prop_is_inline() ? litehtml::display_inline_block : litehtml::display_block;
  }

  int render(int x, int y, int max_width, bool second_pass = false) override
  {
    if (!flex_ || own_box_)
      return CollapsingMargins<Base>::render(x, y, max_width, second_pass);
    litehtml::elements_vector items;
    std::swap(items, this->m_children);
    own_box_ = true;
    int ret = CollapsingMargins<Base>::render(x, y, max_width, second_pass);
    own_box_ = false;
    std::swap(items, this->m_children);

    int width = this->m_pos.width, height = -1;
    const bool set_height = this->get_predefined_height(height);
    const bool shrink_to_fit = this->m_display == litehtml::display_inline_block && this->m_css_width.is_predefined();
    if (shrink_to_fit)
      width = std::max(0, max_width - this->content_margins_width());
    FlexContent content = layout_flex(*this, width, set_height ? height : -1);
    if (shrink_to_fit && content.width < width)
    {
      width = content.width;
      content = layout_flex(*this, width, set_height ? height : -1);
    }
    this->m_pos.width = width;
    if (!set_height)
    {
      const litehtml::document::ptr doc = this->get_document();
      int h = content.height;
      if (!this->m_css_max_height.is_predefined() && this->m_css_max_height.units() != litehtml::css_units_percentage)
        h = std::min(h, doc->cvt_units(this->m_css_max_height, this->m_font_size));
      if (!this->m_css_min_height.is_predefined() && this->m_css_min_height.units() != litehtml::css_units_percentage)
        h = std::max(h, doc->cvt_units(this->m_css_min_height, this->m_font_size));
      this->m_pos.height = h;
    }
    if (this->m_css_width.is_predefined())
      ret = std::min(content.width, width) + this->content_margins_width();
    return ret;
  }

private:
  bool prop_is_inline() const
  {
    const char *d = this->get_style_property("display", false, "");
    return d && std::strstr(d, "inline-flex");
  }

  bool flex_ = false;
  bool own_box_ = false; // litehtml is laying out the container's own box
};

class Body final : public FlexContainer<litehtml::el_body>
{
public:
  using FlexContainer::FlexContainer;
};

class Element final : public FlexContainer<litehtml::html_tag>
{
public:
  using FlexContainer::FlexContainer;
};

class Division final : public FlexContainer<litehtml::el_div>
{
public:
  using FlexContainer::FlexContainer;
};

class Paragraph final : public FlexContainer<litehtml::el_para>
{
public:
  using FlexContainer::FlexContainer;
};

// litehtml 0.6 gives a table cell the set width as its border box; a
// browser as its content box (unless border-box), so the cell's padding and
// borders are added to the set width.
class CellElement final : public litehtml::el_td
{
public:
  using el_td::el_td;
  void parse_styles(bool is_reparse = false) override
  {
    el_td::parse_styles(is_reparse);
    if (m_box_sizing == litehtml::box_sizing_border_box || m_css_width.is_predefined() ||
        m_css_width.units() != litehtml::css_units_px)
      return;
    const float edges = px_or_zero(m_css_padding.left) + px_or_zero(m_css_padding.right) +
                        border_px(m_css_borders.left) + border_px(m_css_borders.right);
    m_css_width.set_value(m_css_width.val() + edges, litehtml::css_units_px);
  }
};

class RootElement final : public litehtml::html_tag
{
public:
  RootElement(const std::shared_ptr<litehtml::document> &doc, const Viewport &viewport)
    : html_tag(doc), viewport_(viewport)
  {
  }
  void render_positioned(litehtml::render_type rt) override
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

private:
  const Viewport &viewport_;
};

class ButtonElement final : public BorderBoxHeight<litehtml::html_tag>
{
public:
  using BorderBoxHeight::BorderBoxHeight;
  int render(int x, int y, int max_width, bool second_pass = false) override
  {
    const int ret = html_tag::render(x, y, max_width, second_pass);
    // A browser centres a button's label vertically when the box is taller
    // than the label (a set height); horizontally the master sheet's
    // text-align does it.
    int top = INT_MAX, bottom = INT_MIN;
    for (const auto &child : m_children)
    {
      const auto position = child->get_element_position();
      if (child->get_display() == litehtml::display_none || position == litehtml::element_position_absolute ||
          position == litehtml::element_position_fixed)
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
  // The line the button sits on takes the label's moved baseline.
  int get_base_line() override { return html_tag::get_base_line() + shift_; }

private:
  int shift_ = 0; // how far the content was moved down
};

// A text field or select: one line of text centred in the content box, on
// whose baseline the control sits in its line. Without a set height the
// content is one line of its font high (a select's two pixels more), as in
// a browser.
class TextControlElement final : public BorderBoxHeight<litehtml::html_tag>
{
  static constexpr int select_mark_room = 20;

public:
  TextControlElement(const std::shared_ptr<litehtml::document> &doc, bool select)
    : BorderBoxHeight(doc), select_(select)
  {
  }
  int render(int x, int y, int max_width, bool second_pass = false) override
  {
    int ret = html_tag::render(x, y, max_width, second_pass);
    litehtml::font_metrics fm;
    const litehtml::uint_ptr font = get_font(&fm);
    if (m_css_height.is_predefined())
      m_pos.height = fm.height + (select_ ? 2 : 0);
    if (select_ && m_css_width.is_predefined())
    {
      // As a browser sizes a select: its longest item, and room for the
      // drop-down mark.
      int longest = 0;
      for (const auto &item : m_children)
      {
        litehtml::tstring text;
        item->get_text(text);
        longest = std::max(longest, get_document()->container()->text_width(text.c_str(), font));
      }
      const int width = longest + select_mark_room;
      ret += width - m_pos.width;
      m_pos.width = width;
    }
    return ret;
  }
  int get_base_line() override { return centred_text_baseline(*this, m_pos.height, content_margins_bottom()); }

private:
  bool select_;
};

// A check box or radio sits with its border box's bottom on the baseline.
class CheckElement final : public BorderBoxHeight<litehtml::html_tag>
{
public:
  using BorderBoxHeight::BorderBoxHeight;
  int get_base_line() override { return m_margins.bottom; }
};

// A progress bar stands 0.2 em below the baseline, as in a browser.
class ProgressElement final : public BorderBoxHeight<litehtml::html_tag>
{
public:
  using BorderBoxHeight::BorderBoxHeight;
  int get_base_line() override { return m_margins.bottom + int(std::lround(0.2 * font_px())); }
};

// An <input> button: void, so its label is its value. Without a set width
// the content is as wide as the value's text, and one line high.
class ValueButtonElement final : public BorderBoxHeight<litehtml::html_tag>
{
public:
  using BorderBoxHeight::BorderBoxHeight;
  int render(int x, int y, int max_width, bool second_pass = false) override
  {
    int ret = html_tag::render(x, y, max_width, second_pass);
    litehtml::font_metrics fm;
    const litehtml::uint_ptr font = get_font(&fm);
    if (m_css_width.is_predefined())
    {
      const char *value = get_attr("value", "");
      const int width = get_document()->container()->text_width(value, font);
      ret += width - m_pos.width;
      m_pos.width = width;
    }
    if (m_css_height.is_predefined())
      m_pos.height = fm.height;
    return ret;
  }
  int get_base_line() override { return centred_text_baseline(*this, m_pos.height, content_margins_bottom()); }
};

// Whether the element's type attribute is one of `types` (an absent one
// counts as `absent`).
bool type_among(const litehtml::string_map &attributes, std::initializer_list<const char *> types, bool absent = false)
{
  auto it = attributes.find("type");
  if (it == attributes.end())
    return absent;
  return std::any_of(types.begin(), types.end(), [&](const char *t) { return ascii_iequals(it->second, t); });
}

bool is_input_button(const litehtml::string_map &attributes)
{
  return type_among(attributes, {"button", "submit", "reset"});
}

bool is_check(const litehtml::string_map &attributes) { return type_among(attributes, {"checkbox", "radio"}); }

bool is_text_input(const litehtml::string_map &attributes)
{
  return type_among(attributes, {"text", "password", "number", "search", "email", "url", "tel"}, true);
}
} // namespace

std::shared_ptr<litehtml::element> make_layout_element(const char *tag, const litehtml::string_map &attributes,
  const std::shared_ptr<litehtml::document> &doc, const Viewport &viewport)
{
  const std::string_view t(tag);
  if (t == "html")
    return std::make_shared<RootElement>(doc, viewport);
  if (t == "button")
    return std::make_shared<ButtonElement>(doc);
  if (t == "input" && is_input_button(attributes))
    return std::make_shared<ValueButtonElement>(doc);
  if (t == "input" && is_check(attributes))
    return std::make_shared<CheckElement>(doc);
  if (t == "kvn-select" || (t == "input" && is_text_input(attributes)))
    return std::make_shared<TextControlElement>(doc, t == "kvn-select");
  if (t == "progress")
    return std::make_shared<ProgressElement>(doc);
  if (t == "body")
    return std::make_shared<Body>(doc);
  if (t == "div")
    return std::make_shared<Division>(doc);
  if (t == "p")
    return std::make_shared<Paragraph>(doc);
  if (t == "td" || t == "th")
    return std::make_shared<CellElement>(doc);
  // Tags litehtml makes plain elements of.
  static constexpr std::string_view plain[] = {"span", "section", "header", "footer", "nav", "article", "aside", "main",
    "ul", "ol", "li", "form", "label", "h1", "h2", "h3", "h4", "h5", "h6", "input", "textarea", "kvn-option",
    "kvn-caption"};
  if (std::find(std::begin(plain), std::end(plain), t) != std::end(plain))
    return std::make_shared<Element>(doc);
  return nullptr;
}
} // namespace ui
