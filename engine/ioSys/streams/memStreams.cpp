// Memory streams: read from a fixed buffer, write into a growable one (DynamicMemGeneralSaveCB).
#include <ioSys/tarsMemStreams.h>

#include <debug/tarsLog.h>

#include <algorithm>
#include <cstring>

// ---- growable output buffer

DynamicMemGeneralSaveCB::DynamicMemGeneralSaveCB(IMemAlloc *allocator, int64_t initial_size, int64_t grow_step) :
  growStep(grow_step), alloc(allocator)
{
  // Reserves capacity only; resize() never raises dataSize.
  if (alloc && initial_size > 0)
    resize(initial_size);
}

DynamicMemGeneralSaveCB::~DynamicMemGeneralSaveCB()
{
  // Without an allocator the storage isn't this object's to free.
  if (alloc && dataPtr)
    alloc->free(dataPtr);
  dataPtr = nullptr;
  dataSize = pos = 0;
}

void DynamicMemGeneralSaveCB::write(const void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return;
  if (pos + size > dataCapacity)
    resize(pos + size);
  memcpy(dataPtr + pos, ptr, size_t(size));
  pos += size;
  // Overwriting earlier bytes keeps the size: with 100 bytes written, a seek to 40 and a write of
  // 20 leave pos 60 and dataSize 100. Patching a block header relies on this.
  if (pos > dataSize)
    dataSize = pos;
}

int DynamicMemGeneralSaveCB::tell()
{
  if (pos < 0 || pos > dataSize)
    throw SaveException("invalid curptr", 0);
  return int(pos);
}

void DynamicMemGeneralSaveCB::seekTo(int p)
{
  // The end itself is allowed, for appending; a gap past it is not.
  if (p < 0 || p > dataSize)
    throw SaveException("seek pos out of range", tell());
  pos = p;
}

void DynamicMemGeneralSaveCB::seekToEnd(int ofs)
{
  // The offset counts back from the end: -4 in 100 bytes gives 96.
  if (ofs > 0 || dataSize + ofs < 0)
    throw SaveException("seek pos out of range", tell());
  pos = dataSize + ofs;
}

// Changes the capacity, and the size only when it no longer fits; setSize() sets the size itself.
void DynamicMemGeneralSaveCB::resize(int64_t n)
{
  if (n < 0)
    n = 0;
  if (!alloc)
  {
    if (n == 0)
      dataSize = 0;
    else if (n > dataCapacity)
    {
      logerr("%s: cannot resize from data_avail=%d to %d due to realloc prohibited", "resize", dataCapacity, n);
      throw SaveException("cannot enlarge dest data size", tell());
    }
    return;
  }
  if (n == 0)
  {
    if (dataPtr)
      alloc->free(dataPtr);
    dataPtr = nullptr;
    pos = dataSize = dataCapacity = 0;
    return;
  }
  if (n == dataCapacity)
    return;
  // Grows by the largest of the request, growStep and half the capacity, so many small writes
  // don't each reallocate. With capacity 1000 and step 100, asking for 1010 gives 1500.
  if (n > dataCapacity)
    n = std::max({n, dataCapacity + growStep, dataCapacity + (dataCapacity + 1) / 2});
  if (!dataPtr)
    dataPtr = static_cast<uint8_t *>(alloc->realloc(nullptr, size_t(n)));
  else if (!alloc->resizeInplace(dataPtr, size_t(n)))
    dataPtr = static_cast<uint8_t *>(alloc->realloc(dataPtr, size_t(n)));
  // The block may have moved, so data pointers taken before a growing write must be fetched again.
  dataCapacity = n;
  if (dataCapacity < dataSize)
    dataSize = dataCapacity;
  // Clamped after dataSize, so that tell() still finds pos within the data.
  if (pos > dataSize)
    pos = dataSize;
}

void DynamicMemGeneralSaveCB::setSize(int64_t n)
{
  if (n < 0)
    throw SaveException("size out of range", int(n));
  if (n > dataCapacity)
    resize(n);
  if (pos > n)
    pos = n;
  // Growing the size doesn't fill the added bytes; the caller has to write them.
  dataSize = n;
}

void *DynamicMemGeneralSaveCB::copyData()
{
  if (!dataSize || !alloc)
    return nullptr;
  // The copy comes from this stream's allocator and must be freed through it.
  void *p = alloc->alloc(size_t(dataSize));
  memcpy(p, dataPtr, size_t(dataSize));
  return p;
}

// ---- input over an owned copy

MemGeneralLoadCB::MemGeneralLoadCB(const void *data, int size)
{
  if (size > 0)
  {
    dataPtr = static_cast<uint8_t *>(load_buffer_allocator->alloc(size_t(size)));
    // Null data with a positive size leaves the buffer unfilled, for the caller to write into.
    if (data)
      memcpy(dataPtr, data, size_t(size));
    dataSize = size;
  }
}

MemGeneralLoadCB::~MemGeneralLoadCB()
{
  if (dataPtr)
    load_buffer_allocator->free(dataPtr);
  dataPtr = nullptr;
}

void MemGeneralLoadCB::read(void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return;
  // All or nothing: a request past the end throws before anything is copied or curPos moves. The
  // sum is 64-bit so a large size can't overflow.
  if (int64_t(curPos) + size > dataSize)
    throw LoadException("read error", tell());
  memcpy(ptr, dataPtr + curPos, size_t(size));
  curPos += size;
}

int MemGeneralLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return 0;
  // Gives what is left: with 10 bytes remaining, a request for 16 returns 10.
  int n = std::min(size, dataSize - curPos);
  if (n <= 0)
    return 0;
  memcpy(ptr, dataPtr + curPos, size_t(n));
  curPos += n;
  return n;
}

int MemGeneralLoadCB::tell()
{
  if (curPos < 0 || curPos > dataSize)
    throw LoadException("invalid curptr", 0);
  return curPos;
}

void MemGeneralLoadCB::seekTo(int p)
{
  if (p < 0 || p > dataSize)
    throw LoadException("seek ofs out of range", tell());
  curPos = p;
}

void MemGeneralLoadCB::seekRel(int ofs)
{
  // Computed in 64 bits, so a large offset is rejected by the range check instead of wrapping.
  int64_t p = int64_t(curPos) + ofs;
  if (p < 0 || p > dataSize)
    throw LoadException("seek ofs out of range", tell());
  curPos = int(p);
}

void MemGeneralLoadCB::resize(int n)
{
  if (n <= 0)
  {
    clear();
    return;
  }
  // The old buffer must outlive the copy, so the new one is allocated first. The common prefix is
  // kept, and bytes added by growing are not filled.
  uint8_t *p = static_cast<uint8_t *>(load_buffer_allocator->alloc(size_t(n)));
  if (dataPtr)
  {
    memcpy(p, dataPtr, size_t(std::min(dataSize, n)));
    load_buffer_allocator->free(dataPtr);
  }
  if (curPos > n)
    curPos = n;
  dataPtr = p;
  dataSize = n;
}

void MemGeneralLoadCB::clear()
{
  if (dataPtr)
    load_buffer_allocator->free(dataPtr);
  dataPtr = nullptr;
  dataSize = curPos = 0;
}

void *MemGeneralLoadCB::copyData()
{
  if (dataSize <= 0)
    return nullptr;
  // The caller owns this copy and releases it through load_buffer_allocator.
  void *p = load_buffer_allocator->alloc(size_t(dataSize));
  memcpy(p, dataPtr, size_t(dataSize));
  return p;
}

// ---- input over borrowed memory

InPlaceMemLoadCB::~InPlaceMemLoadCB()
{
  // The memory belongs to the caller: the base must not free it.
  dataPtr = nullptr;
  // The base destructor runs after this body and skips a null dataPtr.
  dataSize = curPos = 0;
}
