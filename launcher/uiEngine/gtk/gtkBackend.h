#pragma once
// The window on a display: a GtkWindow holding one drawing area that the
// engine paints with cairo, text through Pango, and mouse and keys turned
// into the engine's events.
#include "window.h"

namespace ui
{
// Null when GTK cannot open the display; the window then stays headless.
std::unique_ptr<Backend> make_gtk_backend(Window &window, uint32_t flags, const SciterRect &frame);
} // namespace ui
