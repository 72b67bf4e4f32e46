// The sq_ entries for errors, opening and closing a system, threads, hooks,
// foreign pointers, shared switches, memory and collection.
#include "apiInternal.h"

#include <nuvel/baseLib.h>

#include <nuvel/string.h>
#include <nuvel/table.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

// Starts and ends a script system, records its errors and keeps its hooks and switches. sq_open
// comes first: it builds the shared state and the root VM that the other calls work on, and
// sq_close takes both down again. Threads from sq_newthread use the shared state of the VM they
// were made from, so a setting stored there reaches them too, while one stored in the SQVM belongs
// to that thread. The throw functions put a value in lastError and return SQ_ERROR for a native
// function to pass on; the argument checks go through Raise_Error and return false.
bool sq_api_enough_params(SQVM *v, SQInteger n)
{
  if (sq_api_frame_size(v) >= n)
    return true;
  v->Raise_Error("not enough params in the stack");
  return false;
}

bool sq_api_type_error(SQVM *v, SQInteger idx, SQObjectType type)
{
  const SQObjectPtr &o = sq_api_slot(v, idx);
  // The description is held in a local, because the message below reads the characters straight
  // out of that string object.
  SQObjectPtr desc = v->PrintObjVal(o);
  v->Raise_Error("wrong argument type, expected '%s' got '%s'", IdType2Name(type), desc.val.pString->Chars());
  return false;
}

SQRESULT sq_throwerror(SQVM *v, const SQChar *err)
{
  // Replaces an error already stored there. The fixed SQ_ERROR result lets a native function end
  // with a single return of this call.
  v->lastError = SQObjectPtr(v, err, -1);
  return SQ_ERROR;
}

SQRESULT sq_throwinvalidtype(SQVM *v, SQObjectType type)
{
  constexpr SQInteger size = 100;
  // The scratch pad belongs to the shared state and is the same one sq_getscratchpad hands out, so
  // the text is turned into a string object before this function returns.
  auto *buf = reinterpret_cast<SQChar *>(v->sharedState->GetScratchPad(size));
  const SQChar *name = IdType2Name(type);
  int n = snprintf(buf, size_t(size), "unexpected type %s", name ? name : "<unknown>");
  // snprintf reports the length it wanted, not what it wrote. A type name of 120 characters gives
  // 16 + 120 = 136, which is cut to the 99 that fit before the terminator; a negative error result
  // becomes 0.
  v->lastError = SQObjectPtr(v, buf, std::clamp<SQInteger>(n, 0, size - 1));
  return SQ_ERROR;
}

SQRESULT sq_throwobject(SQVM *v)
{
  // The value is moved into lastError, and the pop then discards the emptied slot.
  v->lastError = std::move(v->Top());
  v->Pop();
  return SQ_ERROR;
}

void sq_reseterror(SQVM *v) { v->lastError.Null(); }

void sq_getlasterror(SQVM *v) { v->Push(v->lastError); }

void sq_throwparamtypeerror(SQVM *v, SQInteger nparam, SQInteger typemask, SQInteger type)
{
  v->Raise_ParamTypeError(nparam, typemask, SQUnsignedInteger32(type), nullptr);
}

SQVM *sq_open(SQInteger initialstacksize)
{
  SQSharedState *ss = sq_new_shared_state();
  SQVM *v = SQVM::Create(ss);
  ss->rootVm = v;
  sq_vm_assign_to_alloc_context(ss->allocCtx, v);
  // A negative stack size is taken as 0. Init runs after the VM is known as root and to the
  // allocation context, and before the base library is registered on it.
  v->Init(nullptr, std::max<SQInteger>(initialstacksize, 0));
  sq_base_register(v);
  return v;
}

SQVM *sq_newthread(SQVM *friendvm, SQInteger initialstacksize)
{
  SQVM *v = SQVM::Create(friendvm->sharedState);
  // Keeps a reference to the new thread while it is being set up. Once this local is gone, the
  // copy on friendvm's stack is the one that remains, so the caller must store the thread
  // somewhere before popping it.
  SQObjectPtr hold(v);
  v->Init(friendvm, std::max<SQInteger>(initialstacksize, 0));
  friendvm->Push(hold);
  return v;
}

void sq_close(SQVM *v)
{
  SQSharedState *ss = v->sharedState;
  // The root is looked up through the shared state, so a call with another thread of the system
  // closes the whole system as well. Finalizing comes first, while the shared state still exists.
  if (SQVM *root = ss->RootThread())
    root->Finalize();
  sq_delete_shared_state(ss);
}

SQInteger sq_getvmstate(SQVM *v)
{
  // Tested before the call depth, so a suspended thread reports 2 however many calls it has open.
  // Otherwise 1 means calls are in progress and 0 means idle.
  if (v->suspended)
    return 2;
  return v->callStackSize > 0 ? 1 : 0;
}

SQBool sq_canaccessfromthisthread(SQVM *) { return true; }

void sq_move(SQVM *dest, SQVM *src, SQInteger idx) { dest->Push(sq_api_slot(src, idx)); }

namespace
{
bool is_callable_or_null(const SQObject &o)
{
  return o.tag == OT_NULL || o.tag == OT_CLOSURE || o.tag == OT_NATIVECLOSURE;
}
} // namespace

void sq_seterrorhandler(SQVM *v)
{
  // A value of the wrong type is ignored without an error and stays on the stack. Null is accepted
  // and removes the handler.
  if (!is_callable_or_null(v->Top()))
    return;
  v->errorHandler = v->Top();
  v->Pop();
}

HSQOBJECT sq_geterrorhandler(SQVM *v) { return v->errorHandler; }

void sq_setdebughook(SQVM *v)
{
  if (!is_callable_or_null(v->Top()))
    return;
  v->debugHookClosure = v->Top();
  // The script hook and the native hook exclude each other: setting one clears the other. Storing
  // null here turns hooking off altogether.
  v->debugHookNative = nullptr;
  v->debugHookOn = v->debugHookClosure.tag != OT_NULL;
  v->Pop();
}

void sq_setnativedebughook(SQVM *v, SQDEBUGHOOK hook)
{
  v->debugHookNative = hook;
  // Dropping the closure also releases what it kept alive.
  v->debugHookClosure.Null();
  v->debugHookOn = hook != nullptr;
}

SQWATCHDOGHOOK sq_setwatchdoghook(SQVM *v, SQWATCHDOGHOOK hook)
{
  // The previous hook is returned so that a caller can put it back later.
  SQWATCHDOGHOOK old = v->watchdogHook;
  v->watchdogHook = hook;
  return old;
}

SQBool sq_kickwatchdog(SQVM *v) { return v->watchdogHook ? v->watchdogHook(v, true) : false; }

SQInteger sq_setwatchdogtimeout(SQVM *v, SQInteger ms)
{
  SQInteger old = v->sharedState->watchdogTimeoutMs;
  // The limit is stored in 32 bits, so the request is brought into 0 to 4294967295 first: -5
  // becomes 0.
  constexpr SQInteger max_ms = std::numeric_limits<SQUnsignedInteger32>::max();
  v->sharedState->watchdogTimeoutMs = SQUnsignedInteger32(std::clamp<SQInteger>(ms, 0, max_ms));
  // The kick follows the store, so a hook that reads the timeout sees the new value. The old one
  // is still what gets returned.
  sq_kickwatchdog(v);
  return old;
}

SQUserPointer sq_setauxhook1(SQVM *v, SQUserPointer p) { return std::exchange(v->userPointerA, p); }
SQUserPointer sq_setauxhook2(SQVM *v, SQUserPointer p) { return std::exchange(v->userPointerB, p); }

void sq_setprintfunc(SQVM *v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc)
{
  v->sharedState->printFunc = printfunc;
  v->sharedState->errorFunc = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(SQVM *v) { return v->sharedState->printFunc; }
SQPRINTFUNCTION sq_geterrorfunc(SQVM *v) { return v->sharedState->errorFunc; }

void sq_setcompilererrorhandler(SQVM *v, SQCOMPILERERROR f) { v->sharedState->compilerErrorHandler = f; }
SQCOMPILERERROR sq_getcompilererrorhandler(SQVM *v) { return v->sharedState->compilerErrorHandler; }
void sq_setcompilerdiaghandler(SQVM *v, SQCOMPILERDIAGCB f) { v->sharedState->compilerDiagCb = f; }
SQCOMPILELINEHOOK sq_setcompilelinehook(SQVM *v, SQCOMPILELINEHOOK hook)
{
  return std::exchange(v->sharedState->compileLineHook, hook);
}

void sq_setforeignptr(SQVM *v, SQUserPointer p) { v->foreignPtr = p; }
SQUserPointer sq_getforeignptr(SQVM *v) { return v->foreignPtr; }
void sq_setsharedforeignptr(SQVM *v, SQUserPointer p) { v->sharedState->foreignPtr = p; }
SQUserPointer sq_getsharedforeignptr(SQVM *v) { return v->sharedState->foreignPtr; }
void sq_setvmreleasehook(SQVM *v, SQVMReleaseHook hook) { v->releaseHook = hook; }
SQVMReleaseHook sq_getvmreleasehook(SQVM *v) { return v->releaseHook; }
void sq_setsharedreleasehook(SQVM *v, SQSharedReleaseHook hook) { v->sharedState->releaseHook = hook; }
SQSharedReleaseHook sq_getsharedreleasehook(SQVM *v) { return v->sharedState->releaseHook; }

SQRESULT sq_setvmauxword(SQVM *v, SQUserPointer word)
{
  v->sparePtr = word;
  return SQ_OK;
}

void sq_setsharedseed(SQVM *v, SQUnsignedInteger32 seed) { v->sharedState->seed = seed; }

void sq_notifyallexceptions(SQVM *v, SQBool enable) { v->sharedState->notifyAllExceptions = enable; }
void sq_setlineinfoinexpressions(SQVM *v, SQBool enable) { v->sharedState->lineInfoInExpressions = enable; }
void sq_setvartraceflag(SQVM *v, SQBool enable) { v->sharedState->varTrace = enable; }
SQBool sq_isvartracesupported() { return false; }

void sq_setcompilationoption(SQVM *v, SQUnsignedInteger mask, SQBool enable)
{
  SQUnsignedInteger &word = v->sharedState->compilationOptions;
  // Changes the masked bits and leaves the rest: enabling 6 on a word of 1 gives 7, and disabling
  // 2 after that gives 5.
  word = enable ? (word | mask) : (word & ~mask);
}

SQBool sq_checkcompilationoption(SQVM *v, SQUnsignedInteger mask)
{
  // One matching bit is enough: with a word of 5, a mask of 6 gives true because bit 4 is shared.
  return (v->sharedState->compilationOptions & mask) != 0;
}

SQUnsignedInteger sq_setlangflag10(SQVM *v, SQBool enable)
{
  constexpr SQUnsignedInteger bit = 0x400;
  SQUnsignedInteger &word = v->sharedState->defaultLangFeatures;
  word = enable ? (word | bit) : (word & ~bit);
  // Returns the word after the change, unlike the hook setters above, which return the previous
  // value.
  return word;
}

SQAllocContext *sq_getallocctx(SQVM *v) { return v->sharedState->allocCtx; }

void *sq_malloc(SQAllocContext *ctx, SQUnsignedInteger size) { return sq_vm_malloc(ctx, size); }

void *sq_realloc(SQAllocContext *ctx, void *p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize)
{
  return sq_vm_realloc(ctx, p, oldsize, newsize);
}

void sq_free(SQAllocContext *ctx, void *p, SQUnsignedInteger size) { sq_vm_free(ctx, p, size); }

SQChar *sq_getscratchpad(SQVM *v, SQInteger minsize)
{
  // A later request may reuse the same buffer, and sq_throwinvalidtype writes into it too, so the
  // contents should be used or copied before other calls.
  return reinterpret_cast<SQChar *>(v->sharedState->GetScratchPad(minsize));
}

SQInteger sq_collectgarbage(SQVM *v) { return v->sharedState->CollectGarbage(v); }

SQRESULT sq_resurrectunreachable(SQVM *v)
{
  v->sharedState->ResurrectUnreachable(v);
  return SQ_OK;
}
