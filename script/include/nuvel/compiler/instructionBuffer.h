#pragma once
// The instructions of a function being compiled, kept where its prototype
// will hold them: after room for the prototype's record. A big function's
// prototype is then made around them (the block grown by the VM
// allocator, which moves a large block's pages rather than copying them)
// instead of holding them twice while the prototype is filled.
#include <nuvel/funcProto.h>
#include <nuvel/instruction.h>
#include <nuvel/vmAlloc.h>

namespace SQCompilation
{

class InstructionBuffer
{
public:
  explicit InstructionBuffer(SQAllocContext *ctx) : ctx_(ctx) {}
  ~InstructionBuffer() { release(); }
  InstructionBuffer(const InstructionBuffer &) = delete;
  InstructionBuffer &operator=(const InstructionBuffer &) = delete;

  SQUnsignedInteger32 size() const { return size_; }
  bool empty() const { return size_ == 0; }
  SQInstruction *data() { return block_ ? code() : nullptr; }
  const SQInstruction *data() const { return block_ ? code() : nullptr; }
  SQInstruction &operator[](SQUnsignedInteger32 i) { return code()[i]; }
  const SQInstruction &operator[](SQUnsignedInteger32 i) const { return code()[i]; }
  SQInstruction &top() { return code()[size_ - 1]; }
  const SQInstruction *begin() const { return data(); }
  const SQInstruction *end() const { return data() + size_; }

  void push_back(const SQInstruction &v)
  {
    if (size_ == capacity_)
      grow();
    code()[size_++] = v;
  }
  // Only shrinks (the optimiser and the loop steps cut the tail off).
  void resize(SQUnsignedInteger32 n)
  {
    if (n < size_)
      size_ = n;
  }
  void clear() { size_ = 0; }

  // Whether the prototype should be made around this block: only a block
  // large enough to be moved page by page pays for the buffer made anew by
  // the function compiled next.
  bool worthTaking() const { return SQUnsignedInteger(size_) * sizeof(SQInstruction) >= TAKEN_FROM; }
  // The block, the record's room first, and its size in bytes; the buffer
  // is left empty without one.
  unsigned char *take(SQUnsignedInteger &bytes)
  {
    unsigned char *b = block_;
    bytes = blockBytes(capacity_);
    block_ = nullptr;
    size_ = capacity_ = 0;
    return b;
  }

private:
  static constexpr SQUnsignedInteger ROOM = sizeof(SQFunctionProto);
  static constexpr SQUnsignedInteger TAKEN_FROM = SQUnsignedInteger(256) << 10;
  SQInstruction *code() const { return reinterpret_cast<SQInstruction *>(block_ + ROOM); }
  static SQUnsignedInteger blockBytes(SQUnsignedInteger32 capacity)
  {
    return ROOM + SQUnsignedInteger(capacity) * sizeof(SQInstruction);
  }
  void grow()
  {
    const SQUnsignedInteger32 cap = capacity_ ? capacity_ * 2 : 16;
    block_ = static_cast<unsigned char *>(
      block_ ? sq_vm_realloc(ctx_, block_, blockBytes(capacity_), blockBytes(cap)) : sq_vm_malloc(ctx_, blockBytes(cap)));
    capacity_ = cap;
  }
  void release()
  {
    if (block_)
      sq_vm_free(ctx_, block_, blockBytes(capacity_));
    block_ = nullptr;
    size_ = capacity_ = 0;
  }

  SQAllocContext *ctx_;
  unsigned char *block_ = nullptr;
  SQUnsignedInteger32 size_ = 0;
  SQUnsignedInteger32 capacity_ = 0;
};

} // namespace SQCompilation
