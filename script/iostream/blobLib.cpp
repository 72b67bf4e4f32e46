// The script class "blob" over SQBlob, the blob library's global helpers and
// the blob API of native bindings.
#include "streamInternal.h"

#include <nuvel/sqstdBlob.h>

#include <cstdint>
#include <cstring>

using namespace sqstd_streams;

namespace
{
// The destructor hook for an attached blob, also called directly by attach_new_blob when attaching
// fails. It takes the context from the blob itself and ignores the VM argument, so it needs no
// live thread. A null pointer does nothing.
void release_blob(SQVM *, SQUserPointer p, SQInteger)
{
  // The stored pointer began as an SQStream, so it goes back through that type before the
  // downcast; a straight cast from void would skip the base adjustment.
  if (auto *b = static_cast<SQBlob *>(static_cast<SQStream *>(p)))
    sq_delete_object(b->AllocContext(), b);
}

// A new blob of n zero bytes, or null.
SQBlob *new_blob(SQVM *v, SQInteger n)
{
  SQAllocContext *ctx = sq_getallocctx(v);
  // The first ctx allocates the object, the second is the constructor's argument, which the blob
  // keeps for its buffer and its own release.
  SQBlob *b = sq_new_object<SQBlob>(ctx, ctx);
  // Init refuses a negative or oversized n and a failed allocation; the half-made object must then
  // be deleted here, as nobody else holds it. For n = 0 it succeeds with no buffer.
  if (!b->Init(n))
  {
    sq_delete_object(ctx, b);
    return nullptr;
  }
  return b;
}

// The blob of the instance at idx, or null with "invalid type tag" or "the
// blob is invalid" raised.
SQBlob *this_blob(SQVM *v, SQInteger idx = 1)
{
  if (!is_tagged_instance(v, idx, SQSTD_BLOB_TYPE_TAG()))
  {
    sq_throwerror(v, "invalid type tag");
    return nullptr;
  }
  SQUserPointer p = nullptr;
  sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG());
  auto *b = static_cast<SQBlob *>(static_cast<SQStream *>(p));
  if (!b || !b->IsValid())
  {
    sq_throwerror(v, "the blob is invalid");
    return nullptr;
  }
  return b;
}

// Only an instance carrying the blob tag takes a blob: an SQBlob attached
// to a file (or any other native) instance would be read as that class's
// own object.
SQInteger attach_new_blob(SQVM *v, SQBlob *b, const SQChar *error)
{
  // A null from new_blob ends here, so callers may pass its result on unchecked.
  if (!b)
    return sq_throwerror(v, error);
  if (!is_tagged_instance(v, 1, SQSTD_BLOB_TYPE_TAG()) || !attach_stream(v, 1, b, release_blob))
  {
    // Until attach_stream succeeds the blob is still owned here, so each refusal has to free it.
    release_blob(v, static_cast<SQStream *>(b), 0);
    return sq_throwerror(v, error);
  }
  return 0;
}

SQInteger blob_constructor(SQVM *v)
{
  SQInteger size = 0;
  if (sq_gettop(v) >= 2)
  {
    size = int_arg(v, 2);
    if (size < 0)
      return sq_throwerror(v, "cannot create blob with negative size");
  }
  return attach_new_blob(v, new_blob(v, size), "cannot create blob");
}

SQInteger blob_resize(SQVM *v)
{
  SQBlob *b = this_blob(v);
  if (!b)
    return SQ_ERROR;
  SQInteger size = int_arg(v, 2);
  if (!b->Resize(size))
  {
    // A failed Resize leaves the size and contents as they were, so Size() still reports the
    // current size.
    v->Raise_Error("resize failed, cur size=%d, requested=%d", int(SQInt32(b->Size())), int(SQInt32(size)));
    return SQ_ERROR;
  }
  return 0;
}

// A trailing odd byte stays put: 1 2 3 4 5 becomes 2 1 4 3 5. The stream position is neither used
// nor moved.
SQInteger blob_swap2(SQVM *v)
{
  SQBlob *b = this_blob(v);
  if (!b)
    return SQ_ERROR;
  unsigned char *d = b->Data();
  for (SQInteger i = 0; i + 2 <= b->Size(); i += 2)
    std::swap(d[i], d[i + 1]);
  return 0;
}

// Reverses each full group of four and leaves up to three bytes at the end alone: 1 2 3 4 5 6
// becomes 4 3 2 1 5 6.
SQInteger blob_swap4(SQVM *v)
{
  SQBlob *b = this_blob(v);
  if (!b)
    return SQ_ERROR;
  unsigned char *d = b->Data();
  for (SQInteger i = 0; i + 4 <= b->Size(); i += 4)
  {
    std::swap(d[i], d[i + 3]);
    std::swap(d[i + 1], d[i + 2]);
  }
  return 0;
}

SQInteger blob_as_string(SQVM *v)
{
  SQBlob *b = this_blob(v);
  if (!b)
    return SQ_ERROR;
  // The length is passed explicitly because the buffer has no terminator and may hold zero bytes.
  // The whole blob is taken, whatever the position.
  sq_pushstring(v, reinterpret_cast<const SQChar *>(b->Data()), b->Size());
  return 1;
}

SQInteger blob_tostring(SQVM *v)
{
  if (!this_blob(v))
    return SQ_ERROR;
  return sq_tostring(v, 1) < 0 ? SQ_ERROR : 1;
}

SQInteger blob_set(SQVM *v)
{
  SQBlob *b = this_blob(v);
  if (!b)
    return SQ_ERROR;
  SQInteger idx = int_arg(v, 2);
  if (idx < 0 || idx >= b->Size())
    return sq_throwerror(v, "index out of range");
  // Only the low eight bits are stored: 300 is written as 44 and -1 as 255.
  b->Data()[idx] = static_cast<unsigned char>(SQUnsignedInteger(int_arg(v, 3)));
  // The result is the value as the script gave it, not the stored byte: setting 300 yields 300.
  sq_push(v, 3);
  return 1;
}

SQInteger blob_get(SQVM *v)
{
  SQBlob *b = this_blob(v);
  if (!b)
    return SQ_ERROR;
  SQObjectType key = sq_gettype(v, 2);
  if (key != OT_INTEGER && key != OT_FLOAT)
  {
    // Raising null makes the lookup a missing member.
    sq_pushnull(v);
    return sq_throwobject(v);
  }
  SQInteger idx = int_arg(v, 2);
  if (idx < 0 || idx >= b->Size())
    return sq_throwerror(v, "index out of range");
  sq_pushinteger(v, b->Data()[idx]);
  return 1;
}

SQInteger blob_typeof(SQVM *v)
{
  sq_pushstring(v, "blob", -1);
  return 1;
}

// Each call maps the previous index to the next, with null at both ends: a 3-byte blob gives 0, 1,
// 2, then null.
SQInteger blob_nexti(SQVM *v)
{
  SQBlob *b = this_blob(v);
  if (!b)
    return SQ_ERROR;
  SQObjectType t = sq_gettype(v, 2);
  if (t == OT_NULL)
  {
    // An empty blob has no first index: iteration ends at once.
    if (b->Size() > 0)
      sq_pushinteger(v, 0);
    else
      sq_pushnull(v);
    return 1;
  }
  if (t != OT_INTEGER)
    return sq_throwerror(v, "internal error (_nexti) wrong argument type");
  SQInteger prev = int_arg(v, 2);
  // Comparing with Size() - 1 keeps prev + 1 inside the blob. A prev of -1 starts at 0, except in
  // an empty blob, where it gives null.
  if (prev < -1 || prev >= b->Size() - 1)
    sq_pushnull(v);
  else
    sq_pushinteger(v, prev + 1);
  return 1;
}

// Slot 1 is the new instance and slot 2 the source. The copy gets its own buffer and starts at
// position 0, not at the source's position.
SQInteger blob_cloned(SQVM *v)
{
  SQBlob *other = this_blob(v, 2);
  if (!other)
    return SQ_ERROR;
  SQBlob *copy = new_blob(v, other->Size());
  if (copy && other->Size() > 0)
    memcpy(copy->Data(), other->Data(), size_t(other->Size()));
  return attach_new_blob(v, copy, "cannot clone blob");
}

const SQDeclaredFunction g_blob_methods[] = {
  {blob_constructor, "constructor([size: int]): instance", "Creates a blob of the given size (default 0)"},
  {blob_resize, "instance.resize(size: int)", "Resizes the blob to the given size"},
  {blob_swap2, "instance.swap2()", "Byte-swaps the blob contents as an array of 16-bit values"},
  {blob_swap4, "instance.swap4()", "Byte-swaps the blob contents as an array of 32-bit values"},
  {blob_as_string, "instance.as_string(): string", "Returns the blob contents as a string"},
  {blob_tostring, "instance.tostring(): string", "Allows calling .tostring() on blob instances (bypassing _get)"},
  {blob_set, "instance._set(idx: int, val: int): int", "Sets the byte at the given index"},
  {blob_get, "instance._get(idx: int): int", "Returns the byte at the given index"},
  {blob_typeof, "instance._typeof(): string", "Returns 'blob'"},
  {blob_nexti, "instance._nexti(prev): int|null", "Iterator support: returns the next index or null"},
  {blob_cloned, "instance._cloned(other: instance)", "Clones the given blob into this instance"},
  {nullptr, nullptr, nullptr},
};

uint32_t float_bits(SQVM *v)
{
  SQFloat f = 0;
  sq_getfloat(v, 2, &f);
  uint32_t bits;
  // memcpy moves the bits unchanged, where a cast would convert the number: 1.0 gives 0x3F800000.
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

void push_float_bits(SQVM *v, uint32_t bits)
{
  float f;
  memcpy(&f, &bits, sizeof f);
  sq_pushfloat(v, f);
}

SQInteger global_casti2f(SQVM *v)
{
  // Bits above the low 32 are dropped before the reinterpretation; 1065353216 (0x3F800000) gives
  // 1.0.
  push_float_bits(v, uint32_t(SQUnsignedInteger(int_arg(v, 2))));
  return 1;
}

SQInteger global_castf2i(SQVM *v)
{
  // The bits widen from an unsigned type, so with a 64-bit SQInteger the result is not negative:
  // -1.0 gives 3212836864.
  sq_pushinteger(v, SQInteger(float_bits(v)));
  return 1;
}

SQInteger global_swap2(SQVM *v)
{
  auto u = uint16_t(SQUnsignedInteger(int_arg(v, 2)));
  // The shift is done in int, so the outer cast must cut off what moved past bit 15: 0x1234
  // becomes 0x3412, not 0x123412.
  sq_pushinteger(v, SQInteger(uint16_t((u >> 8) | (u << 8))));
  return 1;
}

SQInteger global_swap4(SQVM *v)
{
  sq_pushinteger(v, SQInteger(__builtin_bswap32(uint32_t(SQUnsignedInteger(int_arg(v, 2))))));
  return 1;
}

SQInteger global_swapfloat(SQVM *v)
{
  push_float_bits(v, __builtin_bswap32(float_bits(v)));
  return 1;
}

const SQDeclaredFunction g_blob_globals[] = {
  {global_casti2f, "pure casti2f(i: int): float", "Reinterprets the bits of an integer as a float"},
  {global_castf2i, "pure castf2i(f: number): int", "Reinterprets the bits of a float as an integer"},
  {global_swap2, "pure swap2(val: number): int", "Byte-swaps a 16-bit value"},
  {global_swap4, "pure swap4(val: number): int", "Byte-swaps a 32-bit value"},
  {global_swapfloat, "pure swapfloat(val: number): float", "Byte-swaps the bits of a float"},
  {nullptr, nullptr, nullptr},
};

// The blob of the instance at idx without raising anything of its own.
SQBlob *blob_at(SQVM *v, SQInteger idx)
{
  SQUserPointer p = nullptr;
  // A failed lookup returns null without adding an error; a matching instance that holds no blob
  // raises one below.
  if (sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG()) < 0)
    return nullptr;
  if (!p)
    sq_throwerror(v, "the blob is invalid");
  return static_cast<SQBlob *>(static_cast<SQStream *>(p));
}
} // namespace

// The pointer leads into the blob's own buffer and goes stale once a resize or a growing write
// replaces it. An empty blob yields a shared placeholder byte, not null. On failure ptr is left
// unset.
SQRESULT sqstd_getblob(SQVM *v, SQInteger idx, SQUserPointer *ptr)
{
  SQBlob *b = blob_at(v, idx);
  if (!b)
    return SQ_ERROR;
  *ptr = b->Data();
  return SQ_OK;
}

SQInteger sqstd_getblobsize(SQVM *v, SQInteger idx)
{
  SQBlob *b = blob_at(v, idx);
  return b ? b->Size() : -1;
}

// On success the new instance stays on top of the stack and its bytes are returned; on failure the
// result is null.
SQUserPointer sqstd_createblob(SQVM *v, SQInteger size)
{
  SQInteger top = sq_gettop(v);
  if (!push_registered_class(v, SQSTD_BLOB_REG_KEY))
    return nullptr;
  if (top >= 1)
    sq_push(v, 1);
  else
    sq_pushroottable(v);
  sq_pushinteger(v, size);
  SQUserPointer data = nullptr;
  // The call takes two arguments, the `this` pushed above and the size, and leaves the instance
  // above the class.
  if (sq_call(v, 2, true, false) < 0 || sqstd_getblob(v, -1, &data) < 0)
  {
    sq_settop(v, top);
    return nullptr;
  }
  // Drops the class from under the instance, so the stack grows by exactly one.
  sq_remove(v, -2);
  return data;
}

SQRESULT sqstd_register_bloblib(SQVM *v)
{
  return sqstd_declare_stream(v, "blob", SQSTD_BLOB_TYPE_TAG(), SQSTD_BLOB_REG_KEY, g_blob_methods, g_blob_globals);
}
