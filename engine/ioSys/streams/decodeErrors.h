#pragma once
// Decoders of outside data report and fail by default; a creator that
// prefers to stop the program on corrupt data asks for fatal errors.
#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>

template <typename... A>
void report_decode_error(bool fatal, const char *format, const A &...args)
{
  if (fatal)
    TARS_FATAL(format, args...);
  logerr(format, args...);
}

inline const char *name_or_empty(const char *name) { return name ? name : ""; }
