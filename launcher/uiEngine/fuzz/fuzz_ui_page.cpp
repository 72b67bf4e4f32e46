// Page text from outside (HTML the scripts set, style sheets answered over
// HTTP): the first byte picks what the rest is read as (a page, a sheet, a
// selector, a sheet over flex containers). Each run parses,
// matches selectors against a small page, lays out, reads boxes and paints,
// so parsing, the cascade, the layout input the engine writes and the
// drawing of controls are covered.
#include "api.h"
#include "css.h"
#include "window.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
const SciterApiTable &api() { return *ui::api_table(); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  setenv("KELVARN_HEADLESS", "1", 1);
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const SciterRect frame{0, 0, 300, 200};
  HWINDOW w = api().SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  std::string page;
  const int mode = data[0] % 4;
  switch (mode)
  {
  case 0: page = text; break;                                                            // a whole page
  case 1: page = "<style>" + text + "</style><div id=a class=b><p>x</p><span>y</span></div>"; break; // a sheet
  case 2: page = "<div id=a class=b><p>x</p></div><ul><li>1</li><li>2</li></ul>"; break;           // a selector
  default: // a sheet over flex containers holding controls and text
    page = "<style>" + text + "</style><div id=a class=b style=\"display:flex\"><p>x</p><span>y</span>"
           "<div style=\"display:inline-flex;flex-direction:column\"><input value=abc><select><option>o</option>"
           "</select><button>b</button></div>text</div>";
    break;
  }
  api().SciterLoadHtml(w, reinterpret_cast<const uint8_t *>(page.data()), uint32_t(page.size()), nullptr);
  HELEMENT root = nullptr;
  api().SciterGetRootElement(w, &root);
  if (mode == 2)
    api().SciterSelectElements(root, text.c_str(), [](HELEMENT, void *) { return false; }, nullptr);
  else
  {
    // Fragments in every mode into the first element found.
    HELEMENT first = nullptr;
    api().SciterSelectElements(root, "*", [](HELEMENT he, void *p) { return *static_cast<HELEMENT *>(p) = he, true; }, &first);
    if (first && mode == 0)
      api().SciterSetElementHtml(first, data + 1, uint32_t(size - 1), data[0] % 6);
  }
  api().SciterGetMinHeight(w, api().SciterGetMinWidth(w));
  api().SciterSelectElements(root, "*", [](HELEMENT he, void *) {
    SciterRect r;
    api().SciterGetElementLocation(he, &r, ROOT_RELATIVE | CONTENT_BOX);
    return false;
  }, nullptr);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 200);
  cairo_t *cr = cairo_create(surface);
  reinterpret_cast<ui::Window *>(w)->paint(cr, 300, 200);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  ui::platform_table()->destroyWindow(w);
  return 0;
}
