#pragma once
// Per-thread log state: the thread's name for header lines, the source
// context shown on its next line, its thread number and the state of an
// unfinished line. Each thread sees only its own record.

struct DebugLogThreadState
{
  const char *threadName;  // owned by the caller; must outlive its use
  const char *contextFile; // shown as ". file,line: " on the next written line, then cleared
  int threadNumber;        // 0 until the thread writes its first line with thread headers on
  int contextLine;
  bool noNewline;      // the next written message ends without a line end
  bool unfinishedLine; // the last message did not end its line: the next one continues it
};

DebugLogThreadState &debug_log_thread_state();

// Null clears the name. Returns the calling thread's log state.
DebugLogThreadState *debug_log_set_thread_name(const char *name);
const char *debug_log_get_thread_name();
