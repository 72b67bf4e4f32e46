#pragma once
// KavWatchdog ends a hung process. Its thread expects a ping at least every
// `timeoutMs`; when the silence grows longer while it is enabled, it logs
// the hang and ends the process: through a trap (SIGILL, so the crash
// handler writes a dump) or, with a terminate handler set, by _exit(100).
// A clock jump of a second or more past the time-out is logged and taken
// as a ping once, not as a hang.
#include <kav/kavThread.h>

#include <atomic>
#include <cstdint>

class KavWatchdog : public KavBetterThread
{
public:
  using TerminateHandler = void (*)();
  using CrashHandler = void (*)(KavWatchdog *);

  // Not started: the owner calls start(). A negative time-out, or one
  // whose milliseconds do not fit 32 bits, is refused with a logged error
  // and DEFAULT_TIMEOUT_SECONDS kept.
  explicit KavWatchdog(int32_t timeout_seconds);
  static constexpr int32_t DEFAULT_TIMEOUT_SECONDS = 30;
  // Stops and joins the thread (at once; a thread hung in a handler while
  // firing is left running after the stop time-out).
  ~KavWatchdog() override;

  // Cheap, from any thread: one clock read and one atomic store. The
  // thread does not wake for it; it wakes when the time-out could be
  // reached (or a new one is set).
  void ping() { lastPingMs.store(kav_monotonic_ms(), std::memory_order_relaxed); }
  // While paused it keeps taking pings but never fires. Ping before
  // resuming, or the pause counts as silence.
  void pause() { enabledEvent.reset(); }
  void resume() { enabledEvent.set(); }
  bool hasFired() { return firedEvent.isSet(); }

  void run() override;

  // The time-out in milliseconds, an atomic whose assignment also wakes the
  // thread to take it.
  class Timeout
  {
  public:
    Timeout(uint32_t ms, KavEvent &changed) : value(ms), changed(changed) {}
    Timeout &operator=(uint32_t ms)
    {
      value.store(ms);
      changed.set();
      return *this;
    }
    uint32_t load() const { return value.load(); }
    operator uint32_t() const { return load(); }

  private:
    std::atomic<uint32_t> value;
    KavEvent &changed;
  };

private:
  // Set with a new time-out (and at the end): the thread's sleep ends.
  KavEvent retimedEvent;

public:
  // Set by the owner at any time; read by the watchdog thread.
  Timeout timeoutMs;
  // Set when firing, before anything else, so crash reporting can tell
  // that the end came from here.
  KavEvent firedEvent;
  KavEvent enabledEvent;
  // With it set, firing logs "Process terminated", calls it and exits
  // with code 100.
  std::atomic<TerminateHandler> terminateHandler{nullptr};
  // Without a terminate handler, called just before the trap.
  std::atomic<CrashHandler> crashHandler{nullptr};

  static constexpr int TERMINATE_EXIT_CODE = 100;

private:
  [[noreturn]] void fire(uint32_t elapsed_ms);

  std::atomic<uint32_t> lastPingMs;
};
