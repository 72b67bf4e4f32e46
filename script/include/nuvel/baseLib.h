#pragma once
// The base library: native declarations, freezing and purity, the global
// functions every script sees, the type classes' members and the call-stack
// information table (script/stdlib/).
#include <nuvel/nuvel.h>

// Registers func under the name its declaration text gives (for example
// "pure fastcall sqrt(x: number): number") into the table or class below
// the nfreevars free values (the last pushed becomes free value 0). The
// doc text, when given, is stored under the function's address and the
// declaration under the address's complement. On success only the target
// stays; on failure the free values are gone too.
SQRESULT sq_new_closure_slot_from_decl(SQVM *v, SQFUNCTION func, SQUnsignedInteger nfreevars, const SQChar *decl,
                                       const SQChar *doc);

// Pushes a copy of the value with the immutable flag (arrays, classes,
// tables, user data, instances); "Cannot freeze %s" otherwise.
SQRESULT sq_freeze(SQVM *v, SQInteger idx);
// The same, flagging the stack slot itself.
SQRESULT sq_freezeinplace(SQVM *v, SQInteger idx);
// A native closure's own pure flag, a script closure's prototype's.
SQRESULT sq_markpure(SQVM *v, SQInteger idx);
SQBool sq_isfunctionpure(const HSQOBJECT *o);
// Reopens the static memos of a script closure's prototype (or of a
// prototype); other values are ignored.
void sq_resetstaticmemos(SQVM *v, HSQOBJECT func);

// The root thread's set-up: global functions into the root table and
// SQOBJ_FLAG_IMMUTABLE into the const table.
void sq_base_register(SQVM *v);
// Adds the global functions to the table at the top (it stays there).
SQRESULT sq_registerbaselib(SQVM *v);
// Adds classof and the fourteen type classes to the table at the top.
SQRESULT sq_registertypes(SQVM *v);
// Pushes the call-stack information table of a level (0 innermost).
SQBool sq_pushstackinfos(SQVM *v, SQInteger level);

// The members of a type-class slot (SQTypeClassSlot), ended by a null name.
const SQRegFunction *sq_base_type_members(int slot);

// Host-side readers of numbers in arrays. getarrayfloats: -1 when the
// handle is not an array, out is null, first is negative or first + count
// passes the length; nothing is written when count <= 0.
SQRESULT sq_ext_getarrayfloats(const HSQOBJECT *arr, SQInteger first, SQInteger count, SQFloat *out);
SQInt32 sq_ext_getarrayint(const HSQOBJECT *arr, SQInteger index, SQInt32 def);
SQFloat sq_ext_getarrayfloat(const HSQOBJECT *arr, SQInteger index, SQFloat def);

// How a native binding names a script or native function in its reports.
struct SQFunctionInfoRecord
{
  SQUserPointer funcId; // the prototype, or the native function
  const SQChar *name;
  const SQChar *source;
  SQInteger line;
};
// -1 when out is null or the handle is neither kind of closure.
SQRESULT sq_ext_getfuncinfo(const HSQOBJECT *fn, SQFunctionInfoRecord *out);

// String utilities shared by the string members and the string library:
// the string is at idx, further arguments follow it; each pushes its
// result and returns 1, or fails with its message.
SQInteger sq_string_strip(SQVM *v, SQInteger idx);
SQInteger sq_string_lstrip(SQVM *v, SQInteger idx);
SQInteger sq_string_rstrip(SQVM *v, SQInteger idx);
SQInteger sq_string_split_by_chars(SQVM *v, SQInteger idx);
SQInteger sq_string_escape(SQVM *v, SQInteger idx);
SQInteger sq_string_startswith(SQVM *v, SQInteger idx);
SQInteger sq_string_endswith(SQVM *v, SQInteger idx);
