// The global functions of the base library, classof, the type classes as
// values and the call-stack information table.
#include "baseInternal.h"

#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/debugInfo.h>
#include <nuvel/funcProto.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <algorithm>
#include <iterator>

// Supplies the global functions scripts call without a receiver and installs them, along with the
// type classes and one constant, into tables. The registering functions work on whichever table is
// on top of the stack, so their caller pushes it first and pops it afterwards. sq_base_register
// does this for the root table, and compilestring reuses the same step to fill the bindings of the
// code it compiles. Two helpers serve the type methods, for refusing changes and sizing callbacks,
// and sq_pushstackinfos describes one call level as a table.
SQInteger sq_array_constructor(SQVM *v); // arrayMethods.cpp
SQInteger sq_deduplicate_object(SQVM *v); // deduplicate.cpp

// Returning true lets sq_base_refuse_immutable pass the outcome straight on, so a method can test
// it and return SQ_ERROR.
bool sq_base_raise_immutable(SQVM *v)
{
  sq_throwerror(v, "Cannot modify immutable object");
  return true;
}

// Only a positive check is an exact count; a native closure with -2 gets the fallback, such as the
// 4 that array_walk passes. For a script closure with one declared parameter, nParameters is 2 as
// it counts `this`, and SQBaseCallback then hands over the first value alone.
SQInteger sq_base_callback_params(const SQObject &fn, SQInteger fallback)
{
  if (fn.tag == OT_NATIVECLOSURE)
    return fn.val.pNativeClosure->nParamsCheck > 0 ? fn.val.pNativeClosure->nParamsCheck : fallback;
  if (fn.tag == OT_CLOSURE)
    return fn.val.pClosure->function->nParameters;
  return fallback;
}

namespace
{
SQInteger base_getroottable(SQVM *v)
{
  v->Push(v->rootTable);
  return 1;
}

SQInteger base_getconsttable(SQVM *v)
{
  v->Push(v->sharedState->consts);
  return 1;
}

// The text of an assertion failure from its message argument.
bool assert_message(SQVM *v, SQObjectPtr &text)
{
  // Runs only after the condition has failed, so a message given as a function costs nothing while
  // assertions hold. It is called with the root table as `this`, which is popped on success and
  // failure alike.
  SQObjectPtr msg(sq_base_arg(v, 3));
  if (msg.tag == OT_CLOSURE || msg.tag == OT_NATIVECLOSURE)
  {
    SQObjectPtr res;
    v->Push(v->rootTable);
    bool ok = v->Call(msg, 1, v->top - 1, res, false);
    v->Pop();
    if (!ok)
      return false;
    msg = res;
  }
  return v->ToString(msg, text);
}

SQInteger base_assert(SQVM *v)
{
  if (!SQVM::IsFalse(sq_base_arg(v, 2)))
    return 0;
  SQObjectPtr text;
  // The text goes into lastError as it is. If the message function or its conversion fails, the
  // general text below replaces that error.
  if (sq_gettop(v) >= 3 && assert_message(v, text))
  {
    v->lastError = text;
    return SQ_ERROR;
  }
  return sq_throwerror(v, "assertion failed");
}

SQInteger print_args(SQVM *v, SQPRINTFUNCTION pf, bool newline)
{
  // Without a print function installed by the host, output is dropped silently.
  if (!pf)
    return 0;
  SQInteger n = sq_gettop(v);
  for (SQInteger i = 2; i <= n; i++)
  {
    if (i > 2)
      pf(v, " ");
    SQObjectPtr text;
    // The text is passed as an argument to "%s", so percent signs in it are not taken as formats.
    // A failed conversion prints a placeholder and the remaining arguments still follow.
    if (v->ToString(sq_base_arg(v, i), text) && text.tag == OT_STRING)
      pf(v, "%s", text.val.pString->Chars());
    else
      pf(v, "< _tostring() call error >");
  }
  if (newline)
    pf(v, "\n");
  return 0;
}

SQInteger base_print(SQVM *v) { return print_args(v, v->sharedState->printFunc, false); }
SQInteger base_println(SQVM *v) { return print_args(v, v->sharedState->printFunc, true); }
SQInteger base_error(SQVM *v) { return print_args(v, v->sharedState->errorFunc, false); }
SQInteger base_errorln(SQVM *v) { return print_args(v, v->sharedState->errorFunc, true); }

SQInteger base_newthread(SQVM *v)
{
  SQObjectPtr fn(sq_base_arg(v, 2));
  if (fn.tag != OT_CLOSURE)
    return sq_throwerror(v, "newthread expects a non-native closure");
  // Twice the function's stack size plus 2, but at least 17: a size of 20 gives 42, and a size of
  // 7 gives 16, raised to 17. Native closures were refused above because they have no function
  // prototype to read this from.
  SQInteger stack = std::max<SQInteger>(2 * SQInteger(fn.val.pClosure->function->stackSize) + 2, 17);
  SQVM *thread = sq_newthread(v, stack);
  // The function waits on the new thread's own stack, while the thread object that sq_newthread
  // left on v is the result.
  thread->Push(fn);
  return 1;
}

SQInteger base_suspend(SQVM *v) { return v->Suspend(); }

SQInteger base_type(SQVM *v)
{
  v->Push(SQObjectPtr(v, GetTypeName(sq_base_arg(v, 2)), -1));
  return 1;
}

SQInteger base_callee(SQVM *v)
{
  // The top entry of the call stack is callee itself, so the function asking is one below it; with
  // fewer than two entries there is none.
  if (v->callStackSize < 2)
    return sq_throwerror(v, "no closure in the calls stack");
  v->Push(v->callStack[v->callStackSize - 2].closure);
  return 1;
}

SQInteger base_freeze(SQVM *v) { return SQ_FAILED(sq_freeze(v, 2)) ? SQ_ERROR : 1; }

SQInteger base_getobjflags(SQVM *v)
{
  sq_pushinteger(v, SQInteger(sq_flag_byte(sq_base_arg(v, 2).flags)));
  return 1;
}

SQInteger base_compilestring(SQVM *v)
{
  const SQChar *source;
  SQInteger size;
  sq_getstringandsize(v, 2, &source, &size);
  const SQChar *name = "unnamedbuffer";
  if (sq_gettop(v) >= 3)
    sq_getstring(v, 3, &name);
  SQObjectPtr bindings;
  bool held = false;
  if (sq_gettop(v) < 4)
  {
    // a table of its own, held by a native reference while compiling
    bindings = SQObjectPtr(SQTable::Create(v->sharedState, 0));
    v->sharedState->refsTable.AddRef(bindings);
    held = true;
  }
  else
    bindings = sq_base_arg(v, 4);
  // A table passed by the caller is filled with the base functions too, so it changes. An explicit
  // null skips this and compiles without bindings.
  if (bindings.tag == OT_TABLE)
  {
    v->Push(bindings);
    sq_registerbaselib(v);
    v->Pop();
  }
  SQRESULT r = sq_compilebuffer(v, source, size, name, false, bindings.tag == OT_TABLE ? &bindings : nullptr);
  if (held)
    v->sharedState->refsTable.Release(bindings);
  return SQ_FAILED(r) ? SQ_ERROR : 1;
}

SQInteger base_classof(SQVM *v)
{
  // An instance answers with its own class, so the test comes before the lookup by type. A type
  // without a class gives null.
  const SQObjectPtr &o = sq_base_arg(v, 2);
  if (o.tag == OT_INSTANCE)
    v->Push(SQObjectPtr(o.val.pInstance->cls));
  else if (SQClass *c = v->GetTypeClass(o.tag))
    v->Push(SQObjectPtr(c));
  else
    v->PushNull();
  return 1;
}

// One global: the native function and the declaration text from which
// sq_new_closure_slot_from_decl takes its name and parameters.
struct BaseDecl
{
  SQFUNCTION f;
  const SQChar *decl;
};

constexpr BaseDecl GLOBALS[] = {
    {base_getroottable, "getroottable(): table"},
    {base_getconsttable, "getconsttable(): table"},
    {base_assert, "assert(condition, [message: function|string])"},
    {base_print, "print(...)"},
    {base_println, "println(...)"},
    {base_error, "error(...)"},
    {base_errorln, "errorln(...)"},
    {base_newthread, "newthread(func: function): thread"},
    {base_suspend, "suspend(...): any"},
    {sq_array_constructor, "array(size: int, [default_value]): array"},
    {base_type, "pure type(obj): string"},
    {base_callee, "callee(): function"},
    {base_freeze, "freeze(obj): any"},
    {sq_deduplicate_object, "deduplicate_object(obj: table|array|null): table|array|null"},
    {base_getobjflags, "getobjflags(obj): int"},
    {base_compilestring, "compilestring(source: string, [name: string, bindings: table|null]): function"},
};

constexpr const SQChar *TYPE_CLASS_NAMES[] = {"Integer",  "Float", "Bool",     "String",   "Array",
                                              "Table",    "Function", "Generator", "Thread", "Class",
                                              "Instance", "WeakRef",  "UserData",  "Null"};
// Runs parallel to TYPE_CLASS_NAMES: entry i of one belongs to entry i of the other. The
// registering loop takes its length from the names, so a shorter list here would be read past its
// end.
constexpr SQTypeClassSlot TYPE_CLASS_ORDER[] = {SQ_TC_INTEGER,  SQ_TC_FLOAT,    SQ_TC_BOOL,      SQ_TC_STRING,
                                                SQ_TC_ARRAY,    SQ_TC_TABLE,    SQ_TC_FUNCTION,  SQ_TC_GENERATOR,
                                                SQ_TC_THREAD,   SQ_TC_CLASS,    SQ_TC_INSTANCE,  SQ_TC_WEAKREF,
                                                SQ_TC_USERDATA, SQ_TC_NULL};
} // namespace

SQRESULT sq_registerbaselib(SQVM *v)
{
  for (const BaseDecl &g : GLOBALS)
    if (SQ_FAILED(sq_new_closure_slot_from_decl(v, g.f, 0, g.decl, nullptr)))
      return SQ_ERROR;
  return SQ_OK;
}

SQRESULT sq_registertypes(SQVM *v)
{
  if (SQ_FAILED(sq_new_closure_slot_from_decl(v, base_classof, 0, "pure classof(obj): class", nullptr)))
    return SQ_ERROR;
  for (size_t i = 0; i < std::size(TYPE_CLASS_NAMES); i++)
  {
    sq_pushstring(v, TYPE_CLASS_NAMES[i], -1);
    v->Push(v->sharedState->typeClasses[TYPE_CLASS_ORDER[i]]);
    // With key and value on top, -3 is the caller's table. On failure both are popped so that the
    // table is on top again.
    if (SQ_FAILED(sq_newslot(v, -3, false)))
    {
      v->Pop(2);
      return SQ_ERROR;
    }
  }
  return SQ_OK;
}

void sq_base_register(SQVM *v)
{
  sq_pushroottable(v);
  sq_registerbaselib(v);
  v->Pop();
  sq_pushconsttable(v);
  sq_pushstring(v, "SQOBJ_FLAG_IMMUTABLE", -1);
  sq_pushinteger(v, SQOBJ_FLAG_IMMUTABLE);
  sq_newslot(v, -3, false);
  v->Pop();
}

SQBool sq_pushstackinfos(SQVM *v, SQInteger level)
{
  SQStackInfos si;
  // An invalid level returns false with nothing pushed; on success exactly one table stays on the
  // stack.
  if (SQ_FAILED(sq_stackinfos(v, level, &si)))
    return false;
  sq_newtable(v);
  // Writes into whatever table is on top, so anything pushed later must be popped before the next
  // put.
  auto put = [v](const SQChar *key, const SQObjectPtr &val) {
    v->Top().val.pTable->NewSlot(SQObjectPtr(v, key, -1), val);
  };
  put("func", SQObjectPtr(v, si.funcname ? si.funcname : "unknown", -1));
  put("src", SQObjectPtr(v, si.source ? si.source : "unknown", -1));
  put("line", SQObjectPtr(si.line));
  sq_newtable(v);
  for (SQUnsignedInteger seq = 0;; seq++)
  {
    const SQChar *name = sq_getlocal(v, SQUnsignedInteger(level), seq);
    if (!name)
      break;
    // sq_getlocal pushed the value along with returning its name. It is copied and popped so that
    // the locals table is on top again for NewSlot.
    SQObjectPtr val(v->Top());
    SQObjectPtr key(v, name, -1);
    v->Pop();
    v->Top().val.pTable->NewSlot(key, val);
  }
  // Takes the locals table off the stack while keeping it alive, which brings the outer table back
  // to the top for the last put.
  SQObjectPtr locals(v->Top());
  v->Pop();
  put("locals", locals);
  return true;
}
