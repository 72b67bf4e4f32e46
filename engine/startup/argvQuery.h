#pragma once
// The option query over any argument list; get_argv_value runs it over the
// saved command line. Tests call it on lists of their own.
#include <cstdint>

// "-x", "--x" or "/x" with no '/' before the first ':' or '=' of "x".
bool argv_is_option(const char *arg);
// `marks`: one bit per argument, set for each matched option (may be null).
const char *argv_find_value(const char *const *args, int count, const char *name, int &index,
  const char *default_value, uint8_t *marks);
