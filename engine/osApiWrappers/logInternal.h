#pragma once
// State shared by the log's filter, line writer and file set-up. Not a
// public header: tests reach the clock and the scramble table through it.
#include <osApiWrappers/tarsCritSec.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsSafeArg.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

class AsyncWriterCB;

// A source file name without its leading "./", "../" and slashes, as the
// log and the fatal report show it.
inline const char *strip_leading_path_steps(const char *file)
{
  while (*file == '.' || *file == '/' || *file == '\\')
    file++;
  return file;
}

// The clocks and process id the log shows; tests stand in fixed ones.
struct DebugLogClock
{
  int (*msec)();                  // milliseconds since the time base
  int (*localTime)(TarsDateTime *); // 0 on success
  int (*processId)();
};
extern DebugLogClock debug_log_clock;

namespace logsink
{
enum : int
{
  FATAL = 0,
  ERR_COPY = 1,
  WARN_COPY = 2,
  MAIN = 3,
  COUNT = 4,
};
constexpr int PATH_SIZE = 516;
constexpr uint32_t OPEN_ERR = 2, OPEN_WARN = 4, OPEN_MAIN = 8, THREAD_HEADERS = 1u << 30;
constexpr int SCRAMBLE_SIZE = 128;
constexpr uint32_t SCRAMBLE_BYTE_LIMIT = 67092480; // 64 MiB less 16 KiB
} // namespace logsink

struct LogWallClock
{
  bool on;
  int sampleMsec;
  int sampleSecOfDay;
  int digits; // 0..3
};

struct LogWriterState
{
  // An open sink has one of the two: the asynchronous writer, or a stdio
  // stream when the writer could not be created (and for standard output).
  std::atomic<FILE *> handle[logsink::COUNT];
  bool ownsHandle[logsink::COUNT]; // false for the process's standard output
  std::atomic<AsyncWriterCB *> writer[logsink::COUNT];
  // The file the main sink was opened on, so a second start on it keeps it.
  char openedMainPath[logsink::PATH_SIZE];

  char mainPath[logsink::PATH_SIZE];
  char errPath[logsink::PATH_SIZE];
  char warnPath[logsink::PATH_SIZE];
  char fatalPath[logsink::PATH_SIZE];
  char logDir[logsink::PATH_SIZE];

  std::atomic<uint32_t> openPermission;
  char mode[4]; // "wb" or "ab"
  bool append;
  int existedCount; // 0/1: whether the main file existed at start; 2 after close_debug_logs
  // Before the first start the main log is stderr. Set under the log lock,
  // read by lines on any thread without it.
  std::atomic<bool> started;

  bool timePrefix;
  LogWallClock wallClock;

  std::atomic<int> threadCounter;

  const uint8_t *scrambleTable; // null: plain text
  uint8_t scrambleCopy[logsink::SCRAMBLE_SIZE];
  uint32_t scramblePos[logsink::COUNT];
  std::atomic<uint32_t> bytesWritten[logsink::COUNT];
  uint32_t byteLimit; // 0: none

  bool defaultFlush;
  std::atomic<bool> flushEveryLine;

  // A second descriptor on each open file sink, for the crash handler's
  // line (write(2) only; -1 when the sink is closed). Both it and the
  // sink's writer append, so neither overwrites what the other wrote.
  std::atomic<int> crashFd[logsink::COUNT];
  // Set by keep_debug_log_open_for_crash: every start opens the main and
  // error sinks at once instead of on their first line.
  std::atomic<bool> openAtStart;
};
extern LogWriterState log_state;
// Whether a sink holds a writer or a stream (under the log lock for a
// stable answer); closing flushes and frees what it holds.
bool log_sink_open(int slot);
void close_log_sink(int slot);
// Opens the main and error sinks now, when they may open (under the log lock).
void open_log_sinks_now();

// Every write to a sink, every flush and every scrambling happens under it.
CriticalSection &log_critical_section();

// The log lock as the log's code takes it: lines that wait in the sinks'
// rings are written before it is left, and looked for again after.
class LogLock
{
public:
  LogLock();
  ~LogLock();
  LogLock(const LogLock &) = delete;
  LogLock &operator=(const LogLock &) = delete;
};
// Whether a line waits in a ring (finished or not) for the lock's next holder.
bool log_lines_waiting();

// The fixed table of the scrambled form; readers restore a line with it.
const uint8_t *debug_log_scramble_table();

// One accepted message to the sinks.
void debug_log_dispatch(int level, const char *format, const SafeArg *args, int count);
