// The function state: slots, targets, literals, outer variables, line
// records, the fusing emitter, the purity scan and the prototype builder.
#include <nuvel/compiler/funcState.h>
#include <nuvel/compiler/parser.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace SQCompilation
{

namespace
{
// Where a literal's search starts in the pool: strings by their own hash,
// other values by their bits.
SQUnsignedInteger32 literal_hash(const SQObject &value)
{
  if (value.tag == OT_STRING)
    return SQUnsignedInteger32(value.val.pString->hash);
  // The tag is mixed in so that equal bits under two tags tend to start apart. The multiply pushes
  // the mixing into the high half of the product, and that half is returned because the pool uses
  // only the low bits of the hash.
  uint64_t h = (uint64_t(value.val.raw) ^ value.tag) * 0x9E3779B97F4A7C15ull;
  return SQUnsignedInteger32(h >> 32);
}

// Instructions that write their result to the register in _arg0. When a MOVE follows one, fuse()
// can point that result straight at the MOVE's destination and leave the MOVE out.
bool is_temporary_target_op(unsigned op)
{
  switch (op)
  {
    case _OP_LOAD:
    case _OP_LOADINT:
    case _OP_LOADFLOAT:
    case _OP_GETK:
    case _OP_GET:
    case _OP_LOADBOOL:
    case _OP_CMP:
    case _OP_NEG:
    case _OP_NOT:
    case _OP_BWNOT:
    case _OP_CLONE:
    case _OP_TYPEOF: return true;
    // Taken as a range, so the opcode enum must keep the arithmetic and bitwise opcodes together,
    // with nothing else between _OP_ADD and _OP_BITW.
    default: return op >= _OP_ADD && op <= _OP_BITW;
  }
}

// Instructions whose value discardTarget may drop by writing 255 to _arg0.
bool has_droppable_result(unsigned op)
{
  switch (op)
  {
    case _OP_CALL:
    case _OP_NEWSLOT:
    case _OP_NEWSLOTK:
    case _OP_SET:
    case _OP_SETK:
    case _OP_SETI:
    case _OP_SETOUTER:
    case _OP_NULLCALL:
    case _OP_FASTCALL: return true;
    default: return false;
  }
}

// One of these anywhere in a function stops scanPurity from marking it pure. Reading an outer
// variable counts too, not only writing one. An opcode missing from the list is taken as harmless,
// so a new opcode that has an effect must be added here.
bool has_side_effect(unsigned op)
{
  switch (op)
  {
    case _OP_TAILCALL:
    case _OP_CALL:
    case _OP_PREPCALL:
    case _OP_PREPCALLK:
    case _OP_NEWSLOT:
    case _OP_NEWSLOTK:
    case _OP_DELETE:
    case _OP_SET:
    case _OP_SETK:
    case _OP_SETI:
    case _OP_SET_LITERAL:
    case _OP_SETOUTER:
    case _OP_GETOUTER:
    case _OP_NEWOBJ:
    case _OP_APPENDARRAY:
    case _OP_CLOSURE:
    case _OP_YIELD:
    case _OP_RESUME:
    case _OP_CLONE:
    case _OP_PUSHTRAP:
    case _OP_POPTRAP:
    case _OP_THROW:
    case _OP_NEWSLOTA:
    case _OP_GETBASE:
    case _OP_CLOSE:
    case _OP_NULLCALL:
    case _OP_FASTCALL: return true;
    default: return false;
  }
}

} // namespace

// A nested function inherits the language features of its parent; the outermost one starts from
// the shared defaults.
FunctionState::FunctionState(SQSharedState *ss, FunctionState *parent_state, CompileContext *context)
  : langFeatures(parent_state ? parent_state->langFeatures : ss->defaultLangFeatures), targets(ss->allocCtx),
    unresolvedBreaks(ss->allocCtx), unresolvedContinues(ss->allocCtx), blockResultTargets(ss->allocCtx), breakTargets(ss->allocCtx),
    continueTargets(ss->allocCtx), blockStackSizes(ss->allocCtx), functions(ss->allocCtx), parameters(ss->allocCtx),
    paramTypeMasks(ss->allocCtx), outers(ss->allocCtx), outerDecls(ss->allocCtx), instructions(ss->allocCtx),
    localInfos(ss->allocCtx), lineInfos(ss->allocCtx), parent(parent_state), defaultParams(ss->allocCtx),
    sharedState(ss), children(ss->allocCtx), ctx(context)
{
  // -1 ends a bucket's chain; 0 could not, being a valid slot number.
  std::fill(std::begin(localHeads_), std::end(localHeads_), int16_t(-1));
  literalValues_.ctx = ss->allocCtx;
  literalPool_ = newLiteralPool(literalPoolSize_);
}

FunctionState::~FunctionState()
{
  // Children go first: popChild moves them to the outermost state's spare list, which the last
  // loop here deletes. A spare has no children left, so its own destructor does not follow its old
  // parent pointer.
  while (!children.empty())
    popChild();
  while (slotCount_ > 0)
    releaseTopSlot();
  freeLiteralPool();
  for (FunctionState *spare : spareChildren)
    sq_delete_object(sharedState->allocCtx, spare);
}

// The spare list is kept on the root of the parent chain, so a state given back at one nesting
// depth can be reused at another.
FunctionState *FunctionState::outermost()
{
  FunctionState *fs = this;
  while (fs->parent)
    fs = fs->parent;
  return fs;
}

// The new child belongs to this state until popChild, which wipes it and may hand it out again for
// another function. A pointer to it must not be used after that.
FunctionState *FunctionState::pushChild()
{
  SQVector<FunctionState *> &spares = outermost()->spareChildren;
  FunctionState *child;
  if (spares.empty())
    child = sq_new_object<FunctionState>(sharedState->allocCtx, sharedState, this, ctx);
  else
  {
    child = spares.top();
    spares.pop_back();
    // clearForReuse leaves these two fields alone, so a reused child gets them here, as a new one
    // gets them from the constructor.
    child->parent = this;
    child->langFeatures = langFeatures;
  }
  children.push_back(child);
  return child;
}

// Needs at least one child. The state is wiped but not freed: it goes to the outermost state's
// spare list, where pushChild looks before it allocates.
void FunctionState::popChild()
{
  FunctionState *child = children.top();
  children.pop_back();
  // Grandchildren are given back before their parent, so a spare does not keep live states of its
  // own.
  while (!child->children.empty())
    child->popChild();
  // what it holds goes now, as when it was freed; the buffers stay
  child->clearForReuse();
  outermost()->spareChildren.push_back(child);
}

// Brings a used state back to what the constructor gives, while its lists keep their memory. A
// field added to the class must be reset here as well, or its value from one function would show
// up in the next one that gets this state.
void FunctionState::clearForReuse()
{
  returnMark = 0;
  while (slotCount_ > 0)
    releaseTopSlot();
  // Done after the slots are gone, because releasing a named slot writes to its bucket head.
  std::fill(std::begin(localHeads_), std::end(localHeads_), int16_t(-1));
  targets.clear();
  stackSize = 0;
  varParams = isGenerator = isPure = nodiscard = isAsync = false;
  for (SQVector<SQInteger> *v : {&unresolvedBreaks, &unresolvedContinues, &blockResultTargets, &breakTargets,
                                 &continueTargets, &blockStackSizes, &defaultParams})
    v->clear();
  functions.clear();
  parameters.clear();
  paramTypeMasks.clear();
  // All bits set: buildProto stores this as the unsigned mask 0xFFFFFFFF unless something narrower
  // replaces it.
  resultTypeMask = -1;
  outers.clear();
  outerDecls.clear();
  instructions.clear();
  localInfos.clear();
  resetLiteralPool();
  literalCount = 0;
  name.Null();
  anonymousLine = 0;
  sourceName.Null();
  lineInfos.clear();
  lastLine = 0;
  trapCount = 0;
  capturedCount = 0;
  hoistingLevel = 0;
  staticMemoCount = 0;
  fusionEnabled = true;
}

// Literals

SQInteger FunctionState::findOrAddLiteral(const SQObject &value, SQInteger limit)
{
  // Open addressing with linear probing. Masking with size - 1 works only for a power of two,
  // which the pool keeps by doubling.
  const SQUnsignedInteger32 hash = literal_hash(value), mask = literalPoolSize_ - 1;
  SQUnsignedInteger32 at = hash & mask;
  // Ends because growth keeps at least a quarter of the slots empty, so a probe meets a free slot
  // sooner or later.
  for (;; at = (at + 1) & mask)
  {
    const LiteralSlot &e = literalPool_[at];
    // A slot's number is the literal's index plus one, so zeroed memory reads as an empty slot.
    // After the break, `at` is where a new literal belongs.
    if (e.number == 0)
      break;
    if (e.hash != hash)
      continue;
    const SQObject &key = literalValues_[e.number - 1];
    // Equal means the same tag and the same bits. Integer 1 and float 1.0 therefore stay two
    // literals, as do 0.0 and -0.0, and strings match only when they are the same object.
    if (key.tag == value.tag && key.val.raw == value.val.raw)
      return SQInteger(e.number - 1) > limit ? -1 : SQInteger(e.number - 1);
  }
  // With a real limit the caller gets -1 and the pool stays as it was; without one, running out is
  // a compile error.
  if (literalCount >= limit)
  {
    if (limit == SQ_NO_LITERAL_LIMIT)
      ctx->throwGeneralError("internal compiler error: too many literals");
    return -1;
  }
  SQInteger index = literalCount++;
  SQObject key;
  key.tag = value.tag;
  key.flags = sq_flag_byte(value.flags);
  key.val.raw = value.val.raw;
  // The pool holds its own reference to the value until releaseLiteralValues gives it back.
  sq_add_ref(key.tag, key.val.pRefCounted);
  literalValues_.push_back(key);
  literalPool_[at] = LiteralSlot{SQUnsignedInteger32(literalValues_.size), hash};
  // up to three quarters full, as the text pool: a main function of many
  // constants keeps a smaller pool and probe runs stay short
  if (literalValues_.size * 4 > literalPoolSize_ * 3)
    growLiteralPool();
  // Growing moves slots but not values, so the index stays good for instructions already emitted.
  // In a pool of 64 slots the 49th literal triggers it: 49 * 4 = 196 is more than 64 * 3 = 192.
  return index;
}

// The memory is zeroed so that each slot starts out empty. The caller must remember the size,
// which is needed again to free the block.
FunctionState::LiteralSlot *FunctionState::newLiteralPool(SQUnsignedInteger32 size)
{
  auto *pool = static_cast<LiteralSlot *>(sq_vm_malloc(sharedState->allocCtx, size * sizeof(LiteralSlot)));
  memset(static_cast<void *>(pool), 0, size * sizeof(LiteralSlot));
  return pool;
}

// Leaves the slots holding numbers of literals that are gone, so the caller must also clear or
// free the pool before the next search.
void FunctionState::releaseLiteralValues()
{
  for (const SQObject &key : literalValues_)
    sq_release_ref(key);
  literalValues_.clear();
}

// literalPoolSize_ must still be the size the pool was allocated with. No literal may be added
// afterwards until a new pool is set.
void FunctionState::freeLiteralPool()
{
  releaseLiteralValues();
  literalValues_.release();
  sq_vm_free(sharedState->allocCtx, literalPool_, literalPoolSize_ * sizeof(LiteralSlot));
  literalPool_ = nullptr;
}

void FunctionState::growLiteralPool()
{
  // a slot keeps its key's hash, so the keys are not read again
  const SQUnsignedInteger32 size = literalPoolSize_ * 2, mask = size - 1;
  LiteralSlot *grown = newLiteralPool(size);
  for (SQUnsignedInteger32 i = 0; i < literalPoolSize_; i++)
    if (literalPool_[i].number != 0)
    {
      // The wider mask spreads the slots out: a hash of 0x45 starts at 5 in a pool of 64 and at 69
      // in one of 128.
      SQUnsignedInteger32 at = literalPool_[i].hash & mask;
      // The keys being moved are known to differ, so it is enough to find a free slot; nothing is
      // compared.
      while (grown[at].number != 0)
        at = (at + 1) & mask;
      grown[at] = literalPool_[i];
    }
  sq_vm_free(sharedState->allocCtx, literalPool_, literalPoolSize_ * sizeof(LiteralSlot));
  literalPool_ = grown;
  literalPoolSize_ = size;
}

void FunctionState::resetLiteralPool()
{
  // a pool grown by a very big function goes back to the first size, so
  // the (mostly small) functions after it clear only that; below that
  // size the next function with as many literals need not grow it again
  if (literalPoolSize_ > LITERAL_POOL_KEPT)
  {
    freeLiteralPool();
    literalPoolSize_ = LITERAL_POOL_START;
    literalPool_ = newLiteralPool(literalPoolSize_);
    return;
  }
  // With no literals stored the pool is still all zero and clearing it can be skipped. The test
  // has to come before the values are released, since that sets the size to 0.
  if (literalValues_.size > 0)
    memset(static_cast<void *>(literalPool_), 0, literalPoolSize_ * sizeof(LiteralSlot));
  releaseLiteralValues();
}

// An index out of range, such as the -1 findOrAddLiteral can return, gives an empty SQObjectPtr
// instead of reading outside the list.
SQObjectPtr FunctionState::literalAt(SQInteger index) const
{
  if (index < 0 || index >= SQInteger(literalValues_.size))
    return SQObjectPtr();
  return SQObjectPtr(literalValues_[SQUnsignedInteger32(index)]);
}

SQInteger FunctionState::intLiteral(SQInteger value)
{
  return findOrAddLiteral(SQObjectPtr(value), SQ_NO_LITERAL_LIMIT);
}

SQInteger FunctionState::floatLiteral(SQFloat value)
{
  return findOrAddLiteral(SQObjectPtr(value), SQ_NO_LITERAL_LIMIT);
}

SQObjectPtr FunctionState::makeString(const SQChar *text, SQInteger length)
{
  return SQObjectPtr(sharedState, text, length);
}

// Slots and targets

void FunctionState::slotLimitReached()
{
  ctx->throwGeneralError("too many function stack slots: bytecode supports at most %d slots per function; slot %d "
                         "cannot be encoded because 0x%02X is reserved",
                         int(SQ_MAX_FUNC_STACK_SLOTS), int(slotCount_), unsigned(SQ_NO_TARGET));
}

// Works on the slot at slotCount_, so the caller must already have lowered the count. Slots go
// from the top down and declareLocal links at the front, so this slot is the head of its bucket
// and unlinking it is one store.
void FunctionState::releaseNamedSlot()
{
  SQObject &name = locals[slotCount_].name;
  if (name.tag == OT_STRING)
    localHeads_[localBucket(name.val.pString)] = nextInBucket_[slotCount_];
  // The slot is marked unnamed before the reference is dropped, so its record does not point at a
  // string that may just have been freed.
  SQObject dropped = name;
  name.tag = OT_NULL;
  sq_release_ref(dropped);
}

// Drops the top target, and if the last instruction only stored its result there, tells it not to
// store at all, as for a call whose value nobody uses. While fusing is barred the last instruction
// is left untouched.
void FunctionState::discardTarget()
{
  SQInteger slot = popTarget();
  if (instructions.empty() || !fusionEnabled)
    return;
  SQInstruction &last = instructions.top();
  if (has_droppable_result(last.op) && last._arg0 == slot)
    last._arg0 = SQ_NO_TARGET;
}

// Closes slots from the top until n are left, and writes a debug record for each one with a name.
// Temporaries leave no record.
void FunctionState::trimSlots(SQInteger n)
{
  while (slotCount_ > n)
  {
    SlotRecord &top = locals[slotCount_ - 1];
    if (top.name.tag != OT_NULL)
    {
      // An end of -1 is the mark markCaptured left, not a position.
      if (top.end == -1)
        capturedCount--;
      LocalRecord &info = localInfos.push_back(LocalRecord{});
      info.name = top.name;
      info.start = top.start;
      // The last instruction in the local's range, counted in: declared after 4 instructions and
      // closed after 10, it runs from 4 to 9.
      info.end = SQInt32(instructionCount() - 1);
      info.slot = top.slot;
      info.flags = top.flags;
    }
    releaseTopSlot();
  }
}

// Counts the captured locals in slot n and above; a negative n means from the bottom. The name is
// tested as well because releaseNamedSlot leaves the old end value behind in the record.
SQInteger FunctionState::countCapturedFrom(SQInteger n) const
{
  SQInteger count = 0;
  for (SQInteger i = n < 0 ? 0 : n; i < slotCount(); i++)
    count += locals[i].name.tag != OT_NULL && locals[i].end == -1;
  return count;
}

// Temporaries have a null name. Fusing depends on this test: a store to a temporary may be left
// out, but a store to a named local may be read later.
bool FunctionState::isNamedLocal(SQInteger slot) const
{
  return slot >= 0 && slot < slotCount_ && locals[slot].name.tag != OT_NULL;
}

// Names

SQInteger FunctionState::declareLocal(const SQObject &local_name, const DeclInfo &info)
{
  // A local takes the next free slot. The limit is checked before anything is written, as the slot
  // arrays have a fixed number of entries. A name that is not a string is not linked to a bucket,
  // so findLocal cannot find it.
  SQInteger slot = slotCount();
  if (slot >= SQ_MAX_FUNC_STACK_SLOTS)
    ctx->throwGeneralError("too many function stack slots: cannot allocate local '%s' at slot %d; bytecode supports "
                           "at most %d slots per function",
                           local_name.tag == OT_STRING ? local_name.val.pString->Chars() : "<anonymous>", int(slot),
                           int(SQ_MAX_FUNC_STACK_SLOTS));
  SlotRecord &r = locals[slot];
  r.name.tag = local_name.tag;
  r.name.flags = sq_flag_byte(local_name.flags);
  r.name.val.raw = local_name.val.raw;
  // This reference belongs to the slot; releaseNamedSlot gives it back.
  sq_add_ref(r.name.tag, r.name.val.pRefCounted);
  r.start = SQInt32(instructionCount());
  // 0 means not captured; markCaptured turns it to -1.
  r.end = 0;
  r.slot = SQInt32(slot);
  r.flags = info.flags;
  localDecls[slot] = info;
  slotCount_ = slot + 1;
  // A high-water mark: closing slots does not lower it, since the frame must have room for the
  // deepest point the function reaches.
  if (SQUnsignedInteger32(slotCount_) > stackSize)
    stackSize = SQUnsignedInteger32(slotCount_);
  if (local_name.tag == OT_STRING)
  {
    // Linked at the front, so a local that shadows another of the same name is found first, and
    // the older one shows again once the newer slot is released.
    int16_t &head = localHeads_[localBucket(local_name.val.pString)];
    nextInBucket_[slot] = head;
    head = int16_t(slot);
  }
  return slot;
}

SQInteger FunctionState::findLocal(const SQObject &local_name, DeclInfo *info) const
{
  if (local_name.tag != OT_STRING)
    return -1;
  // the newest local of the name, as a scan from the top slot down finds it
  for (SQInteger i = localHeads_[localBucket(local_name.val.pString)]; i >= 0; i = nextInBucket_[i])
  {
    // Different names can share a bucket, so the name is still compared. Only slots with string
    // names are linked, which makes reading pString valid here.
    if (locals[i].name.val.pString == local_name.val.pString)
    {
      if (info)
        *info = localDecls[i];
      return i;
    }
  }
  return -1;
}

void FunctionState::markCaptured(SQInteger slot)
{
  locals[slot].end = -1;
  capturedCount++;
}

// Looks for the name among this function's outers, then the parent's locals, then the parent's
// outers, and adds a record at each level in between. Say c sits in b, b in a, and c uses a's
// local in slot 2: b gets kind 0 with source 2, and c gets kind 1 with the index of b's record.
SQInteger FunctionState::findOuter(const SQObject &outer_name, DeclInfo *info)
{
  if (outer_name.tag != OT_STRING)
    return -1;
  for (SQUnsignedInteger32 i = 0; i < outers.size(); i++)
    if (outers[i].name.tag == OT_STRING && outers[i].name.val.pString == outer_name.val.pString)
    {
      if (info)
        *info = outerDecls[i];
      return SQInteger(i);
    }
  // Past the outermost function there is nowhere left to look. Records are added only after a
  // find, so a failed search leaves the lists of each level unchanged.
  if (!parent)
    return -1;
  DeclInfo found;
  OuterRecord record;
  SQInteger slot = parent->findLocal(outer_name, &found);
  if (slot >= 0)
  {
    // Marked in the function that owns the slot, so that its later code can tell a captured local
    // from a plain one.
    parent->markCaptured(slot);
    record.kind = 0;
    record.source = SQObjectPtr(slot);
  }
  else
  {
    SQInteger index = parent->findOuter(outer_name, &found);
    if (index < 0)
      return -1;
    record.kind = 1;
    record.source = SQObjectPtr(index);
  }
  record.flags = found.flags;
  record.name = outer_name;
  // outers and outerDecls share one index, so they must grow together.
  outers.push_back(record);
  outerDecls.push_back(found);
  if (info)
    *info = found;
  return SQInteger(outers.size()) - 1;
}

// parameters and paramTypeMasks stay in step; buildProto reads both with the same index.
void FunctionState::addParameter(const SQObject &param_name, SQInt32 typeMask)
{
  declareLocal(param_name, DeclInfo{SQ_DECL_PARAMETER_FLAGS, typeMask, nullptr});
  parameters.push_back(param_name);
  paramTypeMasks.push_back(typeMask);
}

// Instructions

void FunctionState::emitFusing(SQInstruction instr)
{
  // fuse() may change instr and still return false, so what is appended below can differ from what
  // was passed in. A barred fusion lasts until the next instruction is appended.
  if (!instructions.empty() && fusionEnabled && !(langFeatures & LF_DISABLE_OPTIMIZER) && fuse(instr))
    return;
  instructions.push_back(instr);
  fusionEnabled = true;
}

// LOAD already carries a literal index in _arg1. The others carry the value itself, which is put
// in the pool here. It goes by load.op, so callers must ask before they change the opcode.
SQInteger FunctionState::literalIndexOfLoad(const SQInstruction &load)
{
  switch (load.op)
  {
    case _OP_LOADINT: return intLiteral(load._arg1);
    case _OP_LOADFLOAT: return floatLiteral(sq_float_of_bits(load._arg1));
    case _OP_LOADBOOL: return findOrAddLiteral(SQObjectPtr(load._arg1 != 0), SQ_NO_LITERAL_LIMIT);
    default: return load._arg1;
  }
}

// Tries to fold instr into the last instruction. True means instr is used up; false means it must
// still be appended, perhaps with either instruction edited. Most merges leave out a write to a
// register, so they first check that it is a temporary.
bool FunctionState::fuse(SQInstruction &instr)
{
  SQInstruction &prev = instructions.top();
  SQInteger prevPos = instructionCount() - 1;
  // prev loaded the register that instr reads in _arg1, and that register is a temporary
  auto loads_temp_operand = [&]() { return prev._arg0 == instr._arg1 && !isNamedLocal(prev._arg0); };

  switch (instr.op)
  {
    case _OP_MOVE:
    {
      SQInteger d = instr._arg0, s = instr._arg1;
      if (d == s)
        return true;
      // The value goes straight to its final register: an ADD into temporary 5 followed by a MOVE
      // from 5 to 3 becomes an ADD into 3. The next instruction is then barred from fusing with
      // it.
      if (is_temporary_target_op(prev.op) && prev._arg0 == s && !isNamedLocal(s))
      {
        prev._arg0 = (unsigned char)d;
        fusionEnabled = false;
        return true;
      }
      // The merged forms below keep the source register in a single byte.
      if (s < 0 || s >= 256)
        return false;
      if (prev.op == _OP_GETOUTER || prev.op == _OP_LOADCALLEE)
      {
        // In these two instructions an _arg2 of 0 means that no move is attached. A move to
        // register 0 therefore cannot be expressed, and a second move cannot be added.
        if (d == 0 || prev._arg2 != 0)
          return false;
        prev._arg2 = (unsigned char)d;
        prev._arg3 = (unsigned char)s;
        return true;
      }
      if (prev.op == _OP_LOAD || prev.op == _OP_MOVE)
      {
        // The first load or move still takes place, then the second, so it does not matter here
        // whether the registers are temporaries.
        prev.op = prev.op == _OP_LOAD ? _OP_LOAD_MOVE : _OP_DMOVE;
        prev._arg2 = (unsigned char)d;
        prev._arg3 = (unsigned char)s;
        return true;
      }
      return false;
    }
    case _OP_LOAD:
      // The second literal index goes into a byte: index 255 still fits, 256 stays a LOAD of its
      // own.
      if (prev.op != _OP_LOAD || instr._arg1 < 0 || instr._arg1 >= 256)
        return false;
      prev.op = _OP_DLOAD;
      prev._arg2 = instr._arg0;
      prev._arg3 = (unsigned char)instr._arg1;
      return true;
    case _OP_PREPCALL:
      // _arg1 is left alone: it held the literal index for the LOAD and now names the key
      // directly, where PREPCALL had a register.
      if (prev.op != _OP_LOAD || !loads_temp_operand())
        return false;
      prev.op = _OP_PREPCALLK;
      prev._arg0 = instr._arg0;
      prev._arg2 = instr._arg2;
      prev._arg3 = instr._arg3;
      return true;
    case _OP_NEWSLOT:
    case _OP_SET:
    {
      if (instr._arg0 == instr._arg3)
        instr._arg0 = SQ_NO_TARGET;
      bool isSet = instr.op == _OP_SET;
      if ((prev.op != _OP_LOAD && prev.op != _OP_LOADINT) || !loads_temp_operand())
        return false;
      if (isSet)
        prev.op = prev.op == _OP_LOAD ? _OP_SETK : _OP_SETI;
      else
      {
        // The index is worked out while prev.op still tells what kind of load this was. NEWSLOTK
        // takes only a literal, so an integer has to enter the pool, while SETI above keeps it in
        // _arg1.
        prev._arg1 = SQInt32(literalIndexOfLoad(prev));
        prev.op = _OP_NEWSLOTK;
      }
      prev._arg0 = instr._arg0;
      prev._arg2 = instr._arg2;
      prev._arg3 = instr._arg3;
      return true;
    }
    case _OP_NEWSLOTK:
    case _OP_SETK:
    case _OP_SETI:
      if (instr._arg0 == instr._arg3)
        instr._arg0 = SQ_NO_TARGET;
      return false;
    case _OP_GET:
      if ((prev.op != _OP_LOAD && prev.op != _OP_LOADINT) || !loads_temp_operand())
        return false;
      prev._arg1 = SQInt32(literalIndexOfLoad(prev));
      prev.op = _OP_GETK;
      prev._arg0 = instr._arg0;
      prev._arg2 = instr._arg2;
      prev._arg3 = instr._arg3;
      return true;
    case _OP_EQ:
    case _OP_NE:
      // _arg3 1 means _arg1 is already a literal, not a register
      if (instr._arg3 != 0 ||
          (prev.op != _OP_LOAD && prev.op != _OP_LOADINT && prev.op != _OP_LOADFLOAT && prev.op != _OP_LOADBOOL) ||
          !loads_temp_operand())
        return false;
      // LOADINT of 7 into a temporary and an EQ against it become one EQ with the literal index of
      // 7 in _arg1. Setting _arg3 to 1 says so, and also keeps this case from matching again.
      prev._arg1 = SQInt32(literalIndexOfLoad(prev));
      prev.op = instr.op;
      prev._arg0 = instr._arg0;
      prev._arg2 = instr._arg2;
      prev._arg3 = 1;
      return true;
    case _OP_RETURN:
      // Only the opcode of the call changes; the RETURN is still appended. buildProto undoes this
      // if the function turns out to be a generator or async.
      if (parent && instr._arg0 != SQ_NO_TARGET && prev.op == _OP_CALL && returnMark < prevPos && !isGenerator &&
          !isAsync)
      {
        prev.op = _OP_TAILCALL;
        return false;
      }
      // The RETURN overwrites the CLOSE, so it has to do the closing itself.
      if (prev.op == _OP_CLOSE)
      {
        prev = instr;
        return true;
      }
      return false;
    case _OP_LOADNULLS:
      // Two runs merge only when the second starts where the first ends: 2 registers from 3 and 1
      // from 5 become 3 registers from 3.
      if (prev.op != _OP_LOADNULLS || prev._arg0 + prev._arg1 != instr._arg0)
        return false;
      prev._arg1 += instr._arg1;
      return true;
    case _OP_JZ:
      // the compare's result must be the tested temporary: a named local
      // would lose the value the compare stored
      if (prev.op != _OP_CMP || prev._arg1 < 0 || prev._arg1 > 254 || prev._arg0 != instr._arg0 ||
          isNamedLocal(prev._arg0))
        return false;
      prev.op = _OP_JCMP;
      // The compared register moves to _arg0 because _arg1 is needed for the jump, so it must be
      // copied before _arg1 is overwritten. The low three bits of _arg3 keep the comparison; the
      // jump sense is added beside them.
      prev._arg0 = (unsigned char)prev._arg1;
      prev._arg1 = instr._arg1;
      prev._arg3 = (unsigned char)((prev._arg3 & 7) | (instr._arg2 ? SQ_CMP_JUMP_IF_TRUE : 0));
      return true;
    case _OP_SETOUTER:
      if (instr._arg0 == instr._arg2)
        instr._arg0 = SQ_NO_TARGET;
      return false;
    case _OP_APPENDARRAY:
    {
      unsigned char kind;
      switch (prev.op)
      {
        case _OP_LOAD: kind = SQ_APPEND_LITERAL; break;
        case _OP_LOADINT: kind = SQ_APPEND_INT; break;
        case _OP_LOADFLOAT: kind = SQ_APPEND_FLOAT; break;
        case _OP_LOADBOOL: kind = SQ_APPEND_BOOL; break;
        default: return false;
      }
      // Only an append that still reads a register can take over a load. _arg1 keeps the literal
      // index or the raw value, and _arg2 tells which of them it is.
      if (instr._arg2 != SQ_APPEND_REGISTER || !loads_temp_operand())
        return false;
      prev.op = _OP_APPENDARRAY;
      prev._arg0 = instr._arg0;
      prev._arg2 = kind;
      prev._arg3 = SQ_NO_TARGET;
      return true;
    }
    default: return false;
  }
}

// Replaces the operands of an instruction already emitted and keeps its opcode. a0, a2 and a3 are
// cut to their low 8 bits.
void FunctionState::patchInstruction(SQInteger pos, unsigned a0, SQInt32 a1, unsigned a2, unsigned a3)
{
  SQInstruction &i = instructions[SQUnsignedInteger32(pos)];
  i._arg0 = (unsigned char)a0;
  i._arg1 = a1;
  i._arg2 = (unsigned char)a2;
  i._arg3 = (unsigned char)a3;
}

void FunctionState::patchOperand(SQInteger pos, int which, SQInt32 value)
{
  SQInstruction &i = instructions[SQUnsignedInteger32(pos)];
  switch (which)
  {
    case 0: i._arg0 = (unsigned char)value; break;
    case 1:
    case 4: i._arg1 = value; break;
    case 2: i._arg2 = (unsigned char)value; break;
    case 3: i._arg3 = (unsigned char)value; break;
    default: break;
  }
}

void FunctionState::addLineInfo(SQInteger line, bool stepPoint, bool force)
{
  if (line == lastLine && !force)
    return;
  if (line != lastLine)
  {
    // An entry covers the instructions from this position up to the next entry, so one is added
    // only when the line changes.
    lineInfos.push_back(SQLineEntry{instructionCount(), line, stepPoint});
    if (stepPoint && sharedState->compileLineHook)
      sharedState->compileLineHook(ctx->vm,
                                   sourceName.tag == OT_STRING ? sourceName.val.pString->Chars() : ctx->sourceName,
                                   line);
  }
  lastLine = line;
}

void FunctionState::scanPurity()
{
  for (SQInteger i = 0; i < instructionCount(); i++)
  {
    unsigned op = instructions[SQUnsignedInteger32(i)].op;
    if (has_side_effect(op))
      return;
    // The word after such an instruction is data; read as an instruction, its bits could pass for
    // any opcode.
    if (sq_opcode_has_hint_word(op))
      i++;
  }
  isPure = true;
}

SQFunctionProto *FunctionState::buildProto()
{
  bool compact = SQFunctionProto::LinesFitCompact(lineInfos.data(), lineInfos.size());
  // Read before take(), which may hand the instruction buffer over to the prototype.
  const SQInteger count = instructionCount();
  // a big function's prototype is made around its instructions
  SQUnsignedInteger codeBytes = 0;
  unsigned char *codeBlock = instructions.worthTaking() ? instructions.take(codeBytes) : nullptr;
  SQFunctionProto *f =
    SQFunctionProto::Create(sharedState, SQUnsignedInteger32(langFeatures), count, literalCount, parameters.size(), functions.size(),
                            outers.size(), lineInfos.size(), compact, localInfos.size(), defaultParams.size(),
                            staticMemoCount, codeBlock, codeBytes);
  f->resultTypeMask = SQUnsignedInteger32(resultTypeMask);
  f->hoisted = hoistingLevel > 0;
  f->isGenerator = isGenerator;
  f->pure = isPure;
  f->nodiscard = nodiscard;
  f->isAsync = isAsync;
  f->stackSize = stackSize;
  f->varParams = varParams;
  f->sourceName = sourceName;
  f->SetName(name);
  f->SetAnonymousName(anonymousLine);

  // Same order as in the pool, because the instructions refer to literals by index.
  for (SQUnsignedInteger32 i = 0; i < literalValues_.size; i++)
    f->literals[i] = literalValues_[i];

  for (SQUnsignedInteger32 i = 0; i < functions.size(); i++)
    f->functions[i] = functions[i];
  // The derived arrays' addresses are taken once: a store through them may
  // alias the counts they are worked out from.
  SQUnsignedInteger32 *masks = f->ParamTypeMasks();
  SQInt32 *defaultSlots = f->DefaultParams();
  SQLocalVarInfo *infos = f->LocalVarInfos();
  for (SQUnsignedInteger32 i = 0; i < parameters.size(); i++)
  {
    f->parameters[i] = parameters[i];
    masks[i] = SQUnsignedInteger32(paramTypeMasks[i]);
  }
  for (SQUnsignedInteger32 i = 0; i < outers.size(); i++)
  {
    f->outerValues[i].type = static_cast<unsigned char>(outers[i].kind);
    f->outerValues[i].varFlags = outers[i].flags;
    f->outerValues[i].name = outers[i].name;
    f->outerValues[i].src = SQInt32(outers[i].source.val.nInteger);
  }
  for (SQUnsignedInteger32 i = 0; i < localInfos.size(); i++)
  {
    SQLocalVarInfo &info = infos[i];
    info.name = localInfos[i].name;
    info.startOp = SQUnsignedInteger32(localInfos[i].start);
    info.endOp = SQUnsignedInteger32(localInfos[i].end);
    info.pos = SQUnsignedInteger32(localInfos[i].slot);
    info.varFlags = localInfos[i].flags;
  }
  for (SQUnsignedInteger32 i = 0; i < defaultParams.size(); i++)
    defaultSlots[i] = SQInt32(defaultParams[i]);
  f->SetLineInfos(lineInfos.data(), lineInfos.size());

  SQInstruction *code = f->Instructions();
  // A buffer that was taken over already holds the code in place, so only the other case copies.
  if (!codeBlock && count > 0)
    memcpy(code, instructions.data(), size_t(count) * sizeof(SQInstruction));
  // A tail call would replace a generator's or async function's own frame,
  // so its state and future would never settle. The flag may have been set
  // by a yield or await after the return was emitted.
  if (isGenerator || isAsync)
    for (SQInteger i = 0; i < count; i++)
      if (code[i].op == _OP_TAILCALL)
        code[i].op = _OP_CALL;
  return f; // count 0, as from Create: the caller's first reference owns it
}

} // namespace SQCompilation
