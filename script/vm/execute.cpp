// The interpreter loop: entry kinds, dispatch of the 82 instructions with
// their fast paths, script calls and returns without native recursion,
// generators, foreach, try blocks and the error path. The same template is
// instantiated twice: plain, and with the debug hook's line, call and return
// events, so ordinary runs pay nothing per instruction for debugging.
#include "concatChain.h"
#include "executeCalls.h"
#include "intBitwise.h"
#include "literalCache.h"
#include "memberKeys.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/compiler/typeNames.h>
#include <nuvel/debugInfo.h>
#include <nuvel/generator.h>
#include <nuvel/interpreter.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
// Each run counts against the native call depth, also when a native
// exception passes through it.
struct RunDepth
{
  explicit RunDepth(SQInteger &d) : depth(d) { ++depth; }
  ~RunDepth() { --depth; }
  SQInteger &depth;
};

// The caller's result record, by slot index when it lives in the value
// stack: the stack may move during the run.
class ResultSlot
{
public:
  ResultSlot(SQVM *v, SQObjectPtr &o) : v_(v), ptr_(&o)
  {
    // One unsigned test: a record below the stack wraps round to a large
    // distance, and an empty stack holds nothing.
    auto p = reinterpret_cast<uintptr_t>(&o), b = reinterpret_cast<uintptr_t>(v->stack.data());
    if (p - b < uintptr_t(v->stack.size()) * sizeof(SQObjectPtr))
    {
      idx_ = SQInteger((p - b) / sizeof(SQObjectPtr));
      ptr_ = nullptr;
    }
  }
  SQObjectPtr &get() { return ptr_ ? *ptr_ : v_->stack[SQUnsignedInteger32(idx_)]; }
  // The record when it lives outside the value stack, else null.
  SQObjectPtr *outside() const { return ptr_; }

private:
  SQVM *v_;
  SQObjectPtr *ptr_;
  SQInteger idx_ = -1;
};

constexpr SQUnsignedInteger32 MIXED_NUMERIC = OT_INTEGER | OT_FLOAT;
inline bool float_pair(SQUnsignedInteger32 c) { return c == OT_FLOAT || c == MIXED_NUMERIC; }
// Null counts as 0 and 0.0 here: its payload is 0.
inline SQFloat num_f(const SQObject &o) { return o.tag == OT_INTEGER ? SQFloat(o.val.nInteger) : o.val.fFloat; }
// num_f for an operand of a float pair whose tags or-ed to c: without an
// integer among them each is read as it is (a null's payload reads 0.0).
inline SQFloat pair_f(SQUnsignedInteger32 c, const SQObject &o) { return c == OT_FLOAT ? o.val.fFloat : num_f(o); }

// Stores of plain values skip the reference work when the register holds
// no object.
[[gnu::always_inline]] inline void set_int(SQObjectPtr &d, SQInteger x)
{
  if (sq_is_ref_counted(d.tag))
    d = x;
  else
  {
    d.tag = OT_INTEGER;
    d.flags = 0;
    d.val.nInteger = x;
  }
}
[[gnu::always_inline]] inline void set_float(SQObjectPtr &d, SQFloat x)
{
  if (sq_is_ref_counted(d.tag))
    d = x;
  else
  {
    // The float's bits as the payload's low half, the upper one 0: one
    // store (the payload is little-endian, as the instruction word).
    static_assert(sizeof(SQFloat) == sizeof(uint32_t), "a float is the payload's low half");
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    d.tag = OT_FLOAT;
    d.flags = 0;
    d.val.raw = bits;
  }
}
// d := f(a, b) for a float pair whose tags or-ed to c; false for another
// pair. Two floats (or a float and a null) first, read as they are.
template <class F>
[[gnu::always_inline]] inline bool float_arith(SQUnsignedInteger32 c, const SQObject &a, const SQObject &b,
                                               SQObjectPtr &d, F f)
{
  if (c == OT_FLOAT)
    set_float(d, f(a.val.fFloat, b.val.fFloat));
  else if (c == MIXED_NUMERIC)
    set_float(d, f(num_f(a), num_f(b)));
  else
    return false;
  return true;
}
[[gnu::always_inline]] inline void set_bool(SQObjectPtr &d, bool x)
{
  if (sq_is_ref_counted(d.tag))
    d = x;
  else
  {
    d.tag = OT_BOOL;
    d.flags = 0;
    d.val.raw = x ? 1 : 0;
  }
}
inline SQInteger wrap_add(SQInteger a, SQInteger b) { return SQInteger(SQUnsignedInteger(a) + SQUnsignedInteger(b)); }
inline SQInteger wrap_sub(SQInteger a, SQInteger b) { return SQInteger(SQUnsignedInteger(a) - SQUnsignedInteger(b)); }
inline SQInteger wrap_mul(SQInteger a, SQInteger b) { return SQInteger(SQUnsignedInteger(a) * SQUnsignedInteger(b)); }
inline SQFloat bits_to_float(SQInt32 bits)
{
  SQFloat f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Whether a three-way result satisfies comparison kind k; -1 for an unknown kind.
inline int cmp_holds(unsigned k, SQInteger t)
{
  switch (k)
  {
    case SQ_CMP_G: return t > 0;
    case SQ_CMP_GE: return t >= 0;
    case SQ_CMP_L: return t < 0;
    case SQ_CMP_LE: return t <= 0;
    case SQ_CMP_3W: return SQInt32(t) != 0;
    default: return -1;
  }
}
inline SQInteger int_cmp(SQInteger a, SQInteger b) { return a < b ? -1 : (a > b ? 1 : 0); }
// cmp_holds as bits: three per comparison kind (less, equal, greater).
constexpr unsigned jcmp_bits(unsigned kind, unsigned less, unsigned equal, unsigned greater)
{
  return (less | equal << 1 | greater << 2) << (kind * 3);
}
constexpr unsigned JCMP_HOLDS = jcmp_bits(SQ_CMP_G, 0, 0, 1) | jcmp_bits(SQ_CMP_GE, 0, 1, 1) |
                                jcmp_bits(SQ_CMP_L, 1, 0, 0) | jcmp_bits(SQ_CMP_LE, 1, 1, 0) |
                                jcmp_bits(SQ_CMP_3W, 1, 0, 1);
constexpr unsigned JCMP_KNOWN_KINDS = 1u << SQ_CMP_G | 1u << SQ_CMP_GE | 1u << SQ_CMP_L | 1u << SQ_CMP_LE | 1u << SQ_CMP_3W;
// For each last operand of a conditional jump (the kind in its low three
// bits, the outcome that jumps above them): bit t set when the jump is taken
// for three-way result t (0 less, 1 equal, 2 greater); JCMP_UNKNOWN for an
// unknown kind, which takes the general path and its error.
constexpr unsigned char JCMP_UNKNOWN = 0x80;
struct JumpTable
{
  unsigned char jumps[256];
};
constexpr JumpTable jcmp_jump_table()
{
  JumpTable table{};
  for (unsigned a3 = 0; a3 < 256; a3++)
  {
    unsigned kind = a3 & 7u;
    if (!((JCMP_KNOWN_KINDS >> kind) & 1u))
    {
      table.jumps[a3] = JCMP_UNKNOWN;
      continue;
    }
    for (unsigned t = 0; t < 3; t++)
      if (((JCMP_HOLDS >> (kind * 3 + t)) & 1u) == (a3 >> 3))
        table.jumps[a3] |= (unsigned char)(1u << t);
  }
  return table;
}
constexpr JumpTable JCMP_JUMPS = jcmp_jump_table();

// `x - k`, `x + k`, `x * k`, `x % k` and the bitwise operators with a loaded
// integer k are the load and the operation on the loaded register: for an
// integer x the load runs both, one dispatch fewer. The next instruction
// (at ip) pairs when its second operand is the loaded register and its
// first another one; jumps to the operation, other operands, unknown
// bitwise codes and the divisors 0 and -1 take the operation itself. When
// paired, the load's register gets k only if the operation does not
// overwrite it anyway. False leaves both to be done; the caller skips the
// operation on true. The debug loop keeps them apart for its line events.
[[gnu::always_inline]] inline bool fuse_int_operand(SQObjectPtr *regs, const SQInstruction *ip, int loaded, SQInteger k)
{
  // The operation's fields are read from memory one by one: each is one
  // load instead of a shift and mask of the whole word.
  int xreg = ip->_arg2;
  if (ip->_arg1 != loaded || xreg == loaded || regs[xreg].tag != OT_INTEGER)
    return false;
  SQInteger a = regs[xreg].val.nInteger, r;
  // Subtraction first: having no immediate form, it pairs most often. The
  // others through one table jump; a mask (`i & 0xff`) before the other
  // bitwise operators.
  unsigned op = ip->op;
  if (op == _OP_SUB)
    r = wrap_sub(a, k);
  else
    switch (op)
    {
      case _OP_ADD: r = wrap_add(a, k); break;
      case _OP_MUL: r = wrap_mul(a, k); break;
      case _OP_MOD:
        if (SQUnsignedInteger(k) + 1 <= 1)
          return false;
        r = a % k;
        break;
      case _OP_BITW:
        if (ip->_arg3 == 0)
          r = a & k;
        else if (!sq_int_bitwise(ip->_arg3, a, k, r))
          return false;
        break;
      case _OP_ADDI:
      case _OP_DIV:
      default: return false;
    }
  int dest = ip->_arg0;
  if (dest != loaded)
    set_int(regs[loaded], k);
  set_int(regs[dest], r);
  return true;
}

// The number test of a conditional jump at jc on value x against its
// constant k (JCMPI: the loop test; JCMPF): moves ip past it, or to its
// target when it jumps. The comparison kind comes from the table, without a
// branch on it; the signed offset byte straight from the instruction (one
// load instead of a shift, sign extension and scaling of the word). An
// unordered float pair counts as equal, as the general comparison has it.
// False for an unknown kind, which the general path reports.
template <class T>
[[gnu::always_inline]] inline bool num_jump_taken(const SQInstruction *jc, T x, T k, SQInstruction *&ip)
{
  unsigned jumps = JCMP_JUMPS.jumps[jc->_arg3];
  if (jumps == JCMP_UNKNOWN)
    return false;
  unsigned t = unsigned((x > k) - (x < k) + 1); // 0 less, 1 equal, 2 greater
  ip = const_cast<SQInstruction *>(jc) + 1;
  if ((jumps >> t) & 1u)
    ip += static_cast<signed char>(jc->_arg0);
  return true;
}
[[gnu::always_inline]] inline bool int_jump_taken(const SQInstruction *jc, SQInteger x, SQInstruction *&ip)
{
  return num_jump_taken<SQInteger>(jc, x, jc->_arg1, ip);
}
[[gnu::always_inline]] inline bool float_jump_taken(const SQInstruction *jc, SQFloat x, SQInstruction *&ip)
{
  return num_jump_taken<SQFloat>(jc, x, bits_to_float(jc->_arg1), ip);
}

// The same for a loaded float k and `x + k`, `x - k`, `x * k`, `x / k` on a
// number x: the operation's float result, computed as the operation
// computes it. A zero or NaN divisor takes the operation itself (its error).
[[gnu::always_inline]] inline bool fuse_float_operand(SQObjectPtr *regs, const SQInstruction *ip, int loaded, SQFloat k)
{
  int xreg = ip->_arg2;
  if (ip->_arg1 != loaded || xreg == loaded)
    return false;
  const SQObjectPtr &x = regs[xreg];
  SQFloat a, r;
  if (x.tag == OT_FLOAT) [[likely]]
    a = x.val.fFloat;
  else if (x.tag == OT_INTEGER)
    a = SQFloat(x.val.nInteger);
  else
    return false;
  switch (ip->op)
  {
    case _OP_ADD: r = a + k; break;
    case _OP_SUB: r = a - k; break;
    case _OP_MUL: r = a * k; break;
    case _OP_DIV:
      if (k == 0.0f || k != k)
        return false;
      r = a / k;
      break;
    default: return false;
  }
  int dest = ip->_arg0;
  if (dest != loaded)
    set_float(regs[loaded], k);
  set_float(regs[dest], r);
  return true;
}

// Whether nothing can overwrite the callee register while the callee runs,
// so that its frame may borrow the closure from there: the register lies
// below the new frame (the callee and what it calls only write from there
// up) and no open outer cell points at it (a closure could assign it).
[[gnu::always_inline]] inline bool callee_register_is_stable(SQVM *v, const SQObjectPtr *regs, int calleeReg,
                                                             int firstArg)
{
  if (calleeReg >= firstArg)
    return false;
  if (!v->openOuters) [[likely]]
    return true;
  SQInteger idx = regs + calleeReg - v->stack.data();
  for (const SQOuter *o = v->openOuters; o && o->idx >= idx; o = o->next)
    if (o->idx == idx)
      return false;
  return true;
}

// A frame for script closure cl, its arguments from stack slot newbase on,
// when the call needs none of StartCall's general work: as many arguments
// as parameters, no variable arguments, no bound environment, not a
// generator or async function, each argument of its declared type, and
// frame record and stack room at hand. Enters it as StartCall does, except
// for the closure, which the caller sets. Null leaves everything for
// StartCall.
[[gnu::always_inline]] inline CallInfo *enter_plain_frame_at(SQVM *v, SQClosure *cl, SQInteger newbase,
                                                             SQInteger target, SQInteger nargs,
                                                             unsigned char plainReturn = 0)
{
  SQFunctionProto *f = cl->function;
  unsigned char kind = f->entryKind;
  if (kind != SQ_ENTRY_ANY_TYPES) [[unlikely]]
  {
    // A prototype's first call works its kind out and takes StartCall:
    // nothing of the call's set-up is then held across a function call,
    // which would cost this path spilled registers.
    if (kind == 0)
    {
      sq_proto_work_out_entry_kind(f);
      return nullptr;
    }
    if (kind == SQ_ENTRY_GENERAL)
      return nullptr;
  }
  if (nargs != f->nParameters || cl->env || v->callStackSize == v->callStackCapacity)
    return nullptr;
  SQInteger newtop = newbase + f->stackSize; // at least the parameters (entry kind)
  if (newtop + SQ_STACK_MARGIN > SQInteger(v->stack.size()))
    return nullptr;
  if (kind == SQ_ENTRY_CHECKED)
  {
    const SQObjectPtr *args = v->stack.data() + newbase;
    for (SQInteger k = 1; k < nargs; k++)
      if (!sq_type_mask_accepts(SQInteger(SQInt32(f->ParamTypeMasks()[k])), args[k]))
        return nullptr;
  }
  CallInfo *c = v->callStack + v->callStackSize++;
  c->ip = f->Instructions();
  c->literals = f->literals;
  c->generator = nullptr;
  c->prevStkbase = SQInt32(newbase - v->stackBase);
  c->prevTop = SQInt32(v->top - v->stackBase);
  c->target = SQInt32(target);
  c->traps = 0;
  c->ncalls = 1;
  c->borrowed = 0;
  c->keepsThis = 0;
  c->root = 0;
  c->plainReturn = plainReturn;
  v->ci = c;
  v->stackBase = newbase;
  v->top = newtop;
  return c;
}

// A tail call of the script closure in hold, its arguments already in the
// frame's first slots, when it needs none of StartCall's general work (as
// enter_plain_frame_at) and the stack no growth: the frame takes the
// closure over from hold, its top the larger of the old and the new one.
// Its caller and result register stay, so does its return mark. False
// leaves everything for StartCall.
[[gnu::always_inline]] inline bool enter_plain_tail_frame(SQVM *v, SQObjectPtr &hold, SQInteger nargs)
{
  SQClosure *cl = hold.val.pClosure;
  SQFunctionProto *f = cl->function;
  if (f->entryKind != SQ_ENTRY_ANY_TYPES)
  {
    if (f->entryKind == 0)
      sq_proto_work_out_entry_kind(f);
    return false;
  }
  if (nargs != f->nParameters || cl->env)
    return false;
  SQInteger newtop = v->stackBase + f->stackSize;
  if (newtop + SQ_STACK_MARGIN > SQInteger(v->stack.size()))
    return false;
  CallInfo *c = v->ci;
  c->ncalls++;
  c->ReplaceClosure(hold);
  c->literals = f->literals;
  c->ip = f->Instructions();
  if (v->top < newtop)
    v->top = newtop;
  return true;
}

// d := s, s left empty, d's old value let go last; d is not s.
[[gnu::always_inline]] inline void move_slot(SQObjectPtr &d, SQObjectPtr &s)
{
  SQObject old;
  copy_halves(old, d);
  copy_halves(d, s);
  static_cast<SQObject &>(s) = SQObject{};
  sq_release_ref(old);
}

// A return's result (none: null) moved into dest uncounted, its register
// left empty; dest is not that register.
[[gnu::always_inline]] inline void move_result(SQObjectPtr *regs, const SQInstruction &ret, SQObjectPtr &dest)
{
  if (ret._arg0 == 255)
    static_cast<SQObject &>(dest) = SQObject{};
  else
  {
    SQObject &from = regs[ret._arg1];
    copy_halves(dest, from);
    from = SQObject{};
  }
}
// Leaves script frame c (its slots from low up cleared) and only then lets
// the result register's old object go: mostly the callee, which the frame
// may have borrowed.
[[gnu::always_inline]] inline void leave_then_release(SQVM *v, CallInfo *c, SQObjectPtr *regs, SQObjectPtr *low,
                                                      SQRefCounted *old)
{
  v->LeaveScriptFrame(c, regs, low);
  if (old && --old->refCount == 0)
    old->Release();
}

// The plain call of the script closure in R(calleeReg) (see
// enter_plain_frame_at); the frame borrows its closure when the callee
// register is stable.
[[gnu::always_inline]] inline CallInfo *enter_plain_frame(SQVM *v, SQObjectPtr *regs, int calleeReg, SQInteger target,
                                                          SQInteger nargs, int firstArg)
{
  const SQObjectPtr &callee = regs[calleeReg];
  CallInfo *c = enter_plain_frame_at(v, callee.val.pClosure, v->stackBase + firstArg, target, nargs,
                                     SQUnsignedInteger(target) < SQUnsignedInteger(firstArg) ? SQ_RETURN_BELOW
                                     : target <= firstArg                                   ? SQ_RETURN_FIRST_SLOT
                                                                                            : SQ_RETURN_GENERAL);
  if (!c)
    return nullptr;
  // Checked on the caller's registers: the new frame starts at firstArg.
  if (callee_register_is_stable(v, regs, calleeReg, firstArg))
  {
    // The record's closure is null between frames.
    copy_halves(c->closure, callee);
    c->borrowed = 1;
  }
  else
    c->closure = callee;
  return c;
}

inline uint64_t load_word(const SQInstruction *p)
{
  uint64_t w;
  memcpy(&w, p, sizeof w);
  return w;
}

bool is_memo_refusing(SQUnsignedInteger32 tag)
{
  return tag == OT_ARRAY || tag == OT_TABLE || tag == OT_CLASS || tag == OT_INSTANCE;
}

void patch_doc_object(SQSharedState *ss, SQInt32 oldKey, const SQObject &obj)
{
  if (ss->docObjects.tag != OT_TABLE)
    return;
  SQTable *t = ss->docObjects.val.pTable;
  SQObjectPtr from(reinterpret_cast<SQUserPointer>(intptr_t(oldKey))), doc;
  if (!t->Get(from, doc))
    return;
  t->NewSlot(SQObjectPtr(obj.val.pUserPointer), doc);
  t->Remove(from);
}

bool check_type(SQVM *v, const SQObject &o, SQInt32 mask)
{
  SQUnsignedInteger32 t = o.tag == OT_NULL ? _RT_NULL : SQUnsignedInteger32(o.tag);
  if (t & SQUnsignedInteger32(mask))
    return true;
  char declared[160];
  type_mask_to_string(declared, sizeof declared, SQUnsignedInteger32(mask));
  v->Raise_Error("type '%s' differs from the declared type '%s'", GetTypeName(o), declared);
  return false;
}

// Step 2 of the error path: an error that unwinds through an async function
// keeps its call stack for the async runtime.
void keep_async_call_stack(SQVM *v, const SQObject &e)
{
  if (v->errorCallStack.tag != OT_NULL || !v->ci)
    return;
  for (SQInteger i = v->callStackSize - 1; i >= 0; i--)
  {
    const CallInfo &c = v->callStack[i];
    if (!c.root)
      continue;
    bool async = c.closure.tag == OT_CLOSURE && c.closure.val.pClosure->function->isAsync;
    if (async)
    {
      v->errorCallStack = sq_callstack_snapshot(v);
      return;
    }
    if (e.tag == OT_NULL)
      return;
  }
}

// Every opcode in number order, for the jump table of the plain loop.
#define SQ_OPCODES_IN_ORDER(X) \
  X(_OP_DATA_NOP) X(_OP_LOAD) X(_OP_LOAD_MOVE) X(_OP_LOADINT) X(_OP_LOADFLOAT) X(_OP_DLOAD) X(_OP_TAILCALL) \
  X(_OP_CALL) X(_OP_PREPCALL) X(_OP_PREPCALLK) X(_OP_GETK) X(_OP_MOVE) X(_OP_NEWSLOT) X(_OP_NEWSLOTK) X(_OP_DELETE) \
  X(_OP_SET) X(_OP_SETK) X(_OP_SETI) X(_OP_GET) X(_OP_SET_LITERAL) X(_OP_GET_LITERAL) X(_OP_EQ) X(_OP_NE) X(_OP_ADD) \
  X(_OP_ADDI) X(_OP_SUB) X(_OP_MUL) X(_OP_DIV) X(_OP_MOD) X(_OP_BITW) X(_OP_RETURN) X(_OP_LOADNULLS) X(_OP_LOADROOT) \
  X(_OP_LOADBOOL) X(_OP_DMOVE) X(_OP_JMP) X(_OP_JCMP) X(_OP_JCMPI) X(_OP_JCMPF) X(_OP_JCMPK) X(_OP_JZ) \
  X(_OP_SETOUTER) X(_OP_GETOUTER) X(_OP_NEWOBJ) X(_OP_APPENDARRAY) X(_OP_COMPARITH) X(_OP_COMPARITH_K) X(_OP_INC) \
  X(_OP_INCL) X(_OP_PINC) X(_OP_PINCL) X(_OP_CMP) X(_OP_EXISTS) X(_OP_INSTANCEOF) X(_OP_AND) X(_OP_OR) X(_OP_NEG) \
  X(_OP_NOT) X(_OP_BWNOT) X(_OP_CLOSURE) X(_OP_YIELD) X(_OP_RESUME) X(_OP_PREFOREACH) X(_OP_POSTFOREACH) \
  X(_OP_FOREACH) X(_OP_CLONE) X(_OP_TYPEOF) X(_OP_PUSHTRAP) X(_OP_POPTRAP) X(_OP_THROW) X(_OP_NEWSLOTA) \
  X(_OP_GETBASE) X(_OP_CLOSE) X(_OP_NULLCOALESCE) X(_OP_NULLCALL) X(_OP_LOADCALLEE) X(_OP_PATCH_DOCOBJ) \
  X(_OP_LOAD_STATIC_MEMO) X(_OP_SAVE_STATIC_MEMO) X(_OP_FREEZE) X(_OP_CHECK_TYPE) X(_OP_FASTCALL)

constexpr bool opcodes_in_number_order()
{
#define SQ_OPCODE_ENTRY(op) op,
  constexpr SQOpcode order[] = {SQ_OPCODES_IN_ORDER(SQ_OPCODE_ENTRY)};
#undef SQ_OPCODE_ENTRY
  if (sizeof order / sizeof order[0] != SQ_OPCODE_COUNT)
    return false;
  for (int n = 0; n < SQ_OPCODE_COUNT; n++)
    if (order[n] != n)
      return false;
  return true;
}
static_assert(opcodes_in_number_order(), "the jump table lists the opcodes in number order");

template <bool Debug>
bool run(SQVM *v, SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outresIn, bool raiseerror,
         SQInteger kind)
{
  if (v->nativeCalls >= SQ_MAX_NATIVE_CALLS)
  {
    v->Raise_Error("Native stack overflow");
    return false;
  }
  RunDepth depth(v->nativeCalls);
  ResultSlot out(v, outresIn);
  SQSharedState *ss = v->sharedState;
  SQInteger traps = 0; // traps of the frames this run executes
  bool throwAtStart = false;
  SQInstruction *ip = nullptr;
  uint64_t i = 0; // the current instruction's word: read through A0..A3 and OPC
  SQObjectPtr *regs = nullptr;
  SQInteger lastLine = -1, lineHint = 0;

  switch (kind)
  {
    case SQ_EXEC_CALL:
    {
      if (first.tag != OT_CLOSURE)
      {
        v->Raise_Error("attempt to call '%s'", GetTypeName(first));
        return false;
      }
      SQClosure *cl = first.val.pClosure;
      if constexpr (!Debug)
        if (CallInfo *c = enter_plain_frame_at(v, cl, stackbase, -1, nargs, SQ_RETURN_TO_NATIVE))
        {
          // A call from native code (callbacks, compare functions) enters
          // as the interpreter's own calls do.
          c->closure = first;
          c->root = 1;
          break;
        }
      v->tempReg = first;
      SQInteger frames = v->callStackSize;
      bool ok = Debug ? v->StartCallDebug(cl, -1, nargs, stackbase, false) : v->StartCall(cl, -1, nargs, stackbase, false);
      if (!ok)
      {
        // With a frame active an outer run reports the error.
        if (!v->ci && raiseerror && v->lastError.tag != OT_NULL)
        {
          SQObjectPtr e(v->lastError);
          v->CallErrorHandler(e, SQObjectPtr());
        }
        return false;
      }
      if (v->callStackSize == frames)
      {
        // A generator or async function: the call produced its generator or future.
        out.get() = std::move(v->tempReg);
        return true;
      }
      v->ci->root = 1;
      break;
    }
    case SQ_EXEC_RESUME_GENERATOR:
    case SQ_EXEC_RESUME_GENERATOR_THROW:
    {
      if (first.tag != OT_GENERATOR)
      {
        v->Raise_Error("trying to resume a '%s', only genenerator can be resumed", GetTypeName(first));
        return false;
      }
      SQObjectPtr gen(first);
      if (!gen.val.pGenerator->Resume(v, out.get()))
        return false;
      v->ci->root = 1;
      traps = v->ci->traps;
      throwAtStart = kind == SQ_EXEC_RESUME_GENERATOR_THROW;
      break;
    }
    case SQ_EXEC_WAKEUP:
    case SQ_EXEC_WAKEUP_THROW:
      if (!v->ci || v->ci->closure.tag != OT_CLOSURE)
      {
        v->Raise_Error("no suspended script frame to wake up");
        return false;
      }
      traps = v->suspendedTraps;
      v->ci->root = v->suspendedRoot != 0;
      v->suspended = 0;
      throwAtStart = kind == SQ_EXEC_WAKEUP_THROW;
      break;
    default:
      if (!v->ci || v->ci->closure.tag != OT_CLOSURE)
      {
        v->Raise_Error("no script frame to run");
        return false;
      }
      break;
  }
  if (throwAtStart)
    goto error;

#define LOAD_FRAME()                                                                                                   \
  do                                                                                                                   \
  {                                                                                                                    \
    CallInfo *c_ = v->ci;                                                                                              \
    ip = c_->ip;                                                                                                       \
    regs = v->stack.data() + v->stackBase;                                                                             \
  } while (0)
// After a script frame c is left: its caller's record lies right below it,
// read from there, so that the next instruction does not wait on the record
// pointer just stored.
#define LOAD_CALLER_FRAME(c)                                                                                           \
  do                                                                                                                   \
  {                                                                                                                    \
    ip = ((c) - 1)->ip;                                                                                                \
    regs = v->stack.data() + v->stackBase;                                                                             \
  } while (0)
// The running closure and its prototype, read where needed: as locals they
// would cost every frame change two more loads and stores.
#define CLOSURE() (v->ci->closure.val.pClosure)
#define PROTO() (CLOSURE()->function)
#define SAVE_IP() (v->ci->ip = ip)
#define FAIL()                                                                                                         \
  do                                                                                                                   \
  {                                                                                                                    \
    SAVE_IP();                                                                                                         \
    goto error;                                                                                                        \
  } while (0)
#define R(n) regs[n]
#define K(n) v->ci->literals[n]
// The fields of the instruction word (see SQInstruction): one register
// holds the whole instruction.
#define OPC int((i >> 32) & 0xFF)
#define A0 int((i >> 40) & 0xFF)
#define A1 SQInt32(uint32_t(i))
#define A2 int((i >> 48) & 0xFF)
#define A3 int(i >> 56)
#define SA0 SQInteger(static_cast<signed char>(A0))
#define SA3 SQInteger(static_cast<signed char>(A3))
#define TARGET (A0 == 255 ? SQInteger(-1) : SQInteger(A0))
// The plain loop jumps from each instruction straight to the next one's
// code (one indirect jump per instruction, each predicted on its own); the
// debug loop goes round for its line events. GCC runs no destructor on an
// indirect jump, so a case block ends every owning local's scope before its
// NEXT() (a value held across it would never be released); clang refuses
// such jumps outright, so it takes the switch.
#if defined(__GNUC__) && !defined(__clang__)
#define SQ_OP_LABEL(op) sq_op##op:
// The plain loop never goes round.
#define SQ_UNUSED_LABEL __attribute__((unused))
#define NEXT()                                                                                                         \
  do                                                                                                                   \
  {                                                                                                                    \
    if constexpr (Debug)                                                                                               \
      goto next_instruction;                                                                                           \
    else                                                                                                               \
    {                                                                                                                  \
      /* The opcode byte read on its own: the jump waits on one load, */                                              \
      /* not on the word's load and its shift and mask. */                                                             \
      i = load_word(ip);                                                                                               \
      goto *jumpTable[(ip++)->op];                                                                                     \
    }                                                                                                                  \
  } while (0)
  // One entry per opcode in number order, then the unknown numbers up to 255
  // (they run as _OP_DATA_NOP).
#define SQ_JUMP_ENTRY(op) &&sq_op##op,
#define SQ_J2 &&sq_op_OP_DATA_NOP, &&sq_op_OP_DATA_NOP,
#define SQ_J8 SQ_J2 SQ_J2 SQ_J2 SQ_J2
#define SQ_J32 SQ_J8 SQ_J8 SQ_J8 SQ_J8
  static_assert(SQ_OPCODE_COUNT + 128 + 32 + 8 + 6 == 256, "the padding fills the table");
  [[maybe_unused]] static const void *const jumpTable[256] = {
      SQ_OPCODES_IN_ORDER(SQ_JUMP_ENTRY) SQ_J32 SQ_J32 SQ_J32 SQ_J32 SQ_J32 SQ_J8 SQ_J2 SQ_J2 SQ_J2};
#undef SQ_JUMP_ENTRY
#undef SQ_J2
#undef SQ_J8
#undef SQ_J32
#else
#define SQ_OP_LABEL(op)
#define SQ_UNUSED_LABEL
#define NEXT() goto next_instruction
#endif

restart:
  lastLine = -1;
  lineHint = 0;
  LOAD_FRAME();
#if defined(__GNUC__) && !defined(__clang__)
  // The first instruction through the label table as well: every call
  // from native code starts here.
  if constexpr (!Debug)
    NEXT();
#endif
  for (;;)
  {
    if constexpr (Debug)
    {
      if (v->debugHookOn && PROTO()->nLineInfos > 0)
      {
        bool step = false;
        SQInteger line = PROTO()->GetLine(ip, &lineHint, &step);
        if (line != lastLine)
        {
          lastLine = line;
          if (step)
          {
            SAVE_IP();
            v->CallDebugHook('l', line);
            LOAD_FRAME();
          }
        }
      }
    }
    i = load_word(ip++);
    switch (OPC)
    {
      case _OP_LOAD: SQ_OP_LABEL(_OP_LOAD)
      {
        const SQObjectPtr &k = K(A1);
        // A wide integer literal pairs with its operation as LOADINT's does.
        if constexpr (!Debug)
          if (k.tag == OT_INTEGER && fuse_int_operand(regs, ip, A0, k.val.nInteger))
          {
            ip++;
            NEXT();
          }
        R(A0) = k;
        NEXT();
      }
      case _OP_LOAD_MOVE: SQ_OP_LABEL(_OP_LOAD_MOVE)
        R(A0) = K(A1);
        R(A2) = R(A3);
        NEXT();
      case _OP_LOADINT: SQ_OP_LABEL(_OP_LOADINT)
        if constexpr (!Debug)
          if (fuse_int_operand(regs, ip, A0, A1))
          {
            ip++;
            NEXT();
          }
        set_int(R(A0), SQInteger(A1));
        NEXT();
      case _OP_LOADFLOAT: SQ_OP_LABEL(_OP_LOADFLOAT)
        if constexpr (!Debug)
          if (fuse_float_operand(regs, ip, A0, bits_to_float(A1)))
          {
            // A float loop's step and then its test (`f += 0.25` before
            // `f < n`): the test runs here too.
            ip++;
            if (ip->op == _OP_JCMPF && ip->_arg2 == ip[-1]._arg0)
              float_jump_taken(ip, R(ip->_arg2).val.fFloat, ip);
            NEXT();
          }
        set_float(R(A0), bits_to_float(A1));
        NEXT();
      case _OP_DLOAD: SQ_OP_LABEL(_OP_DLOAD)
        R(A0) = K(A1);
        R(A2) = K(A3);
        NEXT();
      case _OP_MOVE: SQ_OP_LABEL(_OP_MOVE) R(A0) = R(A1); NEXT();
      case _OP_DMOVE: SQ_OP_LABEL(_OP_DMOVE)
        R(A0) = R(A1);
        R(A2) = R(A3);
        NEXT();
      case _OP_LOADNULLS: SQ_OP_LABEL(_OP_LOADNULLS)
        for (SQInt32 n = 0; n < A1; n++)
          R(A0 + n).Null();
        NEXT();
      case _OP_LOADROOT: SQ_OP_LABEL(_OP_LOADROOT) R(A0) = v->rootTable; NEXT();
      case _OP_LOADBOOL: SQ_OP_LABEL(_OP_LOADBOOL) set_bool(R(A0), A1 != 0); NEXT();
      case _OP_LOADCALLEE: SQ_OP_LABEL(_OP_LOADCALLEE)
        R(A0) = v->ci->closure;
        // The `this` copy that precedes a call: its register numbers come
        // straight from the instruction bytes.
        if (unsigned to = ip[-1]._arg2)
          R(to) = R(ip[-1]._arg3);
        NEXT();
      case _OP_GETOUTER: SQ_OP_LABEL(_OP_GETOUTER)
        R(A0) = *CLOSURE()->InlineOuters()[A1].val.pOuter->valptr;
        // As LOADCALLEE's `this` copy.
        if (unsigned to = ip[-1]._arg2)
          R(to) = R(ip[-1]._arg3);
        NEXT();
      case _OP_SETOUTER: SQ_OP_LABEL(_OP_SETOUTER)
        *CLOSURE()->InlineOuters()[A1].val.pOuter->valptr = R(A2);
        if (A0 != 255)
          R(A0) = R(A2);
        NEXT();
      case _OP_GETBASE: SQ_OP_LABEL(_OP_GETBASE)
        if (CLOSURE()->base)
          R(A0) = CLOSURE()->base;
        else
          R(A0).Null();
        NEXT();
      case _OP_CLOSE: SQ_OP_LABEL(_OP_CLOSE)
        if (v->openOuters)
          v->CloseOuters(&R(A1));
        NEXT();
      case _OP_FREEZE: SQ_OP_LABEL(_OP_FREEZE)
        sq_mark_immutable(R(A1));
        R(A0) = R(A1);
        NEXT();

      case _OP_GETK: SQ_OP_LABEL(_OP_GETK)
      case _OP_GET: SQ_OP_LABEL(_OP_GET)
      {
        const SQObject &key = OPC == _OP_GETK ? static_cast<const SQObject &>(K(A1)) : R(A1);
        if (R(A2).tag == OT_TABLE && key.tag == OT_STRING && !(A3 & SQ_LOOKUP_TYPE_METHODS_ONLY))
        {
          // A slot of the table itself: Get's first step.
          if (SQTable::Node *n = sq_table_string_node(R(A2).val.pTable, key.val.pString))
          {
            v->tempReg = sq_real_value(n->val);
            if (sq_is_immutable(R(A2)))
              sq_mark_immutable(v->tempReg);
            swap_values(R(A0), v->tempReg);
            NEXT();
          }
        }
        SQInteger flags = 0;
        if (!(A3 & SQ_LOOKUP_TYPE_METHODS))
          flags |= SQ_GET_NO_TYPE_METHODS;
        if (A3 & SQ_LOOKUP_MISSING_NULL)
          flags |= SQ_GET_NO_RAISE;
        if (A3 & SQ_LOOKUP_TYPE_METHODS_ONLY)
          flags |= SQ_GET_TYPE_METHODS_ONLY;
        switch (v->Get(R(A2), key, v->tempReg, flags))
        {
          case SQ_GET_FOUND: swap_values(R(A0), v->tempReg); break;
          case SQ_GET_NOT_FOUND:
            if (!(A3 & SQ_LOOKUP_MISSING_KEEP))
              R(A0).Null();
            break;
          default: FAIL();
        }
        NEXT();
      }
      case _OP_PREPCALL: SQ_OP_LABEL(_OP_PREPCALL)
      case _OP_PREPCALLK: SQ_OP_LABEL(_OP_PREPCALLK)
      {
        const SQObject &key = OPC == _OP_PREPCALLK ? static_cast<const SQObject &>(K(A1)) : R(A1);
        if (R(A2).tag == OT_INSTANCE && key.tag == OT_STRING)
        {
          // A method (or other member) of the instance's class: Get's first step.
          SQInstance *inst = R(A2).val.pInstance;
          SQInteger m = inst->cls ? sq_class_string_member(inst->cls, key.val.pString) : 0;
          SQUnsignedInteger32 idx = SQUnsignedInteger32(sq_member_index(m));
          bool method = sq_member_kind(m) == SQ_MEMBER_METHOD && idx < inst->cls->methods.size();
          if (method)
            v->tempReg = inst->cls->methods[idx];
          if (method || (m != 0 && inst->GetMemberByIdx(m, v->tempReg)))
          {
            if (sq_is_immutable(R(A2)))
              sq_mark_immutable(v->tempReg);
            R(A3) = R(A2);
            swap_values(R(A0), v->tempReg);
            NEXT();
          }
        }
        else if (key.tag == OT_STRING)
        {
          // Under a string key a value that is not a table, class, instance
          // or user data has no member of its own, nor a delegate: Get goes
          // straight to its type class, as it does for a table without a
          // delegate that lacks the slot.
          SQUnsignedInteger32 tag = R(A2).tag;
          if (tag == OT_TABLE)
          {
            // A slot of the table itself (a function kept in the root table
            // or a module table): Get's first step. The member is held before
            // any register changes, and `this` copied before the callee store,
            // so the table outlives it when both share a register.
            if (SQTable::Node *n = sq_table_string_node(R(A2).val.pTable, key.val.pString))
            {
              {
                SQObjectPtr member(sq_real_value(n->val));
                if (sq_is_immutable(R(A2)))
                  sq_mark_immutable(member);
                R(A3) = R(A2);
                swap_values(R(A0), member);
              }
              NEXT();
            }
          }
          SQClass *tc = (tag & (_RT_CLASS | _RT_INSTANCE | _RT_USERDATA)) ||
                                (tag == OT_TABLE && R(A2).val.pTable->delegate)
                            ? nullptr
                            : sq_type_class(ss, tag);
          SQInteger m = tc ? sq_class_string_member(tc, key.val.pString) : 0;
          SQUnsignedInteger32 idx = SQUnsignedInteger32(sq_member_index(m));
          if (sq_member_kind(m) == SQ_MEMBER_METHOD && idx < tc->methods.size())
          {
            // The type class holds its methods, and a store reads its
            // source before it lets the old value go: the method goes
            // straight to its register, after `this`, which the callee
            // register may share with the value.
            bool frozen = sq_is_immutable(R(A2));
            R(A3) = R(A2);
            R(A0) = tc->methods[idx];
            if (frozen)
              sq_mark_immutable(R(A0));
            NEXT();
          }
          if (m != 0 && tc->Get(key, v->tempReg))
          {
            if (sq_is_immutable(R(A2)))
              sq_mark_immutable(v->tempReg);
            R(A3) = R(A2);
            swap_values(R(A0), v->tempReg);
            NEXT();
          }
        }
        if (v->Get(R(A2), key, v->tempReg, 0) != SQ_GET_FOUND)
          FAIL();
        R(A3) = R(A2);
        swap_values(R(A0), v->tempReg);
        NEXT();
      }
      case _OP_SET: SQ_OP_LABEL(_OP_SET)
      case _OP_SETK: SQ_OP_LABEL(_OP_SETK)
      case _OP_SETI: SQ_OP_LABEL(_OP_SETI)
      {
        bool ok;
        if (OPC == _OP_SETI)
          ok = v->Set(R(A2), SQObjectPtr(SQInteger(A1)), R(A3));
        else
          ok = v->Set(R(A2), OPC == _OP_SETK ? static_cast<const SQObject &>(K(A1)) : R(A1), R(A3));
        if (!ok)
          FAIL();
        if (A0 != 255)
          R(A0) = R(A3);
        NEXT();
      }
      case _OP_NEWSLOT: SQ_OP_LABEL(_OP_NEWSLOT)
      case _OP_NEWSLOTK: SQ_OP_LABEL(_OP_NEWSLOTK)
        if (!v->NewSlot(R(A2), OPC == _OP_NEWSLOTK ? static_cast<const SQObject &>(K(A1)) : R(A1), R(A3), false))
          FAIL();
        if (A0 != 255)
          R(A0) = R(A3);
        NEXT();
      case _OP_NEWSLOTA: SQ_OP_LABEL(_OP_NEWSLOTA)
        if (!v->NewSlot(R(A1), R(A2), R(A3), (A0 & 2) != 0))
          FAIL();
        NEXT();
      case _OP_DELETE: SQ_OP_LABEL(_OP_DELETE)
        if (!v->DeleteSlot(R(A1), R(A2), R(A0)))
          FAIL();
        NEXT();
      case _OP_EXISTS: SQ_OP_LABEL(_OP_EXISTS) set_bool(R(A0), v->Get(R(A1), R(A2), v->tempReg, SQ_GET_NO_RAISE | SQ_GET_NO_TYPE_METHODS) == SQ_GET_FOUND); NEXT();
      case _OP_GET_LITERAL: SQ_OP_LABEL(_OP_GET_LITERAL)
      {
        SQInstruction *w = ip++;
        const SQObjectPtr &self = R(A2);
        if (self.tag == OT_TABLE && !sq_is_immutable(self))
        {
          if (SQTable::Node *n = sq_cached_table_node(self.val.pTable, K(A1).val.pString, w))
          {
            R(A0) = sq_real_value(n->val);
            NEXT();
          }
        }
        else if (self.tag == OT_INSTANCE && !sq_is_immutable(self))
        {
          // The hit on a plain field of a locked class.
          SQInstance *inst = self.val.pInstance;
          uint64_t c = sq_cache_word(w);
          if (inst->cls && inst->cls->lockId != 0 && (c & SQ_CLASS_LOCK_ID_MASK) == inst->cls->lockId)
          {
            SQInteger m = SQInteger(c >> SQ_CACHE_MEMBER_SHIFT);
            SQUnsignedInteger32 idx = SQUnsignedInteger32(sq_member_index(m));
            if (sq_member_kind(m) == SQ_MEMBER_FIELD && idx < inst->ValueCount())
            {
              R(A0) = sq_real_value(inst->Values()[idx]);
              NEXT();
            }
          }
        }
        if (!sq_get_literal(v, self, K(A1), w, v->tempReg))
          FAIL();
        swap_values(R(A0), v->tempReg);
        NEXT();
      }
      case _OP_SET_LITERAL: SQ_OP_LABEL(_OP_SET_LITERAL)
      {
        SQInstruction *w = ip++;
        if (!sq_set_literal(v, R(A2), K(A1), w, R(A3)))
          FAIL();
        if (A0 != 255)
          R(A0) = R(A3);
        NEXT();
      }

      case _OP_ADD: SQ_OP_LABEL(_OP_ADD)
      {
        const SQObjectPtr &a = R(A2), &b = R(A1);
        SQUnsignedInteger32 c = a.tag | b.tag;
        if (c == OT_INTEGER) [[likely]]
          set_int(R(A0), wrap_add(a.val.nInteger, b.val.nInteger));
        else if (!float_arith(c, a, b, R(A0), [](SQFloat x, SQFloat y) { return x + y; }))
        {
          if constexpr (Debug)
          {
            // One step at a time, for the line events.
            if (!v->ARITH_OP('+', R(A0), a, b))
              FAIL();
          }
          else
          {
            // A string join and the adds that only continue it make one string.
            SQInteger ran = sq_add_run(v, regs, v->ci->literals, ip, PROTO(), i);
            if (ran < 0)
              FAIL();
            ip += ran;
          }
        }
        NEXT();
      }
      case _OP_ADDI: SQ_OP_LABEL(_OP_ADDI)
      {
        // An integer `x - k` adds -k (the same wrapping result); a float
        // subtracts, since -0.0 - 0 is -0.0 where -0.0 + 0 is 0.0.
        const SQObjectPtr &a = R(A2);
        bool sub = A3 == SQ_ADDI_SUBTRACT;
        if (a.tag == OT_INTEGER) [[likely]]
          set_int(R(A0), wrap_add(a.val.nInteger, sub ? -SQInteger(A1) : SQInteger(A1)));
        else if (a.tag == OT_FLOAT)
          set_float(R(A0), sub ? a.val.fFloat - SQFloat(A1) : a.val.fFloat + SQFloat(A1));
        else if (!v->ARITH_OP(sub ? '-' : '+', R(A0), a, SQObjectPtr(SQInteger(A1))))
          FAIL();
        NEXT();
      }
      case _OP_SUB: SQ_OP_LABEL(_OP_SUB)
      {
        const SQObjectPtr &a = R(A2), &b = R(A1);
        SQUnsignedInteger32 c = a.tag | b.tag;
        if (c == OT_INTEGER) [[likely]]
          set_int(R(A0), wrap_sub(a.val.nInteger, b.val.nInteger));
        else if (!float_arith(c, a, b, R(A0), [](SQFloat x, SQFloat y) { return x - y; }) &&
                 !v->ARITH_OP('-', R(A0), a, b))
          FAIL();
        NEXT();
      }
      case _OP_MUL: SQ_OP_LABEL(_OP_MUL)
      {
        const SQObjectPtr &a = R(A2), &b = R(A1);
        SQUnsignedInteger32 c = a.tag | b.tag;
        if (c == OT_INTEGER) [[likely]]
          set_int(R(A0), wrap_mul(a.val.nInteger, b.val.nInteger));
        else if (!float_arith(c, a, b, R(A0), [](SQFloat x, SQFloat y) { return x * y; }) &&
                 !v->ARITH_OP('*', R(A0), a, b))
          FAIL();
        NEXT();
      }
      case _OP_DIV: SQ_OP_LABEL(_OP_DIV)
      {
        const SQObjectPtr &a = R(A2), &b = R(A1);
        SQUnsignedInteger32 c = a.tag | b.tag;
        if (c == OT_INTEGER)
        {
          SQInteger x = a.val.nInteger, y = b.val.nInteger;
          if (y == 0)
          {
            v->Raise_Error("integer division by zero");
            FAIL();
          }
          if (y == -1 && x == std::numeric_limits<SQInteger>::min())
          {
            v->Raise_Error("integer overflow");
            FAIL();
          }
          set_int(R(A0), x / y);
        }
        else if (float_pair(c))
        {
          SQFloat y = pair_f(c, b);
          if (y == 0.0f || y != y)
          {
            v->Raise_Error("float division by zero");
            FAIL();
          }
          set_float(R(A0), pair_f(c, a) / y);
        }
        else if (!v->ARITH_OP('/', R(A0), a, b))
          FAIL();
        NEXT();
      }
      case _OP_MOD: SQ_OP_LABEL(_OP_MOD)
      {
        // The divisors 0 and -1 take the general path (an error, and 0 without
        // the overflow of the smallest integer).
        const SQObjectPtr &a = R(A2), &b = R(A1);
        if ((a.tag | b.tag) == OT_INTEGER && SQUnsignedInteger(b.val.nInteger) + 1 > 1)
          set_int(R(A0), a.val.nInteger % b.val.nInteger);
        else if (!v->ARITH_OP('%', R(A0), a, b))
          FAIL();
        NEXT();
      }
      case _OP_BITW: SQ_OP_LABEL(_OP_BITW)
      {
        const SQObjectPtr &a = R(A2), &b = R(A1);
        SQInteger r;
        if ((a.tag | b.tag) == OT_INTEGER && sq_int_bitwise(unsigned(A3), a.val.nInteger, b.val.nInteger, r))
          set_int(R(A0), r);
        else if (!v->BW_OP(A3, R(A0), a, b))
          FAIL();
        NEXT();
      }
      case _OP_NEG: SQ_OP_LABEL(_OP_NEG)
        if (!v->NEG_OP(R(A0), R(A1)))
          FAIL();
        NEXT();
      case _OP_NOT: SQ_OP_LABEL(_OP_NOT) set_bool(R(A0), SQVM::IsFalse(R(A1))); NEXT();
      case _OP_BWNOT: SQ_OP_LABEL(_OP_BWNOT)
        if (R(A1).tag != OT_INTEGER)
        {
          v->Raise_Error("attempt to perform a bitwise op on a %s", GetTypeName(R(A1)));
          FAIL();
        }
        set_int(R(A0), ~R(A1).val.nInteger);
        NEXT();
      case _OP_INCL: SQ_OP_LABEL(_OP_INCL)
      {
        SQObjectPtr &r = R(A1);
        switch (r.tag)
        {
          [[likely]] case OT_INTEGER:
            r.val.nInteger = wrap_add(r.val.nInteger, SA3);
            if constexpr (!Debug)
              if (ip->op == _OP_JCMPI && ip->_arg2 == A1 && int_jump_taken(ip, r.val.nInteger, ip))
                NEXT();
            break;
          case OT_FLOAT: r.val.fFloat += SQFloat(SA3); break;
          case OT_NULL: set_int(r, SA3); break;
          default:
            if (!v->ARITH_OP('+', r, r, SQObjectPtr(SA3)))
              FAIL();
        }
        NEXT();
      }
      case _OP_PINCL: SQ_OP_LABEL(_OP_PINCL)
      {
        SQObjectPtr &r = R(A1);
        if (r.tag == OT_INTEGER)
        {
          SQInteger old = r.val.nInteger;
          set_int(R(A0), old);
          set_int(R(A1), wrap_add(old, SA3));
          NEXT();
        }
        {
          SQObjectPtr next;
          if (!v->ARITH_OP('+', next, r, SQObjectPtr(SA3)))
            FAIL();
          R(A0) = R(A1);
          R(A1) = std::move(next);
        }
        NEXT();
      }
      case _OP_INC: SQ_OP_LABEL(_OP_INC)
      case _OP_PINC: SQ_OP_LABEL(_OP_PINC)
        if (!v->PostIncrementMember('+', R(A0), R(A1), R(A2), SQObjectPtr(SA3), OPC == _OP_PINC))
          FAIL();
        NEXT();
      case _OP_COMPARITH: SQ_OP_LABEL(_OP_COMPARITH)
      case _OP_COMPARITH_K: SQ_OP_LABEL(_OP_COMPARITH_K)
      {
        SQUnsignedInteger32 packed = SQUnsignedInteger32(A1);
        const SQObject &key = OPC == _OP_COMPARITH_K ? static_cast<const SQObject &>(K(A2)) : R(A2);
        const SQObjectPtr &self = R(packed >> 16), &incr = R(packed & 0xFFFF);
        if (self.tag == OT_INSTANCE && key.tag == OT_STRING && incr.tag == OT_INTEGER && !sq_is_immutable(self) &&
            (A3 == '+' || A3 == '-'))
        {
          // An integer field of the instance, changed in place.
          SQInstance *inst = self.val.pInstance;
          SQInteger m = inst->cls ? sq_class_string_member(inst->cls, key.val.pString) : 0;
          SQUnsignedInteger32 idx = SQUnsignedInteger32(sq_member_index(m));
          if (sq_member_kind(m) == SQ_MEMBER_FIELD && idx < inst->ValueCount() &&
              inst->Values()[idx].tag == OT_INTEGER)
          {
            SQObjectPtr &field = inst->Values()[idx];
            SQInteger x = field.val.nInteger;
            x = A3 == '+' ? wrap_add(x, incr.val.nInteger) : wrap_sub(x, incr.val.nInteger);
            set_int(field, x);
            set_int(R(A0), x);
            NEXT();
          }
        }
        if (!v->PostIncrementMember(A3, R(A0), R(packed >> 16), key, R(packed & 0xFFFF), false))
          FAIL();
        NEXT();
      }

      case _OP_EQ: SQ_OP_LABEL(_OP_EQ)
      case _OP_NE: SQ_OP_LABEL(_OP_NE)
      {
        const SQObject &b = A3 != 0 ? static_cast<const SQObject &>(K(A1)) : R(A1);
        const SQObjectPtr &a = R(A2);
        bool eq = (a.tag == b.tag && a.tag != OT_FLOAT) ? a.val.raw == b.val.raw : SQVM::IsEqual(a, b);
        set_bool(R(A0), OPC == _OP_EQ ? eq : !eq);
        NEXT();
      }
      case _OP_CMP: SQ_OP_LABEL(_OP_CMP)
        if (R(A2).tag == OT_INTEGER && R(A1).tag == OT_INTEGER)
        {
          // Two integers (compare functions, `<=>` in sort callbacks):
          // ObjCmp's answer without the call, the three-way form first.
          SQInteger r = int_cmp(R(A2).val.nInteger, R(A1).val.nInteger);
          if (A3 == SQ_CMP_3W)
          {
            set_int(R(A0), r);
            NEXT();
          }
          if (A3 < 8 && ((JCMP_KNOWN_KINDS >> A3) & 1u))
          {
            set_bool(R(A0), (JCMP_HOLDS >> (A3 * 3 + unsigned(r + 1))) & 1u);
            NEXT();
          }
        }
        if (!v->CMP_OP(A3, R(A2), R(A1), R(A0)))
          FAIL();
        NEXT();
      case _OP_INSTANCEOF: SQ_OP_LABEL(_OP_INSTANCEOF)
        if (R(A1).tag != OT_CLASS)
        {
          v->Raise_Error("cannot apply instanceof between a %s and a %s", GetTypeName(R(A1)), GetTypeName(R(A2)));
          FAIL();
        }
        set_bool(R(A0), SQVM::InstanceOfType(R(A2), R(A1).val.pClass));
        NEXT();
      case _OP_TYPEOF: SQ_OP_LABEL(_OP_TYPEOF)
        if (!v->TypeOf(R(A1), R(A0)))
          FAIL();
        NEXT();
      case _OP_CHECK_TYPE: SQ_OP_LABEL(_OP_CHECK_TYPE)
        if (!check_type(v, R(A0), A1))
          FAIL();
        NEXT();

      case _OP_JMP: SQ_OP_LABEL(_OP_JMP) ip += A1; NEXT();
      case _OP_JZ: SQ_OP_LABEL(_OP_JZ)
        if (A2 != int(SQVM::IsFalse(R(A0))))
          ip += A1;
        NEXT();
      case _OP_JCMPF: SQ_OP_LABEL(_OP_JCMPF)
        if (R(A2).tag == OT_FLOAT && float_jump_taken(ip - 1, R(A2).val.fFloat, ip))
          NEXT();
        goto general_jcmp;
      case _OP_JCMPI: SQ_OP_LABEL(_OP_JCMPI)
        if (R(A2).tag == OT_INTEGER && int_jump_taken(ip - 1, R(A2).val.nInteger, ip))
          NEXT();
        [[fallthrough]];
      case _OP_JCMP: SQ_OP_LABEL(_OP_JCMP)
      case _OP_JCMPK: SQ_OP_LABEL(_OP_JCMPK)
      general_jcmp:
      {
        const SQObjectPtr &a = R(A2);
        SQInteger t;
        SQInteger offset = A1;
        bool ok = true;
        switch (OPC)
        {
          case _OP_JCMP:
          case _OP_JCMPK:
          {
            const SQObject &b = OPC == _OP_JCMP ? static_cast<const SQObject &>(R(A0)) : K(A0);
            if ((a.tag | b.tag) == OT_INTEGER)
              t = int_cmp(a.val.nInteger, b.val.nInteger);
            else
              ok = v->ObjCmp(a, b, t);
            break;
          }
          case _OP_JCMPI:
            offset = SA0;
            if (a.tag == OT_INTEGER)
              t = int_cmp(a.val.nInteger, A1);
            else
              ok = v->ObjCmpInt(a, A1, t);
            break;
          default:
            offset = SA0;
            ok = v->ObjCmpFloat(a, bits_to_float(A1), t);
            break;
        }
        if (!ok)
          FAIL();
        int holds = cmp_holds(A3 & 7u, t);
        if (holds < 0)
          FAIL();
        if (holds == (A3 >> 3))
          ip += offset;
        NEXT();
      }
      case _OP_AND: SQ_OP_LABEL(_OP_AND)
        if (SQVM::IsFalse(R(A2)))
        {
          R(A0) = R(A2);
          ip += A1;
        }
        NEXT();
      case _OP_OR: SQ_OP_LABEL(_OP_OR)
        if (!SQVM::IsFalse(R(A2)))
        {
          R(A0) = R(A2);
          ip += A1;
        }
        NEXT();
      case _OP_NULLCOALESCE: SQ_OP_LABEL(_OP_NULLCOALESCE)
        if (R(A2).tag != OT_NULL)
        {
          R(A0) = R(A2);
          ip += A1;
        }
        NEXT();

      case _OP_NEWOBJ: SQ_OP_LABEL(_OP_NEWOBJ)
        switch (A3)
        {
          // A table fills every node, so a literal's keys fit its own count.
          case SQ_NEWOBJ_TABLE: R(A0) = SQTable::Create(ss, SQInteger(A1)); break;
          case SQ_NEWOBJ_ARRAY:
          {
            SQArray *a = SQArray::Create(ss, 0);
            R(A0) = a;
            a->Reserve(A1 == 0 ? 4 : A1);
            break;
          }
          case SQ_NEWOBJ_CLASS:
            // Locking the base may run its _lock, which may move the stack.
            if (!v->MakeClass(v->tempReg, A1))
            {
              regs = v->stack.data() + v->stackBase;
              FAIL();
            }
            regs = v->stack.data() + v->stackBase;
            swap_values(R(A0), v->tempReg);
            break;
          default: break;
        }
        NEXT();
      case _OP_APPENDARRAY: SQ_OP_LABEL(_OP_APPENDARRAY)
      {
        if (R(A0).tag != OT_ARRAY)
        {
          v->Raise_Error("cannot append to a %s", GetTypeName(R(A0)));
          FAIL();
        }
        SQArray *a = R(A0).val.pArray;
        switch (A2)
        {
          case SQ_APPEND_REGISTER: a->Append(R(A1)); break;
          case SQ_APPEND_LITERAL: a->Append(K(A1)); break;
          case SQ_APPEND_INT: a->Append(SQObjectPtr(SQInteger(A1))); break;
          case SQ_APPEND_FLOAT: a->Append(SQObjectPtr(bits_to_float(A1))); break;
          case SQ_APPEND_BOOL:
          {
            SQObjectPtr b(true);
            b.val.nInteger = SQInteger(A1);
            a->Append(b);
            break;
          }
          default: a->Append(SQObjectPtr(SQInteger(0))); break;
        }
        NEXT();
      }
      case _OP_CLOSURE: SQ_OP_LABEL(_OP_CLOSURE)
        v->MakeClosure(R(A0), PROTO()->functions[A1].val.pFunctionProto);
        NEXT();
      case _OP_CLONE: SQ_OP_LABEL(_OP_CLONE)
        if (!v->Clone(R(A1), R(A0)))
          FAIL();
        NEXT();
      case _OP_PATCH_DOCOBJ: SQ_OP_LABEL(_OP_PATCH_DOCOBJ) patch_doc_object(ss, A1, R(A0)); NEXT();

      case _OP_LOAD_STATIC_MEMO: SQ_OP_LABEL(_OP_LOAD_STATIC_MEMO)
        R(A0) = PROTO()->StaticMemos()[A1];
        ip += ((A2 << 8) | A3);
        NEXT();
      case _OP_SAVE_STATIC_MEMO: SQ_OP_LABEL(_OP_SAVE_STATIC_MEMO)
      {
        SQInstruction *head = ip - ((A2 << 8) | A3);
        SQObjectPtr &value = R(A0);
        if ((A1 & SQ_STATIC_MEMO_AUTO) && is_memo_refusing(value.tag))
        {
          if (head->_arg0 != A0)
            R(head->_arg0) = value;
          NEXT();
        }
        SQInt32 m = A1 & ~SQ_STATIC_MEMO_AUTO;
        if (m >= PROTO()->nStaticMemos)
        {
          v->Raise_Error("static memo %d out of range", int(m));
          FAIL();
        }
        sq_mark_immutable(value);
        // A recursive first run can save a memo twice; only the last value stays referenced.
        SQObjectPtr &memo = PROTO()->StaticMemos()[m];
        if (sq_is_ref_counted(memo.tag))
          ss->refsTable.Release(memo);
        memo = value;
        if (sq_is_ref_counted(value.tag))
          ss->refsTable.AddRef(value);
        if (head->_arg0 != A0)
          R(head->_arg0) = value;
        head->_arg1 = m;
        head->op = _OP_LOAD_STATIC_MEMO;
        NEXT();
      }

      case _OP_TAILCALL: SQ_OP_LABEL(_OP_TAILCALL)
      {
        const SQObjectPtr &callee = R(A1);
        // A plain entry kind is never a generator's or an async function's.
        if (callee.tag == OT_CLOSURE && (callee.val.pClosure->function->entryKind == SQ_ENTRY_ANY_TYPES ||
                                         (!callee.val.pClosure->function->isGenerator &&
                                          !callee.val.pClosure->function->isAsync)))
        {
          bool plain = false;
          {
            // Open cells take their values first: the callee register may
            // be a captured local, which taking the closure out empties.
            if (v->openOuters)
              v->CloseOuters(&R(0));
            // The closure is taken out of a register below the arguments
            // (where the compiler puts it) uncounted, else copied.
            SQObjectPtr hold;
            if (A1 < A2)
              swap_values(hold, R(A1));
            else
              hold = callee;
            if (A2 != 0)
              for (unsigned n = 0; n < unsigned(A3); n++)
                move_slot(R(n), R(A2 + n));
            // The replaced frame's other registers keep nothing alive
            // (the end is fixed before: a release may run code).
            if (SQObjectPtr *end = &R(v->top - v->stackBase); &R(A3) < end)
              sq_clear_slots_downward(&R(A3), end);
            SAVE_IP();
            if constexpr (!Debug)
              plain = enter_plain_tail_frame(v, hold, A3);
            if (!plain)
            {
              SQInteger oldtop = v->top;
              SQClosure *cl = hold.val.pClosure;
              bool ok = Debug ? v->StartCallDebug(cl, v->ci->target, A3, v->stackBase, true)
                              : v->StartCall(cl, v->ci->target, A3, v->stackBase, true);
              if (!ok)
                goto error;
              if (v->top < oldtop)
                v->top = oldtop;
            }
          }
          // The stack did not move on the plain way: the registers stay.
          if (plain)
            ip = v->ci->ip;
          else
            LOAD_FRAME();
          NEXT();
        }
      }
        [[fallthrough]];
      case _OP_FASTCALL: SQ_OP_LABEL(_OP_FASTCALL)
        if (sq_is_fast_native(R(A1)))
        {
          SAVE_IP();
          if (!sq_fast_call(v, R(A1).val.pNativeClosure, TARGET, A3, v->stackBase + A2))
          {
            regs = v->stack.data() + v->stackBase;
            goto error;
          }
          regs = v->stack.data() + v->stackBase;
          NEXT();
        }
        [[fallthrough]];
      case _OP_CALL: SQ_OP_LABEL(_OP_CALL)
      case _OP_NULLCALL: SQ_OP_LABEL(_OP_NULLCALL)
      {
        SAVE_IP();
        if (R(A1).tag == OT_CLOSURE) [[likely]]
        {
          if constexpr (!Debug)
            // The operands from the instruction in memory, each read
            // where it is used: decoded from the word up front they were
            // spilled across the frame set-up.
            if (CallInfo *c = enter_plain_frame(v, regs, A1, ip[-1]._arg0 == 255 ? SQInteger(-1) : ip[-1]._arg0,
                                                ip[-1]._arg3, ip[-1]._arg2))
            {
              // Read back from the record: holding the operand until here
              // costs a spilled register on this path.
              ip = c->ip;
              regs += c->prevStkbase;
              NEXT();
            }
          // The general entry decodes the instruction again: keeping its
          // fields from before the fast path would hold registers there.
          i = load_word(v->ci->ip - 1);
          SQClosure *cl = R(A1).val.pClosure;
          bool ok = Debug ? v->StartCallDebug(cl, TARGET, A3, v->stackBase + A2, false)
                          : v->StartCall(cl, TARGET, A3, v->stackBase + A2, false);
          if (!ok)
            goto error;
          LOAD_FRAME();
          NEXT();
        }
        if (R(A1).tag == OT_NATIVECLOSURE)
        {
          SQNativeClosure *nc = R(A1).val.pNativeClosure;
          if constexpr (!Debug)
            if (nc->inlined && sq_inline_native(v, regs, nc, A2, A3, TARGET))
              NEXT();
          // The callee register holds the closure until the frame does.
          SQCallResult called = sq_call_native(v, nc, TARGET, A3, v->stackBase + A2);
          if (called == SQ_CALL_SUSPENDED)
          {
            v->suspended = 1;
            v->suspendedTarget = TARGET;
            v->suspendedRoot = v->ci->root;
            v->suspendedTraps = traps;
            out.get() = std::move(v->tempReg);
            return true;
          }
          if (called == SQ_CALL_FAILED)
            goto error;
          LOAD_FRAME();
          NEXT();
        }
        bool failed;
        {
          // A local of this block only: a run that never calls such a value
          // pays nothing for it.
          SQObjectPtr callee(R(A1));
          failed = sq_call_value(v, callee, TARGET, A3, v->stackBase + A2, OPC == _OP_NULLCALL, Debug) ==
                   SQ_CALL_FAILED;
        }
        if (failed)
          goto error;
        LOAD_FRAME();
        NEXT();
      }

      case _OP_RETURN: SQ_OP_LABEL(_OP_RETURN)
      {
        CallInfo *c = v->ci;
        if (!Debug && c->traps == 0 &&
            (c->plainReturn == SQ_RETURN_BELOW ||
             (!c->plainReturn && !c->generator && !c->root && !c->keepsThis &&
              SQUnsignedInteger32(c->target) < SQUnsignedInteger32(c->prevStkbase)))) [[likely]]
        {
          // The result register lies below the frame (the callee's own
          // register mostly; always so for a plain return): the result
          // moves there uncounted, which cannot be from the register itself,
          // and the whole frame goes. The record's fields are read after the
          // cells are closed: held across that call they would go to the
          // stack.
          v->CloseOutersFrom(regs);
          SQObjectPtr &dest = regs[c->target - c->prevStkbase];
          SQRefCounted *old = sq_is_ref_counted(dest.tag) ? dest.val.pRefCounted : nullptr;
          move_result(regs, ip[-1], dest);
          leave_then_release(v, c, regs, regs, old);
          LOAD_CALLER_FRAME(c);
          NEXT();
        }
        if (!Debug && c->traps == 0 && c->plainReturn == SQ_RETURN_TO_NATIVE)
          goto return_to_native;
        if (!Debug && c->traps == 0 &&
            (c->plainReturn == SQ_RETURN_FIRST_SLOT || (!c->plainReturn && !c->generator && !c->root)))
        {
          SQInt32 below = c->prevStkbase;
          if (c->plainReturn == SQ_RETURN_FIRST_SLOT || (c->target <= below && !c->keepsThis))
          {
            // The result register is the frame's first slot (a call of a
            // named local) or there is none: the result is moved into it
            // uncounted and every other slot of the frame goes. The
            // register's old value (mostly `this`) is let go once the frame
            // is gone. Open cells take their values before anything moves.
            v->CloseOutersFrom(regs);
            SQRefCounted *old = nullptr;
            SQObjectPtr *low = regs;
            if (c->target >= 0)
            {
              SQObjectPtr &dest = regs[0];
              low = regs + 1;
              if (sq_is_ref_counted(dest.tag))
                old = dest.val.pRefCounted;
              if (ip[-1]._arg0 != 255 && ip[-1]._arg1 == 0)
                old = nullptr; // `return this`: already in place
              else
                move_result(regs, ip[-1], dest);
            }
            leave_then_release(v, c, regs, low, old);
            LOAD_CALLER_FRAME(c);
            NEXT();
          }
          // Return's work for a frame called from script, without the call.
          // The null-result mark is compared in the instruction itself.
          if (c->target != -1)
          {
            SQObjectPtr &dest = regs[c->target - c->prevStkbase];
            if (ip[-1]._arg0 == 255)
              dest.Null();
            else
              dest = R(A1);
          }
          v->LeaveFrame<true>();
          LOAD_FRAME();
          NEXT();
        }
        if (!Debug && !c->generator && c->traps == 0)
        {
        return_to_native:
          // The same for the frame native code called. A record outside
          // the stack takes the result at once (its old value goes with
          // the frame's register); one in the stack once the frame is left.
          // Either way the temporary register is left empty, as the
          // general return leaves it: nothing it held outlives the call.
          // Open cells take their values first: the result register may be
          // a captured local, which the exchange would empty.
          v->CloseOutersFrom(regs);
          if (SQObjectPtr *direct = out.outside())
          {
            if (A0 == 255)
              direct->Null();
            else
              swap_values(*direct, R(A1));
            v->LeaveFrame<false, true>();
            // A metamethod's result record is the temporary register itself.
            if (direct != &v->tempReg)
              v->tempReg.Null();
            return true;
          }
          if (A0 == 255)
            v->tempReg.Null();
          else
            v->tempReg = R(A1);
          v->LeaveFrame<false, true>();
          swap_values(out.get(), v->tempReg);
          v->tempReg.Null();
          return true;
        }
        if (v->ci->generator)
          v->ci->generator->Kill();
        // A frame that is gone catches nothing.
        for (; v->ci->traps > 0; v->ci->traps--, traps--)
          v->etraps.pop_back();
        bool root = Debug ? v->ReturnDebug(A0, A1, v->tempReg) : v->Return(A0, A1, v->tempReg);
        if (root)
        {
          out.get() = std::move(v->tempReg);
          return true;
        }
        LOAD_FRAME();
        NEXT();
      }
      case _OP_YIELD: SQ_OP_LABEL(_OP_YIELD)
      {
        SQGenerator *gen = v->ci->generator;
        if (!gen)
        {
          v->Raise_Error("trying to yield a '%s', only generator can be yielded", GetTypeName(v->ci->closure));
          FAIL();
        }
        if (A1 != 255)
          v->tempReg = R(A1);
        if (v->openOuters)
          v->CloseOuters(&R(0));
        SAVE_IP();
        if (!gen->Yield(v, A1, A2))
          goto error;
        if (A1 != 255)
          swap_values(R(A1), v->tempReg);
        SQInt32 genTraps = v->ci->traps;
        bool root = Debug ? v->ReturnDebug(A0, A1 != 255 ? A1 : 255, v->tempReg)
                          : v->Return(A0, A1 != 255 ? A1 : 255, v->tempReg);
        if (root)
        {
          out.get() = std::move(v->tempReg);
          return true;
        }
        traps -= genTraps;
        LOAD_FRAME();
        NEXT();
      }
      case _OP_RESUME: SQ_OP_LABEL(_OP_RESUME)
      {
        if (R(A1).tag != OT_GENERATOR)
        {
          v->Raise_Error("trying to resume a '%s', only genenerator can be resumed", GetTypeName(R(A1)));
          FAIL();
        }
        SAVE_IP();
        {
          SQObjectPtr gen(R(A1));
          if (!gen.val.pGenerator->Resume(v, R(A0)))
            goto error;
        }
        // A generator first run by a native resume was saved as a root frame.
        v->ci->root = 0;
        traps += v->ci->traps;
        LOAD_FRAME();
        NEXT();
      }

      case _OP_FOREACH: SQ_OP_LABEL(_OP_FOREACH)
        // The commonest loop's step, as ForeachStep takes it: the next
        // element of a writable array (a frozen one freezes what it hands out).
        if (R(A0).tag == OT_ARRAY && R(A2 + 2).tag == OT_INTEGER && !sq_is_immutable(R(A0)))
        {
          SQInteger next = sq_array_step(R(A0).val.pArray, R(A2 + 2).val.nInteger, R(A2), R(A2 + 1));
          if (next >= 0)
          {
            R(A2 + 2).val.nInteger = next;
            ip += A1;
            NEXT();
          }
        }
        [[fallthrough]];
      case _OP_PREFOREACH: SQ_OP_LABEL(_OP_PREFOREACH)
      {
        SQInstruction *p = ip;
        if (OPC == _OP_PREFOREACH)
        {
          R(A2).Null();
          R(A2 + 1).Null();
          R(A2 + 2).Null();
        }
        else if (R(A0).tag == OT_GENERATOR)
          p = ip + A1 - 1;
        v->ci->ip = p;
        SQInteger jump = 0;
        if (!v->ForeachStep(R(A0), R(A2), R(A2 + 1), R(A2 + 2), 2, jump))
          goto error;
        if (jump == 0)
        {
          v->ci->root = 0;
          traps += v->ci->traps;
          LOAD_FRAME();
          NEXT();
        }
        regs = v->stack.data() + v->stackBase;
        if (OPC == _OP_PREFOREACH)
          ip = jump == 2 ? ip + A1 : ip + 1;
        else
          ip = jump == 1 ? p + A1 : p;
        NEXT();
      }
      case _OP_POSTFOREACH: SQ_OP_LABEL(_OP_POSTFOREACH)
        if (R(A0).tag == OT_GENERATOR && R(A0).val.pGenerator->state == SQGenerator::eDead)
          ip += A1;
        NEXT();

      case _OP_PUSHTRAP: SQ_OP_LABEL(_OP_PUSHTRAP)
      {
        if (A3 != 0 && R(A2).tag != OT_CLASS)
        {
          v->Raise_Error("catch type must be a class, got %s", GetTypeName(R(A2)));
          FAIL();
        }
        {
          SQExceptionTrap &t = v->etraps.push_back(SQExceptionTrap());
          if (A3 != 0)
            t.catchClass = R(A2);
          t.stackbase = v->stackBase;
          t.top = v->top;
          t.ip = ip + A1;
          t.target = A0;
        }
        v->ci->traps++;
        traps++;
        NEXT();
      }
      case _OP_POPTRAP: SQ_OP_LABEL(_OP_POPTRAP)
        for (int n = 0; n < A0; n++)
        {
          v->etraps.pop_back();
          v->ci->traps--;
        }
        traps -= A0;
        NEXT();
      case _OP_THROW: SQ_OP_LABEL(_OP_THROW)
        v->lastError = R(A0);
        FAIL();

      default:
      SQ_OP_LABEL(_OP_DATA_NOP)
        NEXT(); // _OP_DATA_NOP (an open static expression) and unknown numbers
    }
  next_instruction:
    SQ_UNUSED_LABEL;
  }

error:
{
  SQObjectPtr e(v->lastError);
  SQInteger oldtop = v->top;
  keep_async_call_stack(v, e);
  bool caughtHere = false;
  for (SQInteger n = 0; n < traps && n < SQInteger(v->etraps.size()); n++)
    if (SQVM::TrapMatches(v->etraps[v->etraps.size() - 1 - SQUnsignedInteger32(n)], e))
    {
      caughtHere = true;
      break;
    }
  if ((ss->notifyAllExceptions || (raiseerror && !caughtHere)) && e.tag != OT_NULL)
  {
    SQObjectPtr cs = std::move(v->errorCallStack);
    v->PushMove(cs);
    v->CallErrorHandler(e, SQObjectPtr());
    v->errorCallStack = std::move(v->PopGet());
  }
  while (v->ci)
  {
    while (v->ci->traps > 0 && !v->etraps.empty())
    {
      SQExceptionTrap &t = v->etraps.top();
      if (SQVM::TrapMatches(t, e))
      {
        CallInfo *c = v->ci;
        c->ip = t.ip;
        v->top = t.top;
        v->stackBase = t.stackbase;
        SQInteger target = t.target;
        v->etraps.pop_back();
        c->traps--;
        traps--;
        SQInteger last = std::min<SQInteger>(oldtop, SQInteger(v->stack.size()) - 1);
        for (SQInteger n = last; n >= v->top; n--)
          v->stack[SQUnsignedInteger32(n)].Null();
        v->stack[SQUnsignedInteger32(v->stackBase + target)] = e;
        v->errorCallStack.Null();
        goto restart;
      }
      v->etraps.pop_back();
      v->ci->traps--;
      traps--;
    }
    if (v->debugHookOn)
      for (SQInt32 n = v->ci->ncalls; n > 0; n--)
        v->CallDebugHook('r');
    if (v->ci->generator)
      v->ci->generator->Kill();
    bool root = v->ci->root != 0;
    v->LeaveFrame();
    if (root)
      break;
  }
  v->lastError = e;
  return false;
}
#undef LOAD_FRAME
#undef LOAD_CALLER_FRAME
#undef CLOSURE
#undef PROTO
#undef SAVE_IP
#undef FAIL
#undef R
#undef K
#undef A0
#undef A1
#undef A2
#undef A3
#undef OPC
#undef SA0
#undef SA3
#undef TARGET
#undef SQ_OP_LABEL
#undef SQ_UNUSED_LABEL
#undef NEXT
}
} // namespace

bool sq_interpret(SQVM *v, SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres,
                  bool raiseerror, SQInteger kind)
{
  return run<false>(v, first, nargs, stackbase, outres, raiseerror, kind);
}

bool sq_interpret_debug(SQVM *v, SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres,
                        bool raiseerror, SQInteger kind)
{
  return run<true>(v, first, nargs, stackbase, outres, raiseerror, kind);
}
