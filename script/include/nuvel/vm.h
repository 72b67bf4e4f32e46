#pragma once
// One script thread: the value stack, the call frames, the open outer cells,
// the per-thread hooks and error state, and the calls (script frames, native
// functions, metamethods, error handler, debug hook, suspension).
#include <nuvel/closure.h>
#include <nuvel/outer.h>

#include <algorithm>

// Result codes of a native function besides "above 0: the top is the result,
// 0: null, other negative: error".
inline constexpr SQInteger SQ_SUSPEND_FLAG = -666;
inline constexpr SQInteger SQ_TAILCALL_FLAG = -777;

// Stack slots kept free above every frame, the hard ceiling of the stack and
// the nesting limit of native functions and interpreter runs.
inline constexpr SQInteger SQ_STACK_MARGIN = 512;
inline constexpr SQInteger SQ_STACK_GROWTH = 1024;
inline constexpr SQInteger SQ_MAX_STACK_SLOTS = 100000;
inline constexpr SQInteger SQ_MAX_NATIVE_CALLS = 100;
// Slots a frame entered inside a metamethod needs (the stack cannot move there).
inline constexpr SQInteger SQ_METAMETHOD_STACK_NEED = 15;

// Native debug hook: (thread, event letter, source or null, line, function
// name or null; for 'e' the last text is the error message).
using SQDEBUGHOOK = void (*)(SQVM *v, SQInteger type, const SQChar *sourcename, SQInteger line, const SQChar *funcname);
// (thread, kick flag) -> what the kick answers.
using SQWATCHDOGHOOK = SQBool (*)(SQVM *v, SQBool kick);

// How the interpreter is entered.
enum SQExecutionKind : SQInteger
{
  SQ_EXEC_CALL = 0,
  SQ_EXEC_RESUME_GENERATOR = 1,
  SQ_EXEC_RESUME_GENERATOR_THROW = 2,
  SQ_EXEC_WAKEUP = 3,
  SQ_EXEC_WAKEUP_THROW = 4,
  // Any other kind runs the current frame as it stands (a native function
  // called from native code replaced its frame by a script tail call).
  SQ_EXEC_CURRENT_FRAME = 5
};

// The interpreter loop: (thread, closure or generator, argument count, stack
// base, result, raise error, kind). The interpreter installs its two copies
// (plain and with debug events) with sq_set_interpreter; until then running
// a script closure or resuming a generator fails with a clear error.
using SQInterpreterEntry = bool (*)(SQVM *v, SQObjectPtr &first, SQInteger nargs, SQInteger stackbase,
                                    SQObjectPtr &outres, bool raiseerror, SQInteger kind);
void sq_set_interpreter(SQInterpreterEntry plain, SQInterpreterEntry debug);

// CallInfo::plainReturn: not known from the entry; the result register
// lies below the frame; it is the frame's first slot, or there is none; the
// frame is a root frame that native code entered plainly (no generator, no
// constructor), so its result goes to the interpreter's caller.
enum : unsigned char
{
  SQ_RETURN_GENERAL = 0,
  SQ_RETURN_BELOW = 1,
  SQ_RETURN_FIRST_SLOT = 2,
  SQ_RETURN_TO_NATIVE = 3,
};

// One active frame. 64 bytes, the fields a plain script call sets each
// time side by side after the closure.
struct CallInfo
{
  SQInstruction *ip = nullptr;
  SQObjectPtr *literals = nullptr;
  SQObjectPtr closure;
  SQGenerator *generator = nullptr;
  SQInt32 prevStkbase = 0; // this frame's base minus the caller's
  SQInt32 prevTop = 0;     // the caller's top minus the caller's base
  SQInt32 target = 0;      // caller register of the result, -1 none
  SQInt32 traps = 0;
  SQInt32 ncalls = 0; // 1 plus the tail calls folded into the frame
  // The closure is held by the caller's callee register, not counted here
  // (the interpreter's plain call when nothing can overwrite that register
  // while the frame runs, or a prepared call whose maker holds it). Code
  // that keeps the record longer than the frame, or replaces the closure,
  // takes a reference first (AdoptClosure).
  unsigned char borrowed = 0;
  // A constructor's frame: its `this` slot is the caller's result register,
  // which already holds the new instance, so leaving keeps it.
  unsigned char keepsThis = 0;
  unsigned char root = 0; // entered from native code
  // SQ_RETURN_*: a frame the interpreter's plain call of a script closure
  // entered is not a root, generator or constructor frame, and where its
  // result goes is known from the call; one that native code entered
  // plainly is a root frame and nothing else. While it holds no trap its
  // return takes that path without the other tests. Every other entry
  // clears it.
  unsigned char plainReturn = 0;

  // Turns a borrowed closure into a counted one.
  void AdoptClosure()
  {
    if (borrowed)
    {
      sq_add_ref(closure.tag, closure.val.pRefCounted);
      borrowed = 0;
    }
  }
  // The closure := the one in from, whose count it takes over (from is left
  // empty); the old one's count is dropped unless it was borrowed.
  [[gnu::always_inline]] void ReplaceClosure(SQObjectPtr &from)
  {
    if (borrowed)
    {
      borrowed = 0;
      copy_halves(closure, from);
      static_cast<SQObject &>(from) = SQObject{};
    }
    else
      closure = std::move(from);
  }
  // Nulls the closure, dropping its count unless it was borrowed.
  [[gnu::always_inline]] void DropClosure()
  {
    if (borrowed)
    {
      borrowed = 0;
      static_cast<SQObject &>(closure) = SQObject{};
    }
    else
      closure.Null();
  }
};

static_assert(sizeof(CallInfo) == 64, "a frame record is one cache line");

// One open try block.
struct SQExceptionTrap
{
  SQInteger stackbase = 0;
  SQInteger top = 0;
  SQInstruction *ip = nullptr; // first instruction of the catch block
  SQInteger target = 0;        // register receiving the caught error
  SQObjectPtr catchClass;      // null catches everything
};

// Outcome of a member lookup.
enum SQGetResult : SQInteger
{
  SQ_GET_ERROR = -1,
  SQ_GET_NOT_FOUND = 0,
  SQ_GET_FOUND = 1
};
inline constexpr SQInteger SQ_GET_RAW = 1;
inline constexpr SQInteger SQ_GET_NO_RAISE = 2;
inline constexpr SQInteger SQ_GET_NO_TYPE_METHODS = 4;
inline constexpr SQInteger SQ_GET_TYPE_METHODS_ONLY = 8;

struct SQVM final : SQCollectable
{
  SQObjectPtrVec stack;
  SQInteger top = 0;
  SQInteger stackBase = 0;
  SQOuter *openOuters = nullptr; // descending slots
  SQObjectPtr rootTable;
  SQObjectPtr lastError;
  SQObjectPtr errorCallStack;
  SQObjectPtr errorHandler;
  bool debugHookOn = false;
  SQDEBUGHOOK debugHookNative = nullptr;
  SQObjectPtr debugHookClosure;
  SQUserPointer userPointerA = nullptr;
  SQUserPointer userPointerB = nullptr;
  SQWATCHDOGHOOK watchdogHook = nullptr;
  SQObjectPtr tempReg;
  CallInfo *callStack = nullptr; // the storage of callInfos
  SQInteger callStackSize = 0;
  SQInteger callStackCapacity = 0;
  SQVector<CallInfo> callInfos; // no allocation context: bypasses the caches
  SQVector<SQExceptionTrap> etraps;
  CallInfo *ci = nullptr;
  SQUserPointer foreignPtr = nullptr;
  SQInteger nativeCalls = 0;
  SQInteger metaMethodCalls = 0;
  SQReleaseHook releaseHook = nullptr;
  SQInteger suspended = 0;
  SQInteger suspendedRoot = 0;
  SQInteger suspendedTarget = -1;
  SQInteger suspendedTraps = -1;
  SQUserPointer sparePtr = nullptr;

  explicit SQVM(SQSharedState *ss);
  ~SQVM() override;
  // A new thread (count 0), not initialised.
  static SQVM *Create(SQSharedState *ss);
  // Stack of stacksize + 512 null slots, 4 frame records. Without a friend a
  // new root table; with one, its root table and hooks.
  bool Init(SQVM *friendvm, SQInteger stacksize);

  void Release() override;
  SQObjectType GetType() override { return OT_THREAD; }
  void Mark(SQCollectable **chain) override;
  // Sends 'x' to the debug hook, calls the release hook once, closes every
  // outer cell and drops every value; the storage stays until destruction.
  void Finalize() override;

  // Stack access; indices are absolute slots.
  void Push(const SQObject &o) { stack[SQUnsignedInteger32(top++)] = o; }
  void PushNull() { stack[SQUnsignedInteger32(top++)].Null(); }
  void PushMove(SQObjectPtr &o);
  void Pop() { stack[SQUnsignedInteger32(--top)].Null(); }
  void Pop(SQInteger n)
  {
    for (SQInteger i = 0; i < n; i++)
      Pop();
  }
  SQObjectPtr &PopGet() { return stack[SQUnsignedInteger32(--top)]; }
  // n >= 0: slot stackBase + n - 1; n < 0: top + n.
  void Remove(SQInteger n);
  SQObjectPtr &GetUp(SQInteger n) { return stack[SQUnsignedInteger32(top + n)]; }
  SQObjectPtr &GetAt(SQInteger n) { return stack[SQUnsignedInteger32(n)]; }
  SQObjectPtr &Top() { return stack[SQUnsignedInteger32(top - 1)]; }

  // Pushes a frame (or folds a tail call into the current one) and moves
  // base and top; grows the stack to keep the margin. On failure the frame is
  // popped again, base and top restored, and the error set.
  bool EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall);
  // EnterFrame's new record for a frame at newbase (not a tail call), made
  // the current one; base and top are still the caller's, and the record's
  // closure, ip, literals and target are the caller's to set.
  CallInfo *PushFrameRecord(SQInteger newbase);
  // HasCaller: the frame was called from a script frame below it (the
  // interpreter's own returns), so a caller frame is known to exist.
  // OutersClosed: the caller has closed the cells of the frame already.
  template <bool HasCaller = false, bool OutersClosed = false> void LeaveFrame();
  // LeaveFrame for a frame called from a script frame, with no open outer
  // cell in it and its `this` not kept: c is its record (the current one),
  // base its first slot, and its slots from low up (low is base, or base + 1
  // when the first one holds the result) are cleared.
  void LeaveScriptFrame(CallInfo *c, SQObjectPtr *base, SQObjectPtr *low);

  // target := the open cell of the slot, made when none exists.
  void FindOuter(SQObjectPtr &target, SQObjectPtr *stackindex);
  // Closes every open cell at or above the slot.
  void CloseOuters(SQObjectPtr *stackindex);
  // The same, called only when some open cell lies at or above the slot
  // (the cells are kept by descending slot: only the first needs a look).
  [[gnu::always_inline]] void CloseOutersFrom(SQObjectPtr *stackindex)
  {
    if (openOuters && openOuters->idx >= stackindex - stack.data())
      CloseOuters(stackindex);
  }
  void RelocateOuters();
  bool MakeClosure(SQObjectPtr &target, SQFunctionProto *func);

  // Calls from native code: the arguments, this first, are at stackbase.
  bool Call(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror);
  bool CallNative(SQNativeClosure *nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr &retval,
                  SQInt32 target, bool &suspend, bool &tailcall);
  // Sets a script frame up. A generator or async function enters no frame:
  // its generator or future goes to the target register and also stays in
  // the temporary register for a caller from native code.
  bool StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall);
  bool StartCallDebug(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall);
  // Stores the result (mode 255: null) and leaves the frame; true for a root frame.
  bool Return(SQInteger mode, SQInteger reg, SQObjectPtr &retval);
  bool ReturnDebug(SQInteger mode, SQInteger reg, SQObjectPtr &retval);
  // Replaces the current frame by a call of closure with n arguments taken
  // from registers first...first+n-1.
  bool TailCall(SQClosure *closure, SQInteger first, SQInteger nargs);
  // The arguments are already pushed; they are popped in every case.
  bool CallMetamethod(SQObjectPtr &mm, SQInteger nargs, SQObjectPtr &outres);
  void CallErrorHandler(SQObjectPtr &error, const SQObject &extra);
  void CallDebugHook(SQInteger type, SQInteger forcedline = 0);
  // SQ_SUSPEND_FLAG when this thread may suspend here, else -1 with the error.
  SQInteger Suspend();
  bool CreateInstance(SQClass *cls, SQObjectPtr &inst, SQObjectPtr &constructor);
  void FastcallFailed(SQNativeClosure *nclosure, SQInteger first, SQInteger end, SQInteger rc);

  // The interpreter (installed by sq_set_interpreter).
  bool Execute(SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
               SQInteger kind);
  bool ExecuteDebug(SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres,
                    bool raiseerror, SQInteger kind);

  // Value operators. Each writes its result into dest (which may be an
  // operand) and returns false with the last error set on failure.
  // Arithmetic: op is the operator character '+', '-', '*', '/', '%'.
  bool ARITH_OP(SQUnsignedInteger op, SQObjectPtr &dest, const SQObject &a, const SQObject &b);
  // Bitwise: 0 and, 2 or, 3 xor, 4 shift left, 5 arithmetic shift right,
  // 6 logical shift right.
  bool BW_OP(SQUnsignedInteger op, SQObjectPtr &dest, const SQObject &a, const SQObject &b);
  bool NEG_OP(SQObjectPtr &dest, const SQObject &a);
  bool ConcatStrings(const SQObject &a, const SQObject &b, SQObjectPtr &dest);
  bool ArithMetamethod(SQInteger op, const SQObject &a, const SQObject &b, SQObjectPtr &dest);
  // target := the register's old value, register := old op increment.
  bool PostIncrementLocal(SQInteger op, SQObjectPtr &target, SQObjectPtr &reg, const SQObject &incr);
  // Three-way comparison: -1, 0, 1 (strings: strcmp's value; _cmp's result).
  bool ObjCmp(const SQObject &a, const SQObject &b, SQInteger &res);
  bool ObjCmpInt(const SQObject &a, SQInteger k, SQInteger &res);
  bool ObjCmpFloat(const SQObject &a, SQFloat k, SQInteger &res);
  // Comparison: 0 >, 2 >=, 3 <, 4 <=, 5 three-way. An unknown code returns
  // false without an error.
  bool CMP_OP(SQInteger op, const SQObject &a, const SQObject &b, SQObjectPtr &dest);
  bool CompareToFlag(SQInteger op, const SQObject &a, const SQObject &b, SQInt32 &flag);
  bool CompareWithInt(SQInteger op, const SQObject &a, SQInteger k, SQInt32 &flag);
  bool CompareWithFloat(SQInteger op, const SQObject &a, SQFloat k, SQInt32 &flag);
  static bool IsEqual(const SQObject &a, const SQObject &b);
  static bool IsFalse(const SQObject &a);
  bool ToString(const SQObject &a, SQObjectPtr &dest);
  bool TypeOf(const SQObject &a, SQObjectPtr &dest);

  // Member access. Get's flags: SQ_GET_RAW (no delegates, no _get),
  // SQ_GET_NO_RAISE (a miss sets no error), SQ_GET_NO_TYPE_METHODS,
  // SQ_GET_TYPE_METHODS_ONLY. A read from an immutable value is immutable.
  SQGetResult Get(const SQObject &self, const SQObject &key, SQObjectPtr &dest, SQInteger flags);
  // True when found (the public API and constant folding).
  bool GetFound(const SQObject &self, const SQObject &key, SQObjectPtr &dest, SQInteger flags)
  {
    return Get(self, key, dest, flags) == SQ_GET_FOUND;
  }
  // Delegate chain and _get: found, not found (no match) or error.
  SQGetResult GetFallback(const SQObject &self, const SQObject &key, SQObjectPtr &dest);
  bool Set(const SQObject &self, const SQObject &key, const SQObject &val);
  // Delegate chain and _set: found (done), not found (no match) or error.
  SQGetResult SetFallback(const SQObject &self, const SQObject &key, const SQObject &val);
  bool NewSlot(const SQObject &self, const SQObject &key, const SQObject &val, bool bstatic);
  bool DeleteSlot(const SQObject &self, const SQObject &key, SQObjectPtr &res);
  bool Clone(const SQObject &self, SQObjectPtr &dest);
  // self.key op= increment; target gets the old value when postfix, else the new.
  bool PostIncrementMember(SQInteger op, SQObjectPtr &target, const SQObject &self, const SQObject &key,
                           const SQObject &incr, bool postfix);
  // False when the field's type refuses the value.
  bool WriteNativeField(SQInstance *inst, SQInteger member_idx, const SQObject &val);
  // One foreach step; jump: 1 after a step, exitjump at the end, 0 after
  // resuming a generator.
  bool ForeachStep(const SQObject &container, SQObjectPtr &key, SQObjectPtr &val, SQObjectPtr &iterator,
                   SQInteger exitjump, SQInteger &jump);
  // target := a new class; base is a register of the frame or -1.
  bool MakeClass(SQObjectPtr &target, SQInteger base);
  static bool InstanceOfType(const SQObject &value, const SQClass *cls);
  static bool TrapMatches(const SQExceptionTrap &trap, const SQObject &value);
  SQClass *GetTypeClass(SQUnsignedInteger32 tag) const;
  bool GetTypeMethod(const SQObject &self, const SQObject &key, SQObjectPtr &out) const;
  // No variable traces are kept: false, and the buffer explains why.
  static bool GetVarTrace(SQChar *buf, SQInteger size);

  // Error raisers: each replaces the last error.
  void Raise_Error(const SQChar *fmt, ...) __attribute__((format(printf, 2, 3)));
  void Raise_Error(const SQObject &desc);
  void Raise_IdxError(const SQObject &key);
  void Raise_MetaMethodError(const SQChar *mmname);
  void Raise_CompareError(const SQObject &a, const SQObject &b);
  void Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQUnsignedInteger32 type, const SQChar *funcname);
  // Short description of a value for messages: "'5' (type='integer')".
  SQObjectPtr PrintObjVal(const SQObject &o);

private:
  template <bool Debug> bool StartCallImpl(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                                           bool tailcall);
  template <bool Debug> bool ReturnImpl(SQInteger mode, SQInteger reg, SQObjectPtr &retval);
  // Call's work for a callee other than a script closure.
  [[gnu::noinline]] bool CallOther(SQObjectPtr &closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres,
                                   bool raiseerror);
  bool GrowCallStack();
};

[[gnu::always_inline]] inline CallInfo *SQVM::PushFrameRecord(SQInteger newbase)
{
  if (callStackSize == callStackCapacity)
    GrowCallStack();
  CallInfo *c = &callStack[callStackSize++];
  c->prevStkbase = SQInt32(newbase - stackBase);
  c->prevTop = SQInt32(top - stackBase);
  c->traps = 0;
  c->ncalls = 1;
  c->generator = nullptr;
  c->root = 0;
  c->keepsThis = 0;
  c->plainReturn = 0;
  ci = c;
  return c;
}

// Nulls the slots [from, to), from the top down. Most slots hold null or a
// number: those are stored over whole, without the release path. Frames
// are small, so the last eight slots run unrolled (one test and one store
// each, no loop test).
[[gnu::always_inline]] inline void sq_clear_slot(SQObjectPtr &p)
{
  if (sq_is_ref_counted(p.tag)) [[unlikely]]
    p.Null();
  else
    static_cast<SQObject &>(p) = SQObject{};
}
[[gnu::always_inline]] inline void sq_clear_slots_downward(SQObjectPtr *from, SQObjectPtr *to)
{
  SQInteger n = to - from;
  for (; n > 8; n--)
    sq_clear_slot(from[n - 1]);
  switch (n)
  {
    case 8: sq_clear_slot(from[7]); [[fallthrough]];
    case 7: sq_clear_slot(from[6]); [[fallthrough]];
    case 6: sq_clear_slot(from[5]); [[fallthrough]];
    case 5: sq_clear_slot(from[4]); [[fallthrough]];
    case 4: sq_clear_slot(from[3]); [[fallthrough]];
    case 3: sq_clear_slot(from[2]); [[fallthrough]];
    case 2: sq_clear_slot(from[1]); [[fallthrough]];
    case 1: sq_clear_slot(from[0]); [[fallthrough]];
    default: break;
  }
}

[[gnu::always_inline]] inline void SQVM::LeaveScriptFrame(CallInfo *c, SQObjectPtr *base, SQObjectPtr *low)
{
  SQObjectPtr *end = base + (top - stackBase);
  SQInteger callerBase = stackBase - c->prevStkbase;
  --callStackSize;
  c->DropClosure();
  stackBase = callerBase;
  top = callerBase + c->prevTop;
  ci = c - 1;
  sq_clear_slots_downward(low, end);
}

// Inline: every script return passes here. Few values are kept across
// the stores (the interpreter's loop has few registers to spare here): the
// frame's slots are found again from the restored base.
template <bool HasCaller, bool OutersClosed> [[gnu::always_inline]] inline void SQVM::LeaveFrame()
{
  CallInfo *c = ci;
  SQInt32 below = c->prevStkbase, target = c->target;
  SQInteger oldTop = top;
  SQInteger frames = --callStackSize;
  c->DropClosure();
  SQInteger callerBase = stackBase - below;
  stackBase = callerBase;
  top = callerBase + c->prevTop;
  ci = HasCaller || frames ? c - 1 : nullptr; // the frames lie side by side in callStack
  SQObjectPtr *oldBase = stack.data() + callerBase + below;
  SQObjectPtr *low = oldBase + c->keepsThis, *end = stack.data() + oldTop;
  if constexpr (!OutersClosed)
    CloseOutersFrom(oldBase);
  // Every slot of the frame, down from its top to its base: the arguments
  // lie below the restored top, in the caller's registers or where native
  // code pushed them, and must not keep `this` or an argument alive after
  // the call. The caller's result register, when it lies inside the frame,
  // already holds the result.
  if (target < below) [[likely]]
    sq_clear_slots_downward(low, end);
  else
    for (SQObjectPtr *p = end - 1, *result = oldBase + (target - below); p >= low; p--)
      if (p != result)
        p->Null();
}
