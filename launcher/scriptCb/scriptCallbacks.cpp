// Script function references and the callbacks that call them.
#include <launcher/scriptCallbacks.h>

#include <debug/tarsLog.h>
#include <nuvel/sqglueFunction.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsCLocale.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace
{
// A record carries the queue's generation from the time it was made. A different number now means
// its VM was retired, and then record->vm must not be used.
bool belongs_to_live_vm(const ScriptFuncRecord *record)
{
  return record->generation == script_cb_queue.generation();
}

// The value on top of the stack, held, and popped.
Sqglue::Object pop_value(SQVM *vm)
{
  // The object is taken before the pop, which could otherwise drop the last reference to the
  // value.
  Sqglue::Object o = Sqglue::Object::FromStack(vm, -1);
  sq_pop(vm, 1);
  return o;
}

// Calls the record's function with the VM's root table as `this` and at most
// one argument. The binding layer's call reports a failure by the closure's
// name and restores the stack top.
bool call_record(const ScriptFuncRecord *record, const Sqglue::Object *arg, Sqglue::Object *result = nullptr)
{
  SQVM *vm = record->vm;
  // The root table is pushed and popped again at once, so the stack is back at its old height
  // before the call.
  sq_pushroottable(vm);
  Sqglue::Function fn(vm, pop_value(vm).GetObject(), record->object);
  if (result)
    return arg ? fn.Evaluate(*arg, *result) : fn.Evaluate(*result);
  return arg ? fn.Execute(*arg) : fn.Execute();
}

// Expects the table on top of the stack. With key and value pushed the table is at -3, and
// sq_newslot pops both, so calls can follow one another.
void set_slot(SQVM *vm, const char *key, float value)
{
  sq_pushstring(vm, key, -1);
  sq_pushfloat(vm, value);
  sq_newslot(vm, -3, SQBool(0));
}

void set_slot(SQVM *vm, const char *key, int32_t value)
{
  sq_pushstring(vm, key, -1);
  sq_pushinteger(vm, value);
  sq_newslot(vm, -3, SQBool(0));
}

// The text the CDN configuration keeps for one answer of the script.
std::string cdn_value_text(SQVM *vm, SQInteger idx)
{
  switch (sq_gettype(vm, idx))
  {
    case OT_BOOL:
    {
      SQUnsignedInteger b = 0;
      sq_getbool(vm, idx, &b);
      return b ? "1" : "0";
    }
    case OT_INTEGER:
    {
      SQInteger i = 0;
      sq_getinteger(vm, idx, &i);
      // Keeps the low 32 bits, read as signed: 4294967297 becomes "1" and 2147483648 becomes
      // "-2147483648".
      return std::to_string(int32_t(uint32_t(uint64_t(i))));
    }
    case OT_FLOAT:
    {
      SQFloat f = 0;
      sq_getfloat(vm, idx, &f);
      char buf[64];
      // Makes the decimal separator a point whatever locale the process has set; it must be in
      // force before snprintf runs.
      CLocaleScope c;
      snprintf(buf, sizeof buf, "%g", double(f));
      return buf;
    }
    case OT_STRING:
    {
      const SQChar *s = nullptr;
      SQInteger n = 0;
      sq_getstringandsize(vm, idx, &s, &n);
      return std::string(s, size_t(n));
    }
    // Null, tables and other types give an empty text, and the caller still stores it under the
    // key.
    default: return std::string();
  }
}
} // namespace

// A function held as a string is its own name, and a closure is asked for one. Both ways leave the
// candidate on top of the stack, so one check reads it, and restoring the top drops whatever was
// pushed.
std::string script_function_name(const ScriptFuncRecord *record)
{
  if (!record || !record->vm)
    return std::string();
  SQVM *vm = record->vm;
  const SQObjectType type = record->object.tag;
  if (type != OT_CLOSURE && type != OT_STRING)
    return std::string();
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, record->object);
  if (type == OT_CLOSURE && SQ_FAILED(sq_getclosurename(vm, -1)))
  {
    sq_settop(vm, top);
    return std::string();
  }
  std::string name;
  const SQChar *s = nullptr;
  SQInteger n = 0;
  // The type is checked because a closure without a name may leave something other than a string
  // here.
  if (sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstringandsize(vm, -1, &s, &n)))
    name.assign(s, size_t(n));
  sq_settop(vm, top);
  return name;
}

void destroy_script_func_record(ScriptFuncRecord *record)
{
  if (!record)
    return;
  // A retired VM's memory is gone: its reference went with it.
  if (belongs_to_live_vm(record) && record->vm && sq_is_ref_counted(record->object.tag))
    sq_release(record->vm, &record->object);
  delete record;
}

ScriptFuncRef &ScriptFuncRef::operator=(ScriptFuncRef &&other) noexcept
{
  // Without this check a self-move would release the record it is meant to keep.
  if (this != &other)
  {
    release();
    record = other.take();
  }
  return *this;
}

void ScriptFuncRef::assign(SQVM *vm, const HSQOBJECT &object)
{
  // Entries that belong to the old record leave the queue before the record is deleted below.
  if (record)
    script_cb_queue.removeByOwner(record);
  ScriptFuncRecord *fresh = new ScriptFuncRecord{vm, object, script_cb_queue.generation()};
  // The new reference is added before the old one is dropped, so assigning the same function again
  // can't bring its count to zero in between.
  if (sq_is_ref_counted(object.tag))
    sq_addref(vm, &fresh->object);
  ScriptFuncRecord *old = record;
  record = fresh;
  destroy_script_func_record(old);
}

// Gives up the record but, unlike reset, leaves its queued callbacks alone. Off the main thread
// the whole reference moves into a posted callback, so the VM's reference counts aren't touched
// from here.
void ScriptFuncRef::release()
{
  if (!record)
    return;
  if (!is_main_thread())
  {
    post_script_cb(new ScriptCbOwnerFree(std::move(*this)));
    return;
  }
  destroy_script_func_record(take());
}

// Drops the queued callbacks too, then destroys the record on the calling thread.
void ScriptFuncRef::reset()
{
  if (!record)
    return;
  script_cb_queue.removeByOwner(record);
  destroy_script_func_record(take());
}

bool ScriptCbOwnerVoid::call(ScriptFuncRecord *record) { return call_record(record, nullptr); }

bool ScriptCbOwnerBool::call(ScriptFuncRecord *record)
{
  // call_record takes its argument as an object, so the value goes over the VM's stack and is
  // popped at once.
  sq_pushbool(record->vm, value);
  Sqglue::Object arg = pop_value(record->vm);
  return call_record(record, &arg);
}

bool call_script_function_int(const ScriptFuncRecord *record, int32_t value)
{
  sq_pushinteger(record->vm, value);
  Sqglue::Object arg = pop_value(record->vm);
  return call_record(record, &arg);
}

bool ScriptCbOwnerInt::call(ScriptFuncRecord *record) { return call_script_function_int(record, value); }

bool ScriptCbOwnerString::call(ScriptFuncRecord *record)
{
  // The explicit length passes a text with zero bytes in it whole.
  sq_pushstring(record->vm, value.data(), SQInteger(value.size()));
  Sqglue::Object arg = pop_value(record->vm);
  return call_record(record, &arg);
}

bool ScriptCbCalleeBool::call(ScriptFuncRecord *record)
{
  sq_pushbool(record->vm, value);
  Sqglue::Object arg = pop_value(record->vm);
  return call_record(record, &arg);
}

bool ScriptCbCalleeInt::call(ScriptFuncRecord *record) { return call_script_function_int(record, value); }

bool ScriptCbCalleeString::call(ScriptFuncRecord *record)
{
  sq_pushstring(record->vm, value.data(), SQInteger(value.size()));
  Sqglue::Object arg = pop_value(record->vm);
  return call_record(record, &arg);
}

// Picks the largest unit that fits and cuts to tenths without rounding: 1900000000 is 1.769 in
// unit 3 and gives 1.7. Units 3 and 2 begin at one half, so 524288 gives 0.5 in unit 2. Unit 1
// needs more than one whole, so 1536 gives 1.5 but 1024 stays 1024 in unit 0. Negative counts also
// end in unit 0.
ScaledByteCount scale_byte_count(int64_t n)
{
  const double x = double(n);
  // Each step divides in double, keeps a float, then truncates to tenths in
  // double before storing the float value.
  const float g = float(x / (1024.0 * 1024.0 * 1024.0));
  if (g >= 0.5f)
    return {float(std::trunc(double(g) * 10.0) * 0.1), 3};
  const float m = float(x / (1024.0 * 1024.0));
  if (m >= 0.5f)
    return {float(std::trunc(double(m) * 10.0) * 0.1), 2};
  const float k = float(x / 1024.0);
  if (k > 1.0f)
    return {float(std::trunc(double(k) * 10.0) * 0.1), 1};
  return {float(n), 0};
}

// Converts the figures at once, so the later call needs nothing from the status. The speed is the
// sum of the two download rates that are also kept separately. Times keep their low 32 bits, so -1
// stays -1.
ScriptCbCalleeNetwork::ScriptCbCalleeNetwork(ScriptFuncRecord *fn, const KavdNetStatus &s, bool replace)
  : ScriptCbCallee(fn, replace),
    total(scale_byte_count(s.wanted)),
    downloaded(scale_byte_count(s.downloaded)),
    speed(scale_byte_count(s.p2pDownloadRate + s.seedDownloadRate)),
    uspeed(scale_byte_count(s.uploadRate)),
    rest(scale_byte_count(s.toDownload)),
    p2p(scale_byte_count(s.p2pDownloadRate)),
    http(scale_byte_count(s.seedDownloadRate)),
    p2pSeeds(s.p2pPeers),
    httpSeeds(s.seedPeers),
    eta(int32_t(uint32_t(uint64_t(s.eta)))),
    active(int32_t(uint32_t(uint64_t(s.activeTime))))
{}

bool ScriptCbCalleeNetwork::call(ScriptFuncRecord *record)
{
  SQVM *vm = record->vm;
  sq_newtable(vm);
  // Each size fills two slots, the scaled number and its unit, and the script needs both to read
  // it.
  const struct
  {
    const char *name;
    const char *unitName;
    const ScaledByteCount &v;
  } sizes[] = {{"total", "total_m", total}, {"downloaded", "downloaded_m", downloaded}, {"speed", "speed_m", speed},
    {"uspeed", "uspeed_m", uspeed}, {"rest", "rest_m", rest}, {"p2p", "p2p_m", p2p}, {"http", "http_m", http}};
  for (const auto &s : sizes)
  {
    set_slot(vm, s.name, s.v.value);
    set_slot(vm, s.unitName, s.v.unit);
  }
  set_slot(vm, "p2p_seeds", p2pSeeds);
  set_slot(vm, "http_seeds", httpSeeds);
  set_slot(vm, "eta", eta);
  set_slot(vm, "active", active);
  Sqglue::Object table = pop_value(vm);
  return call_record(record, &table);
}

// The map is copied here, so building the script's table later never reads the caller's map. The
// link is shared because the caller and this callback may end in either order; a null map gives
// the script an empty table.
TableScriptCbOwnerCdnTable::TableScriptCbOwnerCdnTable(ScriptFuncRef &&fn, CdnMap *callerMap, KavEvent *done)
  : ScriptCbOwner(std::move(fn)), copy(callerMap ? *callerMap : CdnMap()),
    shared(std::make_shared<Link>(callerMap, done))
{}

TableScriptCbOwnerCdnTable::~TableScriptCbOwnerCdnTable()
{
  // Signals when the callback ends, whether the script answered, failed or was never called, so a
  // waiting caller isn't left hanging. The lock keeps detach from coming between the check and the
  // signal.
  std::lock_guard<KavMutex> g(shared->lock);
  if (!shared->detached && shared->doneEvent)
    shared->doneEvent->set();
}

// Waits for an answer that is just being written. Once it returns, neither call nor the destructor
// touches the caller's map or event, as both check the flag under this lock.
void TableScriptCbOwnerCdnTable::Link::detach()
{
  std::lock_guard<KavMutex> g(lock);
  detached = true;
}

bool TableScriptCbOwnerCdnTable::call(ScriptFuncRecord *record)
{
  SQVM *vm = record->vm;
  sq_newtable(vm);
  for (const auto &[key, value] : copy)
  {
    sq_pushstring(vm, key.data(), SQInteger(key.size()));
    sq_pushstring(vm, value.data(), SQInteger(value.size()));
    sq_newslot(vm, -3, SQBool(0));
  }
  Sqglue::Object table = pop_value(vm);
  Sqglue::Object answer;
  // The script runs without the lock, so a slow one can't hold up detach.
  if (!call_record(record, &table, &answer))
    return false;

  std::lock_guard<KavMutex> g(shared->lock);
  CdnMap *target = shared->target;
  // Still a success: the script ran, and there is only nowhere to write or no table to read.
  if (shared->detached || !target || answer.GetType() != OT_TABLE)
    return true;
  SQInteger top = sq_gettop(vm);
  answer.Push();
  // A null starts the iteration. Each sq_next puts the key at -2 and the value at -1, and popping
  // these two brings the iterator back to the top with the table at -2.
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, -2)))
  {
    const SQChar *k = nullptr;
    SQInteger n = 0;
    // Entries whose key isn't a string are skipped. The others are merged into the caller's map,
    // so keys the answer doesn't mention keep their values.
    if (sq_gettype(vm, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstringandsize(vm, -2, &k, &n)))
      (*target)[std::string(k, size_t(n))] = cdn_value_text(vm, -1);
    sq_pop(vm, 2);
  }
  sq_settop(vm, top);
  return true;
}
