#pragma once
// Closures: a prototype with the captured and default values of one
// creation, and functions written in native code.
#include <nuvel/funcProto.h>

struct SQClosure final : SQCollectable
{
  SQWeakRef *env = nullptr;  // when set, its target is "this" of a call
  SQClass *base = nullptr;   // base class of the class the closure is a method of
  SQFunctionProto *function; // owned
  SQObjectPtr *outerValues;  // one per outer descriptor, inline
  SQObjectPtr *defaultParams; // one per default parameter, after the outer values

  // Where outerValues points: right after the object. The interpreter's
  // captured-variable reads find the cells from the closure without
  // waiting on the load of the pointer.
  SQObjectPtr *InlineOuters() { return reinterpret_cast<SQObjectPtr *>(this + 1); }

  SQClosure(SQSharedState *ss, SQFunctionProto *func);
  ~SQClosure() override;
  // Every outer and default value null; the thread fills them.
  static SQClosure *Create(SQSharedState *ss, SQFunctionProto *func);
  // Same prototype and environment, copies of the values, no base class.
  SQClosure *Clone();
  void SetEnv(SQWeakRef *w);
  void SetBase(SQClass *c);

  void Release() override;
  SQObjectType GetType() override { return OT_CLOSURE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

private:
  SQUnsignedInteger32 ValueCount() const;
};

// Built-in methods the interpreter may answer in place of their call (see
// sq_inline_native): a native closure of one of these functions is marked so
// when it is made. Defined by the base library.
SQInteger sq_string_len_method(SQVM *v);
SQInteger sq_array_len_method(SQVM *v);
SQInteger sq_table_len_method(SQVM *v);
SQInteger sq_base_tostring(SQVM *v);
SQInteger sq_array_append_method(SQVM *v);
enum : unsigned char
{
  SQ_INLINE_NONE,
  SQ_INLINE_APPEND,   // array.append(x)
  SQ_INLINE_LEN,      // len() of strings, arrays and tables
  SQ_INLINE_TOSTRING, // tostring() of integers, floats and bools
};
unsigned char sq_inline_kind(SQFUNCTION f);

struct SQNativeClosure final : SQCollectable
{
  SQInteger nParamsCheck = 0; // 0 none, n exactly n, -n at least n (this counted)
  SQUnsignedInteger32 nOuterValues;
  SQUnsignedInteger32 resultTypeMask = 0xFFFFFFFF;
  unsigned char pure = 0;
  unsigned char nodiscard = 0;
  unsigned char fastcall = 0;
  unsigned char inlined; // SQ_INLINE_*, from the function
  SQVector<SQInteger> typeCheck; // one mask per argument; empty: no check
  SQObjectPtr *outerValues;      // free variables, inline
  SQWeakRef *env = nullptr;
  SQFUNCTION function;
  SQObjectPtr name;

  SQNativeClosure(SQSharedState *ss, SQFUNCTION func, SQUnsignedInteger32 nouters);
  ~SQNativeClosure() override;
  static SQNativeClosure *Create(SQSharedState *ss, SQFUNCTION func, SQInteger nouters);
  SQNativeClosure *Clone();
  void SetEnv(SQWeakRef *w);

  void Release() override;
  SQObjectType GetType() override { return OT_NATIVECLOSURE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;
};

// Whether a parameter's type mask (-1: any type) takes the value; null offers
// the raw type bit 1.
inline bool sq_type_mask_accepts(SQInteger mask, const SQObject &o)
{
  return mask == -1 || ((o.tag == OT_NULL ? SQInteger(_RT_NULL) : SQInteger(o.tag)) & mask) != 0;
}

// Appends one 64-bit mask per argument of a type-mask text ("n|s." gives
// 0x16 and -1). False on an unknown character or a "|" that ends the text;
// masks appended before the fault stay.
bool sq_compile_typemask(SQVector<SQInteger> &res, const SQChar *typemask);
