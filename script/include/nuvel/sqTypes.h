#pragma once
// Scalar types, type tags and forward declarations of the Nuvel VM.
#include <cstddef>
#include <cstdint>

using SQInteger = int64_t;
using SQUnsignedInteger = uint64_t;
using SQInt32 = int32_t;
using SQUnsignedInteger32 = uint32_t;
using SQFloat = float;
using SQBool = bool;
using SQChar = char;
using SQUserPointer = void *;
using SQHash = uint64_t;
// 0 success, -1 failure with the thread's last error set.
using SQRESULT = SQInteger;

inline constexpr SQRESULT SQ_OK = 0;
inline constexpr SQRESULT SQ_ERROR = -1;

// High byte of a type tag.
inline constexpr SQUnsignedInteger32 SQOBJECT_REF_COUNTED = 0x08000000;
inline constexpr SQUnsignedInteger32 SQOBJECT_NUMERIC = 0x04000000;
inline constexpr SQUnsignedInteger32 SQOBJECT_DELEGABLE = 0x02000000;

// Low 24 bits: one raw bit per type; the same bits form parameter type masks.
inline constexpr SQUnsignedInteger32 _RT_NULL = 0x00000001;
inline constexpr SQUnsignedInteger32 _RT_INTEGER = 0x00000002;
inline constexpr SQUnsignedInteger32 _RT_FLOAT = 0x00000004;
inline constexpr SQUnsignedInteger32 _RT_BOOL = 0x00000008;
inline constexpr SQUnsignedInteger32 _RT_STRING = 0x00000010;
inline constexpr SQUnsignedInteger32 _RT_TABLE = 0x00000020;
inline constexpr SQUnsignedInteger32 _RT_ARRAY = 0x00000040;
inline constexpr SQUnsignedInteger32 _RT_USERDATA = 0x00000080;
inline constexpr SQUnsignedInteger32 _RT_CLOSURE = 0x00000100;
inline constexpr SQUnsignedInteger32 _RT_NATIVECLOSURE = 0x00000200;
inline constexpr SQUnsignedInteger32 _RT_GENERATOR = 0x00000400;
inline constexpr SQUnsignedInteger32 _RT_USERPOINTER = 0x00000800;
inline constexpr SQUnsignedInteger32 _RT_THREAD = 0x00001000;
inline constexpr SQUnsignedInteger32 _RT_FUNCPROTO = 0x00002000;
inline constexpr SQUnsignedInteger32 _RT_CLASS = 0x00004000;
inline constexpr SQUnsignedInteger32 _RT_INSTANCE = 0x00008000;
inline constexpr SQUnsignedInteger32 _RT_WEAKREF = 0x00010000;
inline constexpr SQUnsignedInteger32 _RT_OUTER = 0x00020000;
inline constexpr SQUnsignedInteger32 SQ_RAW_TYPE_MASK = 0x00FFFFFF;

enum SQObjectType : SQUnsignedInteger32
{
  OT_NULL = 0,
  OT_INTEGER = _RT_INTEGER | SQOBJECT_NUMERIC,
  OT_FLOAT = _RT_FLOAT | SQOBJECT_NUMERIC,
  OT_BOOL = _RT_BOOL,
  OT_STRING = _RT_STRING | SQOBJECT_REF_COUNTED,
  OT_TABLE = _RT_TABLE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE,
  OT_ARRAY = _RT_ARRAY | SQOBJECT_REF_COUNTED,
  OT_USERDATA = _RT_USERDATA | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE,
  OT_CLOSURE = _RT_CLOSURE | SQOBJECT_REF_COUNTED,
  OT_NATIVECLOSURE = _RT_NATIVECLOSURE | SQOBJECT_REF_COUNTED,
  OT_GENERATOR = _RT_GENERATOR | SQOBJECT_REF_COUNTED,
  OT_USERPOINTER = _RT_USERPOINTER,
  OT_THREAD = _RT_THREAD | SQOBJECT_REF_COUNTED,
  OT_FUNCPROTO = _RT_FUNCPROTO | SQOBJECT_REF_COUNTED,
  OT_CLASS = _RT_CLASS | SQOBJECT_REF_COUNTED,
  OT_INSTANCE = _RT_INSTANCE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE,
  OT_WEAKREF = _RT_WEAKREF | SQOBJECT_REF_COUNTED,
  OT_OUTER = _RT_OUTER | SQOBJECT_REF_COUNTED,
};

// Bit 0 of a reference's flag byte: nothing may change the object through it.
inline constexpr SQUnsignedInteger32 SQOBJ_FLAG_IMMUTABLE = 1;

// Bit 31 of a reference count: the collector's mark flag.
inline constexpr SQUnsignedInteger SQ_MARK_FLAG = 0x80000000u;

// The metamethods, by the index that delegables and classes use.
enum SQMetaMethod : SQInteger
{
  MT_ADD = 0,
  MT_SUB,
  MT_MUL,
  MT_DIV,
  MT_UNM,
  MT_MODULO,
  MT_SET,
  MT_GET,
  MT_TYPEOF,
  MT_NEXTI,
  MT_CMP,
  MT_CALL,
  MT_CLONED,
  MT_NEWSLOT,
  MT_DELSLOT,
  MT_TOSTRING,
  MT_LOCK,
  MT_LAST
};

struct SQAllocContext;
struct SQSharedState;
struct SQStringTable;
struct SQRefCounted;
struct SQCollectable;
struct SQDelegable;
struct SQWeakRef;
struct SQString;
struct SQTable;
struct SQArray;
struct SQUserData;
struct SQOuter;
struct SQClosure;
struct SQNativeClosure;
struct SQGenerator;
struct SQFunctionProto;
struct SQClass;
struct SQInstance;
struct SQVM;

// Called before native memory owned by user data, classes or instances goes:
// (the system's root thread, the native pointer, the stored size).
using SQReleaseHook = void (*)(SQVM *root_vm, SQUserPointer p, SQInteger size);

// A native function: takes its thread, returns the result convention of calls
// (above 0 the stack top is the result, 0 null, negative an error or a
// suspension).
using SQFUNCTION = SQInteger (*)(SQVM *v);

// Marks the script values that an instance's native data holds: (the
// instance's user pointer, the chain being marked). Calls
// SQSharedState::MarkObject for each value.
using SQInstanceMarkHook = void (*)(SQUserPointer p, SQCollectable **marked_chain);
