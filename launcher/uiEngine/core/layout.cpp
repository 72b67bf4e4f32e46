// Layout and painting through litehtml: the page source handed over, boxes read back by serial number, cairo drawing.
// Boxes are matched to DOM elements by serial number, never by pointer.
#include "layout.h"

#include "utf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui
{
namespace
{
// The defaults of an HTML page, and boxes for the controls litehtml draws
// nothing for (the window paints their insides). As in a browser, controls
// have a font of their own (13.333 px) and draw their text black whatever
// the page's colour; text fields have a 2 px inset border, buttons a 2 px
// outset bevel, and buttons and selects size their border box.
constexpr const char *master_css = R"(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, section, nav, article, aside, main,
figure, figcaption, popup, menu, caption { display: block; }
head, style, script, link, meta, title, template { display: none; }
body { margin: 0; }
li { display: list-item; }
ul, ol { padding-left: 40px; margin-top: 1em; margin-bottom: 1em; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
p { margin-top: 1em; margin-bottom: 1em; }
h1 { font-size: 2em; font-weight: bold; margin: 0.67em 0; }
h2 { font-size: 1.5em; font-weight: bold; margin: 0.83em 0; }
h3 { font-size: 1.17em; font-weight: bold; margin: 1em 0; }
b, strong { font-weight: bold; }
i, em { font-style: italic; }
a { color: #0000ee; text-decoration: underline; }
table { display: table; border-spacing: 2px; }
tr { display: table-row; }
td, th { display: table-cell; padding: 1px; }
th { font-weight: bold; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
img { display: inline-block; }
td, th { vertical-align: middle; }
input, kvn-select, textarea, button { color: #000000; font-family: sans-serif; font-size: 13.333px; font-weight: normal;
  font-style: normal; margin: 0; }
input, textarea { display: inline-block; width: 171px; padding: 1px 2px; border: 2px inset #767676;
  background-color: #ffffff; }
kvn-select { display: inline-block; border: 1px solid #767676; background-color: #efefef; }
input[type="checkbox"], input[type="radio"] { width: 13px; height: 13px; padding: 0; border: 1px solid #767676;
  box-sizing: border-box; margin: 3px 3px 3px 4px; }
input[type="radio"] { margin: 3px 3px 0 5px; }
input[type="hidden"] { display: none; }
button, input[type="button"], input[type="submit"], input[type="reset"] { display: inline-block; width: auto;
  padding: 1px 6px; border: 2px outset #767676; background-color: #efefef; text-align: center; }
textarea { height: 30px; }
progress { display: inline-block; width: 10em; height: 1em; box-sizing: border-box; border: 1px solid #b2b2b2;
  background-color: #efefef; }
kvn-select > * { display: none; }
kvn-select[kvn-state-expanded] > * { background-color: #ffffff; color: #000000; padding: 0 4px;
  border-left: 1px solid #767676; border-right: 1px solid #767676; }
kvn-select[kvn-state-expanded] > *:last-child { border-bottom: 1px solid #767676; }
kvn-select[kvn-state-expanded] > [kvn-state-hover] { background-color: #1e6fd0; color: #ffffff; }
button, kvn-select, input[type="button"], input[type="submit"], input[type="reset"] { box-sizing: border-box; }
)";

// Turns a litehtml x, y, width and height into edges: a position of 10, 20, 30, 40 becomes left
// 10, top 20, right 40, bottom 60. Right and bottom are therefore one past the last pixel.
SciterRect rect_of(const litehtml::position &p) { return {p.x, p.y, p.x + p.width, p.y + p.height}; }
// Moves each edge outward by its own side's amount. Chained calls build the CSS boxes from the
// inside out, content to padding to border to margin.
SciterRect grow(const SciterRect &r, const litehtml::margins &m)
{
  return {r.left - m.left, r.top - m.top, r.right + m.right, r.bottom + m.bottom};
}

void set_color(cairo_t *cr, const litehtml::web_color &c)
{
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// A read cursor over PNG bytes that belong to someone else. The string has to stay alive and
// unchanged until cairo has finished reading, which holds here because the whole read happens
// inside one call in image().
struct PngReader
{
  const std::string *data;
  size_t pos;
};
cairo_status_t read_png(void *closure, unsigned char *out, unsigned int length)
{
  auto *r = static_cast<PngReader *>(closure);
  // A request that runs past the end fails as a whole instead of being filled partly. A truncated
  // PNG thus ends as a cairo error surface, which image() turns into a null.
  if (r->pos + length > r->data->size())
    return CAIRO_STATUS_READ_ERROR;
  memcpy(out, r->data->data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}
} // namespace

// The default styles go into the context, not into a document, so they are loaded once and serve
// each document that ensure() creates from it.
Layout::Layout(Window &window) : window_(window) { context_.load_master_stylesheet(master_css); }

Layout::~Layout()
{
  // The document goes first, while everything else is still intact: as it is destroyed it hands
  // its fonts back through delete_font(), which reads sized_fonts_ and fonts_. Left to member
  // destruction, those maps would already be gone, since they are declared after doc_.
  doc_.reset();
  for (const auto &[key, font] : sized_fonts_)
    window_.backend().fonts().delete_font(font);
  // A null entry stands for an image whose data arrived but could not be decoded, so it has
  // nothing to release.
  for (auto &[src, surface] : images_)
    if (surface)
      cairo_surface_destroy(surface);
}

// Does as little as the change asks for. The same source and viewport return at once, a new
// viewport alone lays out the existing document again, and new source is parsed into a new
// document. In the last two cases all boxes are rebuilt, so a LayoutBox pointer obtained earlier
// must not be kept across this call.
void Layout::ensure(const std::string &html, const Viewport &viewport)
{
  if (doc_ && html == html_ && viewport.width == viewport_.width && viewport.height == viewport_.height)
    return;
  // Has to be stored before the document is created, because litehtml calls back into
  // create_element() and get_client_rect() while parsing, and both read viewport_.
  viewport_ = viewport;
  if (html != html_ || !doc_)
  {
    html_ = html;
    doc_ = litehtml::document::createFromUTF8(html_.c_str(), this, &context_);
  }
  // The boxes hold raw element pointers and positions of the previous layout, so they are dropped
  // even when no new document could be made.
  boxes_.clear();
  if (!doc_)
    return;
  doc_->render(viewport.width);
  if (doc_->root())
  {
    // The extreme integers stand for "not clipped". clip_to_visible() compares against exactly
    // these values, so the two places must stay in step.
    const SciterRect everywhere{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    collect_boxes(doc_->root(), everywhere, everywhere, litehtml::position());
    // Ranking is a second pass because it writes into boxes that collect_boxes() must have created
    // already. The first rank given is 1, so a box still at 0 was not ranked.
    uint32_t rank = 0;
    rank_stacking_context(doc_->root().get(), rank);
  }
}

std::shared_ptr<litehtml::element> Layout::create_element(const litehtml::tchar_t *tag,
  const litehtml::string_map &attributes, const std::shared_ptr<litehtml::document> &doc)
{
  return make_layout_element(tag, attributes, doc, viewport_);
}

namespace
{
// The common part of two clips: the larger left and top, the smaller right and bottom.
// Intersecting with the unclipped rectangle gives the other one back unchanged, so the first real
// clip takes over as it is.
SciterRect intersect(const SciterRect &a, const SciterRect &b)
{
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
} // namespace

// `flow_clip` is what the overflow of the ancestors leaves of an in-flow
// child, `positioned_clip` what it leaves of an absolutely positioned one
// (only the clips at and above its containing block cut it).
void Layout::collect_boxes(const litehtml::element::ptr &el, const SciterRect &flow_clip,
  const SciterRect &positioned_clip, litehtml::position shift)
{
  // litehtml paints a fixed box at its place in the window but reports its
  // placement (and that of everything inside it) offset once more by its
  // parent's: boxes are taken where they are painted.
  if (el->get_element_position() == litehtml::element_position_fixed)
    if (const litehtml::element::ptr parent = el->parent())
    {
      const litehtml::position p = parent->get_placement();
      // The shift is replaced, not added to, and is then handed to the descendants. With a parent
      // placed at 100, 50 it is -100, -50, so a fixed box reported at 110, 60 is recorded at 10,
      // 10. A fixed box further down starts again from its own parent.
      shift = litehtml::position(-p.x, -p.y, 0, 0);
    }
  LayoutBox *own = nullptr;
  const char *serial = el->get_attr("kvn-serial");
  const litehtml::element_position position = el->get_element_position();
  const SciterRect everywhere{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  // A fixed box escapes the overflow of its ancestors, and an absolute one escapes that of
  // ancestors below its containing block. This clip is both recorded for the element and the
  // starting point for its children.
  const SciterRect clip = position == litehtml::element_position_fixed      ? everywhere
                          : position == litehtml::element_position_absolute ? positioned_clip
                                                                            : flow_clip;
  // An element without a serial number, or one that is not visible, gets no box, but its children
  // are still visited below and may get theirs.
  if (serial && el->is_visible())
  {
    LayoutBox b;
    litehtml::position placed = el->get_placement();
    placed.x += shift.x;
    placed.y += shift.y;
    b.content = rect_of(placed);
    // An inline element has no box of its own in litehtml: as in a
    // browser, it spans its line boxes (given against its parent's content).
    if (el->get_display() == litehtml::display_inline)
    {
      litehtml::position::vector lines;
      el->get_inline_boxes(lines);
      // The starting corner is kept apart because b.content is overwritten in the loop while the
      // later lines are still measured from it. With an origin of 100, 200, lines at 0, 0 (50 by
      // 20) and -30, 20 (40 by 20) give 100..150 by 200..220 and 70..110 by 220..240, together
      // 70..150 by 200..240. Without any lines the reported placement stays.
      const SciterRect origin = b.content;
      for (size_t i = 0; i < lines.size(); ++i)
      {
        const SciterRect r{origin.left + lines[i].x, origin.top + lines[i].y, origin.left + lines[i].x + lines[i].width,
          origin.top + lines[i].y + lines[i].height};
        b.content = i == 0 ? r
                           : SciterRect{std::min(b.content.left, r.left), std::min(b.content.top, r.top),
                               std::max(b.content.right, r.right), std::max(b.content.bottom, r.bottom)};
      }
    }
    // The order matters: each rectangle grows out of the one before it.
    b.padding = grow(b.content, el->get_paddings());
    b.border = grow(b.padding, el->get_borders());
    b.margin = grow(b.border, el->get_margins());
    b.element = el.get();
    b.visible = clip;
    // Asked for with inheritance, so "none" on an ancestor also switches off its descendants
    // unless they set a value themselves. Any value other than "none" takes the pointer.
    const char *pointer = el->get_style_property("pointer-events", true, "auto");
    b.takes_pointer = !pointer || strcmp(pointer, "none") != 0;
    // The pointer stays good while the recursion below adds more boxes, because a std::map does
    // not move its entries on insertion. A container that relocates its elements would break the
    // table row step at the end. If a serial number occurs twice, the later element replaces the
    // earlier.
    own = &(boxes_[uint32_t(strtoul(serial, nullptr, 10))] = b);
  }
  // What overflow other than visible cuts: the children outside the
  // padding box.
  SciterRect child_clip = clip;
  if (el->get_overflow() != litehtml::overflow_visible && el->get_display() != litehtml::display_inline)
  {
    litehtml::position p = el->get_placement();
    p.x += shift.x;
    p.y += shift.y;
    // The cut is at the padding edge, so the element's own border lies outside what its children
    // may cover. Intersecting with the inherited clip means nested overflow can narrow the area
    // but not widen it again.
    const SciterRect pad = grow(rect_of(p), el->get_paddings());
    child_clip = intersect(clip, pad);
  }
  // A positioned element is the containing block of absolute boxes inside it, so its clip applies
  // to them. If the element is not positioned, its overflow cuts in-flow children alone and
  // absolute ones keep the clip from further up.
  const SciterRect child_positioned_clip = el->is_positioned() ? child_clip : positioned_clip;
  for (size_t i = 0; i < el->get_children_count(); ++i)
    collect_boxes(el->get_child(int(i)), child_clip, child_positioned_clip, shift);
  // litehtml places a table row's cells but gives the row no box of its
  // own; as in a browser, the row spans its cells.
  if (own && el->get_display() == litehtml::display_table_row && own->border.right == own->border.left)
  {
    // This has to follow the recursion, since it reads the boxes of the cells. The flag makes the
    // first cell replace the row's empty rectangle; a union with it would wrongly stretch the row
    // to where that empty rectangle sits.
    bool first = true;
    for (size_t i = 0; i < el->get_children_count(); ++i)
      if (const char *cell = el->get_child(int(i))->get_attr("kvn-serial"))
        if (const LayoutBox *c = box(uint32_t(strtoul(cell, nullptr, 10))))
        {
          const SciterRect &r = c->border;
          SciterRect &u = own->border;
          u = first ? r : SciterRect{std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
                                     std::max(u.bottom, r.bottom)};
          first = false;
        }
    // The row gets no padding, border or margin of its own: all four rectangles become the span of
    // the cells.
    own->content = own->padding = own->margin = own->border;
  }
}

// The clip is left in force on the context, so the caller has to bracket this call and its drawing
// with cairo_save() and cairo_restore().
void clip_to_visible(cairo_t *cr, const LayoutBox &b)
{
  const SciterRect &v = b.visible;
  if (v.left == INT32_MIN && v.top == INT32_MIN && v.right == INT32_MAX && v.bottom == INT32_MAX)
    return;
  // The subtraction is done in double because one edge may still be an extreme integer while
  // another is a real clip, and the difference would overflow 32 bits.
  cairo_rectangle(cr, v.left, v.top, double(v.right) - v.left, double(v.bottom) - v.top);
  cairo_clip(cr);
}

// The writable way from an element to its box, used for ranking. Null means the element has no
// serial number or collect_boxes() made no box for it.
LayoutBox *Layout::own_box(const litehtml::element *el)
{
  const char *serial = el->get_attr("kvn-serial");
  if (!serial)
    return nullptr;
  auto it = boxes_.find(uint32_t(strtoul(serial, nullptr, 10)));
  return it == boxes_.end() ? nullptr : &it->second;
}

// The painting order of CSS, which decides what a person sees on top and
// so what a click at a point reaches: a stacking context paints its own
// box, then its positioned descendants of negative z-index, then its
// in-flow descendants in document order, then the positioned ones of
// z-index auto or 0 in document order, then those of positive z-index in
// ascending order. Each positioned element's descendants are painted with
// it (a z-index of auto taken as a context of its own, which differs from
// CSS only for positioned descendants that interleave with other
// contexts).
void Layout::rank_stacking_context(litehtml::element *context, uint32_t &rank)
{
  // An element without a box uses up no rank, yet its descendants are still ranked.
  if (LayoutBox *b = own_box(context))
    b->paint_rank = ++rank;
  std::vector<std::pair<int, litehtml::element *>> positioned;
  auto collect = [&](auto &self, litehtml::element *el) -> void {
    for (size_t i = 0; i < el->get_children_count(); ++i)
    {
      litehtml::element *c = el->get_child(int(i)).get();
      // The search stops at a positioned element: what lies inside it is gathered when
      // rank_stacking_context() is called for that element in turn.
      if (c->is_positioned())
        positioned.emplace_back(c->get_zindex(), c);
      else
        self(self, c);
    }
  };
  collect(collect, context);
  // The sort must be stable, so that equal z-indexes keep document order. Elements with z-index 2,
  // -1, 0 and 0 come out as -1, 0, 0, 2; the first loop ranks the -1, then the flow is ranked, and
  // the second loop goes on from the same iterator with the rest.
  std::stable_sort(positioned.begin(), positioned.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  auto p = positioned.begin();
  for (; p != positioned.end() && p->first < 0; ++p)
    rank_stacking_context(p->second, rank);
  rank_flow(context, rank);
  for (; p != positioned.end(); ++p)
    rank_stacking_context(p->second, rank);
}

void Layout::rank_flow(litehtml::element *el, uint32_t &rank)
{
  for (size_t i = 0; i < el->get_children_count(); ++i)
  {
    litehtml::element *c = el->get_child(int(i)).get();
    // These are the elements that rank_stacking_context() collects and ranks itself. Both tests
    // have to agree, or an element would be ranked twice or not at all.
    if (c->is_positioned())
      continue;
    if (LayoutBox *b = own_box(c))
      b->paint_rank = ++rank;
    rank_flow(c, rank);
  }
}

const LayoutBox *Layout::box(uint32_t serial) const
{
  auto it = boxes_.find(serial);
  return it == boxes_.end() ? nullptr : &it->second;
}

// Reads through the box's element pointer, so the box has to come from the current layout. The
// colour is the inherited one, black if none is set.
TextLook Layout::text_look(const LayoutBox &b) const
{
  TextLook look;
  litehtml::font_metrics fm;
  look.font = b.element->get_font(&fm);
  look.ascent = fm.ascent;
  look.height = fm.height;
  look.color = b.element->get_color("color", true, litehtml::web_color(0, 0, 0));
  return look;
}

int Layout::content_width() const { return doc_ ? doc_->width() : 0; }
int Layout::content_height() const { return doc_ ? doc_->height() : 0; }

void Layout::draw(cairo_t *cr, int width, int height)
{
  if (!doc_)
    return;
  litehtml::position clip(0, 0, width, height);
  // set_clip() and del_clip() are not given a context by litehtml, so the one being drawn to is
  // kept here for the length of the call.
  clip_target_ = cr;
  clip_depth_ = 0;
  // The cairo context travels through litehtml as an opaque handle; the drawing callbacks cast it
  // back.
  doc_->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
  // Undoes clips left open, so that the caller gets its context back with as many restores as
  // saves. It has to run before clip_target_ is reset, since del_clip() does nothing without a
  // target and the loop would not end.
  while (clip_depth_ > 0)
    del_clip();
  clip_target_ = nullptr;
}

litehtml::uint_ptr Layout::create_font(const litehtml::tchar_t *faceName, int size, int weight,
  litehtml::font_style italic, unsigned int, litehtml::font_metrics *fm)
{
  return make_font(faceName, size, weight, italic == litehtml::fontStyleItalic, fm);
}

litehtml::uint_ptr Layout::font_of_size(const char *face, double size, int weight, bool italic,
  litehtml::font_metrics &fm)
{
  // Sizes are compared in thousandths of a pixel, so 13.333 becomes 13333 and rounding noise below
  // that does not create another font. A null face shares its entry with an empty one.
  const auto key = std::make_tuple(std::string(face ? face : ""), std::lround(size * 1000), weight, italic);
  auto it = sized_fonts_.find(key);
  if (it == sized_fonts_.end())
    it = sized_fonts_.emplace(key, make_font(face, size, weight, italic, nullptr)).first;
  // Metrics are read from fonts_ whether the font is new or already known. That relies on
  // delete_font() leaving the entry in place for as long as sized_fonts_ holds the id.
  const FontProvider::Metrics &m = fonts_[it->second];
  fm.height = m.height;
  fm.ascent = m.ascent;
  fm.descent = m.descent;
  fm.x_height = m.x_height;
  fm.draw_spaces = false;
  return it->second;
}

// The common path for both kinds of font. Recording the metrics under the provider's id lets
// draw_text() find the ascent later, when litehtml passes nothing but the id.
uintptr_t Layout::make_font(const char *face, double size, int weight, bool italic, litehtml::font_metrics *fm)
{
  FontProvider::Metrics m{};
  const uintptr_t font = window_.backend().fonts().create_font(face, size, weight, italic, m);
  fonts_[font] = m;
  if (fm)
  {
    fm->height = m.height;
    fm->ascent = m.ascent;
    fm->descent = m.descent;
    fm->x_height = m.x_height;
    fm->draw_spaces = false;
  }
  return font;
}

void Layout::delete_font(litehtml::uint_ptr hFont)
{
  // A provider may hand out one id for equal fonts (the headless one does):
  // the id stays known while a sized font of ours has it.
  const bool ours = std::any_of(sized_fonts_.begin(), sized_fonts_.end(), [&](const auto &f) { return f.second == hFont; });
  if (ours)
    return;
  fonts_.erase(hFont);
  window_.backend().fonts().delete_font(hFont);
}

int Layout::text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont)
{
  return window_.backend().fonts().text_width(text, hFont);
}

void Layout::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
  litehtml::web_color color, const litehtml::position &pos)
{
  auto *cr = reinterpret_cast<cairo_t *>(hdc);
  auto it = fonts_.find(hFont);
  // litehtml gives the top of the text box while the provider draws from the baseline: a top of
  // 100 and an ascent of 11 put the baseline at 111. For an unknown font the bottom of the box
  // serves as the baseline.
  const int ascent = it == fonts_.end() ? pos.height : it->second.ascent;
  cairo_save(cr);
  set_color(cr, color);
  window_.backend().fonts().draw_text(cr, text, hFont, pos.x, pos.y + ascent);
  cairo_restore(cr);
}

void Layout::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &marker)
{
  auto *cr = reinterpret_cast<cairo_t *>(hdc);
  if (marker.marker_type == litehtml::list_style_type_none)
    return;
  cairo_save(cr);
  set_color(cr, marker.color);
  cairo_rectangle(cr, marker.pos.x, marker.pos.y, marker.pos.width, marker.pos.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Returns a surface that images_ owns until the Layout is destroyed, so callers must not destroy
// it. Null means either that the data is not there yet or that it could not be decoded.
cairo_surface_t *Layout::image(const std::string &src)
{
  // The resolved address is the key, so different spellings that resolve to the same resource
  // share one surface.
  const std::string url = window_.resolve_url(src);
  auto it = images_.find(url);
  if (it != images_.end())
    return it->second;
  cairo_surface_t *surface = nullptr;
  if (const std::string *data = window_.resource_data(url))
  {
    PngReader reader{data, 0};
    surface = cairo_image_surface_create_from_png_stream(read_png, &reader);
    // cairo reports a failed decode through the status of the surface it returns, not by a null
    // pointer. The null stored instead keeps bad data from being decoded again at each paint.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
      cairo_surface_destroy(surface);
      surface = nullptr;
    }
    images_[url] = surface; // only answered images are remembered, so a later answer is seen
  }
  return surface;
}

void Layout::get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *, litehtml::size &sz)
{
  cairo_surface_t *s = src ? image(src) : nullptr;
  // An image that is not available measures 0 by 0.
  sz.width = s ? cairo_image_surface_get_width(s) : 0;
  sz.height = s ? cairo_image_surface_get_height(s) : 0;
}

void Layout::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg)
{
  auto *cr = reinterpret_cast<cairo_t *>(hdc);
  cairo_save(cr);
  // cairo_paint() fills everything the clip allows, so this clip is what confines both the colour
  // and the image to the box.
  cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
  cairo_clip(cr);
  if (bg.color.alpha)
  {
    set_color(cr, bg.color);
    cairo_paint(cr);
  }
  if (!bg.image.empty())
    if (cairo_surface_t *img = image(bg.image))
    {
      const double iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
      // Translation comes before scaling so that the position stays in page pixels. A 200 by 100
      // image shown at 100 by 50 is scaled by 0.5 on both axes, with its corner still at the given
      // position.
      cairo_translate(cr, bg.position_x, bg.position_y);
      if (bg.image_size.width > 0 && bg.image_size.height > 0 && iw > 0 && ih > 0)
        cairo_scale(cr, bg.image_size.width / iw, bg.image_size.height / ih);
      cairo_set_source_surface(cr, img, 0, 0);
      // Without an extend mode cairo leaves everything outside the surface transparent, so the
      // image would appear once.
      if (bg.repeat != litehtml::background_repeat_no_repeat)
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
      cairo_paint(cr);
    }
  cairo_restore(cr);
}

void Layout::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &b, const litehtml::position &p, bool)
{
  auto *cr = reinterpret_cast<cairo_t *>(hdc);
  // Inset and outset borders are a bevel: the lit sides (top and left of
  // an outset border) lighter, the others darker.
  auto shade = [](litehtml::web_color c, bool light) {
    // Moves a channel three fifths of the way to 255, or scales it down to three fifths. In
    // integers, 118 becomes 118 + 82 = 200 when light and 70 when dark.
    auto mix = [&](litehtml::byte v) { return litehtml::byte(light ? v + (255 - v) * 3 / 5 : v * 3 / 5); };
    return litehtml::web_color(mix(c.red), mix(c.green), mix(c.blue), c.alpha);
  };
  auto side = [&](const litehtml::border &s, double x, double y, double w, double h, bool lit) {
    if (s.width <= 0 || s.style == litehtml::border_style_none || s.style == litehtml::border_style_hidden)
      return;
    if (s.style == litehtml::border_style_outset || s.style == litehtml::border_style_inset)
      set_color(cr, shade(s.color, lit == (s.style == litehtml::border_style_outset)));
    else
      set_color(cr, s.color);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  };
  cairo_save(cr);
  side(b.top, p.x, p.y, p.width, b.top.width, true);
  side(b.bottom, p.x, p.y + p.height - b.bottom.width, p.width, b.bottom.width, false);
  // The left and right sides run the full height and are drawn last, so they cover the corners
  // they share with the top and bottom.
  side(b.left, p.x, p.y, b.left.width, p.height, true);
  side(b.right, p.x + p.width - b.right.width, p.y, b.right.width, p.height, false);
  cairo_restore(cr);
}

// Changes ASCII letters in place, so the length stays the same. Bytes of multi-byte UTF-8
// characters fall outside both ranges and are left alone.
void Layout::transform_text(litehtml::tstring &text, litehtml::text_transform tt)
{
  for (char &c : text)
    if (tt == litehtml::text_transform_uppercase && c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
    else if (tt == litehtml::text_transform_lowercase && c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
}

void Layout::set_clip(const litehtml::position &pos, const litehtml::border_radiuses &, bool, bool)
{
  if (!clip_target_)
    return;
  // A cairo clip can be narrowed but not widened, so the state is saved first and del_clip() gets
  // the old clip back by restoring it. Nested clips therefore intersect.
  cairo_save(clip_target_);
  cairo_rectangle(clip_target_, pos.x, pos.y, pos.width, pos.height);
  cairo_clip(clip_target_);
  ++clip_depth_;
}

void Layout::del_clip()
{
  // A restore without a matching save would put the cairo context into an error state, after which
  // it ignores further drawing.
  if (!clip_target_ || clip_depth_ == 0)
    return;
  cairo_restore(clip_target_);
  --clip_depth_;
}

void Layout::get_client_rect(litehtml::position &client) const
{
  int32_t w = 0, h = 0;
  window_.backend().client_size(w, h);
  // The width is the one the page is laid out for, and falls back to the window's when the
  // viewport has none, as with the initial -1. The height is the window's.
  client = litehtml::position(0, 0, viewport_.width > 0 ? viewport_.width : w, h);
}

void Layout::get_media_features(litehtml::media_features &media) const
{
  int32_t w = 0, h = 0, sw = 0, sh = 0;
  window_.backend().client_size(w, h);
  window_.backend().screen_size(sw, sh);
  media.type = litehtml::media_type_screen;
  media.width = w;
  media.height = h;
  media.device_width = sw;
  media.device_height = sh;
  media.color = 8;
  media.color_index = 256;
  media.monochrome = 0;
  // Agrees with pt_to_px(), which also counts 96 pixels to the inch.
  media.resolution = 96;
}

void Layout::get_language(litehtml::tstring &language, litehtml::tstring &culture) const
{
  language = "en";
  culture.clear();
}

// The font id is the pixel size itself, so there is nothing to store or look up and equal sizes
// share an id. A size of 13.333 gives 13, with ascent 10, descent 3 and x-height 6. Sizes below 1
// become 14, which also keeps the id from being 0.
uintptr_t FixedFontProvider::create_font(const char *, double px, int, bool, Metrics &m)
{
  const int size = px >= 1 ? int(std::lround(px)) : 14;
  m.height = size;
  m.ascent = size * 4 / 5;
  m.descent = size - m.ascent;
  m.x_height = size / 2;
  return uintptr_t(size);
}

// Counts code points, not bytes, and gives each half the font size, rounded down: three characters
// at size 13 are 3 * 6 = 18 pixels wide. The loop moves forward because next_code_point() advances
// pos.
int FixedFontProvider::text_width(const char *text, uintptr_t font)
{
  int count = 0;
  const std::string_view s(text ? text : "");
  for (size_t pos = 0; pos < s.size(); ++count)
    next_code_point(s, pos);
  return count * int(font / 2);
}

// Draws each character other than a space as a block standing on the baseline, in the colour the
// caller has set. At size 14 the step is 7 pixels and the block 5 wide and 8.4 high, with a pixel
// free on either side. The step is the same as in text_width(), so drawn and measured text line
// up.
void FixedFontProvider::draw_text(cairo_t *cr, const char *text, uintptr_t font, double x, double baseline_y)
{
  const std::string_view s(text ? text : "");
  const double w = double(font / 2), h = double(font) * 0.6;
  for (size_t pos = 0; pos < s.size(); x += w)
    if (next_code_point(s, pos) != ' ')
      cairo_rectangle(cr, x + 1, baseline_y - h, w - 2, h);
  // One fill paints all the blocks gathered in the path.
  cairo_fill(cr);
}
} // namespace ui
