// The typed getters, setters and adders with their mismatch warnings, the
// sub-block members and the copies between blocks.
#include "blockBinding.h"
#include "blockMembers.h"
#include "blockValues.h"

#include <debug/tarsLog.h>

#include <climits>

namespace bindnuvel::blk
{
// Turns script calls on a block into typed reads, writes and copies, ending in add_typed_members,
// which binds each native to its script name. Templates such as typed_get, name_value and with_arg
// read the arguments from the stack, resolve `this`, run a small body and push the result; -1
// reports an error. A getter answers the default when the stored type differs, while a setter
// drops the old param and writes the new type, and both log a warning. Copies between blocks go
// through detached_source first, because source and destination may lie in one tree.
const char *type_name(int type)
{
  // The position in the table is the type code, so the order has to follow the codes of DataBlock.
  // A name inserted in the middle would mislabel those after it in the warnings.
  static const char *const kNames[] = {"none", "string", "int",  "real",     "point2", "point3", "point4",
                                       "ipoint2", "ipoint3", "bool", "e3dcolor", "tm",     "int64",  "ipoint4"};
  // The bound comes from the table itself: codes 0 to 13 find a name, while -1 or 14 gives
  // "unknown" instead of reading outside it.
  return type >= 0 && type < int(sizeof kNames / sizeof *kNames) ? kNames[type] : "unknown";
}

bool read_arg(SQVM *vm, SQInteger idx, const char *&out)
{
  // The text is not copied: out points into the script's string, which holds while the argument
  // stays on the stack.
  return Sqglue::CheckStringArg(vm, idx) && SQ_SUCCEEDED(sq_getstring(vm, idx, &out));
}
bool read_arg(SQVM *vm, SQInteger idx, bool &out)
{
  SQUnsignedInteger b = 0;
  // Takes the truth value of whatever is passed and refuses nothing, so a script may give 0 for
  // false.
  sq_tobool(vm, idx, &b);
  out = b != 0;
  return true;
}
bool read_arg(SQVM *vm, SQInteger idx, float &out)
{
  // On refusal out keeps its old value, so a caller has to stop on false before using it.
  if (!Sqglue::CheckFloatArg(vm, idx))
    return false;
  out = float(Sqglue::ReadFloatArg(vm, idx));
  return true;
}
bool read_arg(SQVM *vm, SQInteger idx, int64_t &out)
{
  if (!Sqglue::CheckIntegerArg(vm, idx))
    return false;
  out = Sqglue::ReadInt64Arg(vm, idx);
  return true;
}

void copy_param(DataBlock &dst, const char *name, const DataBlock &src, uint32_t idx)
{
  // Int and int64 have cases of their own, so a copy keeps the stored width even where the value
  // would fit the narrower type.
  switch (src.getParamType(idx))
  {
    case DataBlock::TYPE_STRING: dst.setStr(name, src.getStrByIndex(idx)); break;
    case DataBlock::TYPE_INT: dst.setInt(name, src.getIntByIndex(idx)); break;
    case DataBlock::TYPE_REAL: dst.setReal(name, src.getRealByIndex(idx)); break;
    case DataBlock::TYPE_POINT2: dst.setPoint2(name, src.getPoint2ByIndex(idx)); break;
    case DataBlock::TYPE_POINT3: dst.setPoint3(name, src.getPoint3ByIndex(idx)); break;
    case DataBlock::TYPE_POINT4: dst.setPoint4(name, src.getPoint4ByIndex(idx)); break;
    case DataBlock::TYPE_IPOINT2: dst.setIPoint2(name, src.getIPoint2ByIndex(idx)); break;
    case DataBlock::TYPE_IPOINT3: dst.setIPoint3(name, src.getIPoint3ByIndex(idx)); break;
    case DataBlock::TYPE_BOOL: dst.setBool(name, src.getBoolByIndex(idx)); break;
    case DataBlock::TYPE_E3DCOLOR: dst.setE3dcolor(name, src.getE3dcolorByIndex(idx)); break;
    case DataBlock::TYPE_MATRIX: dst.setTm(name, src.getTmByIndex(idx)); break;
    case DataBlock::TYPE_INT64: dst.setInt64(name, src.getInt64ByIndex(idx)); break;
    case DataBlock::TYPE_IPOINT4: dst.setIPoint4(name, src.getIPoint4ByIndex(idx)); break;
    // A missing index gives a type with no case above and nothing is written. set_param_from
    // relies on this when index_of has turned a bad index into UINT32_MAX.
    default: break;
  }
}

const DataBlock *detached_source(const DataBlock &dst, const DataBlock *src, DataBlock &holder)
{
  // Blocks of one tree have the same shared data, so a difference here means the source can be
  // read in place without the cost of a copy.
  if (src->getShared() != dst.getShared())
    return src;
  // The pointer returned may be to holder, so the caller has to keep holder alive until it has
  // finished reading.
  holder = *src;
  return &holder;
}

namespace
{
// `this` of a member: bound members raise the binding layer's "wrong type"
// text, functions taking the block first the wrong-argument error.
enum Style
{
  M,
  F,
};
// Slot 1 of the stack is `this`. A null answer means the block was refused for the access asked,
// and the natives then return -1 before their body runs.
DataBlock *this_block(SQVM *vm, Style style, Access access) { return self(vm, 1, access, style == M); }

// Both ends are included: 2147483647 fits, 2147483648 does not.
bool fits_int32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Member names for the warnings.
#define KELVARN_NAME(N) constexpr char k_##N[] = #N;
// Each name is an array with a name of its own because a string literal cannot be a template
// argument, and typed_get and typed_set take the member name as one.
KELVARN_NAME(getStr) KELVARN_NAME(getBool) KELVARN_NAME(getReal) KELVARN_NAME(getPoint4) KELVARN_NAME(getPoint3)
KELVARN_NAME(getPoint2) KELVARN_NAME(getIPoint3) KELVARN_NAME(getIPoint4) KELVARN_NAME(getTm) KELVARN_NAME(getE3dcolor)
KELVARN_NAME(setStr) KELVARN_NAME(setBool) KELVARN_NAME(setReal) KELVARN_NAME(setPoint4) KELVARN_NAME(setPoint3)
KELVARN_NAME(setPoint2) KELVARN_NAME(setIPoint3) KELVARN_NAME(setIPoint4) KELVARN_NAME(setTm) KELVARN_NAME(setE3dcolor)
KELVARN_NAME(setInt64) KELVARN_NAME(setInt)
#undef KELVARN_NAME

template <class V, const char *Member>
SQInteger typed_get(SQVM *vm)
{
  const char *name = nullptr;
  // The default is a required argument and is read as V, so one of the wrong type ends the call
  // before the block is resolved.
  V def{};
  if (!read_arg(vm, 2, name) || !read_arg(vm, 3, def))
    return -1;
  const DataBlock *b = this_block(vm, F, Access::Read);
  if (!b)
    return -1;
  int i = find_param(*b, name);
  // The -1 stands for a param that is absent. That is no mismatch: the test below is skipped and
  // the block's own get answers def without a warning.
  int stored = i >= 0 ? b->getParamType(uint32_t(i)) : -1;
  // Codes have to be equal, with no conversion between number types: getReal("a", 1.0) on an int
  // param holding 5 warns and answers 1.0.
  if (i >= 0 && stored != Typed<V>::code)
  {
    logwarn("DataBlock.%s('%s'): type mismatch (stored: %s, requested: %s)", Member, name, type_name(stored),
            type_name(Typed<V>::code));
    push_value(vm, def);
    return 1;
  }
  push_value(vm, Typed<V>::get(*b, name, def));
  return 1;
}

// Removes a param of another type under the name first (with the warning),
// so the value always lands; answers the index written.
template <class V>
int set_replacing(DataBlock &b, const char *member, const char *name, const V &v)
{
  int i = find_param(b, name);
  // The old type is taken before the removal, since the warning needs it.
  int existing = i >= 0 ? b.getParamType(uint32_t(i)) : -1;
  if (i >= 0 && existing != Typed<V>::code)
  {
    logwarn("DataBlock.%s('%s'): type mismatch (existing: %s, new: %s), replacing", member, name,
            type_name(existing), type_name(Typed<V>::code));
    // After this i no longer stands for the param, so the index answered comes from the set below.
    b.removeParamById(uint32_t(i));
  }
  return Typed<V>::set(b, name, v);
}
} // namespace

// The int member: int and int64 are told apart by the value's width.
struct Int32
{
  int v;
};
// Only code and set are given because set_replacing uses nothing else; typed_get would not compile
// for this type.
template <>
struct Typed<Int32>
{
  static constexpr int code = DataBlock::TYPE_INT;
  static int set(DataBlock &b, const char *n, const Int32 &v) { return b.setInt(n, v.v); }
};

namespace
{

// The writers of a name and a value; each answers the param's index.
template <class V, Style S, int (*Body)(DataBlock &, const char *, const V &)>
SQInteger name_value(SQVM *vm)
{
  const char *name = nullptr;
  V value{};
  if (!read_arg(vm, 2, name) || !read_arg(vm, 3, value))
    return -1;
  // Name and value are already read here, so a wrong argument raises its error while the block is
  // still untouched.
  DataBlock *b = this_block(vm, S, Access::Write);
  if (!b)
    return -1;
  sq_pushinteger(vm, Body(*b, name, value));
  return 1;
}

// Carries the member name as a template argument, because the Body signature of name_value has no
// room for it and set_replacing needs it for the warning.
template <class V, const char *Member>
int set_body(DataBlock &b, const char *name, const V &v)
{
  return set_replacing(b, Member, name, v);
}
int set_int_body(DataBlock &b, const char *name, const int64_t &v)
{
  // The width of the value picks the type: 5 is written as an int, 3000000000 as an int64. Setting
  // the same name to 5 and then to 3000000000 is therefore a type change, which warns and replaces
  // the param.
  return fits_int32(v) ? set_replacing(b, k_setInt, name, Int32{int(v)}) : set_replacing(b, k_setInt, name, v);
}
template <class V>
int add_body(DataBlock &b, const char *name, const V &v)
{
  return Typed<V>::add(b, name, v);
}
int add_int_body(DataBlock &b, const char *name, const int64_t &v)
{
  // Picks the width as set_int_body does, but looks for no existing param and removes nothing.
  return fits_int32(v) ? b.addInt(name, int(v)) : b.addInt64(name, v);
}
template <class V, const char *Member>
constexpr SQFUNCTION typed_set = &name_value<V, F, &set_body<V, Member>>;
// The style stays open here, unlike in typed_set, because the adders registered below do not all
// use the same one.
template <class V, Style S>
constexpr SQFUNCTION typed_add = &name_value<V, S, &add_body<V>>;
constexpr SQFUNCTION set_int = &name_value<int64_t, F, &set_int_body>;
constexpr SQFUNCTION add_int = &name_value<int64_t, F, &add_int_body>;

// getInt / getInt64: int and int64 params alike, 64-bit results.
template <int Requested>
SQInteger get_int(SQVM *vm)
{
  DataBlock *b = self(vm, 1, Access::Read);
  if (!b)
    return -1;
  // Relies on slot 2 being a string. The argument types are stated in the signatures given to
  // add_declared, not tested here.
  const SQChar *name = nullptr;
  sq_getstring(vm, 2, &name);
  // The count includes `this` and the name, so 3 means that a default was passed.
  bool has_def = sq_gettop(vm) >= 3;
  SQInteger def = 0;
  if (has_def)
    sq_getinteger(vm, 3, &def);
  int i = find_param(*b, name);
  int type = i >= 0 ? b->getParamType(uint32_t(i)) : -1;
  // A missing param takes this branch too, leaving the block's getInt64 to answer for it without a
  // warning.
  if (i < 0 || type == DataBlock::TYPE_INT || type == DataBlock::TYPE_INT64)
    sq_pushinteger(vm, has_def ? b->getInt64(name, def) : b->getInt64(name));
  else
  {
    logwarn("DataBlock.getInt('%s'): type mismatch (stored: %s, requested: %s)", name, type_name(type),
            type_name(Requested));
    // With no default passed def is still 0, so getInt on a string param warns and answers 0.
    sq_pushinteger(vm, def);
  }
  return 1;
}

// Members of one argument after `this`.
template <Style S, Access Acc, class A, SQInteger (*Body)(SQVM *, DataBlock &, A)>
SQInteger with_arg(SQVM *vm)
{
  // The type A selects the read_arg overload: const char * for members taking a name, int64_t for
  // those taking an index.
  A a{};
  if (!read_arg(vm, 2, a))
    return -1;
  DataBlock *b = this_block(vm, S, Acc);
  return b ? Body(vm, *b, a) : -1;
}
template <Style S, Access Acc, SQInteger (*Body)(SQVM *, DataBlock &)>
SQInteger no_arg(SQVM *vm)
{
  DataBlock *b = this_block(vm, S, Acc);
  return b ? Body(vm, *b) : -1;
}

SQInteger push_sub(SQVM *vm, DataBlock *sub)
{
  // The sub-block is borrowed, not copied, so changes made through it show in the parent. It is
  // pushed with the tree of `this`, to which it belongs.
  return SQ_SUCCEEDED(push_borrowed(vm, sub, tree_of(vm, 1))) ? 1 : -1;
}
SQInteger push_bool(SQVM *vm, bool v)
{
  sq_pushbool(vm, SQBool(v));
  return 1;
}
SQInteger push_int(SQVM *vm, SQInteger v)
{
  sq_pushinteger(vm, v);
  return 1;
}
// Maps what cannot be an index to UINT32_MAX. A bare cast would cut 4294967296 to 0 and so reach
// the first entry.
uint32_t index_of(int64_t i) { return i < 0 || i > INT32_MAX ? UINT32_MAX : uint32_t(i); }

SQInteger get_block(SQVM *vm, DataBlock &b, int64_t i) { return push_sub(vm, b.getBlock(index_of(i))); }
SQInteger add_block(SQVM *vm, DataBlock &b, const char *n) { return push_sub(vm, b.addBlock(n)); }
SQInteger add_new_block(SQVM *vm, DataBlock &b, const char *n) { return push_sub(vm, b.addNewBlock(n)); }
SQInteger remove_param(SQVM *vm, DataBlock &b, const char *n) { return push_bool(vm, b.removeParam(n)); }
SQInteger remove_param_by_id(SQVM *vm, DataBlock &b, int64_t i) { return push_bool(vm, b.removeParamById(index_of(i))); }
SQInteger remove_block(SQVM *vm, DataBlock &b, const char *n) { return push_bool(vm, b.removeBlock(n)); }
SQInteger remove_block_by_id(SQVM *vm, DataBlock &b, int64_t i) { return push_bool(vm, b.removeBlockById(index_of(i))); }
SQInteger find_param_member(SQVM *vm, DataBlock &b, const char *n) { return push_int(vm, find_param(b, n)); }
// Asks for the index and not the value, so a param of whatever type counts, even one holding false
// or 0.
SQInteger param_exists(SQVM *vm, DataBlock &b, const char *n) { return push_bool(vm, find_param(b, n) >= 0); }
SQInteger block_exists(SQVM *vm, DataBlock &b, const char *n) { return push_bool(vm, b.getBlockByName(n) != nullptr); }
SQInteger get_block_by_name(SQVM *vm, DataBlock &b, const char *n) { return push_sub(vm, b.getBlockByName(n)); }
SQInteger get_block_by_name_ex(SQVM *vm, DataBlock &b, const char *n)
{
  // A block that is found is borrowed from the tree of `this`. Otherwise the script still gets a
  // block, so it can chain reads without a null test.
  if (DataBlock *sub = b.getBlockByName(n))
    return push_sub(vm, sub);
  // The one process-wide empty block: every change through it is refused.
  return SQ_SUCCEEDED(push_borrowed(vm, &DataBlock::emptyBlock, Tree())) ? 1 : -1;
}
SQInteger change_block_name(SQVM *, DataBlock &b, const char *n)
{
  b.changeBlockName(n);
  return 0;
}
SQInteger get_param_name(SQVM *vm, DataBlock &b, int64_t i)
{
  // Goes from index to name id to text; where there is no text the script gets null and no error.
  const char *name = b.getName(b.getParamNameId(index_of(i)));
  if (name)
    sq_pushstring(vm, name, -1);
  else
    sq_pushnull(vm);
  return 1;
}
SQInteger clear_data(SQVM *, DataBlock &b)
{
  b.clearData();
  return 0;
}
SQInteger reset(SQVM *, DataBlock &b)
{
  b.reset();
  return 0;
}
SQInteger get_block_name(SQVM *vm, DataBlock &b)
{
  if (const char *name = b.getBlockName())
    sq_pushstring(vm, name, -1);
  else
    sq_pushnull(vm);
  return 1;
}
SQInteger block_count(SQVM *vm, DataBlock &b) { return push_int(vm, b.blockCount()); }
SQInteger param_count(SQVM *vm, DataBlock &b) { return push_int(vm, b.paramCount()); }

SQInteger set_from(SQVM *vm)
{
  // The source is checked first, and a refused one skips the check of `this`, so a single error is
  // raised.
  DataBlock *src = arg(vm, 2);
  DataBlock *b = src ? this_block(vm, F, Access::Write) : nullptr;
  if (!b)
    return -1;
  // Setting a block from itself changes nothing and still counts as success.
  if (src != b)
  {
    DataBlock holder;
    b->setFrom(detached_source(*b, src, holder));
  }
  return 0;
}

SQInteger set_params_from(SQVM *vm)
{
  DataBlock *src = arg(vm, 2);
  DataBlock *b = src ? this_block(vm, F, Access::Write) : nullptr;
  if (!b)
    return -1;
  if (src != b)
  {
    DataBlock holder;
    // Has to come before clearParams, which would otherwise alter the tree the source is about to
    // be read from.
    const DataBlock *from = detached_source(*b, src, holder);
    b->clearParams();
    b->appendParamsFrom(from);
  }
  return 0;
}

SQInteger set_param_from(SQVM *vm)
{
  const char *name = nullptr;
  int64_t idx = 0;
  if (!read_arg(vm, 2, name))
    return -1;
  DataBlock *src = arg(vm, 3);
  if (!src || !read_arg(vm, 4, idx))
    return -1;
  DataBlock *b = this_block(vm, F, Access::Write);
  if (!b)
    return -1;
  DataBlock holder;
  // Needs no test for src being b: the trees are then the same, so the param is read from the
  // copy. This lets a script duplicate a param under another name in one block. An index out of
  // range writes nothing and raises no error.
  copy_param(*b, name, *detached_source(*b, src, holder), index_of(idx));
  return 0;
}
} // namespace

void add_typed_members(SQVM *vm, const HSQOBJECT &cls)
{
  // The count n includes `this`: 1 for members without arguments, 2 for a name or an index, 3 for
  // a name with a value or default.
  auto add = [&](const char *name, SQFUNCTION fn, SQInteger n) { add_native(vm, cls, name, fn, n); };
  add("getBlock", &with_arg<M, Access::Read, int64_t, &get_block>, 2);
  add("addBlock", &with_arg<M, Access::Write, const char *, &add_block>, 2);
  add("addNewBlock", &with_arg<M, Access::Write, const char *, &add_new_block>, 2);

  add("getStr", &typed_get<const char *, k_getStr>, 3);
  add("getBool", &typed_get<bool, k_getBool>, 3);
  add("getReal", &typed_get<float, k_getReal>, 3);
  add("getPoint4", &typed_get<Point4, k_getPoint4>, 3);
  add("getPoint3", &typed_get<Point3, k_getPoint3>, 3);
  add("getPoint2", &typed_get<Point2, k_getPoint2>, 3);
  add("getIPoint3", &typed_get<IPoint3, k_getIPoint3>, 3);
  add("getIPoint4", &typed_get<IPoint4, k_getIPoint4>, 3);
  add("getTm", &typed_get<TMatrix, k_getTm>, 3);
  add("getE3dcolor", &typed_get<E3DCOLOR, k_getE3dcolor>, 3);

  add("setStr", typed_set<const char *, k_setStr>, 3);
  add("setBool", typed_set<bool, k_setBool>, 3);
  add("setReal", typed_set<float, k_setReal>, 3);
  add("setPoint4", typed_set<Point4, k_setPoint4>, 3);
  add("setPoint3", typed_set<Point3, k_setPoint3>, 3);
  add("setPoint2", typed_set<Point2, k_setPoint2>, 3);
  add("setIPoint3", typed_set<IPoint3, k_setIPoint3>, 3);
  add("setIPoint4", typed_set<IPoint4, k_setIPoint4>, 3);
  add("setTm", typed_set<TMatrix, k_setTm>, 3);
  add("setE3dcolor", typed_set<E3DCOLOR, k_setE3dcolor>, 3);
  add("setInt", set_int, 3);
  // Unlike setInt this stores an int64 whatever the value, so setInt64("n", 5) replaces an int
  // param of that name.
  add("setInt64", typed_set<int64_t, k_setInt64>, 3);
  // These two take a signature string because their default is optional, which one fixed count
  // cannot express; get_int looks at the stack size to see if it came.
  add_declared(vm, cls, &get_int<DataBlock::TYPE_INT>, "instance.getInt(name: string, [defval: int]): int");
  add_declared(vm, cls, &get_int<DataBlock::TYPE_INT64>, "instance.getInt64(name: string, [defval: int]): int");

  add("addStr", typed_add<const char *, M>, 3);
  add("addBool", typed_add<bool, M>, 3);
  add("addReal", typed_add<float, M>, 3);
  add("addPoint3", typed_add<Point3, M>, 3);
  add("addPoint4", typed_add<Point4, M>, 3);
  add("addPoint2", typed_add<Point2, M>, 3);
  add("addTm", typed_add<TMatrix, M>, 3);
  add("addE3dcolor", typed_add<E3DCOLOR, M>, 3);
  add("addInt", add_int, 3);
  add("addIPoint3", typed_add<IPoint3, F>, 3);
  add("addIPoint4", typed_add<IPoint4, F>, 3);

  add("removeParam", &with_arg<M, Access::Write, const char *, &remove_param>, 2);
  add("removeParamById", &with_arg<M, Access::Write, int64_t, &remove_param_by_id>, 2);
  add("removeBlock", &with_arg<M, Access::Write, const char *, &remove_block>, 2);
  add("removeBlockById", &with_arg<M, Access::Write, int64_t, &remove_block_by_id>, 2);
  add("findParam", &with_arg<F, Access::Read, const char *, &find_param_member>, 2);
  add("paramExists", &with_arg<F, Access::Read, const char *, &param_exists>, 2);
  add("blockExists", &with_arg<F, Access::Read, const char *, &block_exists>, 2);
  add("getBlockByName", &with_arg<F, Access::Read, const char *, &get_block_by_name>, 2);
  add("getBlockByNameEx", &with_arg<F, Access::Read, const char *, &get_block_by_name_ex>, 2);
  add("setParamFrom", &set_param_from, 4);
  add("setParamsFrom", &set_params_from, 2);
  add("setFrom", &set_from, 2);
  add("clearData", &no_arg<M, Access::Write, &clear_data>, 1);
  add("reset", &no_arg<M, Access::Write, &reset>, 1);
  add("getBlockName", &no_arg<M, Access::Read, &get_block_name>, 1);
  add("changeBlockName", &with_arg<M, Access::Write, const char *, &change_block_name>, 2);
  add("blockCount", &no_arg<M, Access::Read, &block_count>, 1);
  add("paramCount", &no_arg<M, Access::Read, &param_count>, 1);
  add("getParamName", &with_arg<M, Access::Read, int64_t, &get_param_name>, 2);
}
} // namespace bindnuvel::blk
