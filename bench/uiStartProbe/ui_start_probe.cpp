// One cold start of a window, for the start-up bench: prints "painted" at
// the first paint (headless: DOM ready), then the process's resident set
// (kB) after a short idle, and exits.
//   ui_start_probe floor      a bare GTK 3 window with a drawing area
//   ui_start_probe floor-idle the same, then idle in GTK's main loop until
//                             killed (the launcher bench measures it idle)
//   ui_start_probe window     the engine library's GTK window with the demo skin
//   ui_start_probe headless   the engine library without a display, to DOM ready
// The caller times the run from its start to the first line.
#include <demo/demoSkin.h>

#include <ui/sciterApi.h>

#include <gtk/gtk.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace
{
long rss_kb()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void painted()
{
  printf("painted\n");
  fflush(stdout);
}

void idle_ms(int ms)
{
  const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  while (g_get_monotonic_time() < end)
    while (g_main_context_pending(nullptr))
      g_main_context_iteration(nullptr, FALSE);
}

int floor_window(bool stay_idle)
{
  if (!gtk_init_check(nullptr, nullptr))
    return 2;
  static bool drawn = false;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 800, 600);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *cr, gpointer) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    drawn = true;
    return TRUE;
  }), nullptr);
  gtk_widget_show_all(window);
  while (!drawn)
    g_main_context_iteration(nullptr, TRUE);
  painted();
  if (stay_idle)
    gtk_main();
  idle_ms(200);
  printf("%ld\n", rss_kb());
  fflush(stdout);
  return 0;
}

int engine_window(bool headless)
{
  if (headless)
    setenv("KELVARN_HEADLESS", "1", 1);
  void *lib = dlopen(KELVARN_UI_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  if (!lib)
    return 2;
  const SciterApiTable &api = *reinterpret_cast<SciterAPI_ptr>(dlsym(lib, "SciterAPI"))();
  const UiPlatformApi &platform = *reinterpret_cast<UiPlatformAPI_ptr>(dlsym(lib, "KelvarnUiPlatformAPI"))();
  const SciterRect frame{0, 0, 800, 600};
  HWINDOW w = api.SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  if (!headless && !platform.isOnDisplay(w))
    return 3;
  api.SciterSetCallback(w, demo_skin_resources, nullptr);
  api.SciterLoadHtml(w, reinterpret_cast<const uint8_t *>(demo_skin_html), uint32_t(strlen(demo_skin_html)), nullptr);
  api.SciterGetMinHeight(w, api.SciterGetMinWidth(w));
  while (headless ? !platform.isDomReady(w) : platform.framesPainted(w) == 0)
    platform.pump(w, true, 5);
  painted();
  for (int i = 0; i < 40; ++i)
    platform.pump(w, true, 5);
  printf("%ld\n", rss_kb());
  fflush(stdout);
  platform.destroyWindow(w);
  return 0;
}
} // namespace

int main(int argc, char **argv)
{
  const char *mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "floor") == 0 || strcmp(mode, "floor-idle") == 0)
    return floor_window(strcmp(mode, "floor-idle") == 0);
  if (strcmp(mode, "window") == 0 || strcmp(mode, "headless") == 0)
    return engine_window(strcmp(mode, "headless") == 0);
  fprintf(stderr, "usage: %s floor|floor-idle|window|headless\n", argv[0]);
  return 1;
}
