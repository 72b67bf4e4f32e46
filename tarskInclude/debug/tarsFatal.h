#pragma once
// The one way to stop on an unrecoverable error. Never returns.
#include <util/tarsSafeArg.h>

// count -1: `args` is a va_list (SafeArg::from_va_list).
[[noreturn]] void fatal_error_at(const char *source_file, int line, const char *format, const SafeArg *args,
  int count);

template <typename... A>
[[noreturn]] inline void fatal_at(const char *source_file, int line, const char *format, const A &...args)
{
  SafeArgArray<A...> arr(args...);
  fatal_error_at(source_file, line, format, arr.data(), arr.count());
}

#define TARS_FATAL(...) fatal_at(__FILE__, __LINE__, __VA_ARGS__)
