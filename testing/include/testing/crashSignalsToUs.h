#pragma once
// Included by exactly one file of a test executable whose children crash on
// purpose: the sanitizers' own handlers would take the crash signals first,
// and these tests need them to reach the engine's handlers.
extern "C" const char *__asan_default_options()
{
  return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:handle_sigtrap=0";
}
