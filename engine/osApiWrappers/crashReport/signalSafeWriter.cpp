// SignalSafeWriter: buffered write(2) output for the crash handler.
// Only async-signal-safe calls; EINTR is retried and a failed write stops further output.
#include "signalSafeWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Sends the buffered bytes, going on from done after a partial write. A write that returns 0
// counts as a failure, so the loop cannot spin.
void SignalSafeWriter::flush()
{
  size_t done = 0;
  while (done < used && !failed)
  {
    ssize_t n = ::write(fd, buf + done, used - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      failed = true;
    else
      done += size_t(n);
  }
  // Emptied even after a failure, which drops the text but gives bytes() room again, so its loop
  // still ends.
  used = 0;
}

SignalSafeWriter &SignalSafeWriter::bytes(const char *s, size_t n)
{
  while (n)
  {
    if (used == sizeof(buf))
      flush();
    size_t take = n < sizeof(buf) - used ? n : sizeof(buf) - used;
    memcpy(buf + used, s, take);
    used += take;
    s += take;
    n -= take;
  }
  return *this;
}

SignalSafeWriter &SignalSafeWriter::text(const char *s) { return s ? bytes(s, strlen(s)) : *this; }

SignalSafeWriter &SignalSafeWriter::dec(long long v)
{
  char tmp[24];
  int i = sizeof(tmp);
  // Negated as unsigned because -LLONG_MIN does not fit a long long; here it gives
  // 9223372036854775808.
  unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  do
  {
    tmp[--i] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0)
    tmp[--i] = '-';
  return bytes(tmp + i, sizeof(tmp) - size_t(i));
}

SignalSafeWriter &SignalSafeWriter::hex(uint64_t v, int width)
{
  char tmp[18];
  int i = sizeof(tmp);
  int digits = 0;
  do
  {
    tmp[--i] = "0123456789abcdef"[v & 15];
    v >>= 4;
    // Stopping at i == 2 keeps two cells for "0x": 18 cells hold at most 16 digits, so a larger
    // width is cut to 16.
    digits++;
  } while ((v || digits < width) && i > 2);
  tmp[--i] = 'x';
  tmp[--i] = '0';
  return bytes(tmp + i, sizeof(tmp) - size_t(i));
}

bool copy_file_contents(const char *src_path, SignalSafeWriter &out)
{
  int fd = open(src_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char chunk[1024];
  bool good = true;
  for (;;)
  {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      good = false;
    // Ends on end of file and on an error alike; chunks read before an error have already gone to
    // out.
    if (n <= 0)
      break;
    out.bytes(chunk, size_t(n));
  }
  close(fd);
  return good;
}
