#pragma once
// What the base library's files share: argument access, the immutability
// refusal and the callback convention of the iteration methods.
#include "../vm/apiInternal.h"

#include <nuvel/baseLib.h>
#include <nuvel/repeatedCall.h>

#include <algorithm>

// Argument i of the running native function (1 is `this`).
inline SQObjectPtr &sq_base_arg(SQVM *v, SQInteger i) { return sq_api_slot(v, i); }
inline SQInteger sq_base_nargs(SQVM *v) { return sq_gettop(v); }

// Raises "Cannot modify immutable object" and returns true.
bool sq_base_raise_immutable(SQVM *v);
// Raises "Cannot modify immutable object" when `this` carries the flag.
inline bool sq_base_refuse_immutable(SQVM *v) { return sq_is_immutable(sq_base_arg(v, 1)) && sq_base_raise_immutable(v); }

// The number of values (this counted) a callback gets: a native closure's
// positive count check, else fallback; a script closure's parameters.
SQInteger sq_base_callback_params(const SQObject &fn, SQInteger fallback);

// A callback of an iteration method, called once per element: null as
// `this`, then the first n - 1 of the nargs values given to each call
// (raise flag on). Call is true with the result, false with the thread's
// last error set.
class SQBaseCallback
{
public:
  SQBaseCallback(SQVM *v, const SQObject &fn, SQInteger n, SQInteger nargs)
      : v_(v), call_(v, fn, std::clamp<SQInteger>(n, 1, nargs + 1)), emptyTop_(v->top)
  {
  }
  bool Call(const SQObject *args, SQObjectPtr &result)
  {
    // The argument slots above the top are empty where the constructor
    // emptied them and each call leaves them; a walk that keeps its own
    // state on the stack has moved the top onto others, emptied once here.
    if (v_->top != emptyTop_) [[unlikely]]
    {
      call_.EmptyArgs();
      emptyTop_ = v_->top;
    }
    SQObjectPtr *slots = call_.Args();
    for (SQInteger i = 1, count = call_.ArgCount(); i < count; i++)
      SQRepeatedCall::FillArg(slots[i], args[i - 1]);
    return call_.Call(result, true);
  }

private:
  SQVM *v_;
  SQRepeatedCall call_;
  SQInteger emptyTop_;
};

// A new string value of the thread's system.
inline SQObjectPtr sq_base_str(SQVM *v, const SQChar *s, SQInteger len = -1) { return SQObjectPtr(v, s, len); }

// Members shared by several type classes (tableMethods.cpp).
SQInteger sq_base_rawget(SQVM *v);
SQInteger sq_base_rawset(SQVM *v);
SQInteger sq_base_rawin(SQVM *v);
SQInteger sq_base_weakref(SQVM *v);
SQInteger sq_base_clear(SQVM *v);
SQInteger sq_base_each(SQVM *v);
SQInteger sq_base_findindex(SQVM *v);
SQInteger sq_base_findvalue(SQVM *v);
SQInteger sq_base_update(SQVM *v);
SQInteger sq_base_merge(SQVM *v);
SQInteger sq_base_hasindex(SQVM *v);
SQInteger sq_base_clone(SQVM *v);
SQInteger sq_base_is_frozen(SQVM *v);
SQInteger sq_base_swap(SQVM *v);
SQInteger sq_base_getmetamethod(SQVM *v);
// The call forms of functions, also used by classes (functionMethods.cpp).
SQInteger sq_base_call(SQVM *v);
SQInteger sq_base_pcall(SQVM *v);
SQInteger sq_base_acall(SQVM *v);
SQInteger sq_base_pacall(SQVM *v);
// The shared state's registration tables of each type (one file each).
extern const SQRegFunction sq_table_members[];
extern const SQRegFunction sq_class_members[];
extern const SQRegFunction sq_instance_members[];
extern const SQRegFunction sq_weakref_members[];
extern const SQRegFunction sq_userdata_members[];
extern const SQRegFunction sq_array_members[];
extern const SQRegFunction sq_integer_members[];
extern const SQRegFunction sq_float_members[];
extern const SQRegFunction sq_bool_members[];
extern const SQRegFunction sq_string_members[];
extern const SQRegFunction sq_function_members[];
extern const SQRegFunction sq_generator_members[];
extern const SQRegFunction sq_thread_members[];
// Pushes the function information table of a closure or native closure
// (null for anything else).
bool sq_base_push_funcinfos(SQVM *v, const SQObject &fn);

// The text-to-number parser of strings: a float form (a '.', or for bases
// up to 13 also 'e'/'E') through strtod under the "C" locale, otherwise
// strtoll in the base; false when no character was consumed.
bool sq_base_parse_number(const SQChar *text, SQInteger base, SQObjectPtr &out);
// strtod under the "C" locale as a 32-bit float; false when nothing was consumed.
bool sq_base_parse_float(const SQChar *text, SQFloat &out);
