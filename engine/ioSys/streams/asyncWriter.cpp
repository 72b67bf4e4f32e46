// The asynchronous file writer: buffers filled by the caller, written by the write thread in order.
#include <ioSys/tarsAsyncWriter.h>

#include "asyncWriteThread.h"

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsTime.h>
#include <util/tarsProfiler.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace
{
uint32_t write_begin_desc = 0, wait_desc = 0;

// The writing thread is not copied by a fork: in a child of a process that
// used a writer, a request handed to it would never complete. Such a child
// writes synchronously instead. The fork is noticed by a handler run in the
// child, so the check on every write costs no system call.
std::atomic<bool> thread_used{false};
std::atomic<bool> in_forked_child{false};

void note_fork_in_child()
{
  if (thread_used.load(std::memory_order_relaxed))
    in_forked_child.store(true, std::memory_order_relaxed);
}

bool thread_usable()
{
  if (in_forked_child.load(std::memory_order_relaxed))
    return false;
  if (!thread_used.load(std::memory_order_relaxed))
  {
    static const int registered = pthread_atfork(nullptr, nullptr, &note_fork_in_child);
    (void)registered;
    thread_used.store(true, std::memory_order_relaxed);
  }
  return true;
}
} // namespace

AsyncWriterCB::AsyncWriterCB(int collect_limit) : collectLimit(collect_limit) {}

AsyncWriterCB::~AsyncWriterCB()
{
  close();
  writeBuf.release();
  collectBuf.release();
}

AsyncWriterCB *AsyncWriterCB::create(const char *path, int collect_limit, bool append)
{
  auto *w = new AsyncWriterCB(collect_limit);
  if (!w->open(path, append))
  {
    delete w;
    return nullptr;
  }
  return w;
}

AsyncWriterCB *AsyncWriterCB::createTemp(char *path_template, int collect_limit)
{
  auto *w = new AsyncWriterCB(collect_limit);
  if (!w->openTemp(path_template))
  {
    delete w;
    return nullptr;
  }
  return w;
}

bool AsyncWriterCB::open(const char *path, bool append)
{
  close();
  if (!path)
    return false;
  fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  state = STATE_IDLE;
  stalled = dropping = false;
  fileOffset = 0;
  return fd >= 0;
}

bool AsyncWriterCB::openTemp(char *path_template)
{
  close();
  fd = path_template ? mkostemp(path_template, O_CLOEXEC) : -1;
  state = STATE_IDLE;
  stalled = dropping = false;
  fileOffset = 0;
  return fd >= 0;
}

void AsyncWriterCB::poll()
{
  if (state != STATE_IN_FLIGHT)
    return;
  if (!thread_usable())
  {
    // Submitted before a fork: the parent finishes that write, not us.
    fileOffset += int(writeBuf.size() - writeDone);
    writeBuf.clear();
    writeDone = 0;
    state = STATE_IDLE;
    return;
  }
  size_t n = 0;
  int err = 0;
  if (!thread->finished(n, err))
    return;
  // The thread writes the whole request unless an error stops it.
  fileOffset += int(n);
  writeDone += uint32_t(n);
  if (err != 0)
  {
    state = STATE_FAILED;
    return;
  }
  writeBuf.clear();
  writeDone = 0;
  state = STATE_IDLE;
  stalled = dropping = false;
}

bool AsyncWriterCB::waitPending(bool even_if_stalled)
{
  ProfileScope profile(wait_desc, "AsyncWriterCB__waitPendingIO");
  const int64_t start = ref_time_ticks();
  poll();
  while (state == STATE_IN_FLIGHT)
  {
    if ((stalled && !even_if_stalled) || get_time_nsec(start) / 1000000 >= waitLimitMs)
    {
      if (!stalled)
      {
        // Marked first: the log may write through this very writer, and
        // that write must queue, not wait again.
        stalled = true;
        logerr("AsyncWriterCB: a write of %d bytes is still in progress after %d ms; later data stays queued",
          int(writeBuf.size() - writeDone), waitLimitMs);
      }
      return false;
    }
    sleep_msec(0);
    poll();
  }
  return true;
}

void AsyncWriterCB::queue(const uint8_t *data, uint32_t n)
{
  if (uint64_t(collectBuf.size()) + n <= MAX_QUEUED_BYTES)
  {
    collectBuf.append(data, n);
    return;
  }
  if (!dropping)
  {
    dropping = true;
    logerr("AsyncWriterCB: %d bytes queued behind a stalled write; later data is dropped", int(collectBuf.size()));
  }
}

void AsyncWriterCB::abandonInFlight()
{
  poll();
  if (state != STATE_IN_FLIGHT)
    return;
  // The thread still reads the buffer and writes to the descriptor: both
  // are left to it, and it lets them go when the write is over (closing
  // the descriptor earlier could let another file reuse its number while
  // the write goes on).
  logerr("AsyncWriterCB: closing with a write still in progress; %d queued bytes not written",
    int(collectBuf.size()));
  AsyncWriteThread::abandon(std::move(thread), fd, std::move(writeBuf));
  fd = -1;
  state = STATE_IDLE;
  stalled = dropping = false;
}

void AsyncWriterCB::retireThread()
{
  if (!thread)
    return;
  if (in_forked_child.load(std::memory_order_relaxed))
  {
    // The thread does not exist here and its lock may be held for good:
    // the object is left alone.
    new std::shared_ptr<AsyncWriteThread>(std::move(thread));
    return;
  }
  AsyncWriteThread::stop(std::move(thread));
}

void AsyncWriterCB::writeNow()
{
  while (writeDone < writeBuf.size())
  {
    ssize_t n = pwrite(fd, writeBuf.data() + writeDone, writeBuf.size() - writeDone, fileOffset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      state = STATE_FAILED;
      return;
    }
    fileOffset += int(n);
    writeDone += uint32_t(n);
  }
  writeBuf.clear();
  writeDone = 0;
  state = STATE_IDLE;
}

void AsyncWriterCB::startWrite()
{
  ProfileScope profile(write_begin_desc, "AsyncWriterCB__asyncWriteBegin");
  if (thread_usable() && !thread)
    thread = AsyncWriteThread::start();
  if (!thread || in_forked_child.load(std::memory_order_relaxed))
  {
    writeNow();
    return;
  }
  state = STATE_IN_FLIGHT;
  thread->submit(fd, writeBuf.data() + writeDone, writeBuf.size() - writeDone, fileOffset);
}

void AsyncWriterCB::write(const void *ptr, int size)
{
  if (fd < 0)
    return;
  poll();
  if (state == STATE_FAILED)
    return;
  const uint8_t *data = static_cast<const uint8_t *>(ptr);
  uint32_t n = size > 0 && ptr ? uint32_t(size) : 0;
  if (state == STATE_IN_FLIGHT)
  {
    if (int64_t(collectBuf.size()) + n <= collectLimit)
    {
      collectBuf.append(data, n);
      return;
    }
    if (!waitPending())
    {
      queue(data, n);
      return;
    }
  }
  std::swap(writeBuf, collectBuf);
  collectBuf.clear();
  writeDone = 0;
  writeBuf.append(data, n);
  if (writeBuf.empty())
    return;
  startWrite();
}

int AsyncWriterCB::tell() { return fileOffset + int(writeBuf.size() - writeDone) + int(collectBuf.size()); }

void AsyncWriterCB::flush()
{
  if (waitPending() && !collectBuf.empty())
  {
    write(nullptr, 0);
    waitPending();
  }
}

void AsyncWriterCB::close()
{
  if (fd < 0)
    return;
  // A stalled write gets one last bounded wait before the data is given up.
  if (stalled)
    waitPending(true);
  flush();
  if (state == STATE_IN_FLIGHT)
    abandonInFlight();
  retireThread();
  if (fd >= 0)
    ::close(fd);
  fd = -1;
  writeBuf.clear();
  collectBuf.clear();
  writeDone = 0;
}
