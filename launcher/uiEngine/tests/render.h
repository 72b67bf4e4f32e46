#pragma once
// A headless page rendered through the test table's PNG output and read
// back with cairo, pixel by pixel.
#include "page.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace uitest
{
// The page rendered at the window's size, pixel by pixel.
class Render
{
public:
  explicit Render(const Page &page)
  {
    const std::string path =
      (std::filesystem::temp_directory_path() / ("kelvarn_controls_" + std::to_string(getpid()) + ".png")).string();
    EXPECT_TRUE(driver().renderPng(page.hwnd, path.c_str()));
    surface_ = cairo_image_surface_create_from_png(path.c_str());
    std::filesystem::remove(path);
  }
  ~Render() { cairo_surface_destroy(surface_); }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  // 0xRRGGBB
  uint32_t at(int x, int y) const
  {
    const unsigned char *row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const uint32_t *>(row)[x] & 0xFFFFFF;
  }
  // The bounding box of the pixels of `colour` inside `r`; empty when none.
  SciterRect extent(const SciterRect &r, uint32_t colour) const
  {
    SciterRect e{r.right, r.bottom, r.left, r.top};
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (at(x, y) == colour)
          e = {std::min(e.left, x), std::min(e.top, y), std::max(e.right, x + 1), std::max(e.bottom, y + 1)};
    return e;
  }

private:
  cairo_surface_t *surface_;
};

constexpr uint32_t black = 0x000000;
} // namespace uitest
