#pragma once
// A reader/writer lock that the thread holding the write side may take
// again, for writing or reading, without blocking. A thread that holds read
// holds must not ask for the write hold; read holds taken inside a write
// hold end before it does.
#include <osApiWrappers/tarsRWLock.h>

#include <atomic>
#include <pthread.h>

class ReentrantRWLock
{
public:
  ReentrantRWLock();
  ~ReentrantRWLock();
  ReentrantRWLock(const ReentrantRWLock &) = delete;
  ReentrantRWLock &operator=(const ReentrantRWLock &) = delete;

  void lockRead();
  void unlockRead();
  void lockWrite();
  void unlockWrite();

  bool isWriteLockedByMe() const;
  int readDepth() const; // of the calling thread

private:
  void setReadDepth(int depth);

  OsRWLock lock;
  std::atomic<pthread_t> writer{pthread_t()};
  pthread_key_t readDepthKey;
  int writeDepth = 0;
};

class ScopedReentrantReadLock
{
public:
  explicit ScopedReentrantReadLock(ReentrantRWLock &l) : lock(l) { lock.lockRead(); }
  ~ScopedReentrantReadLock() { lock.unlockRead(); }
  ScopedReentrantReadLock(const ScopedReentrantReadLock &) = delete;
  ScopedReentrantReadLock &operator=(const ScopedReentrantReadLock &) = delete;

private:
  ReentrantRWLock &lock;
};

class ScopedReentrantWriteLock
{
public:
  explicit ScopedReentrantWriteLock(ReentrantRWLock &l) : lock(l) { lock.lockWrite(); }
  ~ScopedReentrantWriteLock() { lock.unlockWrite(); }
  ScopedReentrantWriteLock(const ScopedReentrantWriteLock &) = delete;
  ScopedReentrantWriteLock &operator=(const ScopedReentrantWriteLock &) = delete;

private:
  ReentrantRWLock &lock;
};
