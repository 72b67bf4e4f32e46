// The window on a display: a GtkWindow with one drawing area painted by the engine, and GTK's mouse and keys turned into engine events.
// GTK is asked once for the title-bar height and the answer kept, so every start gets the same content size.
#include "gtkBackend.h"

#include <ui/displayChoice.h>

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <vector>

namespace ui
{
namespace
{
// X's key state bits and GDK's are the same.
uint32_t ui_modifiers(unsigned state)
{
  return ((state & ShiftMask) ? UI_MOD_SHIFT : 0) | ((state & ControlMask) ? UI_MOD_CONTROL : 0) |
         ((state & Mod1Mask) ? UI_MOD_ALT : 0);
}
unsigned x_state(uint32_t modifiers)
{
  return ((modifiers & UI_MOD_SHIFT) ? ShiftMask : 0) | ((modifiers & UI_MOD_CONTROL) ? ControlMask : 0) |
         ((modifiers & UI_MOD_ALT) ? Mod1Mask : 0);
}

class PangoFontProvider final : public FontProvider
{
public:
  // Metrics unhinted and glyphs at fractional positions, as a browser lays
  // text out: hinted metrics round every ascent, descent and advance up, and
  // lines and words come out a pixel or more larger than a browser's.
  PangoFontProvider() : context_(pango_font_map_create_context(pango_cairo_font_map_get_default()))
  {
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_, FALSE);
  }
  ~PangoFontProvider() override
  {
    for (auto &[id, desc] : fonts_)
      pango_font_description_free(desc);
    g_object_unref(context_);
  }

  uintptr_t create_font(const char *face, double size, int weight, bool italic, Metrics &m) override
  {
    PangoFontDescription *desc = pango_font_description_new();
    pango_font_description_set_family(desc, face && *face ? face : "sans-serif");
    pango_font_description_set_absolute_size(desc, (size > 0 ? size : 14) * PANGO_SCALE);
    pango_font_description_set_weight(desc, PangoWeight(weight));
    pango_font_description_set_style(desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    PangoFontMetrics *fm = pango_context_get_metrics(context_, desc, nullptr);
    // Each rounded to the nearest pixel on its own, as a browser does.
    m.ascent = PANGO_PIXELS(pango_font_metrics_get_ascent(fm));
    m.descent = PANGO_PIXELS(pango_font_metrics_get_descent(fm));
    m.height = m.ascent + m.descent;
    m.x_height = m.ascent / 2;
    pango_font_metrics_unref(fm);
    const uintptr_t id = next_id_++;
    fonts_[id] = desc;
    return id;
  }

  void delete_font(uintptr_t font) override
  {
    auto it = fonts_.find(font);
    if (it == fonts_.end())
      return;
    pango_font_description_free(it->second);
    fonts_.erase(it);
  }

  int text_width(const char *text, uintptr_t font) override
  {
    PangoLayout *layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, desc(font));
    pango_layout_set_text(layout, text ? text : "", -1);
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return PANGO_PIXELS(logical.width);
  }

  void draw_text(cairo_t *cr, const char *text, uintptr_t font, double x, double baseline_y) override
  {
    // Laid out in the measuring context, so the drawn text is as wide as measured.
    PangoLayout *layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, desc(font));
    pango_layout_set_text(layout, text ? text : "", -1);
    const int baseline = PANGO_PIXELS(pango_layout_get_baseline(layout));
    cairo_move_to(cr, x, baseline_y - baseline);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }

private:
  const PangoFontDescription *desc(uintptr_t font) const
  {
    auto it = fonts_.find(font);
    return it == fonts_.end() ? nullptr : it->second;
  }
  PangoContext *context_;
  std::map<uintptr_t, PangoFontDescription *> fonts_;
  uintptr_t next_id_ = 1;
};

class GtkBackend final : public Backend
{
public:
  GtkBackend(Window &owner, uint32_t flags, const SciterRect &frame)
    : owner_(owner), width_(std::max(1, frame.right - frame.left)), height_(std::max(1, frame.bottom - frame.top))
  {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    resizable_flag_ = (flags & SW_RESIZEABLE) != 0;
    gtk_window_set_resizable(GTK_WINDOW(window_), resizable_flag_);
    area_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(area_, width_, height_);
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                   GDK_KEY_PRESS_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_container_add(GTK_CONTAINER(window_), area_);
    g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    gtk_window_move(GTK_WINDOW(window_), frame.left, frame.top);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(area_);
  }

  ~GtkBackend() override
  {
    release_hidden_keys();
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    while (g_main_context_pending(nullptr))
      g_main_context_iteration(nullptr, FALSE);
  }

  bool on_display() const override { return true; }
  uint64_t now_ms() const override { return uint64_t(g_get_monotonic_time() / 1000); }

  void pump_events(bool wait, uint32_t timeout_ms) override
  {
    if (wait && timeout_ms == UI_PUMP_NO_TIMEOUT)
      g_main_context_iteration(nullptr, TRUE);
    else if (wait)
    {
      const guint source = g_timeout_add(timeout_ms ? timeout_ms : 1, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
      g_main_context_iteration(nullptr, TRUE);
      if (GSource *s = g_main_context_find_source_by_id(nullptr, source))
        g_source_destroy(s);
    }
    while (g_main_context_pending(nullptr))
      g_main_context_iteration(nullptr, FALSE);
  }

  void wake() override { g_main_context_wakeup(nullptr); }
  void invalidate() override { gtk_widget_queue_draw(area_); }

  void client_size(int32_t &w, int32_t &h) const override
  {
    if (gtk_widget_get_realized(area_))
    {
      w = gtk_widget_get_allocated_width(area_);
      h = gtk_widget_get_allocated_height(area_);
      if (w > 1 && h > 1)
        return;
    }
    w = width_;
    h = height_;
  }

  // Asked of GTK once: the caller adds it to the page's height and set_frame
  // takes it off again, so both must use the same figure. Asked twice, a
  // window manager framing the window in between made them differ and the
  // page lost a title bar's height.
  int32_t title_bar_height() const override
  {
    if (title_bar_ >= 0)
      return title_bar_;
    GdkWindow *gw = gtk_widget_get_window(window_);
    if (!gw)
      return 0;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gw, &frame);
    title_bar_ = std::max(0, frame.height - gdk_window_get_height(gw));
    return title_bar_;
  }

  void screen_size(int32_t &w, int32_t &h) const override
  {
    w = h = 0;
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
      return;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    w = r.width;
    h = r.height;
  }

  // Limits that differ make the window resizable between them; the page's
  // area then asks only for the minimum.
  void set_size_limits(const SizeLimits &limits) override
  {
    limits_ = limits;
    const bool resizable = limits.resizable();
    gtk_window_set_resizable(GTK_WINDOW(window_), resizable || resizable_flag_);
    GdkGeometry g{};
    g.min_width = limits.min_width;
    g.min_height = limits.min_height;
    g.max_width = limits.max_width ? limits.max_width : G_MAXSHORT;
    g.max_height = limits.max_height ? limits.max_height : G_MAXSHORT;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g,
      resizable ? GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE) : GdkWindowHints(0));
    request_size();
  }

  void set_frame(int32_t x, int32_t y, int32_t w, int32_t h) override
  {
    width_ = std::max(1, w);
    height_ = std::max(1, h - title_bar_height());
    request_size();
    gtk_window_resize(GTK_WINDOW(window_), width_, height_);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gtk_widget_queue_draw(area_);
  }

  void set_title(const std::string &utf8) override { gtk_window_set_title(GTK_WINDOW(window_), utf8.c_str()); }
  FontProvider &fonts() override { return fonts_; }
  bool close_requested() const override { return close_requested_; }
  void request_close() override
  {
    close_requested_ = true;
    hide();
  }
  void show() override
  {
    release_hidden_keys();
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(area_);
  }
  void hide() override
  {
    gtk_widget_hide(window_);
    take_hidden_keys();
  }
  void hidden_keys_changed() override
  {
    if (!visible())
    {
      release_hidden_keys();
      take_hidden_keys();
    }
  }
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void set_clipboard(const std::string &utf8) override
  {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), int(utf8.size()));
  }
  std::string clipboard() const override
  {
    gchar *text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  bool visible() const override { return gtk_widget_get_visible(window_); }

private:
  // A hidden X window gets no key presses, yet a closed window's menu key
  // (Show) must still reach the launcher. While hidden, the keys meant for
  // that are grabbed on the root window: the X server then hands them to us
  // whichever window has the focus. The grab is let go as soon as the window
  // shows, so other programs get those keys back.
  struct KeyGrab
  {
    int keycode;
    unsigned state;
  };
  // The extra modifiers a grab must also name, or Caps Lock or Num Lock on
  // would let the key pass by.
  static constexpr unsigned LOCK_VARIANTS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  static constexpr unsigned COMMAND_STATE = ShiftMask | ControlMask | Mod1Mask;

  static Display *x_display()
  {
    GdkDisplay *display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
  }

  void take_hidden_keys()
  {
    Display *x = x_display();
    if (!x || !grabs_.empty())
      return;
    GdkDisplay *display = gdk_display_get_default();
    for (const Window::KeyBinding &k : owner_.hidden_command_keys())
    {
      const guint keyval = gdk_keyval_from_name(k.key.c_str());
      const int keycode = keyval == GDK_KEY_VoidSymbol ? 0 : XKeysymToKeycode(x, keyval);
      if (!keycode)
        continue;
      const unsigned state = x_state(k.modifiers);
      for (unsigned lock : LOCK_VARIANTS)
      {
        // Refused (BadAccess) when another program holds the key.
        gdk_x11_display_error_trap_push(display);
        XGrabKey(x, keycode, state | lock, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
        if (gdk_x11_display_error_trap_pop(display) == 0)
          grabs_.push_back({keycode, state | lock});
      }
    }
    if (!grabs_.empty() && !filtering_)
    {
      gdk_window_add_filter(gdk_get_default_root_window(), &on_root_event, this);
      filtering_ = true;
    }
  }

  void release_hidden_keys()
  {
    Display *x = x_display();
    if (x && !grabs_.empty())
    {
      GdkDisplay *display = gdk_display_get_default();
      gdk_x11_display_error_trap_push(display);
      for (const KeyGrab &g : grabs_)
        XUngrabKey(x, g.keycode, g.state, DefaultRootWindow(x));
      XFlush(x);
      gdk_x11_display_error_trap_pop_ignored(display);
    }
    grabs_.clear();
    if (filtering_)
    {
      gdk_window_remove_filter(gdk_get_default_root_window(), &on_root_event, this);
      filtering_ = false;
    }
  }

  // A grabbed key, as an X event before GDK translates it (the root window
  // is none of our widgets).
  static GdkFilterReturn on_root_event(GdkXEvent *native, GdkEvent *, gpointer self)
  {
    auto *b = static_cast<GtkBackend *>(self);
    const XEvent *e = static_cast<const XEvent *>(native);
    if (e->type != KeyPress && e->type != KeyRelease)
      return GDK_FILTER_CONTINUE;
    const unsigned state = e->xkey.state & COMMAND_STATE;
    const bool grabbed = std::any_of(b->grabs_.begin(), b->grabs_.end(), [&](const KeyGrab &g) {
      return g.keycode == int(e->xkey.keycode) && (g.state & COMMAND_STATE) == state;
    });
    if (!grabbed)
      return GDK_FILTER_CONTINUE;
    if (e->type == KeyPress)
    {
      const KeySym sym = XkbKeycodeToKeysym(e->xkey.display, KeyCode(e->xkey.keycode), 0, 0);
      if (const gchar *name = gdk_keyval_name(gdk_keyval_to_lower(guint(sym))))
        b->owner_.key_command(name, ui_modifiers(state));
    }
    return GDK_FILTER_REMOVE;
  }

  static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer self)
  {
    auto *b = static_cast<GtkBackend *>(self);
    b->owner_.paint(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    return TRUE;
  }
  static gboolean on_press(GtkWidget *, GdkEventButton *e, gpointer self)
  {
    if (e->type == GDK_BUTTON_PRESS && e->button == 1)
      static_cast<GtkBackend *>(self)->owner_.press_at(int32_t(e->x), int32_t(e->y));
    return TRUE;
  }
  static gboolean on_release(GtkWidget *, GdkEventButton *e, gpointer self)
  {
    if (e->button == 1)
      static_cast<GtkBackend *>(self)->owner_.release_at(int32_t(e->x), int32_t(e->y));
    return TRUE;
  }
  static gboolean on_motion(GtkWidget *, GdkEventMotion *e, gpointer self)
  {
    static_cast<GtkBackend *>(self)->owner_.mouse_move(int32_t(e->x), int32_t(e->y));
    return TRUE;
  }
  // A wheel notch scrolls three lines of 16 px; a smooth delta of 1 is one
  // notch.
  static gboolean on_scroll(GtkWidget *, GdkEventScroll *e, gpointer self)
  {
    constexpr double notch = 48;
    double dy = 0;
    if (e->direction == GDK_SCROLL_UP)
      dy = -notch;
    else if (e->direction == GDK_SCROLL_DOWN)
      dy = notch;
    else if (e->direction == GDK_SCROLL_SMOOTH)
      dy = e->delta_y * notch;
    static_cast<GtkBackend *>(self)->owner_.wheel(int32_t(e->x), int32_t(e->y), int32_t(dy));
    return TRUE;
  }
  // Every key goes the window's one way: command keys (accelerators), Tab,
  // then the focused element. Tab is taken before GTK moves its own focus.
  static gboolean on_key(GtkWidget *, GdkEventKey *e, gpointer self)
  {
    auto *b = static_cast<GtkBackend *>(self);
    const gchar *name = gdk_keyval_name(gdk_keyval_to_lower(e->keyval));
    if (!name)
      return FALSE;
    std::string text;
    if (const gunichar cp = gdk_keyval_to_unicode(e->keyval); cp >= 0x20 && cp != 0x7f)
    {
      char buf[8];
      text.assign(buf, size_t(g_unichar_to_utf8(cp, buf)));
    }
    return b->owner_.key_down(name, ui_modifiers(e->state), text) ? TRUE : FALSE;
  }
  // The launcher ends through its own exit request; closing only hides
  // the window and tells the launcher through closeRequested.
  static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self)
  {
    static_cast<GtkBackend *>(self)->request_close();
    return TRUE;
  }

  void request_size()
  {
    if (limits_.resizable())
      gtk_widget_set_size_request(area_, std::max(1, limits_.min_width), std::max(1, limits_.min_height));
    else
      gtk_widget_set_size_request(area_, width_, height_);
  }

  Window &owner_;
  bool resizable_flag_ = false; // asked for at creation
  GtkWidget *window_ = nullptr;
  GtkWidget *area_ = nullptr;
  int32_t width_, height_;
  mutable int32_t title_bar_ = -1; // not asked yet
  bool close_requested_ = false;
  std::vector<KeyGrab> grabs_;
  bool filtering_ = false;
  PangoFontProvider fonts_;
};
} // namespace

std::unique_ptr<Backend> make_gtk_backend(Window &window, uint32_t flags, const SciterRect &frame)
{
  static const bool gtk_ready = (ui_prepare_gtk(), gtk_init_check(nullptr, nullptr));
  if (!gtk_ready)
    return nullptr;
  return std::make_unique<GtkBackend>(window, flags, frame);
}
} // namespace ui
