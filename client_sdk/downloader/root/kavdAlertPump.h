#pragma once
// The root's alert pump: a thread that waits for the session's alerts and
// hands them to KavdLoader::onAlerts, and asks for the session statistics
// once a second. Private to the root.
#include <kav/kavSync.h>
#include <kav/kavThread.h>
#include <kav/kavdLoader.h>

#include <libtorrent/session.hpp>

#include <chrono>

class KavdLoader::AlertPump : public KavBetterThread
{
public:
  explicit AlertPump(KavdLoader &root) : KavBetterThread("LT alerts"), root(root) {}
  ~AlertPump() override
  {
    stopEvent.set();
    waitDone(10000);
  }

  void run() override
  {
    uint32_t lastStats = kav_monotonic_ms() - 1000;
    while (!stopEvent.isSet())
    {
      lt::session *s = root.live.load();
      if (!s)
        break;
      s->wait_for_alert(std::chrono::milliseconds(100));
      root.onAlerts();
      if (kav_monotonic_ms() - lastStats >= 1000)
      {
        lastStats = kav_monotonic_ms();
        s->post_session_stats();
      }
    }
    root.onAlerts();
  }

private:
  KavdLoader &root;
};

