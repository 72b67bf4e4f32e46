#pragma once
// The shared timer loop thread (private to the area). Its body hands new
// timers to the platform layer, moves restarted ones and runs the event
// loop until the next tick or a wake; the platform layer is the six pure
// operations.
#include <kav/kavThread.h>
#include <kav/kavTimer.h>

#include <cstdint>
#include <set>

class KavTimer::KavTimerLoop : public KavBetterThread
{
public:
  explicit KavTimerLoop(const char *thread_name) : KavBetterThread(thread_name) {}

  void run() override;

  // Called by KavTimer.
  void countStart(KavTimer *timer);
  void countStop(KavTimer *timer);
  void queueAdd(KavTimer *timer);
  void unregister(KavTimer *timer);
  bool queueRestart(KavTimer *timer);
  // Sets stopEvent and wakes the loop, which ends at once.
  void askStop();

protected:
  // The platform layer. All but runLoop run under `lock`; destroyTimer
  // also on other threads, and no tick may reach the timer once it
  // returned. Ticks are delivered inside runLoop through deliver().
  //
  // Makes the timer's handle (first tick one interval from now, then every
  // interval) and stores it with setHandle(); false on failure.
  virtual bool createTimer(KavTimer *timer) = 0;
  // Attaches the handle to the loop; a second call changes nothing.
  virtual void addTimer(KavTimer *timer) = 0;
  // Releases the handle.
  virtual void destroyTimer(KavTimer *timer) = 0;
  // Moves the next tick to one interval from now.
  virtual void resetTimer(KavTimer *timer) = 0;
  // Runs the event loop on the loop thread until the next tick is due or
  // wakeLoop is called.
  virtual void runLoop() = 0;
  // Any thread: a waiting or coming runLoop returns at once (new or
  // restarted timers are queued, or the loop is to stop).
  virtual void wakeLoop() = 0;

  static void deliver(KavTimer *timer)
  {
    if (timer)
      timer->tick();
  }
  static void *handle(const KavTimer *timer) { return timer->osTimer; }
  static void setHandle(KavTimer *timer, void *h) { timer->osTimer = h; }

private:
  KavMutex lock;
  // Ordered by address, as the loop walks them.
  std::set<KavTimer *> toAdd;
  std::set<KavTimer *> toRestart;

  KavMutex countLock;
  int32_t activeCount = 0;
};

// The process's loop (never destroyed, so a timer that ends during exit
// still finds it; an exit handler stops its thread).
KavTimer::KavTimerLoop &kav_timer_loop();
