// Value hashing (FNV-1a style, 64-bit): scalars by their value words,
// strings by length and the hash the VM stored at interning, containers by
// their elements down to a depth. Containers are walked with the VM's own
// foreach step, so tables, classes and instances hash in the order a
// script's foreach sees, and nothing is pushed per level.
#include <nuvel/array.h>
#include <nuvel/sqstdMath.h>
#include <nuvel/string.h>
#include <nuvel/vm.h>

#include <bit>

namespace
{
constexpr SQUnsignedInteger FNV_PRIME = 0x100000001B3ull;
// Native recursion per nesting level: a script's depth may be any integer,
// but an object nested deeper than this is refused instead of running the
// native stack out.
constexpr SQInteger MAX_NESTING = 1000;

SQUnsignedInteger mix(SQUnsignedInteger h, SQUnsignedInteger word)
{
  return (h ^ word) * FNV_PRIME;
}

bool hash_value(SQVM *v, const SQObject &o, SQUnsignedInteger seed, SQUnsignedInteger &out, SQInteger depth,
                SQInteger nesting);

// Folds every key and value (arrays: every element) into h.
bool hash_members(SQVM *v, const SQObject &o, SQUnsignedInteger &h, SQInteger depth, SQInteger nesting)
{
  if (o.tag == OT_ARRAY)
  {
    SQArray *a = o.val.pArray;
    // The array may shrink while a metamethod below runs: index it each time.
    for (SQInteger i = 0; i < a->Size(); i++)
    {
      SQObjectPtr item(a->values[SQUnsignedInteger32(i)]);
      if (!hash_value(v, item, h, h, depth - 1, nesting + 1))
        return false;
    }
    return true;
  }
  constexpr SQInteger done = 1 << 30;
  SQObjectPtr container(o), iterator, key, val;
  for (;;)
  {
    SQInteger jump = 0;
    if (!v->ForeachStep(container, key, val, iterator, done, jump))
      return false;
    if (jump == done)
      return true;
    if (!hash_value(v, key, h, h, depth - 1, nesting + 1) || !hash_value(v, val, h, h, depth - 1, nesting + 1))
      return false;
  }
}

bool hash_value(SQVM *v, const SQObject &o, SQUnsignedInteger seed, SQUnsignedInteger &out, SQInteger depth,
                SQInteger nesting)
{
  if (depth <= 0)
  {
    out = seed;
    return true;
  }
  SQUnsignedInteger h = mix(seed, o.tag);
  switch (o.tag)
  {
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER: h = mix(h, o.val.raw); break;
    case OT_FLOAT:
    {
      SQUnsignedInteger32 d = std::bit_cast<SQUnsignedInteger32>(o.val.fFloat);
      h = mix(h, d ^ (d >> 21));
      break;
    }
    case OT_STRING:
      h = mix(h, SQUnsignedInteger(o.val.pString->len));
      h = mix(h, sq_string_stable_hash(o.val.pString->Chars(), SQUnsignedInteger(o.val.pString->len)));
      break;
    case OT_ARRAY:
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE:
      if (nesting >= MAX_NESTING)
      {
        v->Raise_Error("object nested too deeply for hashing");
        return false;
      }
      if (!hash_members(v, o, h, depth, nesting))
        return false;
      break;
    default: v->Raise_Error("unsupported type for hashing"); return false;
  }
  out = h ^ (h >> 15);
  return true;
}
} // namespace

SQRESULT sqstd_hash_object(SQVM *v, const HSQOBJECT *obj, SQUnsignedInteger seed, SQUnsignedInteger *out,
                           SQInteger depth)
{
  SQUnsignedInteger h = 0;
  if (!hash_value(v, *obj, seed, h, depth, 0))
    return SQ_ERROR;
  *out = h;
  return SQ_OK;
}
