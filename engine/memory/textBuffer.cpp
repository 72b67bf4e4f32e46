// Bounded text output into a caller's buffer.
// Once text is cut, every later write does nothing, so a report never overruns its buffer.
#include <util/tarsTextBuffer.h>
#include <cstdio>
#include <cstring>

void text_buffer_append(TextBuffer &buf, const char *bytes, int n)
{
  if (buf.remaining <= 0 || n < 0)
    return;
  if (n < buf.remaining)
  {
    memcpy(buf.position, bytes, size_t(n));
    buf.position += n;
    buf.remaining -= n;
    return;
  }
  memcpy(buf.position, bytes, size_t(buf.remaining - 1));
  buf.position[buf.remaining - 1] = 0;
  buf.position += buf.remaining - 1;
  buf.remaining = 0;
}

void text_buffer_vprintf(TextBuffer &buf, const char *format, va_list args)
{
  if (buf.remaining <= 0)
    return;
  int n = vsnprintf(buf.position, size_t(buf.remaining), format, args);
  if (n < 0)
  {
    buf.position[buf.remaining - 1] = 0;
    buf.remaining = 0;
    return;
  }
  buf.position += n;
  buf.remaining -= n;
}

void text_buffer_printf(TextBuffer &buf, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  text_buffer_vprintf(buf, format, args);
  va_end(args);
}
