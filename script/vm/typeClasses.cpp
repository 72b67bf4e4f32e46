// The registration tables and type tags of the type classes. The base
// library's members go into these tables; until then each holds only its
// terminator, so the classes are empty (and locked, as every type class).
#include <nuvel/sharedState.h>

namespace
{
constexpr SQRegFunction EMPTY_TABLE[] = {{nullptr, nullptr, 0, nullptr, nullptr, false, false}};

constexpr SQUnsignedInteger32 TYPE_CLASS_TAGS[SQ_TC_COUNT] = {
    OT_NULL,   OT_INTEGER,   OT_FLOAT,  OT_BOOL,  OT_STRING,   OT_ARRAY,   OT_TABLE,
    OT_CLOSURE, OT_GENERATOR, OT_THREAD, OT_CLASS, OT_INSTANCE, OT_WEAKREF, OT_USERDATA};
} // namespace

const SQRegFunction *sq_type_class_registration(int slot)
{
  return slot >= 0 && slot < SQ_TC_COUNT ? EMPTY_TABLE : nullptr;
}

SQUnsignedInteger32 sq_type_class_tag(int slot) { return slot >= 0 && slot < SQ_TC_COUNT ? TYPE_CLASS_TAGS[slot] : 0; }
