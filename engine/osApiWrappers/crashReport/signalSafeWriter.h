#pragma once
// Text output for the crash path: fixed buffers and write(2) only, so it
// may run inside a signal handler on a damaged heap.
#include <cstddef>
#include <cstdint>

class SignalSafeWriter
{
public:
  explicit SignalSafeWriter(int fd) : fd(fd) {}
  ~SignalSafeWriter() { flush(); }
  SignalSafeWriter(const SignalSafeWriter &) = delete;
  SignalSafeWriter &operator=(const SignalSafeWriter &) = delete;

  SignalSafeWriter &text(const char *s);
  SignalSafeWriter &bytes(const char *s, size_t n);
  SignalSafeWriter &dec(long long v);
  // "0x" and at least `width` hex digits.
  SignalSafeWriter &hex(uint64_t v, int width = 1);
  void flush();
  // False once a write failed.
  bool ok() const { return !failed; }

private:
  int fd;
  char buf[512];
  size_t used = 0;
  bool failed = false;
};

// Copies what `src` holds to the end into `out`; false when reading failed.
bool copy_file_contents(const char *src_path, SignalSafeWriter &out);
