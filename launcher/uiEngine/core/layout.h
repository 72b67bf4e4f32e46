#pragma once
// Layout and painting through litehtml: the window hands over its page
// source (see Window::layout_html), litehtml lays it out with the window's
// font provider, and the boxes of every element are read back by the
// element's serial number. Drawing goes to a cairo context.
#include "layoutElements.h"
#include "window.h"

#include <litehtml.h>

#include <map>
#include <string>
#include <tuple>

namespace ui
{
struct LayoutBox
{
  SciterRect content{};
  SciterRect padding{};
  SciterRect border{};
  SciterRect margin{};
  litehtml::element *element = nullptr; // valid until the next layout
  // For hit tests: where the box is seen (its ancestors' overflow clips
  // cut it), its place in the painting order (later paints over earlier)
  // and whether it takes the pointer at all (CSS pointer-events).
  SciterRect visible{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  uint32_t paint_rank = 0;
  bool takes_pointer = true;
};

// Clips drawing to where the box is seen (nothing when no ancestor's
// overflow cuts it).
void clip_to_visible(cairo_t *cr, const LayoutBox &box);

// How an element's own text is drawn: a font of the window's font provider
// and the text colour.
struct TextLook
{
  uintptr_t font = 0;
  int ascent = 0, height = 0;
  litehtml::web_color color;
};

class Layout final : public litehtml::document_container, public FontSource
{
public:
  explicit Layout(Window &window);
  ~Layout();

  // Lays the page out again when its source or the viewport changed. A
  // viewport of the window's client size places absolutely positioned boxes
  // against the window; a zero height measures the content alone.
  void ensure(const std::string &html, const Viewport &viewport);
  const LayoutBox *box(uint32_t serial) const;
  TextLook text_look(const LayoutBox &box) const;
  int content_width() const;
  int content_height() const;
  void draw(cairo_t *cr, int width, int height);

  // litehtml::document_container
  litehtml::uint_ptr create_font(const litehtml::tchar_t *faceName, int size, int weight, litehtml::font_style italic,
    unsigned int decoration, litehtml::font_metrics *fm) override;
  void delete_font(litehtml::uint_ptr hFont) override;
  litehtml::uint_ptr font_of_size(const char *face, double size, int weight, bool italic,
    litehtml::font_metrics &fm) override;
  int text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
    litehtml::web_color color, const litehtml::position &pos) override;
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 14; }
  const litehtml::tchar_t *get_default_font_name() const override { return "sans-serif"; }
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &marker) override;
  void load_image(const litehtml::tchar_t *, const litehtml::tchar_t *, bool) override {}
  void get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, litehtml::size &sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &borders, const litehtml::position &draw_pos,
    bool root) override;
  void set_caption(const litehtml::tchar_t *) override {}
  void set_base_url(const litehtml::tchar_t *) override {}
  void link(const std::shared_ptr<litehtml::document> &, const litehtml::element::ptr &) override {}
  void on_anchor_click(const litehtml::tchar_t *, const litehtml::element::ptr &) override {}
  void set_cursor(const litehtml::tchar_t *) override {}
  void transform_text(litehtml::tstring &text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring &text, const litehtml::tstring &, litehtml::tstring &) override { text.clear(); }
  void set_clip(const litehtml::position &pos, const litehtml::border_radiuses &, bool, bool) override;
  void del_clip() override;
  void get_client_rect(litehtml::position &client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t *tag,
    const litehtml::string_map &attributes, const std::shared_ptr<litehtml::document> &doc) override;
  void get_media_features(litehtml::media_features &media) const override;
  void get_language(litehtml::tstring &language, litehtml::tstring &culture) const override;

private:
  cairo_surface_t *image(const std::string &src);
  uintptr_t make_font(const char *face, double size, int weight, bool italic, litehtml::font_metrics *fm);
  void collect_boxes(const litehtml::element::ptr &el, const SciterRect &flow_clip, const SciterRect &positioned_clip,
    litehtml::position shift);
  void rank_stacking_context(litehtml::element *context, uint32_t &rank);
  void rank_flow(litehtml::element *el, uint32_t &rank);
  LayoutBox *own_box(const litehtml::element *el);

  Window &window_;
  litehtml::context context_;
  litehtml::document::ptr doc_;
  std::string html_;
  Viewport viewport_{-1, -1};
  std::map<uint32_t, LayoutBox> boxes_;
  std::map<uintptr_t, FontProvider::Metrics> fonts_;
  // Fonts of fractional sizes by face, size in thousandths, weight, italic.
  std::map<std::tuple<std::string, long, int, bool>, uintptr_t> sized_fonts_;
  std::map<std::string, cairo_surface_t *> images_;
  cairo_t *clip_target_ = nullptr;
  int clip_depth_ = 0;
};
} // namespace ui
