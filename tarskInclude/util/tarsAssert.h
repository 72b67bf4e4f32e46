#pragma once
// TARS_ASSERT states an invariant of our own code: the thread a function runs
// on, a lock its caller holds, the state an object must be in on entry. A
// failed one names the condition, the file and the line on stderr and aborts,
// so the crash handler writes its dump with the stack of the wrong call.
// It is on wherever `assert` is (the test build keeps NDEBUG undefined, the
// sanitizer build too) and compiles to nothing in a release build; the
// condition must therefore have no side effect. Outside data (files, packets,
// scripts) is never asserted: it is checked and its failure reported.
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void tars_assert_failed(const char *condition, const char *file, int line, const char *function)
{
  std::fprintf(stderr, "%s:%d: %s: assertion failed: %s\n", file, line, function, condition);
  std::fflush(stderr);
  std::abort();
}

#if defined(NDEBUG)
// sizeof keeps the names in the condition used without evaluating them.
#define TARS_ASSERT(condition) ((void)sizeof(!(condition)))
#else
#define TARS_ASSERT(condition) \
  ((condition) ? (void)0 : tars_assert_failed(#condition, __FILE__, __LINE__, __func__))
#endif
