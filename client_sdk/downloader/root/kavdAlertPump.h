#pragma once
// The root's alert pump: a thread that sleeps until the session has alerts
// (the engine's notify call wakes it) and hands them to
// KavdLoader::onAlerts. While alerts flow or the payload totals move it
// asks for the session statistics once a second; once a statistics sample
// shows nothing moved since the one before, it stops asking and waits
// without a time-out, so an idle session does not wake it.
// Private to the root.
#include <kav/kavSync.h>
#include <kav/kavThread.h>
#include <kav/kavdLoader.h>

#include <libtorrent/session.hpp>

#include <cassert>
#include <cstdint>

class KavdLoader::AlertPump : public KavBetterThread
{
public:
  static constexpr uint32_t STATS_PERIOD_MS = 1000;

  AlertPump(KavdLoader &root, lt::session &session) : KavBetterThread("LT alerts"), root(root), session(session)
  {
    // Called on the engine's thread when its alert queue stops being
    // empty; it may neither block nor call into the session.
    session.set_alert_notify([this] { alertsWaiting.set(); });
  }
  ~AlertPump() override
  {
    stopEvent.set();
    waitDone(10000);
    session.set_alert_notify({});
  }

  void run() override
  {
    bool sampling = true;
    bool moved = true;
    uint32_t lastStats = kav_monotonic_ms() - STATS_PERIOD_MS;
    while (!stopEvent.isSet())
    {
      const uint32_t sinceStats = kav_monotonic_ms() - lastStats;
      const uint32_t wait = !sampling ? UINT32_MAX : sinceStats >= STATS_PERIOD_MS ? 0 : STATS_PERIOD_MS - sinceStats;
      kav_wait_either_event(&stopEvent, &alertsWaiting, wait);
      // Cleared before the queue is taken: an alert queued after the pop
      // finds the queue empty and notifies again.
      alertsWaiting.reset();
      if (root.onAlerts().moved)
        moved = true;
      if (kav_monotonic_ms() - lastStats < STATS_PERIOD_MS)
        continue;
      // A sample is due (or sampling was off and something moved).
      sampling = moved;
      moved = false;
      if (sampling)
      {
        lastStats = kav_monotonic_ms();
        session.post_session_stats();
      }
    }
    root.onAlerts();
  }

private:
  KavdLoader &root;
  lt::session &session;
  KavEvent alertsWaiting;
};
