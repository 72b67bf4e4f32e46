// Flex layout of a container's element children over litehtml's block rendering: each item is rendered by
// litehtml at the size the flex algorithm gives it and then moved into place. Checked against Chromium by the
// layout corpus (the flex rows); change the algorithm only with its rows.
#include "flexLayout.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace ui
{
namespace
{
using litehtml::element;

// Lays out a container's children by the CSS flex algorithm, with litehtml measuring and rendering
// each one. FlexLayout reads the container's style when built; run then collects items, breaks
// them into lines, settles main sizes, then cross sizes, and writes positions back into the
// elements. Each stage needs what the one before left in items_ and lines_, so their order is
// fixed. The work is done in main and cross terms, which row_ maps to x and y, and reversed
// directions are mirrored only at the very end.
std::string_view trimmed(std::string_view v)
{
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
    v.remove_suffix(1);
  return v;
}

// The property is read without inheritance. The view points into the style's own string or into
// `def`, so it must not outlive them, and `def` must not be null.
std::string_view prop(const element &el, const char *name, const char *def)
{
  const char *v = el.get_style_property(name, false, def);
  return trimmed(v ? v : def);
}

// The property as a length in px, percentages of `base`; nullopt for keywords
// (auto, content, normal, …), for a percentage of an unknown (negative) base
// and for anything unreadable.
std::optional<int> length_of(const element &el, const char *name, int base)
{
  const char *v = el.get_style_property(name, false, nullptr);
  if (!v)
    return std::nullopt;
  litehtml::css_length l;
  // The listed keywords come out as predefined lengths, which the next test turns into nullopt.
  l.fromString(v, "auto;content;none;normal;max-content;min-content;fit-content", -1);
  if (l.is_predefined() || (l.units() == litehtml::css_units_percentage && base < 0))
    return std::nullopt;
  if (l.units() == litehtml::css_units_none && l.val() != 0)
    return std::nullopt; // a bare number is no length
  // An unknown base is raised to 0 here; only non-percentages get this far with one, so it does
  // not affect them. "50%" of 400 gives 200, and of -1 nothing.
  return el.get_document()->cvt_units(l, el.get_font_size(), std::max(base, 0));
}

// The whole text must be one number that is not negative, else `def` is returned: "2" gives 2,
// while "2px", "-1" and an unset property give `def`.
double number_of(const element &el, const char *name, double def)
{
  const std::string_view v = prop(el, name, "");
  double out = def;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc{} && end == v.data() + v.size() && out >= 0 ? out : def;
}

// Shared by the justify and align properties; the callers fold values that make no sense for their
// property into one that does.
enum class Align : uint8_t
{
  Start,
  End,
  Center,
  Stretch,
  SpaceBetween,
  SpaceAround,
  SpaceEvenly,
};

// `normal` is the answer for "normal" and for any unknown word, so each caller passes its own
// property's default.
Align align_of(std::string_view v, Align normal)
{
  // The overflow prefix is dropped and has no effect: "safe center" is read as "center".
  if (v.rfind("safe ", 0) == 0 || v.rfind("unsafe ", 0) == 0)
    v = trimmed(v.substr(v.find(' ')));
  // Baseline alignment is laid out as start.
  if (v == "flex-start" || v == "start" || v == "self-start" || v == "left" || v == "baseline" ||
      v == "first baseline" || v == "last baseline")
    return Align::Start;
  if (v == "flex-end" || v == "end" || v == "self-end" || v == "right")
    return Align::End;
  if (v == "center")
    return Align::Center;
  if (v == "stretch")
    return Align::Stretch;
  if (v == "space-between")
    return Align::SpaceBetween;
  if (v == "space-around")
    return Align::SpaceAround;
  if (v == "space-evenly")
    return Align::SpaceEvenly;
  return normal;
}

// Where the first of `count` boxes starts and how far apart they stand when
// `free` space is left over (negative: overflow), for justify-content and
// align-content alike. Distributions fall back as CSS says when nothing is
// left: space-between to the start, the others to the centre.
void distribute(Align how, double free, size_t count, double &offset, double &between)
{
  offset = between = 0;
  switch (how)
  {
  // With negative free space the offset is negative too, so boxes aligned to the end overflow past
  // the start edge, and centred ones past both.
  case Align::End: offset = free; break;
  case Align::Center: offset = free / 2; break;
  case Align::SpaceBetween:
    // 60 px over three boxes leaves 30 between them and nothing at the ends.
    if (free > 0 && count > 1)
      between = free / double(count - 1);
    break;
  case Align::SpaceAround:
    // 60 px over three boxes gives 20 between them and 10 at each end.
    if (free > 0 && count)
      between = free / double(count), offset = between / 2;
    else
      offset = free / 2;
    break;
  case Align::SpaceEvenly:
    // 60 px over three boxes makes four equal spaces of 15.
    if (free > 0)
      between = offset = free / double(count + 1);
    else
      offset = free / 2;
    break;
  default: break;
  }
}

// One child with its style translated to main and cross terms. In the paired arrays index 0 is the
// start side and 1 the end side. collect fills the style part; target, cross and the positions
// come from the later stages and stay fractional where rounding early would add up.
struct Item
{
  element::ptr el;
  bool border_box = false;
  int pb_main = 0, pb_cross = 0;              // padding and border
  int margin_main[2] = {}, margin_cross[2] = {}; // auto ones count 0
  bool auto_main[2] = {}, auto_cross[2] = {};
  double grow = 0, shrink = 1;
  int base = 0;                 // flex base size (border box, as every size here)
  // INT_MAX stands for no limit. A max may lie below its min, so each clamp raises it to the min
  // first, which lets min win.
  int min = 0, max = INT_MAX;   // main size limits
  int min_cross = 0, max_cross = INT_MAX;
  int hypo = 0;                 // base clamped to the limits
  int fit_cross = 0;            // a column's item: its max-content width with margins
  bool cross_set = false;       // the cross size is given by the item's style
  Align align = Align::Stretch;
  double target = 0;
  bool frozen = false;
  double main_start = 0, main_end = 0; // border box, from the main start
  int cross = 0;                       // cross size (border box)
  double cross_start = 0;

  int margins_main() const { return margin_main[0] + margin_main[1]; }
  int margins_cross() const { return margin_cross[0] + margin_cross[1]; }
};

// A run of neighbouring entries in items_, held by index, with its extent and position across.
struct Line
{
  size_t first = 0, count = 0;
  double cross = 0, cross_start = 0;
};

// Serves one layout of one container: the stages append to the lists, so run is to be called once
// per object.
class FlexLayout
{
public:
  FlexLayout(element &container, int width, int height) : box_(container), width_(width), height_(height)
  {
    const std::string_view direction = prop(box_, "flex-direction", "row");
    // An unknown direction counts as a row; only a value starting with "column" turns the axes.
    row_ = direction.rfind("row", 0) == 0 || direction.rfind("column", 0) != 0;
    reverse_ = direction == "row-reverse" || direction == "column-reverse";
    const std::string_view wrap = prop(box_, "flex-wrap", "nowrap");
    wrap_ = wrap == "wrap" || wrap == "wrap-reverse";
    wrap_reverse_ = wrap == "wrap-reverse";
    justify_ = align_of(prop(box_, "justify-content", "normal"), Align::Start);
    // Main sizes are stretched by flex-grow, not by justify-content, so stretch packs items at the
    // start.
    if (justify_ == Align::Stretch)
      justify_ = Align::Start;
    align_items_ = align_of(prop(box_, "align-items", "normal"), Align::Stretch);
    align_content_ = align_of(prop(box_, "align-content", "normal"), Align::Stretch);
    // Negative gaps count as 0, and so does a percentage row gap when the height is not known.
    const int column_gap = std::max(0, length_of(box_, "column-gap", width_).value_or(0));
    const int row_gap = std::max(0, length_of(box_, "row-gap", height_).value_or(0));
    // Items in a row are parted by the column gap and its lines by the row gap; in a column it is
    // the other way round.
    main_gap_ = row_ ? column_gap : row_gap;
    cross_gap_ = row_ ? row_gap : column_gap;
  }

  FlexContent run()
  {
    collect();
    break_lines();
    for (Line &line : lines_)
      resolve_sizes(line);
    size_cross();
    place();
    return content_;
  }

private:
  // The main space items are laid out in; a column without a set height has
  // as much as its items take (negative: not set).
  int main_space() const { return row_ ? width_ : height_; }
  // The cross space; a row without a set height takes its lines' (negative).
  int cross_space() const { return row_ ? height_ : width_; }

  // Renders the item with its width taken as `forced` (auto when predefined);
  // returns what litehtml gives back, the width its content asks for.
  static int render_with_width(const Item &it, litehtml::css_length forced, int max_width)
  {
    // The element's own width is put back after rendering; otherwise a later measuring render
    // would find the forced width instead of the styled one.
    litehtml::css_length saved = it.el->get_css_width();
    it.el->set_css_width(forced);
    const int ret = it.el->render(0, 0, max_width);
    it.el->set_css_width(saved);
    return ret;
  }

  static void render_at_width(const Item &it, int border_width, int margins)
  {
    litehtml::css_length forced;
    const int pb = it.el->padding_left() + it.el->padding_right() + it.el->border_left() + it.el->border_right();
    // A content-box width excludes padding and border, so they are taken off: for a 200 px border
    // box with 20 px of them, 180 is set. A border-box item is given the 200.
    forced.set_value(float(it.border_box ? border_width : std::max(0, border_width - pb)), litehtml::css_units_px);
    render_with_width(it, forced, border_width + margins);
  }

  // The item's min-content width (its widest word), whatever width it sets.
  static int min_content_width(const Item &it, int margins)
  {
    litehtml::css_length automatic;
    automatic.predef(0);
    // The room left for content is 1 px, so lines break wherever they can and the returned width
    // is that of the widest unbreakable piece. Taking the margins off leaves a border-box width.
    return render_with_width(it, automatic, margins + it.pb_main + 1) - margins;
  }

  int rendered_height(const Item &it) const
  {
    // litehtml's position holds the content box, so padding and border are added to compare with
    // the other sizes.
    return it.el->get_position().height + it.el->padding_top() + it.el->padding_bottom() + it.el->border_top() +
           it.el->border_bottom();
  }

  // A size property of the item as a border-box size.
  std::optional<int> border_size(const Item &it, const char *name, int base, int pb) const
  {
    // A percentage of an unknown base stays unset here too. A width of 100 px with 20 px of
    // padding and border gives 120 for a content-box item and 100 for a border-box one.
    std::optional<int> v = length_of(*it.el, name, base);
    if (v && !it.border_box)
      *v += pb;
    return v;
  }

  void collect()
  {
    std::vector<std::pair<int, element::ptr>> ordered;
    for (size_t i = 0; i < box_.get_children_count(); ++i)
    {
      element::ptr el = box_.get_child(int(i));
      // Text, hidden children and those out of the flow are no items and take no space or gap.
      if (!el || !dynamic_cast<litehtml::html_tag *>(el.get()) || el->get_display() == litehtml::display_none ||
          !el->in_normal_flow() || el->get_element_position() == litehtml::element_position_fixed)
        continue;
      ordered.emplace_back(int(number_of(*el, "order", 0)), el);
    }
    // The sort must be stable, as items of equal order keep their document order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const int main_base = main_space(), cross_base = cross_space();
    for (auto &[order, el] : ordered)
    {
      Item it;
      it.el = el;
      it.border_box = prop(*el, "box-sizing", "content-box") == "border-box";
      // This resolves margins, padding and borders to pixels, percentages against the container's
      // width, so it must come before they are read below.
      el->calc_outlines(width_);
      const litehtml::margins m = el->get_margins(), p = el->get_paddings(), b = el->get_borders();
      // Auto margins are looked up in the style and counted as 0 for now; they receive free space
      // only once sizes are settled.
      const bool auto_l = prop(*el, "margin-left", "0") == "auto", auto_r = prop(*el, "margin-right", "0") == "auto";
      const bool auto_t = prop(*el, "margin-top", "0") == "auto", auto_b = prop(*el, "margin-bottom", "0") == "auto";
      const int ml = auto_l ? 0 : m.left, mr = auto_r ? 0 : m.right, mt = auto_t ? 0 : m.top, mb = auto_b ? 0 : m.bottom;
      const int pb_h = p.left + p.right + b.left + b.right, pb_v = p.top + p.bottom + b.top + b.bottom;
      it.pb_main = row_ ? pb_h : pb_v;
      it.pb_cross = row_ ? pb_v : pb_h;
      it.margin_main[0] = row_ ? ml : mt;
      it.margin_main[1] = row_ ? mr : mb;
      it.margin_cross[0] = row_ ? mt : ml;
      it.margin_cross[1] = row_ ? mb : mr;
      it.auto_main[0] = row_ ? auto_l : auto_t;
      it.auto_main[1] = row_ ? auto_r : auto_b;
      it.auto_cross[0] = row_ ? auto_t : auto_l;
      it.auto_cross[1] = row_ ? auto_b : auto_r;
      it.grow = number_of(*el, "flex-grow", 0);
      it.shrink = number_of(*el, "flex-shrink", 1);
      const std::string_view self = prop(*el, "align-self", "auto");
      it.align = self == "auto" ? align_items_ : align_of(self, Align::Stretch);
      // Distribution values mean nothing for a single item and are treated as stretch.
      if (it.align != Align::Start && it.align != Align::End && it.align != Align::Center)
        it.align = Align::Stretch;

      const char *main_name = row_ ? "width" : "height", *cross_name = row_ ? "height" : "width";
      const std::optional<int> set_main = border_size(it, main_name, main_base, it.pb_main);
      // In a row without a set height a percentage height stays unset, so the item may still be
      // stretched.
      const std::optional<int> set_cross = border_size(it, cross_name, cross_base, it.pb_cross);
      it.cross_set = set_cross.has_value();
      it.min_cross = border_size(it, row_ ? "min-height" : "min-width", cross_base, it.pb_cross).value_or(0);
      it.max_cross = border_size(it, row_ ? "max-height" : "max-width", cross_base, it.pb_cross).value_or(INT_MAX);
      std::optional<int> basis = border_size(it, "flex-basis", main_base, it.pb_main);
      // A flex-basis of auto falls back to the width or height; when that is unset too, or the
      // basis is content, the measured content size is used.
      if (!basis && prop(*el, "flex-basis", "auto") == "auto")
        basis = set_main;
      // The content's size where the style gives none: a row's item its
      // max-content width, a column's item its height at its width.
      int content = 0;
      if (row_)
      {
        // The render returns a width including margins, which are taken off to get the border box.
        if (!basis)
          content = el->render(0, 0, std::max(width_, 1)) - ml - mr;
      }
      else
      {
        // fit_cross, the margins, the alignment and the cross limits must all be set before
        // column_item_width is called, as it reads them. The height can only be measured at that
        // width, since it depends on where the text wraps.
        it.fit_cross = el->render(0, 0, std::max(width_, 1));
        render_at_width(it, column_item_width(it, width_), ml + mr);
        content = rendered_height(it);
      }
      // A border box cannot be smaller than its padding and border, even with a basis of 0.
      it.base = std::max(basis.value_or(content), it.pb_main);
      it.max = border_size(it, row_ ? "max-width" : "max-height", main_base, it.pb_main).value_or(INT_MAX);
      std::optional<int> min = border_size(it, row_ ? "min-width" : "min-height", main_base, it.pb_main);
      // The automatic minimum holds only for visible overflow; an item that clips or scrolls may
      // shrink down to its padding and border.
      if (!min && prop(*el, "overflow", "visible") == "visible")
      {
        // An item shrinks no smaller than its content (its widest word in a
        // row), nor than its set size when that is smaller.
        int content_min = content;
        if (row_)
          content_min = min_content_width(it, ml + mr);
        else if (basis)
          content_min = rendered_height(it);
        // With a widest word of 80 px, a set width of 200 gives a minimum of 80 and a set width of
        // 50 gives 50.
        min = std::min(content_min, set_main.value_or(INT_MAX));
      }
      it.min = std::max(min.value_or(0), it.pb_main);
      // Raising the upper bound to the minimum also keeps std::clamp's rule that the bounds are in
      // order: min 100 with max 80 gives 100.
      it.hypo = std::clamp(it.base, it.min, std::max(it.min, it.max));
      items_.push_back(std::move(it));
    }
  }

  // The width a column's item is rendered at: stretched to the line when its
  // width is not set, else as wide as its content asks up to the space.
  int column_item_width(const Item &it, int line_width) const
  {
    // On a 300 px line with 20 px of margins the room is 280. A stretched item takes all of it;
    // another whose fit_cross is 150 gets 130, the margins being part of that figure.
    const int room = std::max(0, line_width - it.margins_cross());
    int w = it.align == Align::Stretch && !it.cross_set && !it.auto_cross[0] && !it.auto_cross[1]
              ? room
              : std::min(room, it.fit_cross - it.margins_cross());
    return std::clamp(w, it.min_cross, std::max(it.min_cross, it.max_cross));
  }

  void break_lines()
  {
    const int space = main_space();
    Line line;
    double used = 0;
    for (size_t i = 0; i < items_.size(); ++i)
    {
      const double outer = items_[i].hypo + items_[i].margins_main();
      // The count test keeps an item that is too wide by itself on its line instead of leaving an
      // empty line before it. With 300 px, a gap of 10 and items of 140, two fit (290) and the
      // third would reach 440, so it starts the next line.
      if (wrap_ && space >= 0 && line.count && used + main_gap_ + outer > space)
      {
        lines_.push_back(line);
        line = Line{i, 0};
        used = 0;
      }
      used += (line.count ? main_gap_ : 0) + outer;
      ++line.count;
    }
    // The last line is added even without items, so lines_ is never empty and its size can be
    // divided by.
    lines_.push_back(line);
  }

  // Flexible lengths as CSS resolves them: grow or shrink the unfrozen items
  // by their factors, clamp to their limits, freeze the violators, again.
  void resolve_sizes(Line &line)
  {
    // Plain pointers are fine here because items_ no longer grows after collect.
    Item *first = items_.data() + line.first, *last = first + line.count;
    const double gaps = line.count ? double(line.count - 1) * main_gap_ : 0;
    double hypo_sum = gaps;
    for (Item *it = first; it != last; ++it)
      hypo_sum += it->hypo + it->margins_main();
    const int space = main_space();
    // Without a set main size the space equals what the items ask for, so all of them freeze at
    // once at their hypothetical size.
    const double avail = space >= 0 ? double(space) : hypo_sum;
    const bool growing = hypo_sum < avail;
    for (Item *it = first; it != last; ++it)
    {
      it->target = it->hypo;
      const double factor = growing ? it->grow : it->shrink;
      // Items that cannot flex start frozen: those with a zero factor, and those whose limits
      // already moved them against the direction, such as a base cut down by its max while the
      // line grows.
      it->frozen = factor == 0 || (growing && it->base > it->hypo) || (!growing && it->base < it->hypo) ||
                   hypo_sum == avail;
    }
    auto free_space = [&] {
      // Frozen items count with their final size and open ones with their base, so each pass
      // shares out what is really left.
      double s = avail - gaps;
      for (Item *it = first; it != last; ++it)
        s -= (it->frozen ? it->target : it->base) + it->margins_main();
      return s;
    };
    const double initial_free = free_space();
    for (;;)
    {
      double factors = 0, scaled = 0;
      bool open = false;
      for (Item *it = first; it != last; ++it)
        if (!it->frozen)
        {
          open = true;
          factors += growing ? it->grow : it->shrink;
          // Shrinking is weighted by base size, so large items give up more than small ones.
          scaled += it->shrink * it->base;
        }
      if (!open)
        break;
      double free = free_space();
      // Factors adding up to less than 1 hand out only that part of the space: a lone item with
      // grow 0.5 and 100 px free gets 50.
      if (factors < 1 && std::fabs(initial_free * factors) < std::fabs(free))
        free = initial_free * factors;
      double violation = 0;
      for (Item *it = first; it != last; ++it)
        if (!it->frozen)
        {
          double t = it->base;
          // 90 px free with factors 1 and 2 adds 30 and 60.
          if (growing && factors > 0)
            t += free * it->grow / factors;
          else if (!growing && scaled > 0)
            t += free * it->shrink * it->base / scaled;
          const double clamped = std::clamp(t, double(it->min), double(std::max(it->min, it->max)));
          // The sum tells which limit won overall: positive when minimums added more than maximums
          // took away.
          violation += clamped - t;
          it->target = clamped;
        }
      for (Item *it = first; it != last; ++it)
        if (!it->frozen)
        {
          const bool at_min = it->target <= it->min, at_max = it->target >= it->max;
          // Two items with base 0 and grow 1 in 300 px both aim at 150. If one has a max of 100
          // the violation is -50 and only that one freezes; the next pass gives the other 200. A
          // nonzero violation means at least one item sits at the limit in question, so each pass
          // freezes something and the loop ends.
          it->frozen = violation == 0 || (violation > 0 && at_min) || (violation < 0 && at_max);
        }
    }
  }

  // Each item rendered at its main size; the lines' cross sizes; stretched
  // items made as tall (wide) as their line.
  void size_cross()
  {
    for (Item &it : items_)
    {
      if (row_)
      {
        // A row's item is rendered at its final width first, as its height follows from how its
        // text wraps there.
        render_at_width(it, int(std::lround(it.target)), it.margins_main());
        it.cross = rendered_height(it);
      }
      else
        it.cross = column_item_width(it, width_);
    }
    const int cross_space = this->cross_space();
    double total = lines_.size() > 1 ? double(lines_.size() - 1) * cross_gap_ : 0;
    for (Line &line : lines_)
    {
      line.cross = 0;
      for (size_t i = line.first; i < line.first + line.count; ++i)
        line.cross = std::max(line.cross, double(items_[i].cross + items_[i].margins_cross()));
      // A single unwrapped line is exactly as large as a known cross space, even when its items
      // are larger and overflow it.
      if (!wrap_ && cross_space >= 0)
        line.cross = cross_space;
      total += line.cross;
    }
    // The lines in the cross space (align-content); one line fills it.
    double offset = 0, between = 0;
    // align-content acts only on a wrapping container, and only when there is a known space to
    // share.
    if (cross_space >= 0 && wrap_)
    {
      const double free = cross_space - total;
      if (align_content_ == Align::Stretch && free > 0)
      {
        // The free space is split evenly whatever the lines' sizes: in 300 px, lines of 100 and 60
        // become 170 and 130.
        for (Line &line : lines_)
          line.cross += free / double(lines_.size());
        total = cross_space;
      }
      else
        distribute(align_content_, free, lines_.size(), offset, between);
    }
    double cursor = offset;
    for (Line &line : lines_)
    {
      line.cross_start = cursor;
      cursor += line.cross + cross_gap_ + between;
    }
    // Kept for place, which mirrors wrap-reverse within it and reports it as content size.
    cross_total_ = cross_space >= 0 ? double(cross_space) : total;

    for (Line &line : lines_)
      for (size_t i = line.first; i < line.first + line.count; ++i)
      {
        Item &it = items_[i];
        const bool stretch =
          it.align == Align::Stretch && !it.cross_set && !it.auto_cross[0] && !it.auto_cross[1];
        if (stretch)
        {
          // Stretching needs the line's final size, so it comes after the lines have been shared
          // out.
          const int room = std::max(0, int(std::lround(line.cross)) - it.margins_cross());
          it.cross = std::clamp(room, it.min_cross, std::max(it.min_cross, it.max_cross));
        }
        // A column's item is rendered again here because its width may have changed with its line.
        // A row's item keeps its rendering and has its height written in place.
        if (!row_)
          render_at_width(it, it.cross, it.margins_cross());
        const double free = line.cross - it.cross - it.margins_cross();
        double at = 0;
        // Auto margins take precedence over alignment and take space only when some is left: two
        // of them centre the item, one at the start pushes it to the end.
        if (it.auto_cross[0] || it.auto_cross[1])
          at = free <= 0 ? 0 : it.auto_cross[0] && it.auto_cross[1] ? free / 2 : it.auto_cross[0] ? free : 0;
        else if (it.align == Align::End)
          at = free;
        else if (it.align == Align::Center)
          at = free / 2;
        it.cross_start = line.cross_start + at + it.margin_cross[0];
      }
  }

  void place()
  {
    const int space = main_space();
    double longest = 0;
    double max_content = 0;
    // This adds up all items as if on one line and before flexing, since a row reports the width
    // it would like, not the width it was given.
    for (const Item &it : items_)
      max_content += it.hypo + it.margins_main();
    if (!items_.empty())
      max_content += double(items_.size() - 1) * main_gap_;
    for (Line &line : lines_)
    {
      Item *first = items_.data() + line.first, *last = first + line.count;
      double used = line.count ? double(line.count - 1) * main_gap_ : 0;
      int autos = 0;
      for (Item *it = first; it != last; ++it)
      {
        used += it->target + it->margins_main();
        autos += it->auto_main[0] + it->auto_main[1];
      }
      longest = std::max(longest, used);
      // With no set main size nothing is free, so every line simply starts at 0.
      double free = (space >= 0 ? double(space) : used) - used;
      double per_auto = 0, offset = 0, between = 0;
      // Auto margins swallow the free space before justify-content sees any: with 200 px left and
      // one auto start margin, that item moves 200 px along. On overflow they count 0 and
      // justify-content applies.
      if (free > 0 && autos)
        per_auto = free / autos;
      else
        distribute(justify_, free, line.count, offset, between);
      double cursor = offset;
      for (Item *it = first; it != last; ++it)
      {
        cursor += it->margin_main[0] + (it->auto_main[0] ? per_auto : 0);
        it->main_start = cursor;
        cursor += it->target;
        it->main_end = cursor;
        // The gap is also added after the last item, which does no harm because its edges are
        // already stored.
        cursor += it->margin_main[1] + (it->auto_main[1] ? per_auto : 0) + main_gap_ + between;
      }
    }
    const double main_total = space >= 0 ? double(space) : longest;
    for (Item &it : items_)
    {
      double start = it.main_start, end = it.main_end;
      if (reverse_)
        start = main_total - it.main_end, end = main_total - it.main_start;
      double cross_start = it.cross_start;
      if (wrap_reverse_)
        cross_start = cross_total_ - it.cross_start - it.cross;
      // The edges are rounded rather than the size, so neighbours in a column still touch: three
      // heights of 33.33 have edges at 0, 33, 67 and 100.
      const int main_from = int(std::lround(start)), main_to = int(std::lround(end));
      const int cross_from = int(std::lround(cross_start));
      // A reference into the element, so the writes below place it directly. The position is that
      // of the content box, hence the added padding and border.
      litehtml::position &p = it.el->get_position();
      const litehtml::margins pad = it.el->get_paddings(), bor = it.el->get_borders();
      if (row_)
      {
        p.x = main_from + pad.left + bor.left;
        p.y = cross_from + pad.top + bor.top;
        p.height = std::max(0, it.cross - it.pb_cross);
      }
      else
      {
        p.x = cross_from + pad.left + bor.left;
        p.y = main_from + pad.top + bor.top;
        p.height = std::max(0, main_to - main_from - it.pb_main);
      }
      // The shift of relatively positioned items comes last, as the assignments above would
      // overwrite it, and it does not affect other items.
      it.el->apply_relative_shift(width_);
    }
    if (row_)
    {
      content_.width = int(std::lround(max_content));
      content_.height = int(std::lround(cross_total_));
    }
    else
    {
      int widest = 0;
      for (const Item &it : items_)
        widest = std::max(widest, it.fit_cross);
      // A column that does not wrap reports its widest item's max-content width, margins included;
      // a wrapping one reports its whole cross size.
      content_.width = wrap_ ? int(std::lround(cross_total_)) : widest;
      content_.height = int(std::lround(main_total));
    }
  }

  element &box_;
  // A negative height_ means that the container has no set height.
  const int width_, height_;
  bool row_ = true, reverse_ = false, wrap_ = false, wrap_reverse_ = false;
  Align justify_ = Align::Start, align_items_ = Align::Stretch, align_content_ = Align::Stretch;
  int main_gap_ = 0, cross_gap_ = 0;
  // Sorted by order, not in document order; lines_ refers to it by index.
  std::vector<Item> items_;
  std::vector<Line> lines_;
  double cross_total_ = 0;
  FlexContent content_;
};
} // namespace

bool is_flex_container(const litehtml::element &el)
{
  const std::string_view d = prop(el, "display", "");
  return d == "flex" || d == "inline-flex";
}

bool is_flex_item(const litehtml::element &el)
{
  const litehtml::element::ptr parent = el.parent();
  // Children taken out of the flow are placed elsewhere and do not count, even when their parent
  // is a flex container.
  return parent && el.get_element_position() != litehtml::element_position_absolute &&
         el.get_element_position() != litehtml::element_position_fixed && is_flex_container(*parent);
}

// The items' positions are written into the elements as a side effect; the returned value is only
// the size of the content. Pass a negative height when none is set.
FlexContent layout_flex(litehtml::element &container, int width, int height)
{
  return FlexLayout(container, width, height).run();
}
} // namespace ui
