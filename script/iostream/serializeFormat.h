#pragma once
// The object record that writeobject and readobject move: one tag byte per
// value (kind in the high four bits, a short form or the width of what
// follows in the low four), between a start and an end marker. What the
// writer and the reader of serializeWriter.cpp and serializeReader.cpp share.
#include <nuvel/closure.h>
#include <nuvel/funcProto.h>
#include <nuvel/object.h>

#include <cstdint>

namespace sqstd_serial
{
inline constexpr uint8_t START_MARKER = 0xEA;
inline constexpr uint8_t END_MARKER = 0xFA;

// Tag kinds (high four bits) and the tags the writer uses.
enum : uint8_t
{
  KIND_NULL = 0x0,
  KIND_BOOL = 0x1,
  KIND_INTEGER = 0x2,
  KIND_FLOAT = 0x3,
  KIND_STRING = 0x4,
  KIND_ARRAY = 0x5,
  KIND_TABLE = 0x6,
  KIND_INSTANCE = 0x7,

  TAG_NULL = 0x01,
  TAG_FALSE = 0x10,
  TAG_TRUE = 0x11,
  TAG_INT_MINUS_ONE = 0x20, // 0x20..0x23: -1, 0, 1, 2
  TAG_INT8 = 0x24,
  TAG_INT16 = 0x25,
  TAG_INT32 = 0x26,
  TAG_INT64 = 0x27,
  TAG_FLOAT_SHORT = 0x30, // 0x30..0x35: the short floats below
  TAG_FLOAT32 = 0x36,
  TAG_FLOAT64 = 0x37, // read only
  TAG_EMPTY_STRING = 0x40,
  TAG_STRING8 = 0x41,
  TAG_STRING16 = 0x42,
  TAG_STRING32 = 0x43,
  TAG_STRING_REF8 = 0x44,
  TAG_STRING_REF16 = 0x45,
  TAG_STRING_REF32 = 0x46,
  TAG_EMPTY_ARRAY = 0x50,
  TAG_ARRAY8 = 0x51,
  TAG_ARRAY32 = 0x52,
  TAG_EMPTY_TABLE = 0x60,
  TAG_TABLE8 = 0x61,
  TAG_TABLE32 = 0x62,
  TAG_CLASS_REF = 0x70, // 0x70..0x7E: class number bits 8-11 in the low four bits
  TAG_NEW_CLASS = 0x7F,
};

// The floats that take one byte, in the order the writer tests them.
inline constexpr float SHORT_FLOATS[6] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 2.0f};

// Containers and instances nest at most this deep on both sides.
inline constexpr int32_t MAX_DEPTH = 200;
// At most this many distinct classes in one record.
inline constexpr int32_t MAX_CLASSES = 3838;
// Lengths and counts from this size on are refused by the reader.
inline constexpr uint32_t MAX_READ_COUNT = 0x5000000;

inline constexpr const char *GETSTATE = "__getstate";
inline constexpr const char *SETSTATE = "__setstate";

// Whether the value is a script or a native function.
inline bool is_function(const SQObject &fn) { return fn.tag == OT_CLOSURE || fn.tag == OT_NATIVECLOSURE; }

// The parameter count a state method declares: a script function's count
// with `this`, a native function's parameter-count check value.
inline SQInteger declared_params(const SQObject &fn)
{
  if (fn.tag == OT_CLOSURE)
    return fn.val.pClosure->function->nParameters;
  if (fn.tag == OT_NATIVECLOSURE)
    return fn.val.pNativeClosure->nParamsCheck;
  return 0;
}
} // namespace sqstd_serial
