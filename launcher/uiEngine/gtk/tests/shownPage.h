#pragma once
// The engine library's GTK window on a private Xvfb display, for the window
// tests: one display for the whole test program (GTK binds to the first
// display it opens), the library opened once, and a page shown in a window
// whose pixels and element boxes the tests read.
#include <ui/displayChoice.h>
#include <ui/sciterApi.h>

#include <testing/prerequisite.h>
#include <testing/xvfbDisplay.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace uigtk
{
// The shared private display, with GTK opened on it for the window tests.
class WindowDisplay
{
public:
  WindowDisplay() : xvfb("1024x768x24")
  {
    if (!xvfb.ready())
      return;
    unsetenv("KELVARN_HEADLESS");
    unsetenv("WAYLAND_DISPLAY");
    // Synthetic clicks are core X events; GTK reads only XInput2 events unless told.
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    // GTK opened as the library and the launcher open it.
    ui_prepare_gtk();
    ready_ = gtk_init_check(nullptr, nullptr);
  }
  bool ready() const { return ready_; }

private:
  XvfbDisplay xvfb;
  bool ready_ = false;
};

inline WindowDisplay &display()
{
  static WindowDisplay shared;
  return shared;
}

// The library as the launcher opens it; its three tables.
class Engine
{
public:
  bool ok() const { return api_ && platform_ && driver_; }
  const SciterApiTable &api() const { return *api_; }
  const UiPlatformApi &platform() const { return *platform_; }
  const UiTestApi &driver() const { return *driver_; }

private:
  template <typename Table> const Table *table(const char *name)
  {
    using Entry = const Table *(*)();
    auto entry = handle_ ? reinterpret_cast<Entry>(dlsym(handle_, name)) : nullptr;
    return entry ? entry() : nullptr;
  }
  void *handle_ = dlopen(KELVARN_UI_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  const SciterApiTable *api_ = table<SciterApiTable>("SciterAPI");
  const UiPlatformApi *platform_ = table<UiPlatformApi>("KelvarnUiPlatformAPI");
  const UiTestApi *driver_ = table<UiTestApi>("KelvarnUiTestAPI");
};

inline Engine &engine()
{
  static Engine shared;
  return shared;
}

// In a test body: returns (skipped, or failed under CI) without a display,
// and fails when the library cannot be opened.
#define UI_NEEDS_DISPLAY()                                             \
  TEST_NEEDS(uigtk::display().ready(), "Xvfb (package xvfb)");         \
  ASSERT_TRUE(uigtk::engine().ok()) << "cannot open " KELVARN_UI_LIBRARY ": " << dlerror()

// Per channel within `tolerance` of each other.
inline bool near_colour(const guchar *a, const guchar *b, int tolerance = 24)
{
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(a[c]) - int(b[c])) > tolerance)
      return false;
  return true;
}

// The screen's pixels of a window's client area; the window sits at the
// screen's origin (there is no window manager to move or frame it).
class Shot
{
public:
  Shot(int width, int height)
    : pixbuf_(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, width, height))
  {
  }
  Shot(const Shot &) = delete;
  ~Shot()
  {
    if (pixbuf_)
      g_object_unref(pixbuf_);
  }
  bool ok() const { return pixbuf_ != nullptr; }
  int width() const { return gdk_pixbuf_get_width(pixbuf_); }
  int height() const { return gdk_pixbuf_get_height(pixbuf_); }
  const guchar *at(int x, int y) const
  {
    return gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
           x * gdk_pixbuf_get_n_channels(pixbuf_);
  }
  // Pixels within `tolerance` of `rgb` inside [left, right) x [top, bottom).
  int count(const SciterRect &r, const guchar *rgb, int tolerance = 40) const
  {
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(height(), r.bottom); ++y)
      for (int x = std::max(0, r.left); x < std::min(width(), r.right); ++x)
        n += near_colour(at(x, y), rgb, tolerance);
    return n;
  }
  bool save(const std::string &path) const { return gdk_pixbuf_save(pixbuf_, path.c_str(), "png", nullptr, nullptr); }
  GdkPixbuf *pixbuf() const { return pixbuf_; }

private:
  GdkPixbuf *pixbuf_;
};

// A page in a window of the engine on the display.
class ShownPage
{
public:
  ShownPage(const std::string &html, int width, int height, SciterHostCallback resources = nullptr)
    : width_(width), height_(height)
  {
    const SciterRect frame{0, 0, width, height};
    hwnd = e().api().SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
    if (resources)
      e().api().SciterSetCallback(hwnd, resources, nullptr);
    e().api().SciterLoadHtml(hwnd, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), nullptr);
    settle();
  }
  ShownPage(const ShownPage &) = delete;
  ~ShownPage()
  {
    e().platform().destroyWindow(hwnd);
    while (g_main_context_pending(nullptr))
      g_main_context_iteration(nullptr, FALSE);
  }

  // Until the window is mapped, painted, and nothing is left to draw.
  void settle()
  {
    for (int i = 0; i < 200 && e().platform().framesPainted(hwnd) == 0; ++i)
      e().platform().pump(hwnd, true, 10);
    for (int i = 0; i < 10; ++i)
      e().platform().pump(hwnd, true, 10);
    gdk_display_sync(gdk_display_get_default());
  }
  Shot shot() const { return Shot(width_, height_); }

  HELEMENT root() const
  {
    HELEMENT r = nullptr;
    e().api().SciterGetRootElement(hwnd, &r);
    return r;
  }
  std::vector<HELEMENT> select(const std::string &selector) const
  {
    std::vector<HELEMENT> out;
    e().api().SciterSelectElements(
      root(), selector.c_str(),
      [](HELEMENT he, void *p) {
        static_cast<std::vector<HELEMENT> *>(p)->push_back(he);
        return false;
      },
      &out);
    return out;
  }
  HELEMENT one(const std::string &selector) const
  {
    const auto all = select(selector);
    return all.empty() ? nullptr : all.front();
  }
  static SciterRect box(HELEMENT he, uint32_t areas = VIEW_RELATIVE | BORDER_BOX)
  {
    SciterRect r{-1, -1, -1, -1};
    e().api().SciterGetElementLocation(he, &r, areas);
    return r;
  }
  static std::string attr(HELEMENT he, const char *name)
  {
    std::u16string v;
    e().api().SciterGetAttributeByNameCB(
      he, name, [](const char16_t *s, uint32_t n, void *p) { static_cast<std::u16string *>(p)->assign(s, n); }, &v);
    return std::string(v.begin(), v.end()); // ids in the tests are ASCII
  }

  // The window as a GTK widget: found by a title given to it for that.
  GtkWidget *gtk_window(const char *title) const
  {
    e().platform().setWindowTitle(hwnd, title);
    GtkWidget *found = nullptr;
    GList *tops = gtk_window_list_toplevels();
    for (GList *t = tops; t && !found; t = t->next)
      if (const char *now = gtk_window_get_title(GTK_WINDOW(t->data)); now && std::string(now) == title)
        found = GTK_WIDGET(t->data);
    g_list_free(tops);
    return found;
  }
  // From now on, the ids of the controls activated (BUTTON_CLICK at the
  // control itself) are added to `ids`.
  void record_activations(std::vector<std::string> &ids) const
  {
    e().api().SciterWindowAttachEventHandler(
      hwnd,
      [](void *tag, HELEMENT he, uint32_t group, void *params) {
        auto *p = static_cast<BehaviorEventParams *>(params);
        if (group == HANDLE_BEHAVIOR_EVENT && p->cmd == BUTTON_CLICK && p->heTarget == he)
          static_cast<std::vector<std::string> *>(tag)->push_back(attr(he, "id"));
        return false;
      },
      &ids, HANDLE_BEHAVIOR_EVENT);
  }

  HWINDOW hwnd = nullptr;

private:
  static Engine &e() { return engine(); }
  int width_, height_;
};
} // namespace uigtk
