// The process-wide queue that carries callbacks to the script thread.
#include <launcher/scriptCallbacks.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsAssert.h>

#include <iterator>
#include <mutex>
#include <vector>

ScriptCbQueue script_cb_queue;

namespace
{
enum class Kind
{
  Skip,      // nothing to call: no record, no object, a string
  Retired,   // a record of a VM that is closed
  Closure,   // a script function
  Invalid,   // anything else, a native function included
};

Kind kind_of(const ScriptFuncRecord *record)
{
  if (!record || record->object.tag == OT_NULL || record->object.tag == OT_STRING)
    return Kind::Skip;
  if (record->generation != script_cb_queue.generation())
    return Kind::Retired;
  return record->object.tag == OT_CLOSURE ? Kind::Closure : Kind::Invalid;
}

// The checks and messages shared by the queue's drain and direct calls.
bool call_checked(ScriptCbBase *cb)
{
  ScriptFuncRecord *record = cb->getFunction();
  switch (kind_of(record))
  {
    case Kind::Skip: return false;
    case Kind::Retired: logdbg("Script CB of a closed script VM dropped"); return false;
    case Kind::Invalid: logdbg("Script callback of invalid type 0x%08X", unsigned(record->object.tag)); return false;
    case Kind::Closure: break;
  }
  if (cb->call(record))
    return true;
  logdbg("Script callback %s call failed", script_function_name(record).c_str());
  return false;
}
} // namespace

ScriptCbQueue::~ScriptCbQueue()
{
  // Whatever VM the records belong to has been closed by now.
  retireVm();
  clear();
}

void ScriptCbQueue::destroy(ScriptCbBase *cb) { delete cb; }

void ScriptCbQueue::post(ScriptCbBase *cb)
{
  // Replaced callbacks are callees (owners never carry the flag), whose
  // destructors touch no script object: they go after the lock is left, and
  // so do the log lines, so a flood of progress posts holds the lock only
  // for the queue walk.
  ScriptCbBase *replaced[8];
  size_t nReplaced = 0;
  std::vector<ScriptCbBase *> moreReplaced;
  bool refusedPost = false;
  {
    std::lock_guard<KavMutex> g(mutex);
    if (!active)
    {
      refused.push_back(cb);
      refusedPost = true;
    }
    else
    {
      bool placed = false;
      if (cb->replaceDuplicates && cb->getFunction())
      {
        // Matched by record identity, never by a name read from the VM: the
        // poster may be any thread, and two functions may share a name.
        const ScriptFuncRecord *record = cb->getFunction();
        for (auto it = queue.begin(); it != queue.end();)
        {
          if ((*it)->getFunction() != record)
          {
            ++it;
            continue;
          }
          if (nReplaced < std::size(replaced))
            replaced[nReplaced++] = *it;
          else
            moreReplaced.push_back(*it);
          if (!placed)
          {
            *it = cb;
            placed = true;
            ++it;
          }
          else
            it = queue.erase(it);
        }
      }
      if (!placed)
        queue.push_back(cb);
    }
  }
  if (refusedPost)
    logdbg("Attempt to post script CB into inactive queue");
  else
    wake_main_loop_for_work();
  for (size_t i = 0; i < nReplaced; i++)
  {
    logdbg("Script CB duplicates eaten");
    destroy(replaced[i]);
  }
  for (ScriptCbBase *old : moreReplaced)
  {
    logdbg("Script CB duplicates eaten");
    destroy(old);
  }
}

void ScriptCbQueue::removeByOwner(const ScriptFuncRecord *record)
{
  if (!record)
    return;
  std::vector<ScriptCbBase *> removed;
  {
    std::lock_guard<KavMutex> g(mutex);
    for (auto it = queue.begin(); it != queue.end();)
    {
      if ((*it)->getFunction() != record)
      {
        ++it;
        continue;
      }
      removed.push_back(*it);
      it = queue.erase(it);
    }
  }
  for (ScriptCbBase *cb : removed)
  {
    logdbg("Script CB removed from queue due to its owner reset");
    destroy(cb);
  }
}

bool ScriptCbQueue::process()
{
  // The callbacks run script code: only the VM's own thread may.
  TARS_ASSERT(on_main_thread_if_known());
  ScriptCbBase *cb = nullptr;
  {
    std::lock_guard<KavMutex> g(mutex);
    if (queue.empty())
      return false;
    cb = queue.front();
    queue.pop_front();
  }
  // The lock is not held while script code runs: it may post again.
  call_checked(cb);
  destroy(cb);
  std::lock_guard<KavMutex> g(mutex);
  return !queue.empty();
}

void ScriptCbQueue::clear()
{
  std::deque<ScriptCbBase *> dropped;
  {
    std::lock_guard<KavMutex> g(mutex);
    dropped.swap(queue);
  }
  // A destroyed CDN callback wakes its waiter; nothing is called.
  for (ScriptCbBase *cb : dropped)
    destroy(cb);
}

void ScriptCbQueue::deactivate()
{
  std::lock_guard<KavMutex> g(mutex);
  clear();
  active = false;
}

void ScriptCbQueue::activate()
{
  std::lock_guard<KavMutex> g(mutex);
  active = true;
}

void ScriptCbQueue::retireVm()
{
  std::deque<ScriptCbBase *> parked;
  {
    std::lock_guard<KavMutex> g(mutex);
    vmGeneration.fetch_add(1, std::memory_order_acq_rel);
    parked.swap(refused);
  }
  // Their records now belong to a retired VM: freeing them touches no VM.
  for (ScriptCbBase *cb : parked)
  {
    if (auto *cdn = dynamic_cast<TableScriptCbOwnerCdnTable *>(cb))
      cdn->detach();
    destroy(cb);
  }
}

bool ScriptCbQueue::isActive()
{
  std::lock_guard<KavMutex> g(mutex);
  return active;
}

size_t ScriptCbQueue::size()
{
  std::lock_guard<KavMutex> g(mutex);
  return queue.size();
}

void post_script_cb(ScriptCbBase *cb) { script_cb_queue.post(cb); }

bool call_script_cb(ScriptCbBase *cb) { return cb && call_checked(cb); }
