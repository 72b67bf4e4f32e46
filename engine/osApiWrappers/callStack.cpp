// Capturing return addresses and turning them into text with the loaded
// image, the offset in it and the demangled symbol (the program is linked
// with its symbols exported, so its own functions have names).
#include <debug/tarsCallStack.h>
#include <debug/tarsLog.h>
#include "callStackCapture.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

// get_call_stack captures through this pointer, so another function with backtrace's signature can
// take its place.
call_stack_backtrace_fn call_stack_backtrace = &backtrace;

namespace
{
// Bounds the stack array used when frames are skipped; skipped frames count towards it.
constexpr int MAX_DEPTH = 96;

const char *module_name(const char *path)
{
  // A missing or empty path gives "?"; "/usr/lib/libm.so" gives "libm.so", a pointer into the same
  // string.
  if (!path || !*path)
    return "?";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool is_end_mark(const void *p) { return p == call_stack_end_mark(); }
} // namespace

int get_call_stack(void **frames, int max, int skip)
{
  if (max <= 0)
    return 0;
  int count;
  if (skip <= 0)
    count = call_stack_backtrace(frames, max);
  else
  {
    void *local[MAX_DEPTH];
    // The skipped frames must be captured too: max 32 and skip 2 ask for 34. With max 96 and skip
    // 4, the cap leaves at most 92.
    int want = max + skip < MAX_DEPTH ? max + skip : MAX_DEPTH;
    int got = call_stack_backtrace(local, want);
    count = got > skip ? got - skip : 0;
    if (count > max)
      count = max;
    memcpy(frames, local + skip, sizeof(void *) * size_t(count));
  }
  if (count < 0)
    count = 0;
  // The end mark is written only when there is room. A full array has none, so readers must also
  // respect the returned count.
  if (count < max)
    frames[count] = call_stack_end_mark();
  return count;
}

int get_thread_call_stack(void **frames, int max)
{
  if (max)
    frames[0] = call_stack_end_mark();
  return 0;
}

void format_stack_frame(TextBuffer &buf, const void *address, bool with_address)
{
  if (with_address)
    text_buffer_printf(buf, "%p ", address);
  Dl_info info{};
  // An address outside every loaded image still yields "?", so its line in the report is not lost.
  if (!dladdr(address, &info) || !info.dli_fbase)
  {
    text_buffer_append(buf, "?", 1);
    return;
  }
  // The offset from the image's load address stays the same between runs even when the image is
  // loaded elsewhere.
  text_buffer_printf(buf, "%s!%p", module_name(info.dli_fname),
    reinterpret_cast<void *>(uintptr_t(address) - uintptr_t(info.dli_fbase)));
  if (!info.dli_sname)
    return;
  int status = -1;
  char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  // Plain C names fail to demangle and are printed as they are.
  text_buffer_printf(buf, " %s", status == 0 && demangled ? demangled : info.dli_sname);
  // The demangler allocates its result with malloc; on failure it is null, which free accepts.
  free(demangled);
  if (info.dli_saddr)
    text_buffer_printf(buf, " +%p", reinterpret_cast<void *>(uintptr_t(address) - uintptr_t(info.dli_saddr)));
}

char *get_address_text(char *buffer, int size, const void *address)
{
  if (size <= 0)
    return buffer;
  buffer[0] = 0;
  TextBuffer tb{buffer, size};
  format_stack_frame(tb, address, false);
  // Appending does not terminate text that fits, so it is done here. With nothing remaining, the
  // text was cut and position may lie past the buffer.
  if (tb.remaining > 0)
    *tb.position = 0;
  return buffer;
}

char *call_stack_to_text(char *buffer, int size, const void *const *frames, int count)
{
  if (size > 0)
    buffer[0] = 0;
  TextBuffer tb{buffer, size};
  if (!frames)
  {
    text_buffer_append(tb, "n/a", 3);
  }
  else
  {
    int n = 0;
    // Counts first, because the heading gives the number of frames; stops at the end mark or at
    // count, whichever comes first.
    while (n < count && !is_end_mark(frames[n]))
      n++;
    text_buffer_printf(tb, "Call stack (%d frames):\n", n);
    for (int i = 0; i < n; i++)
    {
      text_buffer_append(tb, " ", 1);
      format_stack_frame(tb, frames[i], true);
      text_buffer_append(tb, "\n", 1);
    }
  }
  if (tb.remaining > 0)
    *tb.position = 0;
  return buffer;
}

bool get_symbol_name(const void *address, int &line, char *file, int file_size, char *name, int name_size)
{
  // The outputs are cleared before the lookup, so they hold defined values on failure too. dladdr
  // knows no source lines, so line stays 0 and file empty.
  line = 0;
  if (file && file_size > 0)
    file[0] = 0;
  if (name && name_size > 0)
    name[0] = 0;
  Dl_info info{};
  // A known image without a matching symbol counts as failure, unlike in format_stack_frame, which
  // still prints the offset.
  if (!dladdr(address, &info) || !info.dli_sname)
    return false;
  if (name && name_size > 0)
  {
    int status = -1;
    char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    snprintf(name, size_t(name_size), "%s", status == 0 && demangled ? demangled : info.dli_sname);
    free(demangled);
  }
  return true;
}
