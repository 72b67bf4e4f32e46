// The module "tarsk.workcycle".
#include <bindNuvelEx/tarskWorkcycle.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>

#include <debug/tarsLog.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqglueFunction.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>
#include <osApiWrappers/tarsTime.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bindnuvel
{
// While null, get_time_msec is used. Only differences between readings matter, so switching clocks
// between two steps makes the next difference meaningless.
int (*workcycle_msec_clock)() = nullptr;

namespace
{
// Times are in seconds. timeLeft is counted down by step; at 0 or below the timer is due, and is
// then either rearmed from interval or erased.
struct WorkcycleTimer
{
  float interval = 0; // 0: one-shot
  float timeLeft = 0;
  Sqglue::Object id;
  Sqglue::Function func;
};

struct VmData
{
  std::string name;
  bool updateInCycleActions = false;
  std::vector<Sqglue::Function> deferredCalls;
  std::vector<WorkcycleTimer> timers;
  int lastUpdateTimeMs = 0; // 0: never stepped
  bool unbound = false;     // unbound by one of its own callbacks during a step

  ~VmData()
  {
    if (!name.empty())
      logdbg("workcycle VmData::dtor(%p), name = '%s', %d deferred calls, %d timers", (const void *)this,
             name.c_str(), int(deferredCalls.size()), int(timers.size()));
  }
};

// Sorted by the VM's address; records are held by pointer so that a step
// keeps its record while a callback registers another VM. Never destroyed
// at exit: a record left by a VM closed without unbinding holds references
// into freed memory.
using VmMap = std::vector<std::pair<SQVM *, std::unique_ptr<VmData>>>;
VmMap &vm_map()
{
  static VmMap *map = new VmMap;
  return *map;
}
bool cycle_action_registered = false;
// The record being stepped, and the records unbound by their own callbacks,
// destroyed once the step is over.
VmData *stepping = nullptr;
std::vector<std::unique_ptr<VmData>> unbound_during_step;

// Gives the place where the VM is or would be inserted, so callers must still compare the key.
// std::less orders unrelated pointers, which a bare < does not guarantee.
VmMap::iterator lower_bound_of(SQVM *vm)
{
  VmMap &map = vm_map();
  return std::lower_bound(map.begin(), map.end(), vm,
                          [](const VmMap::value_type &p, SQVM *key) { return std::less<SQVM *>()(p.first, key); });
}

VmData *find_record(SQVM *vm)
{
  auto it = lower_bound_of(vm);
  return it != vm_map().end() && it->first == vm ? it->second.get() : nullptr;
}

// Registering a VM again changes its flag and name and keeps its waiting calls and timers.
// Inserting at the found place keeps the map sorted.
void register_vm(SQVM *vm, bool update_in_cycle_actions, const std::string &name)
{
  auto it = lower_bound_of(vm);
  if (it == vm_map().end() || it->first != vm)
    it = vm_map().insert(it, {vm, std::make_unique<VmData>()});
  it->second->updateInCycleActions = update_in_cycle_actions;
  it->second->name = name;
}

int now_msec() { return workcycle_msec_clock ? workcycle_msec_clock() : get_time_msec(); }

// One registration serves the whole map, since sq_cycle_actions walks the records itself. It
// happens at the first deferred call or timer.
void ensure_cycle_action()
{
  if (cycle_action_registered)
    return;
  add_regular_callback(&sq_cycle_actions, nullptr, true);
  cycle_action_registered = true;
}

bool equal(SQVM *vm, const Sqglue::Object &a, const HSQOBJECT &b) { return sq_obj_is_equal(vm, &a.GetObject(), &b); }

// The due callbacks of one step: eight in place before anything is allocated.
class DueList
{
public:
  // Stores a separate handle to the function, so the entry stays valid when its timer is erased or
  // replaced. The ninth push is the first to go to the vector.
  void push(const Sqglue::Function &f)
  {
    if (inPlaceCount < inPlace.size())
      inPlace[inPlaceCount++].Assign(f);
    else
      overflow.emplace_back().Assign(f);
  }
  template <class F>
  void forEach(F &&fn)
  {
    for (size_t i = 0; i < inPlaceCount; i++)
      fn(inPlace[i]);
    for (Sqglue::Function &f : overflow)
      fn(f);
  }

private:
  std::array<Sqglue::Function, 8> inPlace;
  size_t inPlaceCount = 0;
  std::vector<Sqglue::Function> overflow;
};

// Runs the deferred calls first, then the due timers. A callback may queue calls, change timers or
// unbind its own VM, so both lists are detached from the record before their functions run.
void step(VmData &data)
{
  if (!data.deferredCalls.empty())
  {
    // Taken out whole: a function that defers itself again lands in the record's list and waits
    // for the next step, instead of extending this loop.
    std::vector<Sqglue::Function> calls = std::move(data.deferredCalls);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
    data.deferredCalls.clear();
    for (const Sqglue::Function &f : calls)
      if (!data.unbound)
        f.Execute();
    if (data.unbound)
      return;
  }
  int now = now_msec();
  // The first step has no earlier time to measure from; it just records the clock below.
  if (data.lastUpdateTimeMs != 0 && !data.timers.empty())
  {
    // The unsigned subtraction survives the clock's wrap: from 2147483640 to -2147483640 gives 16
    // ms, so dt is 0.016.
    float dt = float(int32_t(uint32_t(now) - uint32_t(data.lastUpdateTimeMs))) * 0.001f;
    DueList due;
    for (WorkcycleTimer &t : data.timers)
    {
      t.timeLeft -= dt;
      if (t.timeLeft > 0)
        continue;
      if (!t.func.IsNull())
        due.push(t.func);
      // Rearmed with the full period; lateness is dropped. With a period of 0.5 and a dt of 1.7
      // the timer runs once and then waits 0.5 again.
      if (t.interval > 0)
        t.timeLeft = t.interval;
    }
    // Goes backwards so that an erase does not shift the entries still to be looked at. Finished
    // one-shots leave before the callbacks run, so a callback can call setTimeout with the same id
    // without a duplicate error.
    for (size_t i = data.timers.size(); i-- > 0;)
      if (data.timers[i].interval <= 0 && data.timers[i].timeLeft <= 0)
        data.timers.erase(data.timers.begin() + ptrdiff_t(i));
    // The callbacks may add or remove timers: none of them is touched here.
    due.forEach([&data](const Sqglue::Function &f) {
      // The record can still be read after an unbind, because run_step keeps it until the step is
      // over.
      if (!data.unbound)
        f.Execute();
    });
  }
  // The time read before the timer callbacks, so what they take is counted in the next dt.
  data.lastUpdateTimeMs = now;
}

// Steps can nest when a callback steps a VM, so the outer record is saved and restored.
void run_step(VmData *data)
{
  VmData *outer = stepping;
  stepping = data;
  step(*data);
  stepping = outer;
  // An inner step must not empty the list: it may hold the record that an enclosing step is still
  // using.
  if (!outer)
    unbound_during_step.clear();
}

SQInteger queue_deferred(SQVM *vm, bool once)
{
  SQInteger nparams = 0, nfree = 0;
  if (SQ_FAILED(sq_getclosureinfo(vm, 2, &nparams, &nfree)))
    return SQ_ERROR;
  // The count includes the hidden this, so a function without arguments has 1.
  if (nparams >= 2)
    return sq_throwerror(vm, "Deferred function must not require arguments");
  ensure_cycle_action();
  VmData *data = find_record(vm);
  if (!data)
    return sq_throwerror(vm, "VM is not registered");
  HSQOBJECT fn;
  sq_getstackobj(vm, 2, &fn);
  // Compares with the calls still waiting. Those of a running step were already moved out, so a
  // function can queue itself again with deferOnce while it runs.
  if (once)
    for (const Sqglue::Function &f : data->deferredCalls)
      if (equal(vm, f.GetClosure(), fn))
        return 0;
  data->deferredCalls.emplace_back(vm, 2);
  return 0;
}

SQInteger defer(SQVM *vm) { return queue_deferred(vm, false); }
SQInteger defer_once(SQVM *vm) { return queue_deferred(vm, true); }

// Shared by the three timer functions; returns the id for clearTimer and hasTimer. With reset, a
// timer of the same id is overwritten in place, or a new one is added if there is none.
SQInteger add_timer(SQVM *vm, bool interval, bool reset)
{
  ensure_cycle_action();
  VmData *data = find_record(vm);
  if (!data)
    return sq_throwerror(vm, "VM is not registered");
  float time = float(Sqglue::ReadFloatArg(vm, 2));
  Sqglue::Function func(vm, 3);
  // Without a fourth argument the function itself is the id. An explicit null is not replaced by
  // it but refused.
  Sqglue::Object id = sq_gettop(vm) >= 4 ? Sqglue::Object::FromStack(vm, 4) : func.GetClosure();
  if (id.IsNull())
    return sq_throwerror(vm, "Cannot use null as timer id");
  WorkcycleTimer *chosen = nullptr;
  for (WorkcycleTimer &t : data->timers)
    if (equal(vm, t.id, id.GetObject()))
    {
      if (!reset)
        return sq_throwerror(vm, "Duplicate timer id");
      chosen = &t;
      break;
    }
  if (!chosen)
    chosen = &data->timers.emplace_back();
  chosen->id = id;
  // A period of 0 passed to setInterval gives a one-shot, since step rearms only intervals above
  // 0. resetTimeout on an interval timer's id turns that timer into a one-shot too.
  chosen->interval = interval ? time : 0.f;
  // Counts from the VM's last step rather than from this call, which is why
  // tarsk_workcycle_due_in_ms subtracts the time since that step.
  chosen->timeLeft = time;
  chosen->func.Assign(func);
  id.Push();
  return 1;
}

SQInteger set_timeout(SQVM *vm) { return add_timer(vm, false, false); }
SQInteger reset_timeout(SQVM *vm) { return add_timer(vm, false, true); }
SQInteger set_interval(SQVM *vm) { return add_timer(vm, true, false); }

// The last timer with an id equal to the argument, or -1.
ptrdiff_t find_timer(SQVM *vm, const VmData &data)
{
  HSQOBJECT id;
  sq_getstackobj(vm, 2, &id);
  for (size_t i = data.timers.size(); i-- > 0;)
    if (equal(vm, data.timers[i].id, id))
      return ptrdiff_t(i);
  return -1;
}

// An unknown id or an unregistered VM is no error; the call then does nothing.
SQInteger clear_timer(SQVM *vm)
{
  if (VmData *data = find_record(vm))
  {
    ptrdiff_t i = find_timer(vm, *data);
    if (i >= 0)
      data->timers.erase(data->timers.begin() + i);
  }
  return 0;
}

SQInteger has_timer(SQVM *vm)
{
  VmData *data = find_record(vm);
  sq_pushbool(vm, SQBool(data && find_timer(vm, *data) >= 0));
  return 1;
}

SQInteger sleep(SQVM *vm)
{
  // Floats pass this check and are cut toward zero, so 2.5 sleeps 2 ms.
  if (!Sqglue::CheckIntegerArg(vm, 2))
    return SQ_ERROR;
  sleep_msec(Sqglue::ReadIntArg(vm, 2));
  return 0;
}
} // namespace

void bind_tarsk_workcycle(SqModules *modules, bool update_in_cycle_actions, const char *name)
{
  static const SQDeclaredFunction kDeclared[] = {
    {defer, "defer(fn: function): null", nullptr},
    {defer_once, "deferOnce(fn: function): null", nullptr},
    {set_timeout, "setTimeout(time_in_seconds: number, func: function, [id: any]): any", nullptr},
    {reset_timeout, "resetTimeout(time_in_seconds: number, func: function, [id: any]): any", nullptr},
    {set_interval, "setInterval(period_in_seconds: number, func: function, [id: any]): any", nullptr},
  };
  static const NativeFunction kNative[] = {
    {"clearTimer", clear_timer, 2},
    {"hasTimer", has_timer, 2},
    {"sleep", sleep, 2},
  };
  SQVM *vm = modules->getVM();
  Sqglue::Table table(vm);
  add_declared_functions(table, "tarsk.workcycle", kDeclared);
  add_native_functions(table, kNative);
  modules->addNativeModule("tarsk.workcycle", table);

  // An own copy, because a delayed registration may run after the caller's name is gone.
  std::string record_name = name && *name ? name : "<unknown>";
  // The map has no lock, so a bind on another thread leaves the insertion to a delayed action.
  // Until that has run, defer and the timer functions answer "VM is not registered".
  if (is_main_thread())
    register_vm(vm, update_in_cycle_actions, record_name);
  else
    add_delayed_action(make_delayed_action([vm, update_in_cycle_actions, record_name] {
                         register_vm(vm, update_in_cycle_actions, record_name);
                       }),
                       "bind_tarsk_workcycle");
}

// Steps the VM whatever its updateInCycleActions flag says.
void update_tarsk_workcycle(SQVM *vm)
{
  if (VmData *data = find_record(vm))
    run_step(data);
}

// The shortest wait over the registered VMs: -1 when nothing is waiting, 0 when a step is needed
// now. With timeLeft 0.5 and a last step 200 ms ago the answer is 500 - 200 = 300.
int tarsk_workcycle_due_in_ms()
{
  const int now = now_msec();
  int soonest = -1;
  for (const auto &[vm, data] : vm_map())
  {
    // Timers of a record never stepped need a step at once, as their countdown starts with it.
    if (!data->deferredCalls.empty() || (data->lastUpdateTimeMs == 0 && !data->timers.empty()))
      return 0;
    const int since = int32_t(uint32_t(now) - uint32_t(data->lastUpdateTimeMs));
    for (const WorkcycleTimer &t : data->timers)
    {
      // Rounded up: a step a little early finds nothing due yet.
      const int in = std::max(0, int(std::ceil(double(t.timeLeft) * 1000.0)) - since);
      soonest = soonest < 0 ? in : std::min(soonest, in);
    }
  }
  return soonest;
}

void unbind_tarsk_workcycle(SQVM *vm)
{
  auto it = lower_bound_of(vm);
  if (it == vm_map().end() || it->first != vm)
    return;
  // Out of the table first: releasing a callback may free objects whose
  // release hooks look the table up.
  std::unique_ptr<VmData> record = std::move(it->second);
  vm_map().erase(it);
  if (record.get() == stepping)
  {
    // Its step is still running: the timers it has not reached stay
    // unrun, and the record goes when the step ends.
    record->unbound = true;
    unbound_during_step.push_back(std::move(record));
  }
}

// Drops the time since the last step, so a pause does not make the timers due. The waiting times
// themselves stay as they are.
void reset_tarsk_workcycle_clock(SQVM *vm)
{
  if (VmData *data = find_record(vm))
    data->lastUpdateTimeMs = now_msec();
}

void clear_tarsk_workcycle(SQVM *vm)
{
  if (VmData *data = find_record(vm))
  {
    // The old functions are released when these locals go, after the record's lists are emptied,
    // so code run by a release finds the lists in order. The record stays registered.
    std::vector<WorkcycleTimer> timers = std::move(data->timers);
    std::vector<Sqglue::Function> calls = std::move(data->deferredCalls);
    data->timers.clear();
    data->deferredCalls.clear();
  }
}

void sq_cycle_actions(void *)
{
  // Indexes and looks the map up anew at each turn, because a callback may register or unbind a VM
  // and so invalidate iterators.
  for (size_t i = 0; i < vm_map().size(); i++)
    if (vm_map()[i].second->updateInCycleActions)
      run_step(vm_map()[i].second.get());
}
} // namespace bindnuvel
