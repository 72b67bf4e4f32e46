// KavBetterThread: a named thread with a stop event and bounded joins.
// A destructor that stops waiting marks the shared ending record abandoned; the thread reads it, never the freed object.
#include <kav/kavThread.h>
#include <kav/kavLog.h>
#include <osApiWrappers/tarsCrashSignal.h>

#include <mutex>

struct KavBetterThread::Ending
{
  KavMutex lock;
  // Set by a destructor that stopped waiting: the object is gone.
  bool abandoned = false;
  std::string name;
};

KavBetterThread::KavBetterThread(const char *thread_name) :
  name(thread_name ? thread_name : ""), ending(std::make_shared<Ending>())
{
  ending->name = name;
  // Not started yet counts as done.
  doneEvent.set();
}

KavBetterThread::~KavBetterThread()
{
  if (!doneEvent.isSet())
    kav_log_printf("Thread \"%s\" seems running at the moment of its destruction", name.c_str());
  stopEvent.set();
  if (!doneEvent.wait(stopTimeoutMs))
  {
    std::lock_guard<KavMutex> guard(ending->lock);
    // The thread sets doneEvent under this lock, so this look is final.
    if (!doneEvent.isSet())
    {
      ending->abandoned = true;
      kav_log_printf("Thread \"%s\" did not stop in time, left running", name.c_str());
      return;
    }
  }
  joinFinished();
}

bool KavBetterThread::isDone() { return doneEvent.isSet(); }

bool KavBetterThread::waitDone(int32_t ms) { return doneEvent.wait(ms); }

void KavBetterThread::joinFinished()
{
  // Only called once doneEvent is set: the thread is past its last touch of
  // the object and about to return, so this join is short.
  if (joinable)
  {
    pthread_join(handle, nullptr);
    joinable = false;
    handle = pthread_t{};
  }
}

bool KavBetterThread::stopAndJoin(int32_t ms)
{
  stopEvent.set();
  if (!doneEvent.wait(ms))
    return false;
  joinFinished();
  return true;
}

bool KavBetterThread::start()
{
  if (!isDone())
  {
    kav_log_printf("Thread \"%s\" is already running", name.c_str());
    return false;
  }
  joinFinished();
  stopEvent.reset();
  doneEvent.reset();
  kav_log_printf("Creating thread \"%s\"...", name.c_str());
  if (pthread_create(&handle, nullptr, &KavBetterThread::threadEntry, this) != 0)
  {
    kav_log_printf("Couldn't start thread \"%s\"", name.c_str());
    handle = pthread_t{};
    doneEvent.set();
    return false;
  }
  joinable = true;
  return !isDone();
}

void *KavBetterThread::threadEntry(void *self)
{
  KavBetterThread *t = static_cast<KavBetterThread *>(self);
  // A stack overflow on this thread still reaches the crash handler.
  ThreadCrashSignalStack signal_stack;
  t->onThreadStart();
  char posix_name[POSIX_NAME_MAX + 1] = {};
  t->name.copy(posix_name, POSIX_NAME_MAX);
  if (pthread_setname_np(pthread_self(), posix_name) != 0)
    kav_log_printf("Couldn't set posix thread name");
  kav_log_printf("Thread \"%s\" (posix name \"%s\") started", t->name.c_str(), posix_name);
  // Held by the thread itself: it outlives the object if the owner gives up.
  const std::shared_ptr<Ending> ending = t->ending;
  t->run();
  std::lock_guard<KavMutex> guard(ending->lock);
  kav_log_printf("Thread \"%s\" done", ending->name.c_str());
  if (ending->abandoned)
  {
    // Nobody will join this thread any more.
    pthread_detach(pthread_self());
    return nullptr;
  }
  // Last touch of the object: the owner may delete it once it sees this.
  t->doneEvent.set();
  return nullptr;
}
