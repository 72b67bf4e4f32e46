#pragma once
// A test whose prerequisite (a generated locale, python3 with libtorrent, ...)
// is missing skips on a developer's machine but fails when the environment
// variable CI is set: scripts/install-deps provides every prerequisite there,
// so a skip would only hide a broken install and let CI pass silently.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// CI counts as set unless it is empty, "0" or "false" (any case).
inline bool running_under_ci()
{
  const char *value = getenv("CI");
  if (!value || !*value)
    return false;
  std::string v(value);
  for (char &c : v)
    c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return v != "0" && v != "false";
}

// In a test body: `TEST_NEEDS(locale.ok(), "the de_DE.UTF-8 locale");`
// returns from the test (skipped, or failed under CI) unless `available`.
#define TEST_NEEDS(available, what)                                                          \
  switch (0)                                                                                 \
  case 0:                                                                                    \
  default:                                                                                   \
    if (available)                                                                           \
      ;                                                                                      \
    else if (running_under_ci())                                                             \
      GTEST_FAIL() << (what) << " is missing while CI is set (scripts/install-deps provides it)"; \
    else                                                                                     \
      GTEST_SKIP() << (what) << " is not available (scripts/install-deps provides it)"
