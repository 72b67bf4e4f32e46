// The members of functions, generators and threads, the function
// information table behind every `getfuncinfos`, and sq_ext_getfuncinfo.
#include "baseInternal.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/compiler/typeNames.h>
#include <nuvel/funcProto.h>
#include <nuvel/generator.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <cstdint>
#include <cstdio>

namespace
{
// Pushes the function at 1 and the arguments from index first on; calls.
SQInteger plain_call(SQVM *v, SQInteger first, bool raise)
{
  // The top is read before the pushes below move it. For f.call(env, 5) the stack is f, env, 5, so
  // top is 3; with first = 2 the loop copies env and 5, and the call gets 3 - 2 + 1 = 2 arguments,
  // the environment being the first.
  SQInteger top = sq_gettop(v);
  sq_push(v, 1);
  for (SQInteger i = first; i <= top; i++)
    sq_push(v, i);
  // The flag raise is the only difference between call and pcall; a failure ends in SQ_ERROR for
  // both.
  return SQ_FAILED(sq_call(v, top - first + 1, true, raise)) ? SQ_ERROR : 1;
}

} // namespace

SQInteger sq_base_call(SQVM *v)
{
  const SQObjectPtr &fn = sq_base_arg(v, 1);
  // Only script closures that are not generators take the tail call; native closures and generator
  // functions go through plain_call. The argument count is top - 1 because index 1 is the
  // function, and the value of sq_tailcall has to be returned as it is.
  if (fn.tag == OT_CLOSURE && !fn.val.pClosure->function->isGenerator)
  {
    SQInteger top = sq_gettop(v);
    sq_push(v, 1);
    for (SQInteger i = 2; i <= top; i++)
      sq_push(v, i);
    return sq_tailcall(v, top - 1);
  }
  return plain_call(v, 2, true);
}

SQInteger sq_base_pcall(SQVM *v) { return plain_call(v, 2, false); }

namespace
{
SQInteger array_call(SQVM *v, bool raise)
{
  // This copy keeps the array alive while the called function runs.
  SQObjectPtr arr(sq_base_arg(v, 2));
  SQArray *a = arr.val.pArray;
  sq_push(v, 1);
  SQInteger n = a->Size();
  // An array can be longer than the free stack, so room for all its items is made before the first
  // one is pushed.
  if (SQ_FAILED(sq_reservestack(v, n)))
    return SQ_ERROR;
  // The items are the whole argument list, so item 0 serves as the environment: [env, 1, 2] makes
  // a call with three arguments.
  for (SQInteger i = 0; i < n; i++)
    v->Push(a->values[SQUnsignedInteger32(i)]);
  return SQ_FAILED(sq_call(v, n, true, raise)) ? SQ_ERROR : 1;
}
} // namespace

SQInteger sq_base_acall(SQVM *v) { return array_call(v, true); }
SQInteger sq_base_pacall(SQVM *v) { return array_call(v, false); }

namespace
{

SQInteger func_bindenv(SQVM *v)
{
  // The environment goes on top for sq_bindenv, which works on the function at index 1 and leaves
  // the bound closure as the result.
  sq_push(v, 2);
  return SQ_FAILED(sq_bindenv(v, 1)) ? SQ_ERROR : 1;
}

SQInteger func_getfreevar(SQVM *v)
{
  SQInteger idx = sq_base_arg(v, 2).val.nInteger;
  // A negative index is refused before the cast, which would turn it into a huge unsigned number.
  // An index without a variable gives a null name and ends in the same error.
  const SQChar *name = idx < 0 ? nullptr : sq_getfreevariable(v, 1, SQUnsignedInteger(idx));
  if (!name)
    return sq_throwerror(v, "Invalid free variable index");
  // sq_getfreevariable has left the value on the stack; it is taken off here so that the table is
  // the only thing pushed.
  SQObjectPtr val(v->Top());
  v->Pop();
  SQObjectPtr t(SQTable::Create(v->sharedState, 2));
  t.val.pTable->NewSlot(SQObjectPtr(v, "name", -1), SQObjectPtr(v, name, -1));
  t.val.pTable->NewSlot(SQObjectPtr(v, "value", -1), val);
  v->PushMove(t);
  return 1;
}

SQInteger func_getfuncinfos(SQVM *v)
{
  // The copy holds the function while its table is built.
  SQObjectPtr fn(sq_base_arg(v, 1));
  return sq_base_push_funcinfos(v, fn) ? 1 : SQ_ERROR;
}

SQInteger generator_getstatus(SQVM *v)
{
  static constexpr const SQChar *NAMES[] = {"running", "suspended", "dead"};
  SQUnsignedInteger32 s = sq_base_arg(v, 1).val.pGenerator->state;
  // States 0, 1 and 2 index the names; a state beyond them reads as "dead", so the array is not
  // overrun.
  sq_pushstring(v, s < 3 ? NAMES[s] : "dead", -1);
  return 1;
}

SQVM *self_thread(SQVM *v) { return sq_base_arg(v, 1).val.pThread; }

// Copies the thread's last error to the caller and cuts the thread down to
// its function.
SQInteger thread_failed(SQVM *v, SQVM *t)
{
  v->lastError = t->lastError;
  sq_settop(t, 1);
  return SQ_ERROR;
}

// Moves the thread's result to the caller; an idle thread keeps only its function.
SQInteger thread_result(SQVM *v, SQVM *t)
{
  sq_move(v, t, -1);
  // The move leaves the value on the thread's stack, so it is popped there by hand. State 0 means
  // idle; a thread that suspended again keeps its stack, which it needs in order to go on.
  t->Pop();
  if (sq_getvmstate(t) == 0)
    sq_settop(t, 1);
  return 1;
}

SQInteger thread_call(SQVM *v)
{
  // Code run by the thread could drop the last other reference to it, so one is held until this
  // function returns.
  SQObjectPtr hold(sq_base_arg(v, 1));
  SQVM *t = self_thread(v);
  SQInteger nargs = sq_gettop(v) - 1;
  // Room for the root table and the nargs arguments, with two slots to spare. It is reserved
  // before the first push, so a failure leaves the thread's stack contents alone; the error is
  // raised in t and has to be copied for the caller to see it.
  if (SQ_FAILED(sq_reservestack(t, nargs + 3)))
  {
    v->lastError = t->lastError;
    return SQ_ERROR;
  }
  // The thread's function already lies at the bottom of its stack, and its root table becomes the
  // environment. For th.call(7, 8) nargs is 2, the stack of t gets the root table, 7 and 8, and
  // the call counts nargs + 1 = 3 arguments.
  t->Push(t->rootTable);
  for (SQInteger i = 2; i <= nargs + 1; i++)
    sq_move(t, v, i);
  if (SQ_FAILED(sq_call(t, nargs + 1, true, true)))
    return thread_failed(v, t);
  sq_move(v, t, -1);
  t->Pop();
  return 1;
}

// Raises the error in the caller v, not in the thread t. The states are those thread_getstatus
// names: 0 idle, 1 running, and the rest pass as suspended.
bool check_suspended(SQVM *v, SQVM *t)
{
  switch (sq_getvmstate(t))
  {
  case 0: sq_throwerror(v, "cannot wakeup a idle thread"); return false;
  case 1: sq_throwerror(v, "cannot wakeup a running thread"); return false;
  default: return true;
  }
}

SQInteger thread_wakeup(SQVM *v)
{
  SQObjectPtr hold(sq_base_arg(v, 1));
  SQVM *t = self_thread(v);
  if (!check_suspended(v, t))
    return SQ_ERROR;
  // The value is optional: the flag tells sq_wakeupvm whether one was put on the thread's stack to
  // become the result of the suspending call.
  bool with_value = sq_gettop(v) > 1;
  if (with_value)
    sq_move(t, v, 2);
  if (SQ_FAILED(sq_wakeupvm(t, with_value, true, true, false)))
    return thread_failed(v, t);
  return thread_result(v, t);
}

SQInteger thread_wakeupthrow(SQVM *v)
{
  SQObjectPtr hold(sq_base_arg(v, 1));
  SQVM *t = self_thread(v);
  if (!check_suspended(v, t))
    return SQ_ERROR;
  // Without a third argument errors of the thread propagate; only an explicit false value turns
  // that off.
  bool propagate = sq_gettop(v) < 3 || !SQVM::IsFalse(sq_base_arg(v, 3));
  // The value must be on the thread's own stack, where sq_throwobject takes it as the error. The
  // last argument of sq_wakeupvm then makes the thread resume by throwing it.
  sq_move(t, v, 2);
  sq_throwobject(t);
  if (SQ_FAILED(sq_wakeupvm(t, false, true, true, true)))
  {
    if (!propagate)
    {
      // The thread is cut down as in thread_failed, but the error is not copied to the caller,
      // which gets no value instead.
      sq_settop(t, 1);
      return 0;
    }
    return thread_failed(v, t);
  }
  return thread_result(v, t);
}

SQInteger thread_getstatus(SQVM *v)
{
  static constexpr const SQChar *NAMES[] = {"idle", "running", "suspended"};
  // The state indexes the names directly, so the order here must match the numbers sq_getvmstate
  // gives: 0, 1 and 2.
  sq_pushstring(v, NAMES[sq_getvmstate(self_thread(v))], -1);
  return 1;
}

SQInteger thread_getstackinfos(SQVM *v)
{
  SQObjectPtr hold(sq_base_arg(v, 1));
  SQVM *t = self_thread(v);
  const SQObjectPtr &lvl = sq_base_arg(v, 2);
  // The mask "vn" lets floats in as well; the cast drops the fraction, so 1.9 asks for level 1.
  SQInteger level = lvl.tag == OT_FLOAT ? SQInteger(lvl.val.fFloat) : lvl.val.nInteger;
  // Remembered before the query so that whatever it pushes on the thread's stack can be removed
  // again, found or not. The level counts in the calls of t, not in those of the caller.
  SQInteger top = t->top;
  bool found = sq_pushstackinfos(t, level);
  if (found)
    sq_move(v, t, -1);
  t->Pop(t->top - top);
  return found ? 1 : 0;
}

SQObjectPtr key(SQVM *v, const SQChar *k) { return SQObjectPtr(v, k, -1); }

// An empty array for values of any kind: the callers append names and default values as well as
// masks.
SQObjectPtr int_array(SQVM *v) { return SQObjectPtr(SQArray::Create(v->sharedState, 0)); }

// The declaration text stored for a native function, or null.
SQObjectPtr stored_declaration(SQVM *v, SQFUNCTION f)
{
  SQObjectPtr out;
  // The complement keeps the declaration apart from the doc text, which is stored in the same
  // table under the address itself. This must stay in step with doc_key in nativeDecl.cpp, which
  // writes both entries.
  auto addr = reinterpret_cast<std::uintptr_t>(f);
  v->sharedState->docObjects.val.pTable->Get(SQObjectPtr(reinterpret_cast<SQUserPointer>(~addr)), out);
  return out;
}

// The key is the function address for a native function and the prototype pointer for a script
// function; without an entry the result is null.
SQObjectPtr stored_doc(SQVM *v, const SQObject &k)
{
  SQObjectPtr out;
  v->sharedState->docObjects.val.pTable->Get(k, out);
  return out;
}

// Describes a native function from its closure and, where one is stored, its declaration text. The
// text supplies parameter names, defaults and the varargs type; without it these are made up from
// the parameter count.
void fill_native(SQVM *v, SQTable *t, SQNativeClosure *nc)
{
  auto put = [&](const SQChar *k, const SQObjectPtr &val) { t->NewSlot(key(v, k), val); };
  put("native", SQObjectPtr(true));
  put("pure", SQObjectPtr(nc->pure != 0));
  put("nodiscard", SQObjectPtr(nc->nodiscard != 0));
  put("fastcall", SQObjectPtr(nc->fastcall != 0));
  put("name", nc->name);
  put("freevars", SQObjectPtr(SQInteger(nc->nOuterValues)));
  // A native function has no script source, but the keys are still set, to null, so that both
  // kinds of function offer them.
  put("src", SQObjectPtr());
  put("line", SQObjectPtr());
  SQInteger check = nc->nParamsCheck;
  SQObjectPtr params, defparams;
  // A positive count is exact, a negative one is a minimum and 0 means no check. This first guess
  // treats the last two as varargs with all mask bits set; a declaration that parses replaces it
  // below.
  bool varargs = check <= 0;
  SQInteger varargs_mask = varargs ? -1 : 0;
  SQObjectPtr decl = stored_declaration(v, nc->function);
  if (decl.tag == OT_STRING)
  {
    SQFunctionDecl d(v->sharedState->allocCtx);
    SQInteger pos = 0;
    SQObjectPtr msg;
    // If the stored text does not parse, params and defparams stay null.
    if (parse_function_type_string(v->sharedState, decl.val.pString->Chars(), d, pos, msg))
    {
      params = int_array(v);
      // The declaration's argument list does not include the environment, so it is added in front.
      params.val.pArray->Append(key(v, "this"));
      for (SQUnsignedInteger32 i = 0; i < d.argumentNames.size(); i++)
        params.val.pArray->Append(d.argumentNames[i]);
      defparams = int_array(v);
      // Null entries are skipped, so positions in defparams need not match those in parameters.
      for (SQUnsignedInteger32 i = 0; i < d.defaultValues.size(); i++)
        if (d.defaultValues[i].tag != OT_NULL)
          defparams.val.pArray->Append(d.defaultValues[i]);
      // Optional arguments also make the count negative. With one required and one optional
      // argument the count is -2, which looked like varargs above, but the varargs mask is 0 and
      // the answer becomes false.
      varargs = d.varargsTypeMask != 0;
      varargs_mask = SQInteger(d.varargsTypeMask);
    }
  }
  else
  {
    // Without a declaration the names are numbered: a count of -3 gives n = 3 and the list this,
    // arg1, arg2; a count of 0 gives only this.
    SQInteger n = check == 0 ? 1 : (check < 0 ? -check : check);
    params = int_array(v);
    params.val.pArray->Append(key(v, "this"));
    for (SQInteger i = 1; i < n; i++)
    {
      char name[32];
      std::snprintf(name, sizeof name, "arg%d", int(i));
      params.val.pArray->Append(key(v, name));
    }
    defparams = int_array(v);
  }
  put("parameters", params);
  put("defparams", defparams);
  // The environment is counted here, so -2 and 2 both report 2, and an unchecked function reports
  // 1.
  put("required_params", SQObjectPtr(check == 0 ? SQInteger(1) : (check < 0 ? -check : check)));
  put("paramscheck", SQObjectPtr(check));
  put("varargs", SQObjectPtr(varargs));
  SQObjectPtr masks = int_array(v);
  for (SQUnsignedInteger32 i = 0; i < nc->typeCheck.size(); i++)
    masks.val.pArray->Append(SQObjectPtr(nc->typeCheck[i]));
  put("typecheck", masks);
  put("return_type_mask", SQObjectPtr(SQInteger(nc->resultTypeMask)));
  put("varargs_type_mask", SQObjectPtr(varargs_mask));
  put("doc", stored_doc(v, SQObjectPtr(reinterpret_cast<SQUserPointer>(nc->function))));
}

void fill_script(SQVM *v, SQTable *t, SQClosure *c)
{
  SQFunctionProto *f = c->function;
  auto put = [&](const SQChar *k, const SQObjectPtr &val) { t->NewSlot(key(v, k), val); };
  put("native", SQObjectPtr(false));
  put("pure", SQObjectPtr(f->pure != 0));
  put("nodiscard", SQObjectPtr(f->nodiscard != 0));
  put("fastcall", SQObjectPtr(false));
  put("name", f->Name());
  put("freevars", SQObjectPtr(SQInteger(f->nOuterValues)));
  put("src", f->sourceName);
  // The line of the first line entry, or null when the prototype has no line information.
  put("line", f->nLineInfos > 0 ? SQObjectPtr(SQInteger(f->LineEntryAt(0).line)) : SQObjectPtr());
  // The varargs parameter takes the last place in nParameters and is left out of the lists: four
  // parameters with varargs give three names and three masks.
  SQInteger nparams = f->varParams ? f->nParameters - 1 : f->nParameters;
  SQObjectPtr params = int_array(v), defparams = int_array(v), masks = int_array(v);
  for (SQInteger i = 0; i < nparams; i++)
  {
    params.val.pArray->Append(f->parameters[i]);
    masks.val.pArray->Append(SQObjectPtr(SQInteger(f->ParamTypeMasks()[i])));
  }
  // Default values belong to the closure, while their number comes from the prototype. With three
  // listed parameters and one default, required_params is 2.
  for (SQInteger i = 0; i < f->nDefaultParams; i++)
    defparams.val.pArray->Append(c->defaultParams[i]);
  put("parameters", params);
  put("defparams", defparams);
  put("required_params", SQObjectPtr(nparams - f->nDefaultParams));
  put("varargs", SQObjectPtr(f->varParams != 0));
  put("typecheck", masks);
  put("return_type_mask", SQObjectPtr(SQInteger(f->resultTypeMask)));
  // The mask of the varargs parameter is the last one, which the loop above did not reach.
  put("varargs_type_mask",
      SQObjectPtr(f->varParams ? SQInteger(f->ParamTypeMasks()[f->nParameters - 1]) : SQInteger(0)));
  put("doc", stored_doc(v, SQObjectPtr(f)));
}
} // namespace

// Pushes exactly one value: null for anything but a closure, else the table. The two kinds share
// their keys except for paramscheck, which only native functions have.
bool sq_base_push_funcinfos(SQVM *v, const SQObject &fn)
{
  if (fn.tag != OT_CLOSURE && fn.tag != OT_NATIVECLOSURE)
  {
    v->PushNull();
    return true;
  }
  // The size leaves room for the 17 keys of a native function and the 16 of a script function.
  SQObjectPtr t(SQTable::Create(v->sharedState, 20));
  if (fn.tag == OT_NATIVECLOSURE)
    fill_native(v, t.val.pTable, fn.val.pNativeClosure);
  else
    fill_script(v, t.val.pTable, fn.val.pClosure);
  v->PushMove(t);
  return true;
}

SQRESULT sq_ext_getfuncinfo(const HSQOBJECT *fn, SQFunctionInfoRecord *out)
{
  if (!out || !fn)
    return SQ_ERROR;
  // The record gets pointers into the string objects, not copies, so they hold only as long as
  // those strings live.
  auto text = [](const SQObject &o) { return o.tag == OT_STRING ? o.val.pString->Chars() : "unknown"; };
  if (fn->tag == OT_NATIVECLOSURE)
  {
    SQNativeClosure *nc = fn->val.pNativeClosure;
    out->funcId = reinterpret_cast<SQUserPointer>(nc->function);
    out->name = text(nc->name);
    out->source = "native";
    out->line = -1;
    return SQ_OK;
  }
  if (fn->tag != OT_CLOSURE || !fn->val.pClosure->function)
    return SQ_ERROR;
  SQFunctionProto *f = fn->val.pClosure->function;
  // Closures of one prototype share this id. A missing line is reported as 0 here, while native
  // functions use -1.
  out->funcId = f;
  out->name = text(f->Name());
  out->source = text(f->sourceName);
  out->line = f->nLineInfos > 0 ? f->LineEntryAt(0).line : 0;
  return SQ_OK;
}

// The third field counts the receiver too: 2 is exact, -1 means the receiver and anything after
// it. The row with the null name ends the table, so new members go before it.
const SQRegFunction sq_function_members[] = {
    {"call", sq_base_call, -1, "c", nullptr, false, false},
    {"pcall", sq_base_pcall, -1, "c", nullptr, false, false},
    {"acall", sq_base_acall, 2, "ca", nullptr, false, false},
    {"pacall", sq_base_pacall, 2, "ca", nullptr, false, false},
    {"weakref", sq_base_weakref, 1, nullptr, nullptr, false, false},
    {"tostring", sq_base_tostring, 1, ".", nullptr, false, false},
    {"bindenv", func_bindenv, 2, "c x|y|t", nullptr, false, false},
    {"getfuncinfos", func_getfuncinfos, 1, "c", nullptr, false, false},
    {"getfreevar", func_getfreevar, 2, "ci", nullptr, false, false},
    {"clone", sq_base_clone, 1, ".", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};

const SQRegFunction sq_generator_members[] = {
    {"getstatus", generator_getstatus, 1, "g", nullptr, false, false},
    {"weakref", sq_base_weakref, 1, nullptr, nullptr, false, false},
    {"tostring", sq_base_tostring, 1, ".", nullptr, false, false},
    {"clone", sq_base_clone, 1, ".", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};

// A count of -2 with "v.b" for wakeupthrow asks for the thread and the value to throw, and leaves
// the boolean that controls propagation optional.
const SQRegFunction sq_thread_members[] = {
    {"call", thread_call, -1, "v", nullptr, false, false},
    {"wakeup", thread_wakeup, -1, "v", nullptr, false, false},
    {"wakeupthrow", thread_wakeupthrow, -2, "v.b", nullptr, false, false},
    {"getstatus", thread_getstatus, 1, "v", nullptr, false, false},
    {"weakref", sq_base_weakref, 1, nullptr, nullptr, false, false},
    {"getstackinfos", thread_getstackinfos, 2, "vn", nullptr, false, false},
    {"tostring", sq_base_tostring, 1, ".", nullptr, false, false},
    {"clone", sq_base_clone, 1, ".", nullptr, false, false},
    {nullptr, nullptr, 0, nullptr, nullptr, false, false}};
