// demo_shot: the demo world's window check (scripts/demo --window-check)
// on the X display named by DISPLAY.
//   demo_shot picture <out.ppm> <rrggbb> <min_run>
//                             the root window as a PPM file, and whether some
//                             row holds a run of the progress bar's colour at
//                             least `min_run` pixels long (loose: each channel
//                             within 40)
// Exit 0 done / found, 1 not, 2 error.
#include <testing/x11Windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
int picture(const char *path, const char *colour, const char *min_text)
{
  const unsigned long want = strtoul(colour, nullptr, 16);
  const int wr = int(want >> 16) & 255, wg = int(want >> 8) & 255, wb = int(want) & 255;
  const int min_run = atoi(min_text);
  Display *display = XOpenDisplay(nullptr);
  if (!display)
  {
    fprintf(stderr, "demo_shot: no X display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attrs;
  XGetWindowAttributes(display, root, &attrs);
  XImage *image = XGetImage(display, root, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
  if (!image)
  {
    fprintf(stderr, "demo_shot: couldn't read the screen\n");
    XCloseDisplay(display);
    return 2;
  }
  FILE *out = fopen(path, "wb");
  if (out)
    fprintf(out, "P6\n%d %d\n255\n", attrs.width, attrs.height);
  int longest = 0;
  for (int y = 0; y < attrs.height; ++y)
  {
    int run = 0;
    for (int x = 0; x < attrs.width; ++x)
    {
      const unsigned long pixel = XGetPixel(image, x, y);
      const int r = int((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
      const int g = int((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
      const int b = int((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
      if (out)
      {
        const unsigned char rgb[3] = {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
          static_cast<unsigned char>(b)};
        fwrite(rgb, 1, 3, out);
      }
      const bool near = abs(r - wr) <= 40 && abs(g - wg) <= 40 && abs(b - wb) <= 40;
      run = near ? run + 1 : 0;
      if (run > longest)
        longest = run;
    }
  }
  if (out)
    fclose(out);
  XDestroyImage(image);
  XCloseDisplay(display);
  printf("demo_shot: longest run of #%06lx: %d px (want %d) in %s\n", want, longest, min_run, path);
  return longest >= min_run ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc == 5 && strcmp(argv[1], "picture") == 0)
    return picture(argv[2], argv[3], argv[4]);
  fprintf(stderr, "usage: %s picture <out.ppm> <rrggbb> <min_run>\n", argv[0]);
  return 2;
}
