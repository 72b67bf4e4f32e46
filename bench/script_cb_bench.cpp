// The script callback queue under progress floods: 8 posting threads ×
// 1 000 000 progress reports into one drain loop on the main thread, each
// thread for its own function (one per game folder) with replaceDuplicates,
// beside GLib's GAsyncQueue carrying the same callback objects. Reported:
// posts per second over the posting time and the 99th percentile of the
// post-to-call latency of the reports that were called.
#include <launcher/scriptCallbacks.h>

#include <nuvel/nuvel.h>
#include <osApiWrappers/tarsProcess.h>

#include <benchmark/benchmark.h>

#if KELVARN_BENCH_GLIB
#include <glib.h>
#endif

#include <debug/tarsLogFiles.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kThreads = 8;
constexpr int kPostsPerThread = 1000000;

std::vector<double> *latencies = nullptr;

// A progress report that measures its own latency when called.
class TimedCallee final : public ScriptCbCallee
{
public:
  TimedCallee(ScriptFuncRecord *fn) : ScriptCbCallee(fn, true), posted(Clock::now()) {}
  bool call(ScriptFuncRecord *) override
  {
    latencies->push_back(std::chrono::duration<double, std::micro>(Clock::now() - posted).count());
    return true;
  }

private:
  Clock::time_point posted;
};

struct Fixture
{
  Fixture()
  {
    // The launcher logs into its file; so does the bench (each eaten
    // duplicate is a debug line).
    char tmpl[] = "/tmp/kelvarn_cb_bench_XXXXXX";
    if (mkdtemp(tmpl))
    {
      dir = tmpl;
      start_debug_log((dir + "/bench.txt").c_str());
    }
    init_main_thread_id();
    vm = sq_open(1024);
    static const char src[] = "return function progress(x) {}";
    sq_compilebuffer(vm, src, sizeof src - 1, "bench.nut", SQBool(1), nullptr);
    sq_pushroottable(vm);
    sq_call(vm, 1, SQBool(1), SQBool(1));
    HSQOBJECT fn;
    sq_getstackobj(vm, -1, &fn);
    for (ScriptFuncRef &r : refs)
      r.assign(vm, fn);
    sq_pop(vm, 2);
  }
  ~Fixture()
  {
    for (ScriptFuncRef &r : refs)
      r.reset();
    sq_close(vm);
    script_cb_queue.retireVm();
    if (!dir.empty())
    {
      close_debug_logs();
      start_debug_log(nullptr);
      std::filesystem::remove_all(dir);
    }
  }
  std::string dir;
  SQVM *vm;
  ScriptFuncRef refs[kThreads];
};

double percentile(std::vector<double> &v, double p)
{
  if (v.empty())
    return 0;
  size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
  return v[k];
}

// Runs the posters against a drain loop on this thread; `post` and `drain`
// are the queue under test.
template <typename Post, typename Drain>
void run_flood(benchmark::State &state, Fixture &f, Post post, Drain drain)
{
  std::vector<double> lat;
  lat.reserve(size_t(kThreads) * kPostsPerThread);
  latencies = &lat;
  std::atomic<int> running{kThreads};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; t++)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPostsPerThread; i++)
        post(new TimedCallee(f.refs[t].get()));
      running.fetch_sub(1);
    });
  while (running.load() > 0)
    drain();
  const double postSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (std::thread &t : posters)
    t.join();
  drain();
  state.SetIterationTime(postSeconds);
  state.counters["posts_per_s"] = double(kThreads) * kPostsPerThread / postSeconds;
  state.counters["calls"] = double(lat.size());
  state.counters["p99_us"] = percentile(lat, 0.99);
  state.counters["p50_us"] = percentile(lat, 0.50);
  latencies = nullptr;
}

void BM_ScriptCbQueue_ProgressFlood(benchmark::State &state)
{
  Fixture f;
  for (auto _ : state)
    run_flood(
      state, f, [](ScriptCbBase *cb) { post_script_cb(cb); },
      [] {
        while (script_cb_queue.process())
        {
        }
      });
}
BENCHMARK(BM_ScriptCbQueue_ProgressFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#if KELVARN_BENCH_GLIB
void BM_GAsyncQueue_ProgressFlood(benchmark::State &state)
{
  Fixture f;
  GAsyncQueue *q = g_async_queue_new();
  for (auto _ : state)
    run_flood(
      state, f, [q](ScriptCbBase *cb) { g_async_queue_push(q, cb); },
      [q] {
        while (void *p = g_async_queue_try_pop(q))
        {
          auto *cb = static_cast<ScriptCbBase *>(p);
          call_script_cb(cb);
          delete cb;
        }
      });
  g_async_queue_unref(q);
}
BENCHMARK(BM_GAsyncQueue_ProgressFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
} // namespace
