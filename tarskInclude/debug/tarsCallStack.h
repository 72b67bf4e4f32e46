#pragma once
// The calling thread's return addresses and their text:
//   "Call stack (N frames):\n" then " 0xADDR module!0xOFFSET symbol +0xOFFSET\n" per frame.
// A captured stack shorter than its array ends with the mark -1 (all bits set).
#include <cstdint>
#include <util/tarsTextBuffer.h>

inline void *call_stack_end_mark() { return reinterpret_cast<void *>(~uintptr_t(0)); }

// Up to `max` return addresses of the caller, the first `skip` left out
// (skip > 0 looks at most 96 frames deep). The number stored.
int get_call_stack(void **frames, int max, int skip = 0);
// Other threads' stacks are not available: 0, and the end mark first.
int get_thread_call_stack(void **frames, int max);

// One address: "0xADDR " (with_address), then "module!0xOFFSET", then
// " demangled_symbol +0xOFFSET" when a symbol is known; "?" outside any image.
void format_stack_frame(TextBuffer &buf, const void *address, bool with_address);
// The same text without the leading address; "" for size <= 0.
char *get_address_text(char *buffer, int size, const void *address);
// "n/a" for null frames; the frame count stops at the first end mark.
char *call_stack_to_text(char *buffer, int size, const void *const *frames, int count);
// No line information: line 0 and an empty file always. The demangled (or
// raw) symbol name; false with "" when the address has no symbol.
bool get_symbol_name(const void *address, int &line, char *file, int file_size, char *name, int name_size);

// Extra text after a stack, such as the script stack: writes at `out` with
// `room` bytes left and returns the bytes written.
struct CallStackExtraText
{
  int (*fn)(char *out, int room, void *context, int value) = nullptr;
  void *context = nullptr;
  int value = 0;
};
// The stack text and then the extra text, always terminated within size.
char *call_stack_to_buffer(char *buffer, int size, const void *const *frames, int count,
  CallStackExtraText extra = {});

// Kernel thread ids. 0, -1 or the caller's own id logs the caller's stack;
// any other id only logs that it cannot.
int64_t current_kernel_thread_id();
void dump_current_thread_callstack(int64_t thread_id);
// Every thread of the process logs its own stack from a SIGINT handler; the
// wait for them is bounded (THREAD_DUMP_WAIT_MSEC). The number of threads
// that reported.
constexpr int THREAD_DUMP_WAIT_MSEC = 5000;
int dump_all_threads_callstacks();
