// The shared helpers of the module's natives: raised texts and text forms.
#include "mathBinding.h"

#include <memory/tarsFrameAlloc.h>
#include <util/tarsMemString.h>

#include <cstdarg>
#include <cstdio>

namespace tarskmath
{

SQInteger raise_error(SQVM *vm, const char *fmt, ...)
{
  char msg[Sqglue::ERROR_TEXT_SIZE];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, args);
  va_end(args);
  return sq_throwerror(vm, msg);
}

namespace
{
template <class V>
SQInteger push_formatted_values(SQVM *vm, const char *format, const V *values, int count)
{
  SafeArg args[12];
  for (int i = 0; i < count && i < 12; i++)
    args[i] = SafeArg(values[i]);
  // The typed formatter prints numbers in the "C" locale whatever the
  // process locale is; the text lives on the thread's scratch allocator
  // only while it is pushed.
  MemString text(*thread_scratch_allocator());
  text.printf(0, format, args, count);
  sq_pushstring(vm, text.str(), SQInteger(text.length()));
  return 1;
}
} // namespace

SQInteger push_formatted(SQVM *vm, const char *format, const double *values, int count)
{
  return push_formatted_values(vm, format, values, count);
}

SQInteger push_formatted(SQVM *vm, const char *format, const int32_t *values, int count)
{
  return push_formatted_values(vm, format, values, count);
}

} // namespace tarskmath
