#pragma once
// A sequential file writer with two buffers and a writing thread of its
// own: while the thread writes one buffer, new data collects in the other,
// so the producer (the log writer) waits for the disk only when the
// collect buffer would pass its limit, or on flush and close. Handing a
// buffer over costs no system call while the thread is busy or has just
// finished one; an idle thread is woken once. I/O errors never throw: they
// put the writer in a failed state in which later data is dropped. No
// blocks, no real seeking. In a forked child of a process that used the
// writer, writes are synchronous.
//
// Every wait for the write in flight is bounded (setWaitLimit). A write
// still in flight at the bound makes the writer stalled: one error line is
// logged, new data stays queued behind it (past the collect limit, up to
// MAX_QUEUED_BYTES; beyond that it is dropped with one more line), and
// writes and flushes only look at the write, without waiting, until the
// system completes it. A close while stalled waits once more within the
// bound, then leaves the descriptor and the buffer to the system and logs
// what was not written.
#include <ioSys/tarsGenIo.h>

#include <memory>

class AsyncWriteThread;

class AsyncWriterCB : public IGenSave
{
public:
  // Opens (creating, mode 0666 before the umask) or returns null. Without
  // append the file is truncated. The caller deletes the writer.
  static AsyncWriterCB *create(const char *path, int collect_limit, bool append = false);
  // A unique file from `path_template` ("...XXXXXX", rewritten in place).
  static AsyncWriterCB *createTemp(char *path_template, int collect_limit);

  explicit AsyncWriterCB(int collect_limit);
  // Hands over everything collected, then closes.
  ~AsyncWriterCB() override;
  AsyncWriterCB(const AsyncWriterCB &) = delete;
  AsyncWriterCB &operator=(const AsyncWriterCB &) = delete;

  bool open(const char *path, bool append = false);
  bool openTemp(char *path_template);

  void write(const void *ptr, int size) override;
  // What the file will hold once everything is written.
  int tell() override;
  // The next write that starts goes to `pos`; neither waits nor flushes.
  void seekTo(int pos) override { fileOffset = pos; }
  void seekToEnd(int = 0) override {}
  const char *getTargetName() override { return ""; }
  void beginBlock() override {}
  void endBlock(unsigned = 0) override {}
  int getBlockLevel() override { return 0; }
  // After flush every byte given to the writer has gone to the system.
  void flush() override;
  void close();

  bool isFailed() const { return state == STATE_FAILED; }
  bool isOpen() const { return fd >= 0; }
  // True while data waits behind a write that outlasted the wait limit.
  bool isStalled() const { return stalled; }

  // The longest wait for the write in flight, in milliseconds.
  void setWaitLimit(int ms) { waitLimitMs = ms; }
  static constexpr int DEFAULT_WAIT_LIMIT_MS = 10000;
  static constexpr uint32_t MAX_QUEUED_BYTES = 64u << 20;

private:
  enum : int
  {
    STATE_IDLE = -1,
    STATE_IN_FLIGHT = 0,
    STATE_FAILED = 1,
  };
  // Looks at the write in flight once (state 0 only).
  void poll();
  // False when the write is still in flight at the wait limit; while
  // stalled it only looks, unless asked to wait all the same.
  bool waitPending(bool even_if_stalled = false);
  // Collects data behind a stalled write, within MAX_QUEUED_BYTES.
  void queue(const uint8_t *data, uint32_t n);
  // Leaves a write that never completed to the system at close.
  void abandonInFlight();
  void startWrite();
  // Lets the writing thread go once it has nothing left to write.
  void retireThread();
  // The synchronous path of a forked child.
  void writeNow();

  int state = STATE_IDLE;
  int fd = -1;
  int fileOffset = 0;
  int collectLimit;
  tars::Vector<uint8_t> writeBuf{engine_allocator};
  tars::Vector<uint8_t> collectBuf{engine_allocator};
  uint32_t writeDone = 0; // bytes of writeBuf the system already took
  int waitLimitMs = DEFAULT_WAIT_LIMIT_MS;
  bool stalled = false;
  bool dropping = false; // the queue was full while stalled (logged once)
  std::shared_ptr<AsyncWriteThread> thread; // started with the first write
};
