// The value protocol: params read and written as script values through the
// dot, index and new-slot operators, `%` by name, `foreach`, counts, deep
// equality and type annotations; and the Color4 <-> e3dcolor conversions.
#include "blockBinding.h"
#include "blockMembers.h"
#include "blockValues.h"

#include <debug/tarsLog.h>

#include <bit>
#include <climits>
#include <cstring>
#include <set>

namespace bindnuvel::blk
{
// Maps bytes 0 to 255 onto 0 to 1: 51 gives about 0.2, and 255 gives exactly 1.
Color4 e3dcolor_to_color4(E3DCOLOR c)
{
  const float k = std::bit_cast<float>(0x3B808081u); // the float nearest 1/255
  return Color4{float(c.r()) * k, float(c.g()) * k, float(c.b()) * k, float(c.a()) * k};
}

// Adding 1 puts a channel from 0 up to 1 into the range 1 to 2, where the float exponent is
// constant and the top eight mantissa bits equal floor(v * 256). For 0.5 the sum 1.5 is
// 0x3FC00000, and bits 15 to 22 give 128. A byte turned into a float by e3dcolor_to_color4 comes
// back unchanged.
E3DCOLOR color4_to_e3dcolor(const Color4 &c)
{
  auto byte = [](float v) -> uint32_t {
    uint32_t bits = std::bit_cast<uint32_t>(v + 1.0f);
    // A sum of 2 or more, so v at 1 or above, saturates; without this 1.0 would have zero mantissa
    // bits and turn into 0.
    if (bits > 0x3FFFFFFFu && !(bits & 0x80000000u))
      return 255;
    // A sum of 1 or less, negative sums included, gives 0.
    if (bits < 0x3F800001u || (bits & 0x80000000u))
      return 0;
    return (bits >> 15) & 0xFF;
  };
  return E3DCOLOR(byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b));
}

namespace
{
// Turns param i into one script value on the stack; the array building in meta_modulo counts on
// that. A type without a case pushes null.
void push_param_value(SQVM *vm, const DataBlock &b, uint32_t i)
{
  switch (b.getParamType(i))
  {
    case DataBlock::TYPE_STRING: push_value(vm, b.getStrByIndex(i)); break;
    case DataBlock::TYPE_INT: sq_pushinteger(vm, b.getIntByIndex(i)); break;
    case DataBlock::TYPE_REAL: push_value(vm, b.getRealByIndex(i)); break;
    case DataBlock::TYPE_POINT2: push_value(vm, b.getPoint2ByIndex(i)); break;
    case DataBlock::TYPE_POINT3: push_value(vm, b.getPoint3ByIndex(i)); break;
    case DataBlock::TYPE_POINT4: push_value(vm, b.getPoint4ByIndex(i)); break;
    case DataBlock::TYPE_IPOINT2: push_value(vm, b.getIPoint2ByIndex(i)); break;
    case DataBlock::TYPE_IPOINT3: push_value(vm, b.getIPoint3ByIndex(i)); break;
    case DataBlock::TYPE_BOOL: push_value(vm, b.getBoolByIndex(i)); break;
    // Colours are stored as packed bytes but reach scripts as Color4 floats.
    case DataBlock::TYPE_E3DCOLOR: push_value(vm, e3dcolor_to_color4(b.getE3dcolorByIndex(i))); break;
    case DataBlock::TYPE_MATRIX: push_value(vm, b.getTmByIndex(i)); break;
    case DataBlock::TYPE_INT64: push_value(vm, b.getInt64ByIndex(i)); break;
    case DataBlock::TYPE_IPOINT4: push_value(vm, b.getIPoint4ByIndex(i)); break;
    default: sq_pushnull(vm); break;
  }
}

// Writes the value if it is an instance of V, and otherwise returns false with the block
// untouched, so calls for several classes can be chained with ||.
template <class V>
bool write_instance(SQVM *vm, SQInteger idx, DataBlock &b, const char *n, bool add)
{
  const V *v = Sqglue::ClassType<V>::IsInstanceQuiet(vm, idx) ? Sqglue::ClassType<V>::GetNativeObject(vm, idx)
                                                               : nullptr;
  if (!v)
    return false;
  add ? Typed<V>::add(b, n, *v) : Typed<V>::set(b, n, *v);
  return true;
}

// One value under the name, in set mode (`_set`) or add mode (`_newslot`).
// Values the block cannot hold are logged and change nothing.
void assign_value(SQVM *vm, DataBlock &b, const char *n, SQInteger idx, bool add)
{
  switch (sq_gettype(vm, idx))
  {
    // Null removes the param in both modes, so a new-slot with null adds nothing.
    case OT_NULL:
      b.removeParam(n);
      return;
    case OT_BOOL: {
      SQUnsignedInteger v = 0;
      sq_getbool(vm, idx, &v);
      add ? b.addBool(n, v != 0) : b.setBool(n, v != 0);
      return;
    }
    case OT_INTEGER: {
      SQInteger v = 0;
      sq_getinteger(vm, idx, &v);
      // The stored type follows the value: 2147483647 is kept as int, 2147483648 as int64.
      if (v >= INT32_MIN && v <= INT32_MAX)
        add ? b.addInt(n, int(v)) : b.setInt(n, int(v));
      else
        add ? b.addInt64(n, v) : b.setInt64(n, v);
      return;
    }
    case OT_FLOAT: {
      SQFloat v = 0;
      sq_getfloat(vm, idx, &v);
      add ? b.addReal(n, float(v)) : b.setReal(n, float(v));
      return;
    }
    case OT_STRING: {
      const SQChar *v = nullptr;
      sq_getstring(vm, idx, &v);
      add ? b.addStr(n, v) : b.setStr(n, v);
      return;
    }
    case OT_INSTANCE: {
      if (Sqglue::ClassType<DataBlock>::IsInstanceQuiet(vm, idx))
      {
        DataBlock *src = arg(vm, idx);
        if (!src)
        {
          // arg() raised an error for a removed block, but a bad value is only logged here, so the
          // pending error is cleared before leaving for the log below.
          sq_reseterror(vm);
          break;
        }
        // Declared out here because detached_source may use it as storage for the source, which
        // setFrom still reads below.
        DataBlock holder;
        const DataBlock *from = detached_source(b, src, holder);
        DataBlock *dst = add ? b.addNewBlock(n) : b.addBlock(n);
        // In set mode the target can be the very block being assigned, and then there is nothing
        // to copy.
        if (dst && dst != from)
          dst->setFrom(from);
        return;
      }
      // The chain stops at the first class that matches, so at most one write happens.
      if (write_instance<IPoint2>(vm, idx, b, n, add) || write_instance<IPoint3>(vm, idx, b, n, add) ||
          write_instance<Point2>(vm, idx, b, n, add) || write_instance<Point3>(vm, idx, b, n, add) ||
          write_instance<Point4>(vm, idx, b, n, add) || write_instance<TMatrix>(vm, idx, b, n, add))
        return;
      // Color4 has its own branch because it is stored as packed bytes, which loses precision: 0.5
      // is kept as 128 and reads back as about 0.502.
      if (Sqglue::ClassType<Color4>::IsInstanceQuiet(vm, idx))
        if (const Color4 *c = Sqglue::ClassType<Color4>::GetNativeObject(vm, idx))
        {
          E3DCOLOR e = color4_to_e3dcolor(*c);
          add ? b.addE3dcolor(n, e) : b.setE3dcolor(n, e);
          return;
        }
      break;
    }
    default:
      TARS_LOG_CONTEXT();
      logerr("Invalid type %X passed as value of '%s'", unsigned(sq_gettype(vm, idx)), n);
      return;
  }
  // Reached by the breaks above: an instance of an unsupported class, or a DataBlock whose block
  // was removed.
  TARS_LOG_CONTEXT();
  logerr("Invalid instance type passed as value of '%s'", n);
}

// Only a failed check of `this` raises an error. A value that cannot be stored is logged by
// assign_value and the script goes on.
SQInteger set_slot(SQVM *vm, bool add)
{
  DataBlock *b = self(vm, 1, Access::Write);
  if (!b)
    return -1;
  const SQChar *key = nullptr;
  sq_getstring(vm, 2, &key);
  assign_value(vm, *b, key, 3, add);
  return 0;
}
SQInteger meta_set(SQVM *vm) { return set_slot(vm, false); }
SQInteger meta_newslot(SQVM *vm) { return set_slot(vm, true); }

// Throwing null from _get is Squirrel's way to say that the key was not found, as opposed to a
// real error with a message.
SQInteger raise_missing(SQVM *vm)
{
  sq_pushnull(vm);
  return sq_throwobject(vm);
}

SQInteger meta_get(SQVM *vm)
{
  DataBlock *b = self(vm, 1, Access::Read);
  if (!b)
    return -1;
  const SQChar *key = nullptr;
  // The key is declared as any, so a key that is no string gets here and counts as missing.
  if (sq_gettype(vm, 2) != OT_STRING || SQ_FAILED(sq_getstring(vm, 2, &key)))
    return raise_missing(vm);
  int id = b->getNameId(key);
  if (id < 0)
    return raise_missing(vm);
  // A sub-block wins over a param of the same name. It is pushed with the tree of `this`, so the
  // tree stays alive through the new instance even after the script drops the parent.
  if (DataBlock *sub = b->getBlockByName(id))
    return SQ_SUCCEEDED(push_borrowed(vm, sub, tree_of(vm, 1))) ? 1 : -1;
  int i = b->findParam(id);
  if (i < 0)
    return raise_missing(vm);
  push_param_value(vm, *b, uint32_t(i));
  return 1;
}

// Collects everything under one name into an array, empty for an unknown name. Params win here,
// the reverse of meta_get: sub-blocks are returned only when no param has the name.
SQInteger meta_modulo(SQVM *vm)
{
  DataBlock *b = self(vm, 1, Access::Read);
  if (!b)
    return -1;
  const SQChar *key = nullptr;
  sq_getstring(vm, 2, &key);
  int id = b->getNameId(key);
  sq_newarray(vm, 0);
  if (id < 0)
    return 1;
  if (b->findParam(id) < 0)
  {
    Tree tree = tree_of(vm, 1);
    // Passing the last index continues the search behind it, so the blocks come in order.
    for (int i = b->findBlock(id); i >= 0; i = b->findBlock(id, i))
    {
      if (SQ_FAILED(push_borrowed(vm, b->getBlock(uint32_t(i)), tree)))
        return -1;
      // The array lies just below the pushed value, which the append pops.
      sq_arrayappend(vm, -2);
    }
    return 1;
  }
  for (int i = b->findParam(id); i >= 0; i = b->findParam(id, i))
  {
    push_param_value(vm, *b, uint32_t(i));
    sq_arrayappend(vm, -2);
  }
  return 1;
}

// Null for an id without a name; in meta_nexti a null key also ends the loop.
void push_name(SQVM *vm, const DataBlock &b, int name_id)
{
  if (const char *name = b.getName(name_id))
    sq_pushstring(vm, name, -1);
  else
    sq_pushnull(vm);
}

// Keys of `foreach`: the sub-blocks' names in order, then the params'.
SQInteger meta_nexti(SQVM *vm)
{
  DataBlock *b = self(vm, 1, Access::Read);
  if (!b)
    return -1;
  uint32_t nb = b->blockCount(), np = b->paramCount();
  // A null key starts the loop. As later steps find their place again by name, the names must be
  // unique, and this is checked once here across sub-blocks and params together: a param named
  // like a sub-block is refused too. With blocks a, b and param c the keys run a, b, c, null.
  if (sq_gettype(vm, 2) == OT_NULL)
  {
    std::set<int> seen;
    auto enter = [&](int id) {
      if (seen.insert(id).second)
        return true;
      const char *name = b->getName(id);
      std::string msg = "Can't use foreach with datablock, it contains non-unique name '" +
                        std::string(name ? name : "") + "'";
      sq_throwerror(vm, msg.c_str());
      return false;
    };
    for (uint32_t i = 0; i < nb; ++i)
      if (!enter(b->getBlock(i)->getBlockNameId()))
        return -1;
    for (uint32_t i = 0; i < np; ++i)
      if (!enter(b->getParamNameId(i)))
        return -1;
    if (nb)
      push_name(vm, *b, b->getBlock(0)->getBlockNameId());
    else if (np)
      push_name(vm, *b, b->getParamNameId(0));
    else
      sq_pushnull(vm);
    return 1;
  }
  const SQChar *prev = nullptr;
  // A previous key that is no string, or whose name this block does not know, ends the loop
  // instead of raising an error.
  int id = sq_gettype(vm, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, 2, &prev)) ? b->getNameId(prev) : -1;
  if (id < 0)
  {
    sq_pushnull(vm);
    return 1;
  }
  int bi = b->findBlock(id);
  if (bi >= 0)
  {
    // Uniqueness was checked only at the start, and the loop body may have added a block of the
    // same name since; skipping equal ids avoids returning the same key twice in a row.
    for (uint32_t i = uint32_t(bi) + 1; i < nb; ++i)
      if (b->getBlock(i)->getBlockNameId() != id)
      {
        push_name(vm, *b, b->getBlock(i)->getBlockNameId());
        return 1;
      }
    // The last sub-block hands over to the first param.
    if (np)
      push_name(vm, *b, b->getParamNameId(0));
    else
      sq_pushnull(vm);
    return 1;
  }
  int pi = b->findParam(id);
  // If the previous param was removed during the loop, the scan starts at the end and the loop
  // stops.
  for (uint32_t i = pi < 0 ? np : uint32_t(pi) + 1; i < np; ++i)
    if (b->getParamNameId(i) != id)
    {
      push_name(vm, *b, b->getParamNameId(i));
      return 1;
    }
  sq_pushnull(vm);
  return 1;
}

// Used for the integer vectors only; floats need same_floats, as equal numbers can differ in their
// bytes.
template <class V>
bool same_bytes(const V &a, const V &b)
{
  return std::memcmp(&a, &b, sizeof(V)) == 0;
}
// Compares by value, component by component: 0.0 equals -0.0, and NaN equals nothing. A block
// holding a NaN is therefore not even equal to itself.
template <class V>
bool same_floats(const V &x, const V &y)
{
  constexpr int n = int(sizeof(V) / sizeof(float));
  const float *a = reinterpret_cast<const float *>(&x), *b = reinterpret_cast<const float *>(&y);
  for (int i = 0; i < n; ++i)
    if (!(a[i] == b[i]))
      return false;
  return true;
}

// Only the type of a selects the getter for both sides, so the caller must have checked that the
// types agree.
bool same_param(const DataBlock &a, const DataBlock &b, uint32_t i)
{
  switch (a.getParamType(i))
  {
    case DataBlock::TYPE_STRING: return std::strcmp(a.getStrByIndex(i), b.getStrByIndex(i)) == 0;
    case DataBlock::TYPE_INT: return a.getIntByIndex(i) == b.getIntByIndex(i);
    case DataBlock::TYPE_INT64: return a.getInt64ByIndex(i) == b.getInt64ByIndex(i);
    case DataBlock::TYPE_BOOL: return a.getBoolByIndex(i) == b.getBoolByIndex(i);
    case DataBlock::TYPE_E3DCOLOR: return a.getE3dcolorByIndex(i) == b.getE3dcolorByIndex(i);
    case DataBlock::TYPE_REAL: return a.getRealByIndex(i) == b.getRealByIndex(i);
    case DataBlock::TYPE_POINT2: return same_floats(a.getPoint2ByIndex(i), b.getPoint2ByIndex(i));
    case DataBlock::TYPE_POINT3: return same_floats(a.getPoint3ByIndex(i), b.getPoint3ByIndex(i));
    case DataBlock::TYPE_POINT4: return same_floats(a.getPoint4ByIndex(i), b.getPoint4ByIndex(i));
    case DataBlock::TYPE_IPOINT2: return same_bytes(a.getIPoint2ByIndex(i), b.getIPoint2ByIndex(i));
    case DataBlock::TYPE_IPOINT3: return same_bytes(a.getIPoint3ByIndex(i), b.getIPoint3ByIndex(i));
    case DataBlock::TYPE_IPOINT4: return same_bytes(a.getIPoint4ByIndex(i), b.getIPoint4ByIndex(i));
    case DataBlock::TYPE_MATRIX: return same_floats(a.getTmByIndex(i), b.getTmByIndex(i));
    default: return false;
  }
}

// Two null names are equal; a null and a non-null one are not.
bool same_text(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// Order matters; the two trees' name maps need not agree.
bool deep_equal(const DataBlock &a, const DataBlock &b)
{
  // With equal counts, the loops below can index both blocks by the counts of a. The names of the
  // two starting blocks are not compared, only those below them, so differently named sub-blocks
  // can be equal.
  if (a.paramCount() != b.paramCount() || a.blockCount() != b.blockCount())
    return false;
  for (uint32_t i = 0; i < a.paramCount(); ++i)
    if (a.getParamType(i) != b.getParamType(i) || !same_text(a.getName(a.getParamNameId(i)), b.getName(b.getParamNameId(i))) ||
        !same_param(a, b, i))
      return false;
  for (uint32_t i = 0; i < a.blockCount(); ++i)
    if (!same_text(a.getBlock(i)->getBlockName(), b.getBlock(i)->getBlockName()) ||
        !deep_equal(*a.getBlock(i), *b.getBlock(i)))
      return false;
  return true;
}

SQInteger is_equal(SQVM *vm)
{
  DataBlock *b = self(vm, 1, Access::Read);
  if (!b)
    return -1;
  bool eq = false;
  // Another kind of value is simply unequal, while a DataBlock that was removed raises an error.
  if (Sqglue::ClassType<DataBlock>::IsInstanceQuiet(vm, 2))
  {
    DataBlock *other = arg(vm, 2);
    if (!other)
      return -1;
    eq = deep_equal(*b, *other);
  }
  sq_pushbool(vm, SQBool(eq));
  return 1;
}

SQInteger len(SQVM *vm)
{
  DataBlock *b = self(vm, 1, Access::Read);
  if (!b)
    return -1;
  // Counts direct children only, not what lies inside the sub-blocks.
  sq_pushinteger(vm, SQInteger(b->blockCount()) + SQInteger(b->paramCount()));
  return 1;
}

SQInteger is_empty(SQVM *vm)
{
  DataBlock *b = self(vm, 1, Access::Read);
  if (!b)
    return -1;
  sq_pushbool(vm, SQBool(b->blockCount() == 0 && b->paramCount() == 0));
  return 1;
}

// Turns any index outside 0 to INT32_MAX into UINT32_MAX. A bare cast would wrap 4294967296 to 0
// and return the first param.
uint32_t index_arg(SQVM *vm)
{
  SQInteger i = -1;
  sq_getinteger(vm, 2, &i);
  return i < 0 || i > INT32_MAX ? UINT32_MAX : uint32_t(i);
}

SQInteger type_annotation(SQVM *vm)
{
  // Indexed by the number getParamType returns, so the order must follow the type constants. Slot
  // 0 is a filler that the test below never lets through.
  static const char *const kSuffixes[] = {nullptr, "t", "i", "r", "p2", "p3", "p4", "ip2", "ip3", "b", "c", "m", "i64", "ip4"};
  DataBlock *b = self(vm, 1, Access::Read);
  if (!b)
    return -1;
  int type = b->getParamType(index_arg(vm));
  if (type > 0 && type < int(sizeof kSuffixes / sizeof *kSuffixes))
    sq_pushstring(vm, kSuffixes[type], -1);
  else
    sq_pushnull(vm);
  return 1;
}

SQInteger param_value(SQVM *vm)
{
  DataBlock *b = self(vm, 1, Access::Read);
  if (!b)
    return -1;
  push_param_value(vm, *b, index_arg(vm));
  return 1;
}
} // namespace

// The declared parameter types are part of the behaviour: _set and _newslot read their key as a
// string without checking, while _get takes any key and does its own test.
void add_protocol_members(SQVM *vm, const HSQOBJECT &cls)
{
  add_declared(vm, cls, &len, "instance.len(): int");
  add_declared(vm, cls, &is_equal, "instance.isEqual(other: any): bool");
  add_declared(vm, cls, &is_empty, "instance.isEmpty(): bool");
  add_declared(vm, cls, &type_annotation, "instance.getParamTypeAnnotation(idx: int): string|null");
  add_declared(vm, cls, &param_value, "instance.getParamValue(idx: int): any");
  add_declared(vm, cls, &meta_set, "instance._set(key: string, value: any): null");
  add_declared(vm, cls, &meta_get, "instance._get(key: any): any");
  add_declared(vm, cls, &meta_modulo, "instance._modulo(other: string): any");
  add_declared(vm, cls, &meta_newslot, "instance._newslot(key: string, value: any): null");
  add_declared(vm, cls, &meta_nexti, "instance._nexti(prev: any): any");
}
} // namespace bindnuvel::blk
