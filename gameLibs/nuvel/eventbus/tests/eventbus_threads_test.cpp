// Native sends from many threads while the main thread changes the
// listeners and drains: every event reaches the stable listener exactly
// once (run under ASan and TSan too).
#include "eventBusTestSupport.h"

#include <atomic>
#include <thread>

namespace
{
// Eight threads send numbered events while the main thread alternates between toggling extra
// listeners and draining the queue. A native listener counts the arrivals of each number, and at
// the end every count must be exactly one. The counters are plain ints because the listener runs
// only inside deliver, on the main thread.
constexpr int kThreads = 8;
constexpr int kSendsPerThread = 10000;

std::vector<int> delivered;

SQInteger count_delivery(SQVM *vm)
{
  SQInteger n = -1;
  sq_getinteger(vm, 2, &n);
  // A payload that is no integer leaves n at -1, which this range test rejects.
  if (n >= 0 && n < SQInteger(delivered.size()))
    delivered[size_t(n)]++;
  return 0;
}

TEST_F(EventBusTest, ThreadsSendWhileTheMainThreadChurnsAndDrains)
{
  delivered.assign(size_t(kThreads * kSendsPerThread), 0);
  BusVm ui("ui");
  sq_newclosure(ui.v, &count_delivery, 0);
  ui.bindings.SetValueObject("count", Sqglue::Object::FromStack(ui.v, -1));
  sq_poptop(ui.v);
  ASSERT_EQ(ui.run(R"(
    eb.subscribe("t", count)
    rec.churn <- @(p) null
    rec.toggle <- function() {
      if (!eb.unsubscribe("t", rec.churn))
        eb.subscribe("t", rec.churn, ["native", "x"])
      if (!eb.unsubscribe("other", rec.churn))
        eb.subscribe_onehit("other", rec.churn)
    }
  )"), "null");
  Sqglue::Function toggle(ui.v, Sqglue::Object(ui.v).GetObject(),
                          ui.bindings.RawGetSlot("rec").RawGetSlot("toggle").GetObject());

  std::atomic<int> running{kThreads};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([t, &running] {
      for (int i = 0; i < kSendsPerThread; ++i)
      {
        // Numbers are unique across threads: thread 2 at i = 5 sends 20005.
        sqeventbus::send_event("t", Json::Value(t * kSendsPerThread + i));
        if (i % 1000 == 0)
          sqeventbus::send_event("other", Json::Value(-1));
      }
      running--;
    });
  while (running.load() > 0)
  {
    EXPECT_TRUE(toggle.Execute());
    ui.deliver();
  }
  for (std::thread &s : senders)
    s.join();
  // Events queued after the loop's last drain are still waiting, so one more is needed after the
  // joins.
  ui.deliver();
  EXPECT_FALSE(sqeventbus::has_pending_events(ui.v));
  toggle.Release();

  int wrong = 0;
  for (size_t n = 0; n < delivered.size(); ++n)
    if (delivered[n] != 1 && wrong++ < 5)
      ADD_FAILURE() << "event " << n << " delivered " << delivered[n] << " times";
  EXPECT_EQ(wrong, 0);
}
} // namespace
