// The "debug" module: handlers and hooks, stack and locals, signatures and
// documentation, collection, build information, the script watchdog.
#include <nuvel/array.h>
#include <nuvel/baseLib.h>
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/compiler/typeNames.h>
#include <nuvel/sqstdDebug.h>
#include <nuvel/sqstdErrors.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <osApiWrappers/tarsTime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Gives scripts a set of debugging functions and supplies the hook that decides when a script has
// run too long. Each native reads its arguments from the VM stack, where `this` is 1 and the first
// argument 2, and returns how many results it pushed. Signature queries meet in one
// SQFunctionDecl, filled from a stored declaration, a native's checks or a script prototype, then
// rendered as a string or a table. Documentation and declarations come from one shared table keyed
// by raw pointers. The watchdog keeps its timeout and last kick in the shared state, but its clock
// is global to the process.
SQUnsignedInteger32 steady_msec()
{
  init_time_base();
  // The cut to 32 bits wraps after about 49.7 days of milliseconds; the watchdog hook subtracts in
  // the same width, so a wrap does not disturb it.
  return SQUnsignedInteger32(get_time_msec());
}

// Not null at any time: sqstd_set_watchdog_clock puts steady_msec back when it is given null, so
// the hook calls it unchecked.
SQWatchdogClock g_clock = steady_msec;

// What a native function registered without a declaration is taken to
// accept as `this`: null, table, user data, class, instance.
constexpr SQInteger kNativeObjectMask = 0xC0A1;

SQObjectPtr str(SQVM *v, const SQChar *s) { return SQObjectPtr(v, s, -1); }

// The documentation table's entry for a raw key, or null.
SQObjectPtr doc_entry(SQVM *v, SQUserPointer key)
{
  SQObjectPtr out;
  // A missing key and a stored null look the same to callers; both mean "nothing registered".
  if (!v->sharedState->docObjects.val.pTable->Get(SQObjectPtr(key), out))
    out.Null();
  return out;
}

// One native function can own two entries in the same table: its documentation under the address
// and its declaration under the complement, so 0x1000 also uses ~0x1000. The key is the C
// function, not the closure, so closures over one function share both entries.
SQUserPointer native_key(const SQNativeClosure *nc, bool declaration)
{
  uintptr_t addr = reinterpret_cast<uintptr_t>(nc->function);
  return reinterpret_cast<SQUserPointer>(declaration ? ~addr : addr);
}

// A mask of a signature as the script sees it: all bits set is -1 (any).
SQInteger mask_value(SQUnsignedInteger32 m) { return SQInteger(SQInt32(m)); }

// Keeps the three argument arrays the same length, since readers index one by the position in
// another. The null default is only a placeholder.
void add_argument(SQFunctionDecl &d, const SQObjectPtr &name, SQUnsignedInteger32 mask)
{
  d.argumentNames.push_back(name);
  d.argumentTypeMasks.push_back(mask);
  d.defaultValues.push_back(SQObjectPtr());
}

// The signature of a native closure from its checks and flags.
void native_signature(SQVM *v, const SQNativeClosure *nc, SQFunctionDecl &d)
{
  d.name = nc->name;
  d.resultTypeMask = ~0u;
  SQUnsignedInteger32 nmasks = nc->typeCheck.size();
  // Slot 0 of the checks is the mask for `this`; the arguments start at slot 1.
  d.objectTypeMask = SQUnsignedInteger32(nmasks > 0 ? nc->typeCheck[0] : kNativeObjectMask);
  SQInteger check = nc->nParamsCheck;
  // The check counts `this`, and a negative one means "at least". So 3 gives 2 required arguments,
  // -2 gives 1, and 0, which means unchecked, gives 0.
  d.requiredArgumentCount = check == 0 ? 0 : (check < 0 ? -check : check) - 1;
  d.isPure = nc->pure;
  d.isNodiscard = nc->nodiscard;
  d.isFastcall = nc->fastcall;
  // The masks count `this`, the required arguments do not.
  SQInteger nargs = std::max<SQInteger>(nmasks, d.requiredArgumentCount + 1);
  // With a check of -3 and two masks, nargs is max(2, 3) = 3: arg1 takes its own mask and arg2,
  // which has none, gets -1 (any).
  for (SQInteger j = 1; j < nargs; j++)
  {
    char name[32];
    snprintf(name, sizeof(name), "arg%d", int(j));
    add_argument(d, str(v, name), SQUnsignedInteger32(j < SQInteger(nmasks) ? nc->typeCheck[SQUnsignedInteger32(j)] : -1));
  }
  // Only an "at least" check lets extra arguments through, and nothing limits their type; 0 stands
  // for no extra arguments.
  d.varargsTypeMask = check < 0 ? ~0u : 0;
}

// The signature of a script function from its prototype.
void script_signature(const SQFunctionProto *f, SQFunctionDecl &d)
{
  d.name = f->Name();
  d.resultTypeMask = f->resultTypeMask;
  d.objectTypeMask = f->nParameters > 0 ? f->ParamTypeMasks()[0] : ~0u;
  // The parameters count `this` and, for extra arguments, "vargv": neither
  // is an argument a caller must pass.
  SQInteger named = SQInteger(f->nParameters) - (f->varParams ? 1 : 0);
  // With five parameters including `this` and "vargv" and one default, named is 4 and 4 - 1 - 1 =
  // 2 are required. The lower bound covers a prototype without parameters, which would give -1.
  d.requiredArgumentCount = std::max<SQInteger>(named - f->nDefaultParams - 1, 0);
  d.isPure = f->pure;
  d.isNodiscard = f->nodiscard;
  d.isFastcall = false;
  // Parameters with defaults are listed like the others; only the required count tells them apart,
  // as add_argument stores no default value.
  for (SQInteger i = 1; i < named; i++)
    add_argument(d, f->parameters[i], f->ParamTypeMasks()[i]);
  // "vargv" is the last parameter, so its mask is the one for each extra argument.
  d.varargsTypeMask = f->varParams && f->nParameters > 0 ? f->ParamTypeMasks()[f->nParameters - 1] : 0;
}

// The stored declaration of a native closure, or null when it has none.
SQObjectPtr stored_declaration(SQVM *v, const SQNativeClosure *nc) { return doc_entry(v, native_key(nc, true)); }

// The signature of the function at idx: false when there is none to give.
bool function_signature(SQVM *v, const SQObject &fn, SQFunctionDecl &d)
{
  switch (fn.tag)
  {
    case OT_NATIVECLOSURE:
    {
      SQObjectPtr decl = stored_declaration(v, fn.val.pNativeClosure);
      // Only a native without a declaration falls back to its checks; the declaration wins because
      // it carries real argument names.
      if (decl.tag == OT_NULL)
      {
        native_signature(v, fn.val.pNativeClosure, d);
        return true;
      }
      // The parser's position and message are dropped: a declaration that does not parse ends as
      // false, which the callers turn into a null result.
      SQInteger pos = 0;
      SQObjectPtr message;
      return decl.tag == OT_STRING &&
             parse_function_type_string(v->sharedState, decl.val.pString->Chars(), d, pos, message);
    }
    case OT_CLOSURE: script_signature(fn.val.pClosure->function, d); return true;
    default: return false;
  }
}

// Returns an owning reference, so the value outlives later changes to the stack.
SQObjectPtr arg(SQVM *v, SQInteger idx)
{
  HSQOBJECT o;
  sq_getstackobj(v, idx, &o);
  return SQObjectPtr(o);
}

SQInteger debug_seterrorhandler(SQVM *v)
{
  // The setter takes the handler from the top of the stack, so the argument is copied there first;
  // null goes the same way and clears it.
  sq_push(v, 2);
  sq_seterrorhandler(v);
  return 0;
}

SQInteger debug_setdebughook(SQVM *v)
{
  sq_push(v, 2);
  sq_setdebughook(v);
  return 0;
}

SQInteger debug_getstackinfos(SQVM *v)
{
  SQInteger level = 0;
  sq_getinteger(v, -1, &level);
  return sq_pushstackinfos(v, level) ? 1 : 0;
}

// The formatter leaves its string on the stack, which is the one result; on failure it has already
// thrown.
SQInteger debug_format_call_stack_string(SQVM *v) { return SQ_SUCCEEDED(sqstd_formatcallstackstring(v)) ? 1 : SQ_ERROR; }

// Names that the script did not declare as its own locals; debug_getlocals hides them unless asked
// for them.
bool internal_name(const SQChar *name)
{
  return name[0] == '@' || strcmp(name, "this") == 0 || strcmp(name, "vargv") == 0;
}

SQInteger debug_getlocals(SQVM *v)
{
  SQInteger top = sq_gettop(v);
  // Level 0 is this native call itself, so the default of 1 shows the locals of its caller.
  SQInteger level = 1;
  SQUnsignedInteger internal = 0;
  if (top >= 2)
    sq_getinteger(v, 2, &level);
  if (top >= 3)
    sq_tobool(v, 3, &internal);
  SQObjectPtr locals(SQTable::Create(v->sharedState, 0));
  // A negative level would turn into a huge unsigned one in the cast below; it gives an empty
  // table instead.
  if (level >= 0)
    for (SQUnsignedInteger seq = 0;; seq++)
    {
      const SQChar *name = sq_getlocal(v, SQUnsignedInteger(level), seq);
      if (!name)
        break;
      // sq_getlocal pushes the value along with returning its name. It is held here before the
      // pop, and popped even when the name is then filtered out, so the stack stays level.
      SQObjectPtr value(v->Top());
      sq_pop(v, 1);
      if (internal || !internal_name(name))
        locals.val.pTable->NewSlot(str(v, name), value);
    }
  v->Push(locals);
  return 1;
}

SQInteger debug_get_stack_top(SQVM *v)
{
  // The top is read before the result is pushed, so the result does not count itself.
  sq_pushinteger(v, sq_gettop(v));
  return 1;
}

SQInteger debug_script_watchdog_kick(SQVM *v)
{
  sq_kickwatchdog(v);
  return 0;
}

SQInteger debug_set_script_watchdog_timeout_msec(SQVM *v)
{
  SQInteger ms = 0;
  sq_getinteger(v, 2, &ms);
  sq_pushinteger(v, sq_setwatchdogtimeout(v, ms));
  return 1;
}

SQInteger debug_get_function_decl_string(SQVM *v)
{
  SQObjectPtr fn = arg(v, 2);
  if (fn.tag == OT_NATIVECLOSURE)
  {
    SQObjectPtr decl = stored_declaration(v, fn.val.pNativeClosure);
    // A stored declaration is returned word for word, without a round trip through the parser;
    // only functions without one get a text built from their signature.
    if (decl.tag == OT_STRING)
    {
      v->Push(decl);
      return 1;
    }
  }
  SQFunctionDecl d(sq_getallocctx(v));
  if (!function_signature(v, fn, d))
    return 0;
  v->Push(function_type_to_string(v->sharedState, d));
  return 1;
}

SQInteger debug_type_mask_to_string(SQVM *v)
{
  SQInteger mask = 0;
  sq_getinteger(v, 2, &mask);
  char buf[2048];
  // The cut to 32 bits undoes mask_value: a script's -1 becomes all bits set again.
  type_mask_to_string(buf, sizeof(buf), SQUnsignedInteger32(mask));
  sq_pushstring(v, buf, -1);
  return 1;
}

// The key depends on the kind of subject: closures share the entry of their prototype, instances
// use that of their class, and tables and classes are found by their own address. Other values
// have no documentation.
SQObjectPtr documentation(SQVM *v, const SQObject &subject)
{
  switch (subject.tag)
  {
    case OT_CLOSURE: return doc_entry(v, subject.val.pClosure->function);
    case OT_NATIVECLOSURE: return doc_entry(v, native_key(subject.val.pNativeClosure, false));
    case OT_INSTANCE:
      return subject.val.pInstance->cls ? doc_entry(v, subject.val.pInstance->cls) : SQObjectPtr();
    case OT_TABLE:
    case OT_CLASS: return doc_entry(v, subject.val.pRefCounted);
    default: return SQObjectPtr();
  }
}

SQInteger debug_get_function_info_table(SQVM *v)
{
  SQObjectPtr fn = arg(v, 2);
  SQObjectPtr doc = documentation(v, fn);
  SQFunctionDecl d(sq_getallocctx(v));
  if (!function_signature(v, fn, d))
    return 0;
  SQTable *t = SQTable::Create(v->sharedState, 12);
  // Takes ownership at once, so the table stays alive while the strings and arrays for it are
  // created.
  SQObjectPtr info(t);
  auto put = [v, t](const SQChar *key, const SQObjectPtr &value) { t->NewSlot(str(v, key), value); };
  put("functionName", d.name.tag == OT_STRING ? d.name : SQObjectPtr());
  put("returnTypeMask", SQObjectPtr(mask_value(d.resultTypeMask)));
  put("objectTypeMask", SQObjectPtr(mask_value(d.objectTypeMask)));
  put("ellipsisArgTypeMask", SQObjectPtr(mask_value(d.varargsTypeMask)));
  put("requiredArgs", SQObjectPtr(d.requiredArgumentCount));
  put("native", SQObjectPtr(fn.tag == OT_NATIVECLOSURE));
  put("pure", SQObjectPtr(d.isPure));
  put("nodiscard", SQObjectPtr(d.isNodiscard));
  put("fastcall", SQObjectPtr(d.isFastcall));
  put("doc", doc.tag == OT_STRING ? doc : SQObjectPtr());
  // The two arrays run in parallel: argTypeMask[i] belongs to argNames[i]. The mask for `this` is
  // not among them but in objectTypeMask.
  SQObjectPtr names(SQArray::Create(v->sharedState, 0)), masks(SQArray::Create(v->sharedState, 0));
  for (SQUnsignedInteger32 i = 0; i < d.argumentNames.size(); i++)
  {
    names.val.pArray->Append(d.argumentNames[i]);
    masks.val.pArray->Append(SQObjectPtr(mask_value(d.argumentTypeMasks[i])));
  }
  put("argNames", names);
  put("argTypeMask", masks);
  v->Push(info);
  return 1;
}

SQInteger debug_doc(SQVM *v)
{
  SQObjectPtr doc = documentation(v, arg(v, 2));
  if (doc.tag != OT_STRING)
    return 0;
  v->Push(doc);
  return 1;
}

SQInteger debug_collectgarbage(SQVM *v)
{
  sq_pushinteger(v, sq_collectgarbage(v));
  return 1;
}

SQInteger debug_resurrectunreachable(SQVM *v)
{
  if (SQ_FAILED(sq_resurrectunreachable(v)))
    return SQ_ERROR;
  // The call has already pushed its array or null, so there is only the count of results to
  // report.
  return 1;
}

SQInteger debug_getbuildinfo(SQVM *v)
{
  SQTable *t = SQTable::Create(v->sharedState, 5);
  SQObjectPtr info(t);
  t->NewSlot(str(v, "version"), str(v, "4.35.1"));
  t->NewSlot(str(v, "charsize"), SQObjectPtr(SQInteger(sizeof(SQChar))));
  t->NewSlot(str(v, "intsize"), SQObjectPtr(SQInteger(sizeof(SQInteger))));
  t->NewSlot(str(v, "floatsize"), SQObjectPtr(SQInteger(sizeof(SQFloat))));
  t->NewSlot(str(v, "gc"), str(v, "enabled"));
  v->Push(info);
  return 1;
}

// One row of the registration list. The declaration gives both the script-side name and the
// argument types, with optional arguments in square brackets.
struct DebugFunction
{
  SQFUNCTION f;
  const SQChar *decl;
  const SQChar *doc;
};

// A new function becomes visible to scripts by a row here. The natives ignore the results of most
// argument reads, so the declared types must agree with what each one reads.
const DebugFunction kFunctions[] = {
    {debug_seterrorhandler, "seterrorhandler(handler: function|null)",
     "Installs the given function as the VM error handler; null clears it"},
    {debug_setdebughook, "setdebughook(hook: function|null)",
     "Installs the given function as the VM debug hook; null clears it"},
    {debug_getstackinfos, "getstackinfos(level: int): table|null",
     "Returns call stack information for the given stack level"},
    {debug_format_call_stack_string, "format_call_stack_string(): string",
     "Returns a formatted string describing the current call stack"},
    {debug_getlocals, "getlocals([level: int, include_internal: bool]): table",
     "Returns a table of local variables at the given stack level"},
    {debug_get_stack_top, "get_stack_top(): int", "Returns the current VM stack top index"},
    {debug_script_watchdog_kick, "script_watchdog_kick()", "Resets the script watchdog timer"},
    {debug_set_script_watchdog_timeout_msec, "set_script_watchdog_timeout_msec(timeout_msec: int): int",
     "Sets the script watchdog timeout in milliseconds and returns the previous value"},
    {debug_get_function_decl_string, "get_function_decl_string(func: function): string|null",
     "Returns a function declaration string"},
    {debug_type_mask_to_string, "type_mask_to_string(mask: int): string", "Convert type mask to human-readable string"},
    {debug_get_function_info_table, "get_function_info_table(func: function): table|null",
     "Returns meta information about a function as table"},
    {debug_doc, "doc(subject: table|function|instance|class): string|null",
     "Returns a documentation string for a function, class, or table"},
    {debug_collectgarbage, "collectgarbage(): int", "Runs the garbage collector and returns the number of reclaimed objects"},
    {debug_resurrectunreachable, "resurrectunreachable(): array|null", "Resurrects unreachable objects for inspection"},
    {debug_getbuildinfo, "getbuildinfo(): table", "Returns a table describing the Nuvel build (version, sizes, GC status)"},
};
} // namespace

SQRESULT sqstd_register_debuglib(SQVM *v)
{
  // Stops at the first failure; the functions registered before it stay in place.
  for (const DebugFunction &fn : kFunctions)
    if (SQ_FAILED(sq_new_closure_slot_from_decl(v, fn.f, 0, fn.decl, fn.doc)))
      return SQ_ERROR;
  // Setting the hook is also how the earlier one is learned. If the host had installed its own, it
  // is put straight back, so this hook only fills an empty place.
  SQWATCHDOGHOOK previous = sq_setwatchdoghook(v, sqstd_watchdog_hook);
  if (previous)
    sq_setwatchdoghook(v, previous);
  return SQ_OK;
}

// Returns false when the time is up and true otherwise. A kick only records the moment, and does
// so even while the timeout is 0 (off).
SQBool sqstd_watchdog_hook(SQVM *v, SQBool kick)
{
  SQSharedState *ss = v->sharedState;
  SQUnsignedInteger32 now = g_clock();
  if (kick)
  {
    ss->watchdogLastKickMs = now;
    return true;
  }
  if (ss->watchdogTimeoutMs == 0)
    return true;
  // The unsigned difference holds across a clock wrap: a last kick at 0xFFFFFFF0 and a reading of
  // 5 give 21 ms. Exactly the timeout still passes.
  if (SQUnsignedInteger32(now - ss->watchdogLastKickMs) <= ss->watchdogTimeoutMs)
    return true;
  // Starts a new period, so the next check after a timeout does not fail at once.
  ss->watchdogLastKickMs = now;
  return false;
}

// Returns the earlier clock so that a caller can put it back. Kick times already stored come from
// the old clock, so a kick should follow a change.
SQWatchdogClock sqstd_set_watchdog_clock(SQWatchdogClock clock)
{
  SQWatchdogClock previous = g_clock;
  g_clock = clock ? clock : steady_msec;
  return previous;
}
