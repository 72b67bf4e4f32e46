#pragma once
// Script callbacks: how results learnt on worker, request and poll threads
// reach script functions. A native keeps the function it was given as a
// ScriptFuncRef; when a result is ready it builds a ScriptCbBase of the
// fitting type and posts it into script_cb_queue (any thread) or, already
// on the script thread, calls it at once with call_script_cb. The main loop
// drains the queue with process().
//
// Thread rule: a script function is called and released only on the script
// thread (the main thread). ScriptFuncRef::release elsewhere hands its record
// to the queue in a ScriptCbOwnerFree.
//
// Every record carries the generation of the script VM it belongs to. Once
// the VM host retires a VM (retireVm, after sq_close), records of it are
// destroyed without being called and without touching the VM's memory, so a
// late worker that posts for an old VM after a reload runs nothing.
#include <kav/kavSync.h>
#include <kav/kavdProjectApi.h>
#include <nuvel/nuvel.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

// {VM handle; script object}: one reference on the object while it is
// reference-counted. Usually a closure, but any value is allowed.
struct ScriptFuncRecord
{
  SQVM *vm = nullptr;
  HSQOBJECT object{};
  uint64_t generation = 0;
};

// The record's name for log lines: the function name of a closure, the text
// of a string, "" otherwise (and for no record). Script thread only.
std::string script_function_name(const ScriptFuncRecord *record);

// A native's owning handle of a script function. Not copyable; a move takes
// the record and leaves the source empty.
class ScriptFuncRef
{
public:
  ScriptFuncRef() = default;
  // assign() at once.
  ScriptFuncRef(SQVM *vm, const HSQOBJECT &object) { assign(vm, object); }
  ~ScriptFuncRef() { release(); }
  ScriptFuncRef(const ScriptFuncRef &) = delete;
  ScriptFuncRef &operator=(const ScriptFuncRef &) = delete;
  ScriptFuncRef(ScriptFuncRef &&other) noexcept : record(other.take()) {}
  ScriptFuncRef &operator=(ScriptFuncRef &&other) noexcept;

  // Holds a new record for the value (script thread): first removes the
  // queued callbacks of the old record, then releases it.
  void assign(SQVM *vm, const HSQOBJECT &object);
  // Lets go of the record: at once on the script thread, through the queue
  // from any other thread.
  void release();
  // Removes the queued callbacks of the record, then releases it at once.
  // Script thread only.
  void reset();
  void resetDirect() { reset(); }
  void dispose() { reset(); }

  ScriptFuncRecord *get() const { return record; }
  bool empty() const { return record == nullptr; }
  // Hands the record over (to an owner callback); the ref becomes empty.
  ScriptFuncRecord *take()
  {
    ScriptFuncRecord *r = record;
    record = nullptr;
    return r;
  }

private:
  ScriptFuncRecord *record = nullptr;
};

// Calls the record's function with the VM's root table as `this` and one
// integer, the result dropped; a failing call is reported by the binding
// layer ("Failed to call script function %s") and answers false. The stack
// top is restored. Script thread only; the integer callbacks call it too.
bool call_script_function_int(const ScriptFuncRecord *record, int32_t value);

// Drops the record's reference (unless its VM is retired) and frees it.
// Script thread only.
void destroy_script_func_record(ScriptFuncRecord *record);

class ScriptCbBase
{
public:
  virtual ~ScriptCbBase() = default;
  // Calls the function of the record with this callback's arguments; true
  // when the call succeeded.
  virtual bool call(ScriptFuncRecord *record) = 0;
  // The record the callback calls (owned or borrowed).
  virtual ScriptFuncRecord *getFunction() const = 0;

  // Read by ScriptCbQueue::post only: replace queued callbacks of the same
  // record instead of adding another.
  bool replaceDuplicates = false;
};

// Owns its record: destroyed (and so the function released) only on the
// script thread, by the queue or by the caller of call_script_cb.
class ScriptCbOwner : public ScriptCbBase
{
public:
  explicit ScriptCbOwner(ScriptFuncRef &&fn) : owned(fn.take()) {}
  ~ScriptCbOwner() override { destroy_script_func_record(owned); }
  ScriptFuncRecord *getFunction() const override { return owned; }

private:
  ScriptFuncRecord *owned;
};

// Borrows its record from a ScriptFuncRef the poster keeps alive until the
// callback ran or was removed; the destructor touches no script object, so
// a callee may be destroyed on any thread.
class ScriptCbCallee : public ScriptCbBase
{
public:
  ScriptCbCallee(ScriptFuncRecord *fn, bool replace) : borrowed(fn) { replaceDuplicates = replace; }
  ScriptFuncRecord *getFunction() const override { return borrowed; }

private:
  ScriptFuncRecord *borrowed;
};

class ScriptCbOwnerVoid final : public ScriptCbOwner
{
public:
  using ScriptCbOwner::ScriptCbOwner;
  bool call(ScriptFuncRecord *record) override;
};

class ScriptCbOwnerBool final : public ScriptCbOwner
{
public:
  ScriptCbOwnerBool(ScriptFuncRef &&fn, bool v) : ScriptCbOwner(std::move(fn)), value(v) {}
  bool call(ScriptFuncRecord *record) override;

private:
  bool value;
};

class ScriptCbOwnerInt final : public ScriptCbOwner
{
public:
  ScriptCbOwnerInt(ScriptFuncRef &&fn, int32_t v) : ScriptCbOwner(std::move(fn)), value(v) {}
  bool call(ScriptFuncRecord *record) override;

private:
  int32_t value;
};

class ScriptCbOwnerString final : public ScriptCbOwner
{
public:
  ScriptCbOwnerString(ScriptFuncRef &&fn, std::string v) : ScriptCbOwner(std::move(fn)), value(std::move(v)) {}
  bool call(ScriptFuncRecord *record) override;

private:
  std::string value;
};

// Carries a record to the script thread to be released there; calls nothing.
class ScriptCbOwnerFree final : public ScriptCbOwner
{
public:
  using ScriptCbOwner::ScriptCbOwner;
  bool call(ScriptFuncRecord *) override { return true; }
};

class ScriptCbCalleeBool final : public ScriptCbCallee
{
public:
  ScriptCbCalleeBool(ScriptFuncRecord *fn, bool v, bool replace = false) : ScriptCbCallee(fn, replace), value(v) {}
  bool call(ScriptFuncRecord *record) override;

private:
  bool value;
};

class ScriptCbCalleeInt final : public ScriptCbCallee
{
public:
  ScriptCbCalleeInt(ScriptFuncRecord *fn, int32_t v, bool replace = false) : ScriptCbCallee(fn, replace), value(v) {}
  bool call(ScriptFuncRecord *record) override;

private:
  int32_t value;
};

class ScriptCbCalleeString final : public ScriptCbCallee
{
public:
  ScriptCbCalleeString(ScriptFuncRecord *fn, std::string v, bool replace = false)
    : ScriptCbCallee(fn, replace), value(std::move(v))
  {}
  bool call(ScriptFuncRecord *record) override;

private:
  std::string value;
};

// A byte count in readable units: unit 0 bytes, 1 KiB, 2 MiB, 3 GiB.
struct ScaledByteCount
{
  float value;
  int32_t unit;
};
ScaledByteCount scale_byte_count(int64_t n);

// The network statistics of a running download as a table of sizes and
// rates ("total", "total_m", … "eta", "active"), snapshotted at construction.
class ScriptCbCalleeNetwork final : public ScriptCbCallee
{
public:
  ScriptCbCalleeNetwork(ScriptFuncRecord *fn, const KavdNetStatus &status, bool replace = false);
  bool call(ScriptFuncRecord *record) override;

private:
  ScaledByteCount total, downloaded, speed, uspeed, rest, p2p, http;
  int32_t p2pSeeds, httpSeeds, eta, active;
};

// Shows a CDN configuration to a script function and writes the function's
// answer back into the caller's map while the caller waits on its event.
// Destruction sets the event unless the caller detached.
//
// The caller detaches through the shared link (link()), never through the
// callback itself: the queue may destroy the callback at any moment once
// posted, and the link outlives it.
class TableScriptCbOwnerCdnTable final : public ScriptCbOwner
{
public:
  using CdnMap = std::map<std::string, std::string>;
  class Link
  {
  public:
    Link(CdnMap *t, KavEvent *d) : target(t), doneEvent(d) {}
    // The caller stops waiting: neither its map nor its event is used again.
    void detach();

  private:
    friend class TableScriptCbOwnerCdnTable;
    KavMutex lock;
    CdnMap *target;
    KavEvent *doneEvent;
    bool detached = false;
  };

  TableScriptCbOwnerCdnTable(ScriptFuncRef &&fn, CdnMap *callerMap, KavEvent *done);
  ~TableScriptCbOwnerCdnTable() override;
  bool call(ScriptFuncRecord *record) override;
  // Only while the caller knows the callback is alive (not yet posted).
  void detach() { shared->detach(); }
  std::shared_ptr<Link> link() const { return shared; }

private:
  CdnMap copy;
  std::shared_ptr<Link> shared;
};

class ScriptCbQueue
{
public:
  ScriptCbQueue() = default;
  // Destroys what is left without calling into any VM (process exit).
  ~ScriptCbQueue();
  ScriptCbQueue(const ScriptCbQueue &) = delete;
  ScriptCbQueue &operator=(const ScriptCbQueue &) = delete;

  // Takes ownership (any thread). An inactive queue refuses the callback:
  // it is never called, and never destroyed while its VM lives (a worker
  // must not release a script function); it is freed once that VM is
  // retired, a CDN callback without waking its (long gone) waiter.
  void post(ScriptCbBase *cb);
  // Removes and destroys the queued callbacks of that record.
  void removeByOwner(const ScriptFuncRecord *record);
  // Calls and destroys the front callback; whether more are queued.
  bool process();
  // Destroys every queued callback without calling it.
  void clear();
  // clear(), then refuse posts until activate().
  void deactivate();
  void activate();
  bool isActive();
  // The script VM of every record made so far is closed: such records are
  // destroyed without a call and without touching its memory.
  void retireVm();
  uint64_t generation() const { return vmGeneration.load(std::memory_order_acquire); }
  size_t size();

private:
  void destroy(ScriptCbBase *cb);

  KavMutex mutex;
  bool active = true;
  std::deque<ScriptCbBase *> queue;
  std::deque<ScriptCbBase *> refused;
  std::atomic<uint64_t> vmGeneration{1};
};

extern ScriptCbQueue script_cb_queue;

// script_cb_queue.post.
void post_script_cb(ScriptCbBase *cb);
// Calls the callback at once on the script thread with the queue's type
// checks and messages; the caller keeps ownership. True when a script
// function ran and succeeded.
bool call_script_cb(ScriptCbBase *cb);
