#pragma once
// Numeric keys of strings and arrays: an integer, or a float truncated
// through the one conversion that is defined for every float.
#include <nuvel/numConvert.h>
#include <nuvel/object.h>

inline bool sq_numeric_key(const SQObject &key, SQInteger &idx)
{
  if (key.tag == OT_INTEGER)
    idx = key.val.nInteger;
  else if (key.tag == OT_FLOAT)
    idx = sq_float_to_int64(key.val.fFloat);
  else
    return false;
  return true;
}

inline void sq_mark_immutable(SQObjectPtr &o) { o.setFlags(o.flags | SQOBJ_FLAG_IMMUTABLE); }
