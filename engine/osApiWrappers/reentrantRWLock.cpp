// The reentrant reader/writer lock: an OsRWLock, the writer's identity and a
// per-thread read depth.
#include <osApiWrappers/tarsReentrantRWLock.h>

#include <osApiWrappers/tarsProcess.h>

ReentrantRWLock::ReentrantRWLock()
{
  os_rwlock_init(&lock);
  pthread_key_create(&readDepthKey, nullptr);
}

ReentrantRWLock::~ReentrantRWLock()
{
  pthread_key_delete(readDepthKey);
  os_rwlock_destroy(&lock);
}

// Only the holder itself ever stores its own id, so a thread comparing with
// its own id sees either that id or something else, never a torn value.
bool ReentrantRWLock::isWriteLockedByMe() const
{
  pthread_t w = writer.load(std::memory_order_relaxed);
  return w != pthread_t() && pthread_equal(w, get_current_thread_id());
}

int ReentrantRWLock::readDepth() const { return int(reinterpret_cast<intptr_t>(pthread_getspecific(readDepthKey))); }

void ReentrantRWLock::setReadDepth(int depth)
{
  pthread_setspecific(readDepthKey, reinterpret_cast<void *>(intptr_t(depth)));
}

void ReentrantRWLock::lockRead()
{
  int depth = readDepth();
  if (depth == 0 && !isWriteLockedByMe())
    os_rwlock_read_lock(&lock);
  setReadDepth(depth + 1);
}

void ReentrantRWLock::unlockRead()
{
  int depth = readDepth();
  if (depth <= 0)
    return;
  if (depth == 1 && !isWriteLockedByMe())
    os_rwlock_read_unlock(&lock);
  setReadDepth(depth - 1);
}

void ReentrantRWLock::lockWrite()
{
  if (!isWriteLockedByMe())
  {
    os_rwlock_write_lock(&lock);
    writer.store(get_current_thread_id(), std::memory_order_relaxed);
  }
  writeDepth++;
}

void ReentrantRWLock::unlockWrite()
{
  if (!isWriteLockedByMe() || writeDepth <= 0)
    return;
  if (--writeDepth == 0)
  {
    writer.store(pthread_t(), std::memory_order_relaxed);
    os_rwlock_write_unlock(&lock);
  }
}
