// One accepted message becomes one line per sink: prefix (time, tag, thread
// number), source context, the formatted text and a line end. The line is
// built on the caller's thread and goes in one piece into the sink's line
// ring; the holder of the log lock takes the ring's lines out in order and
// writes them, so lines of different threads never interleave and a
// logging thread seldom waits for another.
#include <debug/tarsLog.h>
#include <debug/tarsLogFiles.h>
#include <debug/tarsLogThread.h>
#include <ioSys/tarsAsyncWriter.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsDesktop.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsCLocale.h>
#include "logInternal.h"
#include "logLineRing.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace logsink;

constinit LogWriterState log_state{
  .handle = {},
  .ownsHandle = {},
  .writer = {},
  .openedMainPath = {},
  .mainPath = {},
  .errPath = {},
  .warnPath = {},
  .fatalPath = {},
  .logDir = {},
  .openPermission{0},
  .mode = {'w', 'b', 0, 0},
  .append = false,
  .existedCount = 0,
  .started{false},
  .timePrefix = true,
  .wallClock = {},
  .threadCounter{1},
  .scrambleTable = nullptr,
  .scrambleCopy = {},
  .scramblePos = {},
  .bytesWritten = {},
  .byteLimit = 0,
  .defaultFlush = false,
  .flushEveryLine{false},
  .crashFd = {-1, -1, -1, -1},
  .openAtStart{false},
};

CriticalSection &log_critical_section()
{
  // Never destroyed, so lines logged while the program exits still find it.
  struct Holder
  {
    CriticalSection cs;
    Holder() { create_critical_section(&cs, "debug log"); }
  };
  static Holder holder;
  return holder.cs;
}

bool log_sink_open(int slot) { return log_state.handle[slot].load() || log_state.writer[slot].load(); }

namespace
{
// The fatal file is opened for each line and has none.
constinit LogLineRing line_rings[logsink::COUNT];

// Set while a thread holds the log lock (through LogLock, as all of the
// log's code takes it). A thread that finds it set leaves its line in the
// ring: the holder takes it out before it leaves, and looks again after.
std::atomic<bool> log_lock_busy{false};
thread_local int log_lock_depth = 0;
// Set while this thread takes lines out of the rings: a line it logs
// meanwhile (the writer reporting a stall) must not start a second taking.
thread_local bool taking_lines = false;
// Set between a line's reservation in a ring and its end: a crash handler
// on this thread must not wait for that line.
thread_local bool putting_line = false;

AsyncWriterCB *slot_writer(int slot)
{
  return slot == MAIN && !log_state.started.load(std::memory_order_acquire) ? nullptr : log_state.writer[slot].load();
}

void write_to_sink(int slot, AsyncWriterCB *w, FILE *f, char *bytes, int n, bool scrambled);

// Hands the ring's finished lines to the slot's writer (under the log lock).
// With `all`, also waits (bounded) for lines other threads are still
// putting in, so that a flush covers every line logged before it.
void take_ring_lines(int slot, bool all)
{
  if (taking_lines)
    return;
  LogLineRing &ring = line_rings[slot];
  const uint64_t mark = ring.put_mark();
  taking_lines = true;
  int64_t start = 0; // read on the first wait only: most takings need none
  for (;;)
  {
    AsyncWriterCB *w = slot_writer(slot);
    ring.take([&](char *a, uint32_t na, char *b, uint32_t nb, bool scrambled) {
      if (!w || (log_state.byteLimit && log_state.bytesWritten[slot].load() >= log_state.byteLimit))
        return; // closed meanwhile, or over the scrambled log's size
      write_to_sink(slot, w, nullptr, a, int(na), scrambled);
      if (nb)
        write_to_sink(slot, w, nullptr, b, int(nb), scrambled);
    });
    // A thread stopped half-way through a line (or this one, in a crash
    // handler) must not hold the flush for long.
    if (!all || ring.taken_up_to(mark) || putting_line)
      break;
    if (!start)
      start = ref_time_ticks();
    else if (get_time_nsec(start) >= 200'000'000)
      break;
    sleep_msec(0);
  }
  taking_lines = false;
}

bool lines_waiting()
{
  return line_rings[MAIN].ready() || line_rings[ERR_COPY].ready() || line_rings[WARN_COPY].ready();
}

void leave_log_lock()
{
  // Still counted as held while the lines go out: a line logged meanwhile
  // (the writer reporting a stall) that takes the lock again must not take
  // this level's part.
  if (log_lock_depth == 1)
  {
    for (int slot : {ERR_COPY, WARN_COPY, MAIN})
      take_ring_lines(slot, false);
    log_lock_busy.store(false, std::memory_order_seq_cst);
  }
  log_lock_depth--;
  leave_critical_section(&log_critical_section());
}

// After a line went into a ring, or after the lock was left: writes what
// waits in the rings unless another thread holds the lock (it looks again
// once it has left). A thread that finishes a line stores its mark, then
// reads the lock flag; one that leaves the lock clears the flag, then reads
// the marks. Those four accesses are sequentially consistent, so at least
// one of the two threads sees the other's store: a finished line is never
// left behind by both. While the oldest line is still being put in, its
// thread writes the rest once it has finished it. A thread that holds the
// lock itself finds it busy, so it never gets past the first look.
void write_waiting_lines()
{
  while (lines_waiting())
  {
    if (log_lock_busy.load(std::memory_order_seq_cst) || !try_enter_critical_section(&log_critical_section()))
      return;
    log_lock_depth = 1;
    log_lock_busy.store(true, std::memory_order_relaxed);
    leave_log_lock();
  }
}
} // namespace

bool log_lines_waiting()
{
  return line_rings[MAIN].holds_lines() || line_rings[ERR_COPY].holds_lines() || line_rings[WARN_COPY].holds_lines();
}

LogLock::LogLock()
{
  enter_critical_section(&log_critical_section());
  if (log_lock_depth++ == 0)
    log_lock_busy.store(true, std::memory_order_relaxed);
}

LogLock::~LogLock()
{
  leave_log_lock();
  if (log_lock_depth == 0)
    write_waiting_lines();
}

void close_log_sink(int slot)
{
  take_ring_lines(slot, true);
  if (AsyncWriterCB *w = log_state.writer[slot].exchange(nullptr))
    delete w; // hands over what it collected, then closes
  if (FILE *f = log_state.handle[slot].exchange(nullptr))
  {
    if (log_state.ownsHandle[slot])
      fclose(f);
    else
      fflush(f);
  }
  const int crash_fd = log_state.crashFd[slot].exchange(-1);
  if (crash_fd >= 0)
    close(crash_fd);
}

namespace
{
constexpr int STACK_LINE = 8192;
constexpr size_t MAX_LINE = size_t(1) << 20;
constexpr uint32_t TAGS[5] = {
  uint32_t(make_log_channel('[', 'F', ']', ' ')),
  uint32_t(make_log_channel('[', 'E', ']', ' ')),
  uint32_t(make_log_channel('[', 'W', ']', ' ')),
  uint32_t(make_log_channel('[', 'D', ']', ' ')),
  uint32_t(make_log_channel('[', 'R', ']', ' ')),
};
constexpr int CHANNEL_D3DE = make_log_channel('D', '3', 'D', 'E');
// What collects while the disk writes; beyond it a logging thread waits.
constexpr int LOG_COLLECT_LIMIT = 131072;

uint32_t open_bit(int slot)
{
  switch (slot)
  {
    case ERR_COPY: return OPEN_ERR;
    case WARN_COPY: return OPEN_WARN;
    case MAIN: return OPEN_MAIN;
    default: return 0;
  }
}

const char *slot_path(int slot)
{
  switch (slot)
  {
    case ERR_COPY: return log_state.errPath;
    case WARN_COPY: return log_state.warnPath;
    case MAIN: return log_state.mainPath;
    default: return log_state.fatalPath;
  }
}

// The stream a line for this slot goes to right now (under the log lock).
FILE *slot_stream(int slot)
{
  if (slot == MAIN && !log_state.started.load(std::memory_order_acquire))
    return stderr;
  return log_state.handle[slot].load();
}

void scramble(int slot, char *bytes, int n)
{
  const uint8_t *table = log_state.scrambleTable;
  if (!table)
    return;
  uint32_t pos = log_state.scramblePos[slot];
  for (int i = 0; i < n; i++)
  {
    bytes[i] = char(uint8_t(bytes[i]) ^ table[pos]);
    pos = (pos + 1) % SCRAMBLE_SIZE;
  }
  log_state.scramblePos[slot] = pos;
}

// Writes to a writer or a stream (under the log lock).
void write_to_sink(int slot, AsyncWriterCB *w, FILE *f, char *bytes, int n, bool scrambled)
{
  if (scrambled)
    scramble(slot, bytes, n);
  if (w)
    w->write(bytes, n);
  else
    fwrite(bytes, 1, size_t(n), f);
  log_state.bytesWritten[slot].fetch_add(uint32_t(n));
}

// Writes to an open sink; the fatal file is opened and closed around it.
void emit(int slot, char *bytes, int n, bool scrambled)
{
  // A line logged on this thread while it puts one in (from a crash
  // handler) cannot wait behind that one: it goes under the lock.
  if (slot != FATAL && n > 0 && !putting_line && slot_writer(slot))
  {
    putting_line = true;
    const bool queued = line_rings[slot].put(bytes, uint32_t(n), scrambled ? LogLineRing::FLAG_SCRAMBLE : 0);
    putting_line = false;
    if (queued)
    {
      write_waiting_lines();
      return;
    }
  }
  // Too long for the ring, or it is full: the line follows the ring's
  // lines under the lock (all of them: this thread's own may wait behind
  // one that another thread is still putting in).
  LogLock g;
  FILE *f = nullptr;
  AsyncWriterCB *w = nullptr;
  if (slot == FATAL)
  {
    if (!log_state.fatalPath[0] || !(f = fopen(log_state.fatalPath, "ae")))
      return;
  }
  else if ((w = slot_writer(slot)))
    take_ring_lines(slot, true);
  else if (!(f = slot_stream(slot)))
    return;
  write_to_sink(slot, w, f, bytes, n, scrambled);
  if (slot == FATAL)
    fclose(f);
}

void emit_text(int slot, AsyncWriterCB *w, FILE *f, const char *text, bool scrambled)
{
  char copy[256];
  int n = int(strnlen(text, sizeof(copy) - 1));
  memcpy(copy, text, size_t(n));
  write_to_sink(slot, w, f, copy, n, scrambled);
}

// The open itself, under the log lock: the file (or stdout for a name
// starting with '*'), then the separator and build stamp a new log starts with.
bool open_sink(int slot, const char *path)
{
  FILE *f = nullptr;
  AsyncWriterCB *w = nullptr;
  bool owns = path[0] != '*';
  if (!owns)
    f = stdout;
  else
  {
    make_dirs_for_file(path);
    // The file is emptied first and then only appended to, by the writer
    // and by the crash handler's descriptor alike: a crash line written
    // while the writer has a write in flight is never overwritten by it.
    if (log_state.mode[0] != 'a')
    {
      const int emptied = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (emptied >= 0)
        close(emptied);
    }
    // Close-on-exec either way: programs the launcher starts must not inherit the log.
    w = AsyncWriterCB::create(path, LOG_COLLECT_LIMIT, true);
    if (!w)
      f = fopen(path, "abe");
  }
  if (!f && !w)
    return false;
  log_state.ownsHandle[slot] = owns;

  // Written before the sink is shown to other threads, so that it starts
  // the file whoever logs meanwhile.
  if (log_state.append && log_state.existedCount > 0)
  {
    static const char separator[] = "\n-------\n\n";
    emit_text(slot, w, f, separator, false);
    os_debug_print_text(separator);
  }
  if (!(log_state.append && log_state.existedCount > 1))
  {
    char stamp[256];
    get_build_stamp(stamp, sizeof(stamp), "\n\n");
    emit_text(slot, w, f, stamp, true);
  }
  if (w)
    log_state.writer[slot].store(w);
  else
    log_state.handle[slot].store(f);
  // Opened here, long before any crash: the handler may open nothing.
  log_state.crashFd[slot].store(owns ? open(path, O_WRONLY | O_APPEND | O_CLOEXEC) : fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  if (slot == MAIN)
    snprintf(log_state.openedMainPath, PATH_SIZE, "%s", path);
  return true;
}

// Opens a sink on its first line. A failed try clears the open bit, so that
// sink stays closed; a line logged by the opening thread while it tries
// (from the file layer, say) is not written to that sink.
bool ensure_sink(int slot)
{
  if (slot == MAIN && !log_state.started.load(std::memory_order_acquire))
    return true;
  if (log_sink_open(slot))
    return true;
  // A sink that may not open (the error and warning copies mostly) is
  // turned away before the lock that every logging thread shares. The bit
  // stays set while another thread opens the sink, so a line that comes
  // meanwhile waits at the lock instead of being lost.
  uint32_t bit = open_bit(slot);
  if (!(log_state.openPermission.load() & bit))
    return false;
  LogLock g;
  if (log_sink_open(slot))
    return true;
  static thread_local uint32_t opening = 0;
  const char *path = slot_path(slot);
  if (!(log_state.openPermission.load() & bit) || !path[0] || (opening & bit))
    return false;
  opening |= bit;
  const bool opened = open_sink(slot, path);
  opening &= ~bit;
  if (!opened)
    log_state.openPermission.fetch_and(~bit);
  return opened;
}

} // namespace

void open_log_sinks_now()
{
  LogLock g;
  ensure_sink(MAIN);
  ensure_sink(ERR_COPY);
}

namespace
{
void flush_sink(int slot)
{
  LogLock g;
  take_ring_lines(slot, true);
  if (AsyncWriterCB *w = log_state.writer[slot].load())
    w->flush();
  else if (FILE *f = slot_stream(slot))
    fflush(f);
}

// Appends printf output at `len`, never past the buffer.
__attribute__((format(printf, 4, 5))) void appendf(char *buf, int cap, int &len, const char *format, ...)
{
  if (len >= cap - 1)
    return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf + len, size_t(cap - len), format, args);
  va_end(args);
  if (n > 0)
    len = len + n < cap - 1 ? len + n : cap - 1;
}

char tag_char(uint32_t tag, int i)
{
  char c = char((tag >> (i * 8)) & 0xFF);
  return c ? c : ' ';
}

// `v` with at least `width` digits, padded with `pad`; no printf, so the
// crash handler's line can use it.
char *put_number(char *o, int v, int width, char pad)
{
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof(digits), v);
  for (ptrdiff_t n = width - (res.ptr - digits); n > 0; n--)
    *o++ = pad;
  return std::copy(digits, res.ptr, o);
}

// "hh:mm:ss" and the asked fraction digits, as "%2d:%02d:%02d.%0*d" would
// print them.
int wall_clock_text(char *out, int room, int time)
{
  const LogWallClock &w = log_state.wallClock;
  int elapsed = time > w.sampleMsec ? time - w.sampleMsec : 0;
  int secs = w.sampleSecOfDay + elapsed / 1000;
  int digits = w.digits > 3 ? 3 : w.digits;
  char text[32];
  char *o = put_number(text, secs / 3600 % 24, 2, ' ');
  *o++ = ':';
  o = put_number(o, secs / 60 % 60, 2, '0');
  *o++ = ':';
  o = put_number(o, secs % 60, 2, '0');
  if (digits > 0)
  {
    static const int divisor[4] = {1, 100, 10, 1};
    *o++ = '.';
    o = put_number(o, elapsed % 1000 / divisor[digits], digits, '0');
  }
  const int n = std::min(int(o - text), room - 1);
  if (n <= 0)
    return 0;
  memcpy(out, text, size_t(n));
  out[n] = 0;
  return n;
}

int measure(const char *format, const SafeArg *args, int count)
{
  if (count >= 0)
    return safe_format_length(format, args, count);
  CLocaleScope c_locale;
  va_list copy;
  va_copy(copy, *SafeArg::to_va_list(args));
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return n;
}

// What appendf(buf, cap, len, "%3d.%02d %c%c%c%c ", ...) appends, with
// " $%02X" after the tag for a shown thread number, built without a printf
// call: it starts every line.
void append_time_prefix(char *buf, int cap, int &len, int time, char t0, char t1, char t2, char t3, int shown)
{
  char text[64];
  char *o = put_number(text, time / 1000, 3, ' ');
  const int hundredths = time % 1000 / 10;
  *o++ = '.';
  *o++ = char('0' + hundredths / 10);
  *o++ = char('0' + hundredths % 10);
  *o++ = ' ';
  *o++ = t0;
  *o++ = t1;
  *o++ = t2;
  *o++ = t3;
  *o++ = ' ';
  if (shown > 0) // never for the crash handler's line
    o += snprintf(o, 16, "$%02X ", shown);
  if (len >= cap - 1)
    return;
  const int n = std::min(int(o - text), cap - 1 - len);
  memcpy(buf + len, text, size_t(n));
  len += n;
  buf[len] = 0;
}

// Builds and writes one line; whether it ended with a line end.
bool write_line(int slot, uint32_t tag, uint32_t extra_tag, int time, bool line_end, const char *format,
  const SafeArg *args, int count)
{
  if (slot != FATAL && log_state.byteLimit && log_state.bytesWritten[slot].load() >= log_state.byteLimit)
    return false;
  char stack[STACK_LINE];
  char *buf = stack;
  int cap = STACK_LINE, len = 0;
  DebugLogThreadState &ts = debug_log_thread_state();

  if (log_state.openPermission.load() & THREAD_HEADERS)
    if (ts.threadNumber == 0)
    {
      if (is_main_thread())
        ts.threadNumber = 1;
      else
      {
        ts.threadNumber = log_state.threadCounter.fetch_add(1) + 1;
        appendf(buf, cap, len, "---$%02X %s ---\n", ts.threadNumber - 1, ts.threadName ? ts.threadName : "");
      }
    }

  int shown = ts.threadNumber - 1;
  char t0 = tag_char(tag, 0), t1 = tag_char(tag, 1), t2 = tag_char(tag, 2), t3 = tag_char(tag, 3);
  if (time >= 0 && log_state.wallClock.on)
  {
    len += wall_clock_text(buf + len, cap - len, time);
    if (shown > 0)
      appendf(buf, cap, len, " %c%c%c%c $%02X ", t0, t1, t2, t3, shown);
    else
      appendf(buf, cap, len, " %c%c%c%c ", t0, t1, t2, t3);
  }
  else if (time >= 0)
    append_time_prefix(buf, cap, len, time, t0, t1, t2, t3, shown);
  else if (tag != TAGS[LOGLEVEL_DEBUG])
    appendf(buf, cap, len, "%c%c%c%c ", t0, t1, t2, t3);
  if (extra_tag)
    appendf(buf, cap, len, "%c%c%c%c ", tag_char(extra_tag, 0), tag_char(extra_tag, 1), tag_char(extra_tag, 2),
      tag_char(extra_tag, 3));
  if (ts.contextFile)
    appendf(buf, cap, len, ". %s,%d: ", ts.contextFile, ts.contextLine);

  int room = cap - len;
  int written = format_args_to_buffer(buf + len, room, format, args, count);
  if (written >= room - 4) // maybe cut (a cut never splits a UTF-8 character)
  {
    int need = measure(format, args, count);
    if (need > written)
    {
      size_t want = size_t(len) + size_t(need) + 16;
      if (want < size_t(2 * STACK_LINE))
        want = 2 * STACK_LINE;
      if (want > MAX_LINE)
        want = MAX_LINE;
      if (char *heap = static_cast<char *>(default_allocator->tryAlloc(want)))
      {
        memcpy(heap, buf, size_t(len));
        buf = heap;
        cap = int(want);
        written = format_args_to_buffer(buf + len, cap - len, format, args, count);
      }
    }
  }
  len += written;
  if (line_end && len + 1 < cap)
    buf[len++] = '\n';
  else if (line_end && len > 0)
    buf[len - 1] = '\n';
  bool ended = len > 0 && buf[len - 1] == '\n';
  emit(slot, buf, len, true);
  if (buf != stack)
    default_allocator->free(buf);
  return ended;
}
} // namespace

void debug_log_dispatch(int level, const char *format, const SafeArg *args, int count)
{
  uint32_t tag = level >= 0 && level <= LOGLEVEL_REMARK ? TAGS[level] : uint32_t(level);
  uint32_t extra_tag = level == CHANNEL_D3DE ? TAGS[LOGLEVEL_ERR] : 0;
  DebugLogThreadState &ts = debug_log_thread_state();
  int time = ts.unfinishedLine || !log_state.timePrefix ? -1 : debug_log_clock.msec();
  ts.unfinishedLine = ts.noNewline;
  bool line_end = !ts.noNewline;
  bool flush_now = log_state.flushEveryLine.load();

  if (ensure_sink(MAIN))
  {
    if (write_line(MAIN, tag, extra_tag, time, line_end, format, args, count))
      ts.unfinishedLine = false;
    if (flush_now)
      flush_sink(MAIN);
  }
  int copy = level == LOGLEVEL_WARN ? WARN_COPY : level == LOGLEVEL_ERR ? ERR_COPY : -1;
  if (copy >= 0 && ensure_sink(copy))
  {
    write_line(copy, tag, 0, time, line_end, format, args, count);
    if (flush_now)
      flush_sink(copy);
  }
  if (level == LOGLEVEL_FATAL && log_state.fatalPath[0])
    write_line(FATAL, tag, 0, time, line_end, format, args, count);
}

namespace
{
void write_all(int fd, const char *bytes, int n)
{
  while (n > 0)
  {
    const ssize_t w = write(fd, bytes, size_t(n));
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return;
    bytes += w;
    n -= int(w);
  }
}
} // namespace

void write_crash_log_line(const char *text, const char *path)
{
  const int saved_errno = errno;
  char line[1024];
  constexpr int cap = int(sizeof(line));
  int len = 0;
  const int time = log_state.timePrefix ? debug_log_clock.msec() : -1;
  if (time >= 0 && log_state.wallClock.on)
  {
    len = wall_clock_text(line, cap, time);
    line[len++] = ' ';
  }
  else if (time >= 0)
    append_time_prefix(line, cap, len, time, '[', 'E', ']', ' ', 0);
  if (len == 0 || log_state.wallClock.on)
  {
    memcpy(line + len, "[E]  ", 5);
    len += 5;
  }
  for (const char *part : {text, path})
  {
    const int n = int(strnlen(part ? part : "", size_t(cap - 1 - len)));
    memcpy(line + len, part, size_t(n));
    len += n;
  }
  line[len++] = '\n';

  for (int slot : {MAIN, ERR_COPY})
  {
    const int fd = log_state.crashFd[slot].load();
    if (fd < 0)
      continue;
    char copy[sizeof(line)];
    memcpy(copy, line, size_t(len));
    // Scrambled as the sink's lines are, from where its last line ended.
    scramble(slot, copy, len);
    write_all(fd, copy, len);
  }
  // No log file open: the main log is stderr.
  if (log_state.crashFd[MAIN].load() < 0)
    write_all(STDERR_FILENO, line, len);
  errno = saved_errno;
}

void keep_debug_log_open_for_crash()
{
  log_state.openAtStart.store(true);
  open_log_sinks_now();
}

void flush_debug_logs()
{
  for (int slot : {ERR_COPY, WARN_COPY, MAIN})
    flush_sink(slot);
}

void debug_log_force_flush(bool on)
{
  flush_debug_logs();
  log_state.flushEveryLine.store(on ? true : log_state.defaultFlush);
}

void debug_log_set_default_flush(bool on)
{
  flush_debug_logs();
  log_state.defaultFlush = on;
  log_state.flushEveryLine.store(on);
}

uint32_t debug_log_set_thread_headers(bool on)
{
  return on ? log_state.openPermission.fetch_or(THREAD_HEADERS) : log_state.openPermission.fetch_and(~THREAD_HEADERS);
}

const char *get_log_filename() { return log_state.mainPath; }
const char *get_log_directory() { return log_state.logDir; }
