// The crash dump file: signal, registers, backtrace and memory maps, written from the signal handler.
// Everything here must stay async-signal-safe: no allocation, no locks, no stdio.
#include "crashDump.h"
#include "signalSafeWriter.h"

#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Writes one text file for a crash or snapshot straight to a file descriptor. The caller makes an
// id, builds the path from it and passes both to write_crash_dump, which puts down the thread,
// signal, registers, stack frames and memory maps in that order. warm_up_crash_backtrace has to
// run once before a signal handler calls in here.
constexpr int MAX_FRAMES = 128;

const char *signal_name(int sig)
{
  switch (sig)
  {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

void write_registers(SignalSafeWriter &w, const ucontext_t *uc)
{
  w.text("registers:\n");
  if (!uc)
    return;
#if defined(__x86_64__)
  static const struct
  {
    const char *name;
    int index;
  } REGS[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
    {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8}, {"r9", REG_R9}, {"r10", REG_R10},
    {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"rip", REG_RIP},
    {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}, {"cr2", REG_CR2}};
  for (const auto &r : REGS)
    w.text(" ").text(r.name).text(" ").hex(uint64_t(uc->uc_mcontext.gregs[r.index]), 16).text("\n");
#elif defined(__aarch64__)
  for (int i = 0; i < 31; i++)
    w.text(" x").dec(i).text(" ").hex(uc->uc_mcontext.regs[i], 16).text("\n");
  w.text(" sp ").hex(uc->uc_mcontext.sp, 16).text("\n");
  w.text(" pc ").hex(uc->uc_mcontext.pc, 16).text("\n");
  w.text(" pstate ").hex(uc->uc_mcontext.pstate, 16).text("\n");
#else
  w.text(" (not recorded on this processor)\n");
#endif
}

// Writes two digits per byte, high half first, and no terminating zero: 0xA7 becomes a7.
void hex_bytes(char *out, const unsigned char *in, int n)
{
  for (int i = 0; i < n; i++)
  {
    out[2 * i] = "0123456789abcdef"[in[i] >> 4];
    out[2 * i + 1] = "0123456789abcdef"[in[i] & 15];
  }
}
} // namespace

void make_crash_dump_id(char *out)
{
  unsigned char raw[16];
  // GRND_NONBLOCK keeps the handler from waiting for random bytes; a short or failed read falls
  // back to clock, pid and thread id.
  if (getrandom(raw, sizeof(raw), GRND_NONBLOCK) != ssize_t(sizeof(raw)))
  {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t a = uint64_t(ts.tv_sec) * 1000000007ull ^ uint64_t(ts.tv_nsec);
    uint64_t b = uint64_t(getpid()) << 32 ^ uint64_t(syscall(SYS_gettid)) ^ a * 0x9E3779B97F4A7C15ull;
    memcpy(raw, &a, 8);
    memcpy(raw + 8, &b, 8);
  }
  // These bits mark a version 4 UUID: byte 6 would turn from 0xA7 to 0x47, byte 8 from 0xF1 to
  // 0xB1.
  raw[6] = (raw[6] & 0x0f) | 0x40;
  raw[8] = (raw[8] & 0x3f) | 0x80;
  char hex[32];
  hex_bytes(hex, raw, 16);
  char *o = out;
  const int groups[] = {8, 4, 4, 4, 12};
  const char *h = hex;
  for (int g = 0; g < 5; g++)
  {
    if (g)
      *o++ = '-';
    memcpy(o, h, size_t(groups[g]));
    o += groups[g];
    h += groups[g];
  }
  *o = 0;
}

bool make_crash_dump_path(const char *folder, const char *id, char *out, int size)
{
  size_t fl = strlen(folder), il = strlen(id);
  bool slash = fl && folder[fl - 1] != '/';
  // The 5 is .dmp with its zero. A folder named dumps and a 36-character id need 5 + 1 + 36 + 5 =
  // 47 bytes.
  if (fl + slash + il + 5 > size_t(size))
    return false;
  char *o = out;
  memcpy(o, folder, fl);
  o += fl;
  if (slash)
    *o++ = '/';
  memcpy(o, id, il);
  o += il;
  memcpy(o, ".dmp", 5);
  return true;
}

bool write_crash_dump(const char *path, const char *id, int sig, const siginfo_t *info, const ucontext_t *uc)
{
  // O_EXCL refuses an existing file, so a dump is not written over another one.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  bool good;
  {
    SignalSafeWriter w(fd);
    w.text("crash dump ").text(id).text("\n");
    w.text("pid: ").dec(getpid()).text("\n");
    w.text("thread: ").dec(static_cast<long long>(syscall(SYS_gettid))).text("\n");
    if (sig)
    {
      w.text("signal: ").dec(sig).text(" ").text(signal_name(sig)).text("\n");
      w.text("code: ").dec(info ? info->si_code : 0).text("\n");
      w.text("address: ").hex(info ? uint64_t(uintptr_t(info->si_addr)) : 0, 16).text("\n");
    }
    else
      w.text("signal: 0 snapshot\n");
    write_registers(w, uc);

    w.text("backtrace:\n");
    void *frames[MAX_FRAMES];
    int n = backtrace(frames, MAX_FRAMES);
    // backtrace_symbols_fd writes straight to the descriptor, so the writer must be emptied first
    // to keep the heading above its frames.
    w.flush();
    backtrace_symbols_fd(frames, n, fd);

    w.text("maps:\n");
    w.flush();
    copy_file_contents("/proc/self/maps", w);
    // The last write must happen before ok() is asked, or its failure would go unnoticed.
    w.flush();
    good = w.ok();
  }
  // close comes first so the descriptor is closed even after a failed write.
  return close(fd) == 0 && good;
}

void warm_up_crash_backtrace()
{
  // glibc may load a library and allocate on the first backtrace, which a signal handler must not
  // do.
  void *frame[2];
  backtrace(frame, 2);
}
