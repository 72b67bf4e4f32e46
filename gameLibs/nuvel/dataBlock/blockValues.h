#pragma once
// Param types as scripts see them: the names used in messages, the typed
// access of each value type (one traits struct per type), and the reading
// and pushing of script values.
#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueClass.h>
#include <ioSys/tarsDataBlock.h>

#include <string>

namespace bindnuvel::blk
{
// "none", "string", "int", ... "ipoint4"; "unknown" past the last code.
const char *type_name(int type);

// A param name read from the stack: the text and its id in the block's
// tree, looked up without adding (-1 when the tree never saw it).
inline int name_id(const DataBlock &b, const char *name) { return b.getNameId(name); }
inline int find_param(const DataBlock &b, const char *name) { return b.findParam(b.getNameId(name)); }

// Argument readers: each raises the wrong-argument error and answers false
// when the value is refused.
bool read_arg(SQVM *vm, SQInteger idx, const char *&out);
bool read_arg(SQVM *vm, SQInteger idx, bool &out);
bool read_arg(SQVM *vm, SQInteger idx, float &out);
bool read_arg(SQVM *vm, SQInteger idx, int64_t &out);
template <class V>
bool read_arg(SQVM *vm, SQInteger idx, V &out)
{
  if (!Sqglue::ClassType<V>::IsInstance(vm, idx))
    return false;
  const V *v = Sqglue::ClassType<V>::GetNativeObject(vm, idx);
  if (!v)
  {
    sq_throwerror(vm, Sqglue::FormatTypeError(vm, idx, Sqglue::ClassType<V>::Name()).c_str());
    return false;
  }
  out = *v;
  return true;
}

inline void push_value(SQVM *vm, const char *s) { sq_pushstring(vm, s ? s : "", -1); }
inline void push_value(SQVM *vm, bool b) { sq_pushbool(vm, SQBool(b)); }
inline void push_value(SQVM *vm, float f) { sq_pushfloat(vm, SQFloat(f)); }
inline void push_value(SQVM *vm, int64_t i) { sq_pushinteger(vm, SQInteger(i)); }
template <class V>
void push_value(SQVM *vm, const V &v)
{
  if (SQ_FAILED(Sqglue::ClassType<V>::PushInstanceCopy(vm, v)))
    sq_pushnull(vm);
}

// Typed access per value type: its code and the block's own get with
// default, set and add.
template <class V>
struct Typed;

#define KELVARN_BLK_TYPED(V, CODE, NAME)                                                         \
  template <>                                                                                     \
  struct Typed<V>                                                                                 \
  {                                                                                               \
    static constexpr int code = DataBlock::CODE;                                                  \
    static V get(const DataBlock &b, const char *n, V const &d) { return b.get##NAME(n, d); }    \
    static int set(DataBlock &b, const char *n, V const &v) { return b.set##NAME(n, v); }        \
    static int add(DataBlock &b, const char *n, V const &v) { return b.add##NAME(n, v); }        \
    static V at(const DataBlock &b, uint32_t i) { return b.get##NAME##ByIndex(i); }              \
  };
KELVARN_BLK_TYPED(const char *, TYPE_STRING, Str)
KELVARN_BLK_TYPED(bool, TYPE_BOOL, Bool)
KELVARN_BLK_TYPED(float, TYPE_REAL, Real)
KELVARN_BLK_TYPED(Point2, TYPE_POINT2, Point2)
KELVARN_BLK_TYPED(Point3, TYPE_POINT3, Point3)
KELVARN_BLK_TYPED(Point4, TYPE_POINT4, Point4)
KELVARN_BLK_TYPED(IPoint2, TYPE_IPOINT2, IPoint2)
KELVARN_BLK_TYPED(IPoint3, TYPE_IPOINT3, IPoint3)
KELVARN_BLK_TYPED(IPoint4, TYPE_IPOINT4, IPoint4)
KELVARN_BLK_TYPED(TMatrix, TYPE_MATRIX, Tm)
KELVARN_BLK_TYPED(E3DCOLOR, TYPE_E3DCOLOR, E3dcolor)
KELVARN_BLK_TYPED(int64_t, TYPE_INT64, Int64)
#undef KELVARN_BLK_TYPED

// The colour of an e3dcolor param as scripts read it (each byte times the
// float nearest 1/255), and back (a byte survives the round trip).
Color4 e3dcolor_to_color4(E3DCOLOR c);
E3DCOLOR color4_to_e3dcolor(const Color4 &c);

// Param #idx of `src` written under `name` with the set of its type (no
// replace step); nothing for a missing index.
void copy_param(DataBlock &dst, const char *name, const DataBlock &src, uint32_t idx);

// A source in the destination's own tree is copied into `holder` first, so
// a copy never reads what it is rewriting (nor a block list it moves).
const DataBlock *detached_source(const DataBlock &dst, const DataBlock *src, DataBlock &holder);
} // namespace bindnuvel::blk
