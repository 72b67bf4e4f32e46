// What the jsoncpp and RapidJSON conversions of script values share: placeholders for values JSON cannot hold.
// Both directions must agree on these texts, so change them here only.
#include "jsonConvertCommon.h"

#include <nuvel/sqstdBlob.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

const char *json_placeholder_for(SQObjectType type)
{
  switch (type)
  {
    case OT_USERPOINTER: return "<userpointer>";
    case OT_CLOSURE: return "<closure>";
    case OT_NATIVECLOSURE: return "<nativeclosure>";
    case OT_GENERATOR: return "<generator>";
    case OT_THREAD: return "<thread>";
    case OT_FUNCPROTO: return "<funcproto>";
    case OT_WEAKREF: return "<weakref>";
    case OT_USERDATA: return "<userdata>";
    default: return "<unsupported type>";
  }
}

uint8_t *push_declared_blob(SQVM *v, uint64_t declared, uint64_t &size)
{
  size = std::min(declared, kJsonBlobMaxSize);
  uint8_t *bytes = static_cast<uint8_t *>(sqstd_createblob(v, SQInteger(size)));
  if (!bytes)
  {
    size = 0;
    sq_pushnull(v);
  }
  return bytes;
}

SQFloat json_narrow_to_float(double d)
{
  if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX))
    return d > 0 ? HUGE_VALF : -HUGE_VALF;
  return SQFloat(d);
}
