#pragma once
// The writing thread behind one AsyncWriterCB.
//
// One request at a time: the writer hands a buffer over (submit), looks
// whether it is done (finished) and leaves the buffer alone meanwhile.
// After a request the thread keeps looking for the next one for a short
// while before it sleeps, so a stream of writes costs the writer no system
// call; only a sleeping thread is woken.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>

#include <generic/tarsVector.h>
#include <memory/tarsMemBase.h>

class AsyncWriteThread
{
public:
  // Null when the system gives no thread; the writer then writes itself.
  static std::shared_ptr<AsyncWriteThread> start();

  // Writes `size` bytes at `offset` (or at the end of a pipe or socket).
  void submit(int fd, const uint8_t *data, size_t size, int64_t offset);
  // True once the request is over: `written` bytes went out, and `error`
  // is what stopped the rest (0 when everything went out).
  bool finished(size_t &written, int &error) const;

  // Ends the thread once it is idle and waits for that.
  static void stop(std::shared_ptr<AsyncWriteThread> &&thread);
  // Leaves the request in flight to the thread: it finishes the write,
  // then frees `buffer`, closes `fd` and ends on its own.
  static void abandon(std::shared_ptr<AsyncWriteThread> &&thread, int fd, tars::Vector<uint8_t> &&buffer);

  AsyncWriteThread() = default;
  AsyncWriteThread(const AsyncWriteThread &) = delete;
  AsyncWriteThread &operator=(const AsyncWriteThread &) = delete;
  ~AsyncWriteThread();

private:
  static void *run(void *arg);
  void serve();
  // False when told to end with nothing left to write.
  bool awaitRequest();
  void quit();

  enum : int
  {
    REQUEST_NONE,
    REQUEST_SUBMITTED,
    REQUEST_DONE,
  };
  std::atomic<int> request{REQUEST_NONE};
  std::atomic<bool> sleeping{false};
  std::atomic<bool> quitting{false};
  // The request, written before it is submitted and read by the thread.
  int fd = -1;
  const uint8_t *data = nullptr;
  size_t size = 0;
  int64_t offset = 0;
  // Its result, written before it is marked done.
  size_t written = 0;
  int error = 0;
  // What an abandoned request leaves to the thread.
  int orphanFd = -1;
  tars::Vector<uint8_t> orphanBuffer{engine_allocator};

  std::mutex lock;
  std::condition_variable wake;
  pthread_t id{};
};
