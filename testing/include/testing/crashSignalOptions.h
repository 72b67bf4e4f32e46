#pragma once
// The sanitizer options that leave the crash signals to the engine's
// handlers: for a test executable (crashSignalsToUs.h) and for the programs
// a test starts that crash on purpose (through ASAN_OPTIONS).
inline constexpr const char *CRASH_SIGNALS_TO_US_ASAN_OPTIONS =
  "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:handle_sigtrap=0";
