// SQBlob: the in-memory stream. Buffers come from the VM allocator; the
// bytes between size and capacity are kept zero so growth and resize never
// uncover old data.
#include <nuvel/sqstdBlob.h>
#include <nuvel/vmAlloc.h>

#include <memory/tarsMemBase.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
constexpr SQInteger MAX_SIZE = std::numeric_limits<SQInteger>::max() - 8;

// Zero-filled, or null when the memory cannot be had. Blocks above the
// allocator's pooled classes are asked of script_allocator without the
// fatal out-of-memory path (sq_vm_free hands them back there), so a script
// asking for a huge blob fails its call instead of ending the process.
unsigned char *alloc_zeroed(SQAllocContext *ctx, SQInteger n)
{
  auto bytes = SQUnsignedInteger(n);
  void *p = bytes <= SQ_ALLOC_MAX_POOLED ? sq_vm_malloc(ctx, bytes) : script_allocator->tryAlloc((bytes + 7) & ~SQUnsignedInteger(7));
  if (p)
    memset(p, 0, bytes);
  return static_cast<unsigned char *>(p);
}
} // namespace

SQBlob::~SQBlob()
{
  if (buf)
    sq_vm_free(allocCtx, buf, SQUnsignedInteger(capacity));
}

bool SQBlob::Init(SQInteger n)
{
  if (n < 0 || n > MAX_SIZE)
    return false;
  if (n > 0)
  {
    buf = alloc_zeroed(allocCtx, n);
    if (!buf)
      return false;
  }
  size = capacity = n;
  pos = 0;
  return true;
}

bool SQBlob::Reallocate(SQInteger new_capacity)
{
  unsigned char *fresh = nullptr;
  if (new_capacity > 0)
  {
    fresh = alloc_zeroed(allocCtx, new_capacity);
    if (!fresh)
      return false;
    if (buf)
      memcpy(fresh, buf, size_t(std::min(size, new_capacity)));
  }
  if (buf)
    sq_vm_free(allocCtx, buf, SQUnsignedInteger(capacity));
  buf = fresh;
  capacity = new_capacity;
  return true;
}

SQInteger SQBlob::Read(void *buffer, SQInteger n)
{
  if (n <= 0 || pos >= size)
    return 0;
  SQInteger count = std::min(n, size - pos);
  memcpy(buffer, buf + pos, size_t(count));
  pos += count;
  return count;
}

SQInteger SQBlob::Write(const void *buffer, SQInteger n)
{
  if (n <= 0)
    return 0;
  if (n > MAX_SIZE - pos)
    return 0;
  SQInteger needed = pos + n;
  if (needed > capacity)
  {
    SQInteger grown = size > MAX_SIZE / 2 ? needed : std::max(2 * size, needed);
    // The source may lie in this blob's own buffer (a blob written into
    // itself): copy it before the old buffer goes.
    unsigned char *fresh = alloc_zeroed(allocCtx, grown);
    if (!fresh)
      return 0;
    if (buf)
      memcpy(fresh, buf, size_t(size));
    memcpy(fresh + pos, buffer, size_t(n));
    if (buf)
      sq_vm_free(allocCtx, buf, SQUnsignedInteger(capacity));
    buf = fresh;
    capacity = grown;
  }
  else
    memmove(buf + pos, buffer, size_t(n));
  pos = needed;
  size = std::max(size, needed);
  return n;
}

SQInteger SQBlob::Seek(SQInteger offset, SQInteger origin)
{
  SQInteger target;
  switch (origin)
  {
    case SQ_SEEK_SET:
      if (offset < 0 || offset > size)
        return -1;
      target = offset;
      break;
    case SQ_SEEK_CUR:
      if (offset < -pos || offset > size - pos)
        return -1;
      target = pos + offset;
      break;
    case SQ_SEEK_END:
      if (offset < -size || offset > 0)
        return -1;
      target = size + offset;
      break;
    default: return -1;
  }
  pos = target;
  return 0;
}

bool SQBlob::Resize(SQInteger new_size)
{
  if (new_size < 0 || new_size > MAX_SIZE)
    return false;
  if (new_size != capacity && !Reallocate(new_size))
    return false;
  size = new_size;
  pos = std::min(pos, size);
  return true;
}

unsigned char *SQBlob::Data() const
{
  static unsigned char empty[1] = {0};
  return buf ? buf : empty;
}
