// Which registration table each type class is built from.
#include "baseInternal.h"

namespace
{
// Maps a type class slot to the table of native members that the class is built from. Most types
// have their table elsewhere; the null type has just a constructor here, which returns no value
// and so yields null.
SQInteger null_constructor(SQVM *) { return 0; }

// The check of -1 asks for at least this, so extra arguments are accepted. The entry with a null
// name ends the list.
constexpr SQRegFunction NULL_MEMBERS[] = {{"constructor", null_constructor, -1, nullptr, nullptr, false, false},
                                          {nullptr, nullptr, 0, nullptr, nullptr, false, false}};
constexpr SQRegFunction NO_MEMBERS[] = {{nullptr, nullptr, 0, nullptr, nullptr, false, false}};
} // namespace

const SQRegFunction *sq_base_type_members(int slot)
{
  switch (slot)
  {
  case SQ_TC_NULL: return NULL_MEMBERS;
  case SQ_TC_INTEGER: return sq_integer_members;
  case SQ_TC_FLOAT: return sq_float_members;
  case SQ_TC_BOOL: return sq_bool_members;
  case SQ_TC_STRING: return sq_string_members;
  case SQ_TC_ARRAY: return sq_array_members;
  case SQ_TC_TABLE: return sq_table_members;
  case SQ_TC_FUNCTION: return sq_function_members;
  case SQ_TC_GENERATOR: return sq_generator_members;
  case SQ_TC_THREAD: return sq_thread_members;
  case SQ_TC_CLASS: return sq_class_members;
  case SQ_TC_INSTANCE: return sq_instance_members;
  case SQ_TC_WEAKREF: return sq_weakref_members;
  case SQ_TC_USERDATA: return sq_userdata_members;
  // An unknown slot gets a list holding only the end entry and not a null pointer, so a caller can
  // walk the result without testing it first.
  default: return NO_MEMBERS;
  }
}
