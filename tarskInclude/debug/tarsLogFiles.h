#pragma once
// Log files. Sinks: the main log, the error and warning copies (no path in
// this program, so they stay closed) and the fatal file, which receives every
// fatal line. Sinks open on their first line; until a log is started the main
// log is the standard error stream.
#include <cstdint>

// path: a file ("*..." is standard output), a folder ending with '/' (the
// file is named by local date, time and process id: yyyy_mm_dd_hh_mm_ss__pid.txt)
// or a folder followed by "/#" (the same name, scrambled, ".clog"). A relative
// path is taken under the current folder. The fatal file is "<file>.fatal"
// for an absolute path, else "<current folder>/fatalerr". Nothing is opened
// here (unless keep_debug_log_open_for_crash asked for it). Without append the file is deleted first, unless the main log is
// already open on that same file, which is then kept as it is.
void start_debug_log(const char *path, bool time_prefix = true, bool wall_clock = false, int fraction_digits = 0,
  bool append = false);
// Closes the main and copy sinks and switches to appending: the next line
// reopens the main log after a separator.
void close_debug_logs();
// Logs "flush_all_std_and_debug", flushes the sinks, stdout and stderr and
// closes the logs.
void flush_all_std_and_debug();
// For a crash handler: opens the main and error log files now and, from now
// on, at every start_debug_log instead of on their first line, each with a
// descriptor kept for write_crash_log_line. install_crash_signal_handlers
// calls it.
void keep_debug_log_open_for_crash();
// Async-signal-safe: one error line "[E]  <text><path>" (with the log's
// time prefix, scrambled like the log) written with write(2) to the
// descriptors of the open main and error log files, or to stderr while no
// main log file is open. No lock, no allocation, errno kept. Lines other
// threads logged just before, and still held in memory, may be missing.
void write_crash_log_line(const char *text, const char *path);
// Thread header lines ("---$NN name ---") on or off; the previous bit set.
uint32_t debug_log_set_thread_headers(bool on);
// "BUILD TIMESTAMP:   <compile date> <compile time><suffix>".
char *get_build_stamp(char *buffer, int size, const char *suffix);
