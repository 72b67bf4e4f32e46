#pragma once
// Included by exactly one file of a test executable whose children crash on
// purpose: the sanitizers' own handlers would take the crash signals first,
// and these tests need them to reach the engine's handlers.
#include <testing/crashSignalOptions.h>

extern "C" const char *__asan_default_options() { return CRASH_SIGNALS_TO_US_ASAN_OPTIONS; }
