#pragma once
// The working state of one script function while it is being compiled:
// stack slots of locals and temporaries, the expression target stack, the
// literal pool, captured (outer) variables, line records and the
// instruction array. `emit` fuses each instruction into its predecessor
// where that is safe; `buildProto` turns the finished state into the
// prototype the VM runs. A nested function's state is a child owned by the
// enclosing function's state.
#include <nuvel/compiler/compileContext.h>
#include <nuvel/compiler/instructionBuffer.h>
#include <nuvel/compiler/podVector.h>
#include <nuvel/funcProto.h>

namespace SQCompilation
{

struct Node;

// Slots a function may use: numbered 0 to 254; the byte 255 means "no
// register" in a target position and can never be a slot.
inline constexpr SQInteger SQ_MAX_FUNC_STACK_SLOTS = 255;
inline constexpr unsigned char SQ_NO_TARGET = 255;
// findOrAddLiteral's limit meaning "none" (running out is then an error).
inline constexpr SQInteger SQ_NO_LITERAL_LIMIT = 2147483647;

// One finished local in the local infos.
struct LocalRecord
{
  SQObjectPtr name; // a string for a named local, null for a temporary
  SQInt32 start = 0; // first covered instruction
  SQInt32 end = 0;   // 0 in scope, -1 captured by a closure, else the last covered instruction
  SQInt32 slot = 0;
  unsigned char flags = 1;
};

// One occupied slot. Most slots are temporaries, which hold no name, so the
// name's reference is taken and dropped by hand, only for named locals.
struct SlotRecord
{
  SQObject name; // a string for a named local (one reference held), null for a temporary
  SQInt32 start; // first covered instruction
  SQInt32 end;   // 0 in scope, -1 captured by a closure
  SQInt32 slot;
  unsigned char flags;
};

// What the code generator knows of a declaration (the flags are its own).
struct DeclInfo
{
  unsigned char flags = 0;
  SQInt32 typeMask = -1;
  const Node *initializer = nullptr;
};

// One captured variable of the function.
struct OuterRecord
{
  SQInt32 kind = 0; // 0: a local of the enclosing function, 1: its outer value
  unsigned char flags = 0;
  SQObjectPtr name;
  SQObjectPtr source; // integer: the enclosing function's slot or outer index
};

// Flags of a parameter's declaration.
inline constexpr unsigned char SQ_DECL_PARAMETER_FLAGS = 5;

class FunctionState
{
public:
  FunctionState(SQSharedState *ss, FunctionState *parent, CompileContext *ctx);
  ~FunctionState();
  FunctionState(const FunctionState &) = delete;
  FunctionState &operator=(const FunctionState &) = delete;

  FunctionState *pushChild();
  void popChild();

  // Literals.
  // Index of the value in the literal table, adding it while the count is
  // below limit; -1 when it is not (or its index is) beyond the limit.
  SQInteger findOrAddLiteral(const SQObject &value, SQInteger limit);
  // The literal of that index (null when there is none).
  SQObjectPtr literalAt(SQInteger index) const;
  SQInteger intLiteral(SQInteger value);
  SQInteger floatLiteral(SQFloat value);
  // Interned string; length -1 means up to the terminating zero.
  SQObjectPtr makeString(const SQChar *text, SQInteger length = -1);

  // Slots and targets.
  // These run for nearly every node of an expression, so they are inline;
  // the rare parts (the limit, a named slot's name) are not.
  SQInteger allocSlot()
  {
    const SQInteger slot = slotCount_;
    if (slot >= SQ_MAX_FUNC_STACK_SLOTS)
      slotLimitReached();
    SlotRecord &r = locals[slot];
    r.name.tag = OT_NULL;
    r.name.val.raw = 0;
    r.start = 0;
    r.end = 0;
    r.slot = 0;
    r.flags = 1;
    localDecls[slot] = DeclInfo{};
    slotCount_ = slot + 1;
    if (SQUnsignedInteger32(slotCount_) > stackSize)
      stackSize = SQUnsignedInteger32(slotCount_);
    return slot;
  }
  SQInteger pushTarget(SQInteger slot = -1)
  {
    if (slot == -1)
      slot = allocSlot();
    targets.push_back(slot);
    return slot;
  }
  SQInteger peekTarget(SQInteger n) const { return targets[targets.size() - 1 - SQUnsignedInteger32(n)]; }
  SQInteger topTarget() const { return peekTarget(0); }
  // Removes the top target; when that is a temporary, the newest slot is
  // freed (temporaries are always the newest slots).
  SQInteger popTarget()
  {
    SQInteger slot = targets.top();
    targets.pop_back();
    if (slot >= 0 && slot < slotCount_ && locals[slot].name.tag == OT_NULL)
      releaseTopSlot();
    return slot;
  }
  void discardTarget();
  SQInteger slotCount() const { return slotCount_; }
  void trimSlots(SQInteger n);
  SQInteger countCapturedFrom(SQInteger n) const;
  bool isNamedLocal(SQInteger slot) const;

  // Names.
  SQInteger declareLocal(const SQObject &name, const DeclInfo &info);
  SQInteger findLocal(const SQObject &name, DeclInfo *info) const;
  void markCaptured(SQInteger slot);
  SQInteger findOuter(const SQObject &name, DeclInfo *info);
  void addParameter(const SQObject &name, SQInt32 typeMask);

  // Instructions.
  void emit(SQInstruction instr)
  {
    // only these have a fusion rule: the others append at once
    if (has_fusion_rule(instr.op))
      return emitFusing(instr);
    instructions.push_back(instr);
    fusionEnabled = true;
  }
  void emit(SQOpcode op, unsigned a0 = 0, SQInt32 a1 = 0, unsigned a2 = 0, unsigned a3 = 0)
  {
    emit(SQInstruction{a1, op, (unsigned char)a0, (unsigned char)a2, (unsigned char)a3});
  }
  SQInteger instructionCount() const { return SQInteger(instructions.size()); }
  void patchInstruction(SQInteger pos, unsigned a0, SQInt32 a1, unsigned a2, unsigned a3);
  // which: 0 _arg0, 1 or 4 _arg1, 2 _arg2, 3 _arg3; anything else does nothing.
  void patchOperand(SQInteger pos, int which, SQInt32 value);
  void addLineInfo(SQInteger line, bool stepPoint, bool force);
  void scanPurity();
  // A new prototype holding everything the state collected; a big
  // function's prototype is made around its instruction buffer, which
  // leaves the state without instructions.
  SQFunctionProto *buildProto();

  // 1. language-feature word (LF_* bits of the parser)
  SQUnsignedInteger langFeatures;
  // 2. instruction count where the latest return expression began (-1: none)
  SQInteger returnMark = 0;
  // 3., 4. one record and one declaration info per occupied slot (slot n
  // at index n; slotCount() of them are in use)
  SlotRecord locals[SQ_MAX_FUNC_STACK_SLOTS];
  DeclInfo localDecls[SQ_MAX_FUNC_STACK_SLOTS];
  // 5.
  SQVector<SQInteger> targets;
  // 6. high-water mark of the occupied slots
  SQUnsignedInteger32 stackSize = 0;
  // 7.
  bool varParams = false;
  bool isGenerator = false;
  bool isPure = false;
  bool nodiscard = false;
  bool isAsync = false;
  // 8. the code generator's bookkeeping, stored here only
  SQVector<SQInteger> unresolvedBreaks, unresolvedContinues, blockResultTargets, breakTargets, continueTargets,
    blockStackSizes;
  // 9. prototypes of the nested functions, in definition order
  SQObjectPtrVec functions;
  // 10. "this" first
  SQObjectPtrVec parameters;
  SQVector<SQInt32> paramTypeMasks;
  // 11.
  SQInt32 resultTypeMask = -1;
  // 12.
  SQVector<OuterRecord> outers;
  SQVector<DeclInfo> outerDecls;
  // 13.
  InstructionBuffer instructions;
  // 14. locals whose scope has ended
  SQVector<LocalRecord> localInfos;
  // 15. the number of literals (the next one's index); the values are in
  // the literal pool below
  SQInteger literalCount = 0;
  // 16. (an anonymous function's name is left null and its line kept
  // instead: the prototype makes the name when it is asked for)
  SQObjectPtr name;
  SQInt32 anonymousLine = 0;
  SQObjectPtr sourceName;
  // 17.
  SQVector<SQLineEntry> lineInfos;
  // 18.
  FunctionState *parent;
  // 19. per parameter with a default: the enclosing function's slot holding it, -1 for a constant
  SQVector<SQInteger> defaultParams;
  // 20.
  SQInteger lastLine = 0;
  // 21.
  SQInteger trapCount = 0;
  SQInteger capturedCount = 0;
  SQInteger hoistingLevel = 0;
  SQInteger staticMemoCount = 0;
  // 22. whether emit may fuse the next instruction into the previous one
  bool fusionEnabled = true;
  // 23.
  SQSharedState *sharedState;
  SQVector<FunctionState *> children;
  CompileContext *ctx;

private:
  SQInteger slotCount_ = 0;
  [[noreturn]] void slotLimitReached();
  // Frees the top slot: a named one drops its name reference and its name
  // bucket link.
  void releaseTopSlot()
  {
    if (locals[--slotCount_].name.tag != OT_NULL)
      releaseNamedSlot();
  }
  void releaseNamedSlot();

  // The literals in index order (one reference each) and the pool that
  // finds a value's index: open addressing over a power-of-two number of
  // slots (at most three quarters of them used), keys compared as the VM's
  // tables compare them (tag and raw value). A function's literals are
  // looked up for nearly every constant it loads; a slot is two words of
  // 32 bits, since a main function of a big data file holds hundreds of
  // thousands of literals and its pool is doubled several times.
  struct LiteralSlot
  {
    SQUnsignedInteger32 number; // the literal's index + 1, 0: empty
    SQUnsignedInteger32 hash;   // literal_hash of its value
  };
  static constexpr SQUnsignedInteger32 LITERAL_POOL_START = 16, LITERAL_POOL_KEPT = 1024;
  PodVector<SQObject> literalValues_;
  LiteralSlot *literalPool_ = nullptr;
  SQUnsignedInteger32 literalPoolSize_ = LITERAL_POOL_START;
  LiteralSlot *newLiteralPool(SQUnsignedInteger32 size);
  void releaseLiteralValues();
  void freeLiteralPool();
  void growLiteralPool();
  void resetLiteralPool();

  // Named locals by name, for findLocal: a main function may hold a few
  // hundred, and every name a statement reads is looked up in it (from
  // every nested function too). Slots come and go as a stack, so each
  // bucket is a chain from its newest local down, and the slot leaving is
  // always its bucket's head.
  static constexpr unsigned LOCAL_BUCKETS = 64;
  static unsigned localBucket(const SQString *name)
  {
    const auto p = reinterpret_cast<uintptr_t>(name);
    return unsigned((p >> 4) ^ (p >> 10)) & (LOCAL_BUCKETS - 1);
  }
  int16_t localHeads_[LOCAL_BUCKETS];
  int16_t nextInBucket_[SQ_MAX_FUNC_STACK_SLOTS];

private:
  // Children given back by popChild, kept with their buffers for the next
  // pushChild anywhere below the outermost state, which holds them.
  SQVector<FunctionState *> spareChildren;
  FunctionState *outermost();
  // Everything as a new state has it, the buffers kept (no literal table).
  void clearForReuse();

  static constexpr bool has_fusion_rule(unsigned op)
  {
    switch (op)
    {
      case _OP_MOVE:
      case _OP_LOAD:
      case _OP_PREPCALL:
      case _OP_NEWSLOT:
      case _OP_SET:
      case _OP_NEWSLOTK:
      case _OP_SETK:
      case _OP_SETI:
      case _OP_GET:
      case _OP_EQ:
      case _OP_NE:
      case _OP_RETURN:
      case _OP_LOADNULLS:
      case _OP_JZ:
      case _OP_SETOUTER:
      case _OP_APPENDARRAY: return true;
      default: return false;
    }
  }
  void emitFusing(SQInstruction instr);
  // Fuses instr into the last instruction where a rule allows it; true
  // when nothing is left to append.
  bool fuse(SQInstruction &instr);
  SQInteger literalIndexOfLoad(const SQInstruction &load);
};

} // namespace SQCompilation
