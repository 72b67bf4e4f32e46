#pragma once
// What the sq_ entries share: resolving a stack index and the two common
// argument checks.
#include <nuvel/nuvel.h>

#include <util/tarsAssert.h>

// The slot an index names: negative from the top, else from the frame base
// (1 the first slot of the frame). Unchecked beyond the assertion, as
// callers are our own native code. A slot above the top is allowed: it
// reads as null, which natives use for a missing optional argument.
inline SQObjectPtr &sq_api_slot(SQVM *v, SQInteger idx)
{
  SQInteger at = idx < 0 ? v->top + idx : v->stackBase + idx - 1;
  TARS_ASSERT(at >= 0 && at < SQInteger(v->stack.size()));
  return v->stack[SQUnsignedInteger32(at)];
}

inline SQInteger sq_api_frame_size(const SQVM *v) { return v->top - v->stackBase; }

// "not enough params in the stack" when the frame holds fewer than n values.
bool sq_api_enough_params(SQVM *v, SQInteger n);
// Raises "wrong argument type, expected '%s' got '%s'" for the value; false.
bool sq_api_type_error(SQVM *v, SQInteger idx, SQObjectType type);
// True when the value has the tag; otherwise the error above. Inline: every
// getter of the API asks it.
inline bool sq_api_check_type(SQVM *v, SQInteger idx, SQObjectType type)
{
  return sq_api_slot(v, idx).tag == type || sq_api_type_error(v, idx, type);
}

// A raw store into an array element, a class slot (not static), a table slot
// or an instance member; no immutability check.
enum SQApiStoreResult
{
  SQ_API_STORED,
  SQ_API_REFUSED,    // no such element or member, a locked class, a refused native value
  SQ_API_WRONG_TYPE, // self is none of the four
};
SQApiStoreResult sq_api_raw_store(SQVM *v, const SQObject &self, const SQObject &key, const SQObject &val);
// The class or one of its bases carries the type tag.
bool sq_api_class_has_tag(const SQClass *c, SQUserPointer typetag);
