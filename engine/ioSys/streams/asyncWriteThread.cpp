// The thread behind the asynchronous writers: takes queued buffers and writes them to their files.
// It naps briefly between requests before it sleeps, so a burst of writes hands buffers over without a system call each.
#include "asyncWriteThread.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace
{
// A thread that finished a request naps between looks for the next one
// before it sleeps until woken: during a burst of writes the writer hands
// buffers over without a system call, and the lines of one nap go out in
// one write. The first nap is short and each next one twice as long, up to
// LAST_NAP_NSEC (about 1.5 ms in all): a burst keeps the short naps, and a
// lone line costs a few wake-ups, not one every 50 µs.
constexpr long FIRST_NAP_NSEC = 50 * 1000;
constexpr long LAST_NAP_NSEC = 800 * 1000;
} // namespace

std::shared_ptr<AsyncWriteThread> AsyncWriteThread::start()
{
  auto thread = std::make_shared<AsyncWriteThread>();
  // The thread runs with every signal blocked, as the system's own I/O
  // helpers do: a signal meant for the program (a file size limit, a
  // crash handler's) is never handled here.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  auto *keep = new std::shared_ptr<AsyncWriteThread>(thread);
  const int rc = pthread_create(&thread->id, nullptr, &AsyncWriteThread::run, keep);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0)
  {
    delete keep;
    return nullptr;
  }
  return thread;
}

AsyncWriteThread::~AsyncWriteThread()
{
  if (orphanFd >= 0)
    ::close(orphanFd);
}

void *AsyncWriteThread::run(void *arg)
{
  // The thread's own reference: an abandoned writer's thread outlives it.
  std::unique_ptr<std::shared_ptr<AsyncWriteThread>> self(static_cast<std::shared_ptr<AsyncWriteThread> *>(arg));
  (*self)->serve();
  return nullptr;
}

void AsyncWriteThread::submit(int to, const uint8_t *bytes, size_t n, int64_t at)
{
  fd = to;
  data = bytes;
  size = n;
  offset = at;
  // Sequentially consistent with the thread's `sleeping`: either it sees
  // the request before it sleeps, or this sees it asleep and wakes it.
  request.store(REQUEST_SUBMITTED);
  if (sleeping.load())
  {
    std::lock_guard<std::mutex> guard(lock);
    wake.notify_one();
  }
}

bool AsyncWriteThread::finished(size_t &n, int &err) const
{
  if (request.load(std::memory_order_acquire) != REQUEST_DONE)
    return false;
  n = written;
  err = error;
  return true;
}

bool AsyncWriteThread::awaitRequest()
{
  for (long nap = FIRST_NAP_NSEC;; nap *= 2)
  {
    if (request.load() == REQUEST_SUBMITTED)
      return true;
    if (quitting.load())
      return false;
    if (nap <= LAST_NAP_NSEC)
    {
      const timespec pause = {0, nap};
      nanosleep(&pause, nullptr);
      continue;
    }
    std::unique_lock<std::mutex> guard(lock);
    sleeping.store(true);
    wake.wait(guard, [this] { return request.load() == REQUEST_SUBMITTED || quitting.load(); });
    sleeping.store(false);
    // Woken by a request: the next look finds it at once.
    nap = FIRST_NAP_NSEC / 2;
  }
}

void AsyncWriteThread::serve()
{
  while (awaitRequest())
  {
    size_t done = 0;
    int err = 0;
    while (done < size)
    {
      ssize_t n = pwrite(fd, data + done, size - done, offset + int64_t(done));
      // A pipe or socket has no offset: it takes the bytes in order.
      if (n < 0 && errno == ESPIPE)
        n = ::write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
      {
        err = n < 0 ? errno : EIO;
        break;
      }
      done += size_t(n);
    }
    written = done;
    error = err;
    request.store(REQUEST_DONE, std::memory_order_release);
  }
}

void AsyncWriteThread::quit()
{
  std::lock_guard<std::mutex> guard(lock);
  quitting.store(true);
  wake.notify_one();
}

void AsyncWriteThread::stop(std::shared_ptr<AsyncWriteThread> &&thread)
{
  if (!thread)
    return;
  thread->quit();
  pthread_join(thread->id, nullptr);
  thread.reset();
}

void AsyncWriteThread::abandon(std::shared_ptr<AsyncWriteThread> &&thread, int fd, tars::Vector<uint8_t> &&buffer)
{
  if (!thread)
    return;
  // Set before the thread may end: it reads them only in its destructor.
  thread->orphanFd = fd;
  thread->orphanBuffer = std::move(buffer);
  pthread_detach(thread->id);
  thread->quit();
  thread.reset();
}
