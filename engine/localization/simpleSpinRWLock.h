#pragma once
// A reader/writer lock in one 32-bit word: bits 0-29 count readers, bit 30
// is the writer. The fast paths are one atomic operation; waits use the
// engine's spin back-off. Not recursive; readers do not wait for writers
// that are only waiting.
#include <osApiWrappers/tarsSpinLock.h>

#include <atomic>
#include <cstdint>

struct SimpleSpinRWLock
{
  static constexpr uint32_t WRITER_BIT = 0x40000000;
  std::atomic<uint32_t> word{0};

  void lockRead()
  {
    if (word.fetch_add(1, std::memory_order_acquire) & WRITER_BIT)
      lockReadSlow(word);
  }
  void unlockRead() { word.fetch_sub(1, std::memory_order_release); }
  void lockWrite()
  {
    uint32_t expected = 0;
    if (word.compare_exchange_strong(expected, WRITER_BIT, std::memory_order_acquire))
      return;
    while (lockWriteSlow(word) & 1)
      spin_wait([this] { return !(word.load(std::memory_order_relaxed) & WRITER_BIT); });
  }
  void unlockWrite() { word.fetch_and(~WRITER_BIT, std::memory_order_release); }

  // Entered with this reader's increment in the word and the writer bit set.
  static void lockReadSlow(std::atomic<uint32_t> &w);
  // Even once the writer bit is this caller's and the readers are gone; odd
  // when another writer holds the bit.
  static int lockWriteSlow(std::atomic<uint32_t> &w);
};

struct SimpleSpinReadHold
{
  explicit SimpleSpinReadHold(SimpleSpinRWLock &l) : lock(l) { lock.lockRead(); }
  ~SimpleSpinReadHold() { lock.unlockRead(); }
  SimpleSpinReadHold(const SimpleSpinReadHold &) = delete;
  SimpleSpinReadHold &operator=(const SimpleSpinReadHold &) = delete;
  SimpleSpinRWLock &lock;
};

struct SimpleSpinWriteHold
{
  explicit SimpleSpinWriteHold(SimpleSpinRWLock &l) : lock(l) { lock.lockWrite(); }
  ~SimpleSpinWriteHold() { lock.unlockWrite(); }
  SimpleSpinWriteHold(const SimpleSpinWriteHold &) = delete;
  SimpleSpinWriteHold &operator=(const SimpleSpinWriteHold &) = delete;
  SimpleSpinRWLock &lock;
};
