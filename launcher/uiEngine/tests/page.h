/*
 * Wraps one engine window per test and turns the engine's C-style tables into plain values that
 * assertions can compare. A Page creates its window on construction, optionally loads markup, and
 * destroys the window when it goes out of scope. Queries start at the window's root element and
 * yield handles, which the static readers and text_of then turn into strings or rectangles.
 * Answers that arrive through a callback are written into a local whose address travels as the
 * untyped parameter.
 */
#pragma once
// A headless window over the engine's tables, with small readers that turn
// the table's callback answers into strings.
#include "api.h"

#include <testing/envScope.h>

#include <string>
#include <vector>

namespace uitest
{
inline const SciterApiTable &api() { return *ui::api_table(); }
inline const UiPlatformApi &platform() { return *ui::platform_table(); }
inline const UiTestApi &driver() { return *ui::test_table(); }

// The pointer must be to a std::string, as the cast is unchecked; assign replaces the content, so
// a repeated call would keep only the last piece.
inline void take_bytes(const uint8_t *b, uint32_t n, void *p) { static_cast<std::string *>(p)->assign(reinterpret_cast<const char *>(b), n); }
inline void take_u16(const char16_t *s, uint32_t n, void *p) { static_cast<std::u16string *>(p)->assign(s, n); }

struct Page
{
  // Declared before hwnd, so it is constructed before the constructor's body creates the window
  // and outlives the destructor's call to destroyWindow.
  EnvScope headless{"KELVARN_HEADLESS", "1"};
  HWINDOW hwnd;

  explicit Page(const std::string &html = {}, SciterHostCallback cb = nullptr, void *param = nullptr, int width = 400,
    int height = 300)
  {
    const SciterRect frame{0, 0, width, height};
    hwnd = api().SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
    // Set before the markup is loaded, so the callback is already in place during that load.
    if (cb)
      api().SciterSetCallback(hwnd, cb, param);
    if (!html.empty())
      load(html);
  }
  ~Page() { platform().destroyWindow(hwnd); }

  bool load(const std::string &html)
  {
    return api().SciterLoadHtml(hwnd, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), nullptr);
  }
  HELEMENT root() const
  {
    HELEMENT r = nullptr;
    api().SciterGetRootElement(hwnd, &r);
    return r;
  }
  std::vector<HELEMENT> select(const std::string &selector, int32_t *result = nullptr) const
  {
    std::vector<HELEMENT> out;
    const int32_t r = api().SciterSelectElements(
      root(), selector.c_str(),
      [](HELEMENT he, void *p) {
        static_cast<std::vector<HELEMENT> *>(p)->push_back(he);
        // False lets the enumeration go on, so every match is collected, not just the first.
        return false;
      },
      &out);
    if (result)
      *result = r;
    return out;
  }
  HELEMENT one(const std::string &selector) const
  {
    auto all = select(selector);
    return all.empty() ? nullptr : all.front();
  }
  static std::string tag(HELEMENT he)
  {
    const char *t = nullptr;
    api().SciterGetElementType(he, &t);
    return t ? t : "";
  }
  static std::u16string attr(HELEMENT he, const char *name)
  {
    // Stays in place if the callback is never called, which lets names() tell an absent id from an
    // empty one.
    std::u16string v = u"<missing>";
    api().SciterGetAttributeByNameCB(he, name, take_u16, &v);
    return v;
  }
  static std::u16string style(HELEMENT he, const char *name)
  {
    std::u16string v = u"<missing>";
    api().SciterGetStyleAttributeCB(he, name, take_u16, &v);
    return v;
  }
  static std::string html(HELEMENT he, bool outer)
  {
    std::string v;
    api().SciterGetElementHtmlCB(he, outer, take_bytes, &v);
    return v;
  }
  static SciterRect box(HELEMENT he, uint32_t areas = ROOT_RELATIVE | CONTENT_BOX)
  {
    // Left as is when the call writes no rectangle.
    SciterRect r{-1, -1, -1, -1};
    api().SciterGetElementLocation(he, &r, areas);
    return r;
  }
  // "tag#id" of each element, space-separated.
  static std::string names(const std::vector<HELEMENT> &els)
  {
    std::string out;
    for (HELEMENT he : els)
    {
      if (!out.empty())
        out += ' ';
      out += tag(he);
      const std::u16string id = attr(he, "id");
      // A div with id "box" gives "div#box"; without an id it gives just "div".
      if (id != u"<missing>")
        out += '#' + std::string(id.begin(), id.end());
    }
    return out;
  }
  std::string dump() const
  {
    std::string v;
    driver().dump(hwnd, take_bytes, &v);
    return v;
  }
};

// A control's value as text (the tests type ASCII).
inline std::string text_of(HELEMENT he)
{
  SciterValue v;
  api().ValueInit(&v);
  api().SciterGetValue(he, &v);
  const char16_t *chars = nullptr;
  uint32_t n = 0;
  api().ValueStringData(&v, &chars, &n);
  std::string out;
  // Copies before ValueClear, since chars points at data belonging to the value; with n still 0
  // the result is empty.
  for (uint32_t i = 0; i < n; ++i)
    out += char(chars[i]);
  api().ValueClear(&v);
  return out;
}

inline std::string clipboard(const Page &page)
{
  std::string out;
  driver().clipboard(page.hwnd, take_bytes, &out);
  return out;
}
} // namespace uitest
