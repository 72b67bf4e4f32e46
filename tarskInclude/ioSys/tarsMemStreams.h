#pragma once
// Streams over one contiguous memory buffer.
//   DynamicMemGeneralSaveCB  writes into a buffer that grows through its allocator
//   MemGeneralLoadCB         reads a copy it owns (on load_buffer_allocator)
//   InPlaceMemLoadCB         reads memory the caller keeps; never copies or frees it
#include <ioSys/tarsGenIo.h>

class DynamicMemGeneralSaveCB : public IBaseSave
{
public:
  // A null allocator means the buffer can never be (re)allocated. With an
  // allocator and initial_size > 0 the capacity starts at
  // max(initial_size, grow_step).
  DynamicMemGeneralSaveCB(IMemAlloc *allocator, int64_t initial_size = 0, int64_t grow_step = 65536);
  ~DynamicMemGeneralSaveCB() override;
  DynamicMemGeneralSaveCB(const DynamicMemGeneralSaveCB &) = delete;
  DynamicMemGeneralSaveCB &operator=(const DynamicMemGeneralSaveCB &) = delete;

  void write(const void *ptr, int size) override;
  int tell() override;
  void seekTo(int pos) override;
  void seekToEnd(int ofs = 0) override;
  const char *getTargetName() override { return "(mem)"; }
  void flush() override {}

  // Grows by at least half the capacity or the grow step; a smaller value
  // shrinks the buffer to exactly that.
  void resize(int64_t new_capacity);
  // Sets the data size (growing the buffer when needed); SaveException
  // "size out of range" for a negative size.
  void setSize(int64_t n);
  // A copy of the data on this stream's allocator (the caller frees it
  // there); null when empty or without an allocator.
  void *copyData();

  uint8_t *data() const { return dataPtr; }
  int64_t size() const { return dataSize; }
  int64_t capacity() const { return dataCapacity; }
  IMemAlloc *allocator() const { return alloc; }

private:
  uint8_t *dataPtr = nullptr;
  int64_t dataSize = 0; // high-water mark of the bytes written
  int64_t dataCapacity = 0;
  int64_t growStep;
  int64_t pos = 0;
  IMemAlloc *alloc;
};

class MemGeneralLoadCB : public IBaseLoad
{
public:
  MemGeneralLoadCB() = default;
  // Copies `size` bytes.
  MemGeneralLoadCB(const void *data, int size);
  ~MemGeneralLoadCB() override;
  MemGeneralLoadCB(const MemGeneralLoadCB &) = delete;
  MemGeneralLoadCB &operator=(const MemGeneralLoadCB &) = delete;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekTo(int pos) override;
  void seekRel(int ofs) override;
  const char *getTargetName() override { return "(mem)"; }
  int64_t getTargetDataSize() override { return dataSize; }
  tars::Span<const uint8_t> getTargetMemData() override { return {dataPtr, size_t(dataSize > 0 ? dataSize : 0)}; }

  int getSize() const { return dataSize; }
  const uint8_t *getData() const { return dataPtr; }
  // Reallocates the owned copy, keeping min(old, n) bytes; 0 frees it.
  void resize(int n);
  void clear();
  // A copy on load_buffer_allocator; null when empty.
  void *copyData();

protected:
  uint8_t *dataPtr = nullptr;
  int dataSize = 0;
  int curPos = 0;
};

class InPlaceMemLoadCB : public MemGeneralLoadCB
{
public:
  InPlaceMemLoadCB() = default;
  InPlaceMemLoadCB(const void *data, int size) { setMem(data, size); }
  ~InPlaceMemLoadCB() override;

  // Points the reader at other memory and rewinds it; blocks stay as they are.
  void setMem(const void *data, int size)
  {
    dataPtr = static_cast<uint8_t *>(const_cast<void *>(data));
    dataSize = size;
    curPos = 0;
  }

  // Borrowed memory cannot be reallocated or freed here.
  void resize(int) = delete;
  void clear() = delete;
};
