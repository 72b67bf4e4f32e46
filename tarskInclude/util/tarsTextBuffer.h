#pragma once
// Bounded text output over a caller's buffer. Once text was cut, `remaining`
// is zero or negative and every later write does nothing.
#include <cstdarg>

struct TextBuffer
{
  char *position;
  int remaining;
};

void text_buffer_append(TextBuffer &buf, const char *bytes, int n);
void text_buffer_vprintf(TextBuffer &buf, const char *format, va_list args);
void text_buffer_printf(TextBuffer &buf, const char *format, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  ;
