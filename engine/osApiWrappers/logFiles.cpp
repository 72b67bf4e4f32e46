// Where the log goes: choosing the file names at start, closing and
// reopening in append mode, the build stamp.
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <debug/tarsLogThread.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsProcess.h>
#include "logInternal.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace logsink;

// Decides where log output goes and keeps that choice in log_state, which the code that opens and
// writes the sinks shares. start_debug_log turns a path into the main file, the fatal file and the
// log folder, and only then permits the main sink to open. close_debug_logs closes the sinks but
// keeps the paths and switches to append, so output that reopens the file continues it. Both work
// under the log lock. The clocks and process id are reached through function pointers, so fixed
// ones can take their place.
DebugLogClock debug_log_clock = {&get_time_msec, &get_local_time, &get_process_id};

namespace
{
constexpr uint8_t SCRAMBLE_TABLE[SCRAMBLE_SIZE] = {
  0xF6, 0xA0, 0x88, 0x00, 0xAE, 0x9D, 0x60, 0x70, 0xEE, 0xCE, 0xA1, 0x20, 0x7D, 0xCE, 0xFF, 0x5D,
  0xB3, 0x26, 0xBA, 0x93, 0x9B, 0xD7, 0x21, 0x74, 0x77, 0x7C, 0xF1, 0x86, 0x33, 0x4F, 0x9A, 0x1D,
  0xE6, 0x9B, 0x63, 0xC2, 0x72, 0xA9, 0xBB, 0xE1, 0x2E, 0xD7, 0x45, 0x63, 0x01, 0x16, 0x0F, 0x64,
  0xBD, 0x64, 0x53, 0xB5, 0xF8, 0xAD, 0x6E, 0xAD, 0x5E, 0xC5, 0x5C, 0x3E, 0x3A, 0x9B, 0x9A, 0x19,
  0x0C, 0xBE, 0x61, 0x99, 0x50, 0xFD, 0xF4, 0x90, 0x06, 0x9D, 0xB3, 0xF5, 0x9F, 0x35, 0x5C, 0xCF,
  0x8A, 0xA1, 0xDF, 0x08, 0xCA, 0xE6, 0x3A, 0xC9, 0xDD, 0x31, 0x30, 0x3F, 0x22, 0xDA, 0xB8, 0x5F,
  0x54, 0x3E, 0x43, 0xDD, 0x7E, 0x08, 0xB0, 0xBF, 0xEB, 0x29, 0x72, 0xCD, 0xAD, 0x6A, 0x8B, 0x96,
  0x3B, 0x97, 0xB2, 0x1F, 0xC1, 0x2C, 0x28, 0xFC, 0xB9, 0x10, 0xB7, 0xF7, 0xBF, 0x7B, 0xCD, 0x29,
};

bool is_absolute_log_path(const char *p)
{
  return p[0] == '/' || (p[0] == '\\' && p[1] == '\\') || strncmp(p, "asset://", 8) == 0;
}

// "<folder>/yyyy_mm_dd_hh_mm_ss__pid.<ext>" from the first folder_len bytes.
void name_in_folder(char (&out)[PATH_SIZE], const char *folder, size_t folder_len, const char *ext)
{
  TarsDateTime t{};
  // A clock that fails may have filled in part of the fields, so the name falls back to zeros
  // throughout.
  if (debug_log_clock.localTime(&t) != 0)
    t = TarsDateTime{};
  snprintf(out, PATH_SIZE, "%.*s/%04d_%02d_%02d_%02d_%02d_%02d__%d.%s", int(folder_len), folder, t.year, t.month,
    t.day, t.hour, t.minute, t.second, debug_log_clock.processId(), ext);
}

// The folder the fatal file falls back to: the current folder, else home,
// TMPDIR or /var/tmp/.
const char *fallback_folder(char (&cwd)[256])
{
  if (getcwd(cwd, sizeof(cwd)) && cwd[0] && strcmp(cwd, "/") != 0)
    return cwd;
  for (const char *var : {"HOME", "TMPDIR"})
    if (const char *v = getenv(var); v && *v)
      return v;
  return "/var/tmp/";
}

void start_wall_clock(int digits)
{
  LogWallClock &w = log_state.wallClock;
  TarsDateTime t{};
  debug_log_clock.localTime(&t);
  // 13:02:05 becomes 13 * 3600 + 2 * 60 + 5 = 46925. Taken together with the millisecond clock, it
  // lets a later time of day be worked out from the milliseconds passed.
  w.sampleSecOfDay = t.hour * 3600 + t.minute * 60 + t.second;
  w.sampleMsec = debug_log_clock.msec();
  w.digits = digits < 0 ? 0 : digits;
  w.on = true;
}

bool file_present(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0;
}
} // namespace

const uint8_t *debug_log_scramble_table() { return SCRAMBLE_TABLE; }

// The ending of path selects the form: "dir/#" a scrambled log and "dir/" a plain one, both under
// a generated name, and anything else is the file name itself. A null or empty path leaves the
// main file without a name or permission to open, yet the fatal path is still set.
void start_debug_log(const char *path, bool time_prefix, bool wall_clock, int fraction_digits, bool append)
{
  LogLock g;
  log_state.started.store(true, std::memory_order_release);

  // A plain log after a scrambled one is plain again.
  log_state.scrambleTable = nullptr;
  log_state.byteLimit = 0;
  char chosen[PATH_SIZE] = "";
  if (path && *path)
  {
    size_t n = strlen(path);
    // For "logs/#" n is 6, and n - 2 passes on the 4 bytes of "logs", since name_in_folder adds
    // its own '/'.
    if (n >= 3 && path[n - 1] == '#' && path[n - 2] == '/')
    {
      memcpy(log_state.scrambleCopy, SCRAMBLE_TABLE, SCRAMBLE_SIZE);
      log_state.byteLimit = SCRAMBLE_BYTE_LIMIT;
      for (auto &c : log_state.bytesWritten)
        c.store(0);
      bool any = false;
      for (uint8_t b : log_state.scrambleCopy)
        any |= b != 0;
      if (any)
        log_state.scrambleTable = log_state.scrambleCopy;
      // The extension follows the table just set: "clog" when lines will be scrambled, "txt" when
      // scrambleTable stayed null.
      name_in_folder(chosen, path, n - 2, any ? "clog" : "txt");
    }
    else if (path[n - 1] == '/')
      name_in_folder(chosen, path, n - 1, "txt");
    else
      snprintf(chosen, PATH_SIZE, "%s", path);
  }

  // Permission is withdrawn while the paths are rewritten and returns only once mainPath is
  // complete.
  log_state.openPermission.store(0);
  log_state.mainPath[0] = log_state.errPath[0] = log_state.warnPath[0] = 0;
  log_state.fatalPath[0] = log_state.logDir[0] = 0;

  char cwd[256];
  // "/var/log/a.txt" gets "/var/log/a.txt.fatal" beside it; a relative name or none uses
  // "fatalerr" in the fallback folder.
  if (chosen[0] && is_absolute_log_path(chosen))
    snprintf(log_state.fatalPath, PATH_SIZE, "%s.fatal", chosen);
  else
    snprintf(log_state.fatalPath, PATH_SIZE, "%s/fatalerr", fallback_folder(cwd));

  log_state.timePrefix = time_prefix;
  log_state.wallClock.on = false;
  if (wall_clock)
    start_wall_clock(fraction_digits);

  if (chosen[0])
  {
    init_time_base();
    // A name starting with '*' is kept as given, without a folder in front, and is exempt from the
    // deletion below.
    if (chosen[0] == '*' || is_absolute_log_path(chosen))
      snprintf(log_state.mainPath, PATH_SIZE, "%s", chosen);
    else
      snprintf(log_state.mainPath, PATH_SIZE, "%s/%s", getcwd(cwd, sizeof(cwd)) ? cwd : ".", chosen);

    log_state.openPermission.store(OPEN_MAIN);
    log_state.append = append;
    if (append)
    {
      memcpy(log_state.mode, "ab", 3);
      log_state.existedCount = file_present(log_state.mainPath) ? 1 : 0;
    }
    else if (log_state.mainPath[0] != '*')
    {
      // Starting again on the file that is open keeps what it holds.
      bool open_on_it =
        log_sink_open(MAIN) && strcmp(log_state.openedMainPath, log_state.mainPath) == 0;
      // The old file is deleted rather than left to be truncated, so the log starts empty even if
      // mode still says append from an earlier close.
      if (!open_on_it)
        unlink(log_state.mainPath);
    }
    get_file_location(log_state.logDir, log_state.mainPath);
  }

  // A fatal file left by an earlier run is removed, so one found later at this path is not
  // mistaken for this run's.
  unlink(log_state.fatalPath);
  for (uint32_t &p : log_state.scramblePos)
    p = 0;
  // The thread that starts the log becomes number 1.
  debug_log_thread_state().threadNumber = 1;
  // Opening comes last because it needs the paths, mode and permission set above.
  if (log_state.openAtStart.load())
    open_log_sinks_now();
}

void close_debug_logs()
{
  LogLock g;
  // The fatal slot is not among those closed here.
  for (int slot : {ERR_COPY, WARN_COPY, MAIN})
    close_log_sink(slot);
  memcpy(log_state.mode, "ab", 3);
  log_state.append = true;
  log_state.existedCount = 2;
}

void flush_all_std_and_debug()
{
  // This line is logged first so that the flush still carries it; closing comes last, as logging
  // after it could open the file again.
  logdbg("flush_all_std_and_debug\n");
  flush_debug_logs();
  fflush(stdout);
  fflush(stderr);
  close_debug_logs();
}

// Text too long for size is cut and still terminated, and a null buffer is returned as it is. The
// date and time are those of compiling this source file, so rebuilding other files does not move
// the stamp.
char *get_build_stamp(char *buffer, int size, const char *suffix)
{
  if (buffer && size > 0)
    snprintf(buffer, size_t(size), "BUILD TIMESTAMP:   %s %s%s", __DATE__, __TIME__, suffix ? suffix : "");
  return buffer;
}
