#pragma once
// A sequential file writer on POSIX asynchronous I/O with two buffers:
// while the system writes one, new data collects in the other, so the
// producer (the log writer) waits for the disk only when the collect
// buffer would pass its limit, or on flush and close. I/O errors never
// throw: they put the writer in a failed state in which later data is
// dropped. No blocks, no real seeking. In a forked child of a process
// that used the writer, writes are synchronous.
#include <ioSys/tarsGenIo.h>

#include <aio.h>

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

private:
  enum : int
  {
    STATE_IDLE = -1,
    STATE_IN_FLIGHT = 0,
    STATE_FAILED = 1,
  };
  // Looks at the write in flight once (state 0 only).
  void poll();
  void waitPending();
  void startWrite();
  // The synchronous path of a forked child.
  void writeNow();

  int state = STATE_IDLE;
  int fd = -1;
  int fileOffset = 0;
  int collectLimit;
  tars::Vector<uint8_t> writeBuf{engine_allocator};
  tars::Vector<uint8_t> collectBuf{engine_allocator};
  uint32_t writeDone = 0; // bytes of writeBuf the system already took
  struct aiocb cb = {};
};
