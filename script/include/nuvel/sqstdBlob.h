#pragma once
// The in-memory stream SQBlob (script class "blob", library "iostream") and
// the blob API through which native bindings hand byte buffers to scripts.
#include <nuvel/sqstdStream.h>

struct SQAllocContext;

// A growable byte buffer from the VM allocator with a position. Always
// 0 <= position <= size <= capacity; bytes between size and capacity are 0.
class SQBlob final : public SQStream
{
public:
  explicit SQBlob(SQAllocContext *ctx) : allocCtx(ctx) {}
  ~SQBlob() override;
  SQBlob(const SQBlob &) = delete;
  SQBlob &operator=(const SQBlob &) = delete;

  // A zero-filled buffer of `size` bytes (capacity = size, position 0);
  // false when the memory cannot be had.
  bool Init(SQInteger size);
  SQInteger Read(void *buffer, SQInteger size) override;
  // 0 when the blob cannot grow to hold the bytes (nothing written).
  SQInteger Write(const void *buffer, SQInteger size) override;
  SQInteger Flush() override { return 0; }
  SQInteger Tell() override { return pos; }
  SQInteger Len() override { return size; }
  SQInteger Seek(SQInteger offset, SQInteger origin) override;
  bool IsValid() override { return size == 0 || buf != nullptr; }
  bool EOS() override { return pos == size; }

  // Exactly `new_size` bytes of capacity unless it already is the capacity;
  // false (blob unchanged) for a negative size or without memory.
  bool Resize(SQInteger new_size);

  // Never null: an empty blob answers the address of a shared empty buffer,
  // so a caller can tell a made blob of 0 bytes from a failure.
  unsigned char *Data() const;
  SQInteger Size() const { return size; }
  SQInteger Capacity() const { return capacity; }
  SQAllocContext *AllocContext() const { return allocCtx; }

private:
  bool Reallocate(SQInteger new_capacity);

  SQAllocContext *allocCtx;
  SQInteger size = 0;
  SQInteger capacity = 0;
  SQInteger pos = 0;
  unsigned char *buf = nullptr;
};

// 0 and the buffer of the blob instance at idx; -1 with the VM's instance
// check error ("the object is not a class instance", "invalid type tag").
SQRESULT sqstd_getblob(SQVM *v, SQInteger idx, SQUserPointer *ptr);
// The blob's size, or -1.
SQInteger sqstd_getblobsize(SQVM *v, SQInteger idx);
// Pushes a new blob of `size` zero bytes and returns its buffer; null with
// the stack as it was when the class is not registered or the call fails.
SQUserPointer sqstd_createblob(SQVM *v, SQInteger size);
// "blob", "stream" and the helpers casti2f, castf2i, swap2, swap4 and
// swapfloat into the table at the top.
SQRESULT sqstd_register_bloblib(SQVM *v);
