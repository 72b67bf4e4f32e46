// The registration tables and type tags of the type classes. The members
// come from the base library (script/stdlib/); the classes are locked.
#include <nuvel/baseLib.h>
#include <nuvel/sharedState.h>

namespace
{
constexpr SQUnsignedInteger32 TYPE_CLASS_TAGS[SQ_TC_COUNT] = {
    OT_NULL,   OT_INTEGER,   OT_FLOAT,  OT_BOOL,  OT_STRING,   OT_ARRAY,   OT_TABLE,
    OT_CLOSURE, OT_GENERATOR, OT_THREAD, OT_CLASS, OT_INSTANCE, OT_WEAKREF, OT_USERDATA};
} // namespace

const SQRegFunction *sq_type_class_registration(int slot)
{
  return slot >= 0 && slot < SQ_TC_COUNT ? sq_base_type_members(slot) : nullptr;
}

SQUnsignedInteger32 sq_type_class_tag(int slot) { return slot >= 0 && slot < SQ_TC_COUNT ? TYPE_CLASS_TAGS[slot] : 0; }
