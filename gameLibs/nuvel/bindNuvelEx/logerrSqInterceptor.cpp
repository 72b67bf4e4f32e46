// Log-error interceptors and monitors: the registration list, the log hook
// that matches error lines against the tags and queues delayed calls, and
// the calls themselves on the main thread.
//
// Locking: one mutex guards the list. The hook (any thread) holds it only
// while it matches and copies what the queued calls need; the script thread
// holds it only while it changes records. Nothing that may log or run
// script code happens under it (tag texts are made before, handlers are
// released and called after), so a line logged from there cannot deadlock.
#include <bindNuvelEx/tarskDebug.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>

#include <debug/tarsLog.h>
#include <nuvel/sqglueFunction.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsMemString.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bindnuvel
{
namespace
{
struct LogerrInterceptor
{
  std::vector<std::string> tags; // "" matches every line
  Sqglue::Function handler;      // empty: a free slot
  bool monitor = false;
  uint8_t generation = 0;        // moves on at every release
};

struct InterceptorList
{
  std::mutex lock;
  std::vector<LogerrInterceptor> records;
};

// Made once and never destroyed: at exit a record may still hold a
// function of a VM that is gone, which must not be released then.
InterceptorList &list()
{
  static InterceptorList *l = new InterceptorList;
  return *l;
}

std::atomic<debug_log_interceptor_t> previous_hook{nullptr};
std::atomic<bool> hook_installed{false};

bool same_closure(const Sqglue::Function &f, const HSQOBJECT &closure)
{
  const HSQOBJECT &o = f.GetClosure().GetObject();
  return o.tag == closure.tag && o.val.raw == closure.val.raw;
}

// Takes the record's handler and tags out (the caller holds the lock); the
// returned function is released after the lock is left.
Sqglue::Function take_record(LogerrInterceptor &r)
{
  Sqglue::Function out;
  out.Assign(r.handler);
  r.handler.Release();
  r.tags.clear();
  r.tags.shrink_to_fit();
  r.monitor = false;
  ++r.generation;
  return out;
}

// Releases every record that `pick` chooses.
template <class Pick>
void release_where(Pick &&pick)
{
  std::vector<Sqglue::Function> released;
  {
    std::lock_guard<std::mutex> g(list().lock);
    for (LogerrInterceptor &r : list().records)
      if (!r.handler.IsNull() && pick(r))
        released.push_back(take_record(r));
  }
  for (Sqglue::Function &f : released)
    f.Release();
}

// The tag texts of the array at idx, as tostring gives them.
std::vector<std::string> read_tags(SQVM *vm, SQInteger idx)
{
  std::vector<std::string> tags;
  Sqglue::Object array = Sqglue::Object::FromStack(vm, idx);
  SQInteger n = sq_getsize(vm, idx);
  for (SQInteger i = 0; i < n; ++i)
  {
    Sqglue::Object item = array.GetSlotByIndex(i);
    tags.emplace_back(item.GetVM() ? std::string(item.ToStringArg().View()) : std::string());
  }
  return tags;
}

SQInteger add_logerr_interceptor(SQVM *vm, bool monitor)
{
  if (!Sqglue::CheckArrayArg(vm, 2) || !Sqglue::CheckClosureArg(vm, 3))
    return -1;
  // A null list has no length to register.
  if (sq_gettype(vm, 2) != OT_ARRAY)
  {
    Sqglue::RaiseArgTypeError(vm, 2, "array");
    return -1;
  }
  // A null handler has nothing to call.
  if (sq_gettype(vm, 3) == OT_NULL)
    return 0;
  std::vector<std::string> tags = read_tags(vm, 2);
  Sqglue::Function handler(vm, 3);
  const HSQOBJECT closure = handler.GetClosure().GetObject();
  std::lock_guard<std::mutex> g(list().lock);
  std::vector<LogerrInterceptor> &records = list().records;
  LogerrInterceptor *target = nullptr, *free_slot = nullptr;
  for (LogerrInterceptor &r : records)
  {
    if (r.handler.IsNull())
    {
      if (!free_slot)
        free_slot = &r;
    }
    else if (same_closure(r.handler, closure))
    {
      // Only the tags change: the first registration's kind stays.
      target = &r;
      break;
    }
  }
  if (!target)
  {
    target = free_slot ? free_slot : &records.emplace_back();
    target->handler.Assign(handler);
    target->monitor = monitor;
  }
  target->tags = std::move(tags);
  return 0;
}

SQInteger register_logerr_interceptor(SQVM *vm) { return add_logerr_interceptor(vm, false); }
SQInteger register_logerr_monitor(SQVM *vm) { return add_logerr_interceptor(vm, true); }

SQInteger unregister_logerr_interceptor(SQVM *vm)
{
  if (!Sqglue::CheckClosureArg(vm, 2))
    return -1;
  HSQOBJECT closure;
  sq_getstackobj(vm, 2, &closure);
  release_where([&](const LogerrInterceptor &r) { return same_closure(r.handler, closure); });
  return 0;
}

SQInteger clear_logerr_interceptors(SQVM *vm)
{
  clear_logerr_interceptors_of_vm(vm);
  return 0;
}

struct QueuedCall
{
  std::string text;
  uint32_t record;
  uint32_t tag;
  uint8_t generation;
  int time;
};

// On the main thread: the handler of a record still in the state it was
// when the line was matched, called with (tag, text, time).
void perform_call(const QueuedCall &call)
{
  Sqglue::Function handler;
  std::string tag;
  {
    std::lock_guard<std::mutex> g(list().lock);
    std::vector<LogerrInterceptor> &records = list().records;
    if (call.record >= records.size())
      return;
    LogerrInterceptor &r = records[call.record];
    if (r.generation != call.generation || r.handler.IsNull())
      return;
    // The tags may have been replaced by a shorter list meanwhile.
    if (call.tag < r.tags.size())
      tag = r.tags[call.tag];
    handler.Assign(r.handler);
  }
  SQVM *vm = handler.GetVM();
  SQInteger top = sq_gettop(vm);
  handler.GetClosure().Push();
  handler.GetEnv().Push();
  sq_pushstring(vm, tag.data(), SQInteger(tag.size()));
  sq_pushstring(vm, call.text.data(), SQInteger(call.text.size()));
  sq_pushinteger(vm, call.time);
  if (SQ_FAILED(sq_call(vm, 4, SQBool(0), SQBool(1))))
    handler.ReportCallError();
  sq_settop(vm, top);
}

int pass_on(int level, const char *format, const SafeArg *args, int count, const char *file, int line)
{
  debug_log_interceptor_t prev = previous_hook.load();
  return prev ? prev(level, format, args, count, file, line) : 1;
}
} // namespace

int on_debug_log(int level, const char *format, const SafeArg *args, int count, const char *context_file,
                 int context_line)
{
  if (level != LOGLEVEL_ERR || !format)
    return pass_on(level, format, args, count, context_file, context_line);
  MemString line;
  line.printf(0, format, args, count);
  const char *text = line.str();
  std::vector<QueuedCall> calls;
  bool intercepted = false;
  {
    std::lock_guard<std::mutex> g(list().lock);
    const std::vector<LogerrInterceptor> &records = list().records;
    for (size_t i = 0; i < records.size(); ++i)
    {
      const LogerrInterceptor &r = records[i];
      for (size_t k = 0; k < r.tags.size(); ++k)
      {
        if (!std::strstr(text, r.tags[k].c_str()))
          continue;
        calls.push_back({std::string(text, line.length()), uint32_t(i), uint32_t(k), r.generation, get_time_msec()});
        if (!r.monitor)
        {
          intercepted = true;
          break;
        }
      }
    }
  }
  for (QueuedCall &c : calls)
    add_delayed_action(make_delayed_action([c = std::move(c)] { perform_call(c); }), "logerr interceptor");
  return intercepted ? 1 : pass_on(level, format, args, count, context_file, context_line);
}

void bind_logerr_interceptors(Sqglue::Table &table)
{
  static const NativeFunction kFixed[] = {
    {"register_logerr_interceptor", register_logerr_interceptor, 3},
    {"register_logerr_monitor", register_logerr_monitor, 3},
    {"unregister_logerr_interceptor", unregister_logerr_interceptor, 2},
  };
  add_native_functions(table, kFixed);
  static const SQDeclaredFunction kClear[] = {
    {clear_logerr_interceptors, "clear_logerr_interceptors(): null", nullptr},
  };
  add_declared_functions(table, "tarsk.debug", kClear);
}

void install_logerr_interceptors()
{
  if (hook_installed.exchange(true))
    return;
  previous_hook.store(set_debug_log_interceptor(&on_debug_log));
}

void clear_logerr_interceptors_of_vm(SQVM *vm)
{
  release_where([vm](const LogerrInterceptor &r) { return r.handler.GetVM() == vm; });
}

void shutdown_logerr_interceptors()
{
  if (hook_installed.exchange(false))
  {
    debug_log_interceptor_t prev = previous_hook.exchange(nullptr);
    debug_log_interceptor_t current = set_debug_log_interceptor(prev);
    if (current != &on_debug_log)
      set_debug_log_interceptor(current); // someone installed theirs on top: leave it
  }
  release_where([](const LogerrInterceptor &) { return true; });
  std::lock_guard<std::mutex> g(list().lock);
  std::vector<LogerrInterceptor>().swap(list().records);
}
} // namespace bindnuvel
