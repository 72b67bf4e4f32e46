// The bytecode optimiser: jump records, word removal with one renumbering
// per cycle and the offset fix-up, the peephole rules, dead-jump removal and jump threading.
#include <nuvel/compiler/optimizer.h>
#include <nuvel/sharedState.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace SQCompilation
{

namespace
{
SQInt32 bits_of_float(SQFloat f)
{
  SQInt32 bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

bool fits_int32(SQInteger v)
{
  return v >= std::numeric_limits<SQInt32>::min() && v <= std::numeric_limits<SQInt32>::max();
}

bool fits_signed_byte(SQInteger v) { return v >= -128 && v <= 127; }

bool is_number_load(const SQInstruction &i) { return i.op == _OP_LOADINT || i.op == _OP_LOADFLOAT; }

bool has_offset_jump(unsigned op)
{
  switch (op)
  {
    case _OP_JMP:
    case _OP_JCMP:
    case _OP_JCMPK:
    case _OP_JZ:
    case _OP_AND:
    case _OP_OR:
    case _OP_NULLCOALESCE:
    case _OP_PREFOREACH:
    case _OP_POSTFOREACH:
    case _OP_FOREACH:
    case _OP_PUSHTRAP: return true;
    default: return false;
  }
}

// Jumps whose target the threading pass may move past a JMP.
bool is_threadable(unsigned op)
{
  switch (op)
  {
    case _OP_JMP:
    case _OP_JCMP:
    case _OP_JCMPK:
    case _OP_JZ:
    case _OP_AND:
    case _OP_OR:
    case _OP_PUSHTRAP: return true;
    default: return false;
  }
}

// What findWork looks for in a word, by opcode.
enum OpClass : unsigned char
{
  OC_OTHER,
  OC_JUMP,     // a jump that threading follows
  OC_CONSTANT, // a load that a peephole rule may start at
};

constexpr std::array<unsigned char, 256> op_classes()
{
  std::array<unsigned char, 256> c{};
  for (unsigned op : {_OP_JMP, _OP_JCMP, _OP_JCMPK, _OP_JZ, _OP_AND, _OP_OR, _OP_PUSHTRAP, _OP_JCMPI, _OP_JCMPF})
    c[op] = OC_JUMP;
  for (unsigned op : {_OP_LOAD, _OP_LOADINT, _OP_LOADFLOAT})
    c[op] = OC_CONSTANT;
  return c;
}
constexpr std::array<unsigned char, 256> OP_CLASSES = op_classes();

// The constant of a number load as the VM holds it.
struct Constant
{
  bool isFloat;
  SQInteger i;
  SQFloat f;
};

Constant constant_of(const SQInstruction &load)
{
  if (load.op == _OP_LOADFLOAT)
    return {true, 0, sq_float_of_bits(load._arg1)};
  return {false, SQInteger(load._arg1), 0};
}

// Folds x (op) y as the VM computes it at run time; false when the
// operation is left to run time (it may raise there, or has no fold).
bool fold(unsigned op, unsigned bitwKind, const Constant &x, const Constant &y, Constant &out)
{
  if (!x.isFloat && !y.isFloat)
  {
    SQInteger a = x.i, b = y.i;
    SQInt32 a32 = SQInt32(a), b32 = SQInt32(b);
    out.isFloat = false;
    switch (op)
    {
      case _OP_ADD: out.i = a + b; return true;
      case _OP_SUB: out.i = a - b; return true;
      case _OP_MUL: out.i = a * b; return true;
      case _OP_DIV:
      case _OP_MOD:
        if (b32 == 0 || b32 == -1)
          return false;
        out.i = op == _OP_DIV ? SQInteger(a32 / b32) : SQInteger(a32 % b32);
        return true;
      case _OP_BITW:
        switch (bitwKind)
        {
          case SQ_BW_AND: out.i = SQInteger(a32 & b32); return true;
          case SQ_BW_OR: out.i = SQInteger(a32 | b32); return true;
          case SQ_BW_XOR: out.i = SQInteger(a32 ^ b32); return true;
          case SQ_BW_SHIFTL:
          {
            SQInteger n = b < 0 ? -b : b;
            if (n >= 64)
              out.i = b >= 0 || a >= 0 ? 0 : -1;
            else
              out.i = b >= 0 ? SQInteger(SQUnsignedInteger(a) << n) : a >> n;
            return true;
          }
          default: return false;
        }
      default: return false;
    }
  }
  SQFloat a = x.isFloat ? x.f : SQFloat(x.i), b = y.isFloat ? y.f : SQFloat(y.i);
  out.isFloat = true;
  switch (op)
  {
    case _OP_ADD: out.f = a + b; return true;
    case _OP_SUB: out.f = a - b; return true;
    case _OP_MUL: out.f = a * b; return true;
    case _OP_DIV:
      if (b == 0.0f || std::isnan(b))
        return false;
      out.f = a / b;
      return true;
    default: return false;
  }
}
} // namespace

// The local ranges as removals change them. A removal at c of r words
// moves a range that starts past c and ends at or past c, and a range
// that ends before it starts (or is captured) past c ends at 0 or just
// before it; ranges wholly before c stay. Visiting every range at every
// removal costs the square of a long function, so only the ranges near the
// removals are kept exact: those far past them only ever shift, which is
// counted and applied when they come near or the pass ends, and those left
// behind no longer change. The peephole's removals move forward (each at
// most two words past its fold's first word, two at a time); the removal
// of jumps to the next word moves back, one word at a time.
class BytecodeOptimizer::LocalRanges
{
public:
  LocalRanges(SQVector<LocalRecord> &locals, SQAllocContext *ctx)
    : locals_(locals), order_(ctx), active_(ctx), entered_(ctx), state_(ctx)
  {
    state_.resize(locals_.size(), AHEAD);
    entered_.resize(locals_.size(), 0);
  }

  // Forward: every range is ahead of the first removals until the pass
  // comes near its start.
  void beginForward()
  {
    sortBy([this](SQUnsignedInteger32 i) { return locals_[i].start; }, false);
    for (SQUnsignedInteger32 i = 0; i < locals_.size(); i++)
      state_[i] = AHEAD, entered_[i] = 0;
    removed_ = 0;
    for (unsigned &n : capturedBehind_)
      n = 0;
  }

  // Makes the ranges exact that a fold at b may ask about or change, and
  // leaves behind those that can change no more.
  void nearForward(SQInteger b)
  {
    while (next_ < order_.size() && startNow(order_[next_]) < b + kNear)
      activate(order_[next_++]);
    SQUnsignedInteger32 kept = 0;
    for (SQUnsignedInteger32 k = 0; k < active_.size(); k++)
    {
      const LocalRecord &l = locals_[active_[k]];
      // A captured range behind is still live: it is counted by slot, or
      // kept exact when its slot lies outside the table.
      const bool captured = l.end == -1, counted = l.slot >= 0 && l.slot < kSlots;
      if (l.start < b && (captured ? counted : l.end < b))
      {
        state_[active_[k]] = BEHIND;
        if (captured)
          capturedBehind_[l.slot]++;
      }
      else
        active_[kept++] = active_[k];
    }
    active_.resize(kept);
  }

  bool startsAt(SQInteger pos) const
  {
    for (SQUnsignedInteger32 i : active_)
      if (locals_[i].start == pos)
        return true;
    return false;
  }

  bool isLive(SQInteger reg, SQInteger pos) const
  {
    if (reg >= 0 && reg < kSlots && capturedBehind_[reg] != 0)
      return true;
    for (SQUnsignedInteger32 i : active_)
    {
      const LocalRecord &l = locals_[i];
      if (l.slot == reg && l.start <= pos && (l.end == -1 || pos < l.end))
        return true;
    }
    return false;
  }

  // Backward: every range is untouched by the first removals (near the
  // end) until they come near it, then exact, then ahead of the rest.
  void beginBackward()
  {
    finish();
    sortBy([this](SQUnsignedInteger32 i) { return std::max(locals_[i].start, locals_[i].end); }, true);
    for (SQUnsignedInteger32 i = 0; i < locals_.size(); i++)
      state_[i] = BEHIND;
    active_.resize(0);
    next_ = 0;
    removed_ = 0;
    backward_ = true;
  }

  void removed(SQInt32 c, SQInt32 r)
  {
    if (backward_)
      while (next_ < order_.size() && std::max(locals_[order_[next_]].start, locals_[order_[next_]].end) >= c - 1)
        activate(order_[next_++]);
    for (SQUnsignedInteger32 i : active_)
      removeFrom(locals_[i], c, r);
    removed_ += r;
    if (!backward_)
      return;
    // Past every later removal by at least three words: only shifts now.
    SQUnsignedInteger32 kept = 0;
    for (SQUnsignedInteger32 k = 0; k < active_.size(); k++)
      if (locals_[active_[k]].start >= c + 2)
      {
        state_[active_[k]] = AHEAD;
        entered_[active_[k]] = removed_;
      }
      else
        active_[kept++] = active_[k];
    active_.resize(kept);
  }

  // Applies what the ranges still ahead were counted.
  void finish()
  {
    for (SQUnsignedInteger32 i = 0; i < locals_.size(); i++)
      if (state_[i] == AHEAD)
        settle(i);
  }

private:
  enum State : unsigned char
  {
    AHEAD,  // past every removal so far: owes their count as a shift
    ACTIVE, // kept exact
    BEHIND, // no removal so far or to come changes it
  };
  static constexpr SQInteger kNear = 6; // a fold's removal lies under 6 words past its first word
  static constexpr SQInt32 kSlots = SQInt32(SQ_MAX_FUNC_STACK_SLOTS);

  // The one removal's rules, as for every range.
  static void removeFrom(LocalRecord &l, SQInt32 c, SQInt32 r)
  {
    if (l.start > c)
    {
      if (l.end < l.start)
      {
        SQInt32 before = l.start - r - 1;
        l.end = before > c ? 0 : before;
      }
      l.start -= r;
    }
    if (l.end >= c && l.end != -1)
    {
      SQInt32 e = l.end - r > c - 1 ? l.end - r : c - 1;
      l.end = e > 0 ? e : 0;
    }
  }

  SQInt32 startNow(SQUnsignedInteger32 i) const { return locals_[i].start - (removed_ - entered_[i]); }

  // A range ahead of n removals: each moved it by its count, and the first
  // ended it at 0 if it ended before it started.
  void settle(SQUnsignedInteger32 i)
  {
    LocalRecord &l = locals_[i];
    const SQInt32 n = removed_ - entered_[i];
    if (n > 0)
    {
      if (l.end < l.start)
        l.end = 0;
      else
        l.end -= n;
      l.start -= n;
    }
    state_[i] = BEHIND;
  }

  void activate(SQUnsignedInteger32 i)
  {
    if (state_[i] == AHEAD)
      settle(i);
    state_[i] = ACTIVE;
    active_.push_back(i);
  }

  template <class Key> void sortBy(Key key, bool descending)
  {
    order_.resize(0);
    for (SQUnsignedInteger32 i = 0; i < locals_.size(); i++)
      order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(), [&](SQUnsignedInteger32 a, SQUnsignedInteger32 b) {
      return descending ? key(a) > key(b) : key(a) < key(b);
    });
    next_ = 0;
  }

  SQVector<LocalRecord> &locals_;
  SQVector<SQUnsignedInteger32> order_, active_;
  SQVector<SQInt32> entered_; // the removal count when a range went ahead
  SQVector<unsigned char> state_;
  SQUnsignedInteger32 next_ = 0;
  SQInt32 removed_ = 0;
  bool backward_ = false;
  unsigned capturedBehind_[kSlots] = {}; // ranges left behind that a closure captured, by slot
};

BytecodeOptimizer::BytecodeOptimizer(FunctionState *fs)
  : jumps_(fs->sharedState->allocCtx), fs_(fs), next_(fs->sharedState->allocCtx), prev_(fs->sharedState->allocCtx),
    landed_(fs->sharedState->allocCtx), recordAt_(fs->sharedState->allocCtx), redirect_(fs->sharedState->allocCtx),
    removed_(fs->sharedState->allocCtx)
{}

BytecodeOptimizer::Work BytecodeOptimizer::findWork() const
{
  // what each pass starts from: a peephole rule a load of a constant, the
  // removal a JMP of offset 0 past word 0, threading any jump it follows
  Work w;
  const SQInteger n = count();
  const SQInstruction *code = fs_->instructions.data();
  for (SQInteger p = 0; p < n; p++)
    switch (OP_CLASSES[code[p].op])
    {
      case OC_JUMP:
        w.jumps = true;
        w.cycle = w.cycle || (code[p].op == _OP_JMP && code[p]._arg1 == 0 && p >= 1);
        break;
      case OC_CONSTANT: w.cycle = w.cycle || (p + 2 < n && mayFold(code[p], code[p + 1], code[p + 2]) != RULE_NONE); break;
      default: break;
    }
  return w;
}

BytecodeOptimizer::Rule BytecodeOptimizer::mayFold(const SQInstruction &i0, const SQInstruction &i1,
                                                   const SQInstruction &i2)
{
  // the operand tests of the three rules, without the jump and liveness
  // ones, which only ever refuse; the rules ask for different words second
  // (a number load, ADDI, JCMP), so at most one can fold here
  if (i1.op == _OP_JCMP)
    return i0._arg0 == i1._arg0 && i0._arg0 != i1._arg2 ? RULE_COMPARE_JUMP : RULE_NONE;
  if (!is_number_load(i0))
    return RULE_NONE;
  if (i1.op == _OP_ADDI)
    return i0._arg0 == i1._arg2 ? RULE_ADD_IMMEDIATE : RULE_NONE;
  bool arithmetic =
    i2.op >= _OP_ADD && i2.op <= _OP_BITW && i2.op != _OP_ADDI && is_number_load(i1) && i0._arg0 != i1._arg0 &&
    ((i2._arg2 == i0._arg0 && i2._arg1 == i1._arg0) || (i2._arg2 == i1._arg0 && i2._arg1 == i0._arg0));
  return arithmetic ? RULE_ARITHMETIC : RULE_NONE;
}

void BytecodeOptimizer::optimize()
{
  // Most functions give no pass anything to do: one scan says so, and
  // the passes that could change nothing are not run.
  Work work = findWork();
  changed_ = true;
  for (int cycle = 0; cycle < 2 && changed_; cycle++)
  {
    if (cycle > 0)
      work = findWork();
    if (!work.cycle)
      break;
    collectJumps();
    changed_ = false;
    LocalRanges ranges(fs_->localInfos, fs_->sharedState->allocCtx);
    ranges_ = &ranges;
    beginCycle();
    ranges.beginForward();
    peephole();
    ranges.beginBackward();
    // From the last word back to the second: removal leaves the positions
    // before it as they are.
    SQInteger p = live_ - 1;
    for (SQInt32 o = prev_[SQUnsignedInteger32(sentinel_)]; p >= 1; p--)
    {
      const SQInt32 before = prev_[SQUnsignedInteger32(o)];
      if (word(o).op == _OP_JMP && word(o)._arg1 == 0)
        removeLive(p, o, 1);
      o = before;
    }
    ranges.finish();
    ranges_ = nullptr;
    if (changed_)
    {
      endCycle();
      fixOffsets();
    }
  }
  // the cycles turn jumps into other jumps and remove some, never add one
  if (!work.jumps)
    return;
  for (int pass = 0; pass < 4; pass++)
    if (!threadJumps())
      break;
}

void BytecodeOptimizer::collectJumps()
{
  jumps_.clear();
  SQInteger n = count();
  for (SQInteger p = 0; p < n; p++)
  {
    const SQInstruction &i = word(p);
    SQInteger target;
    unsigned char kind;
    if (has_offset_jump(i.op))
    {
      kind = JK_OFFSET;
      target = p + 1 + i._arg1;
    }
    else if (i.op == _OP_JCMPI || i.op == _OP_JCMPF)
    {
      kind = JK_BYTE;
      target = p + 1 + (signed char)i._arg0;
    }
    else if (i.op == _OP_DATA_NOP && (i._arg0 | i._arg1 | i._arg2 | i._arg3) != 0)
    {
      SQInteger t = p + SQInteger(sq_memo_distance(i));
      if (t == 0 || t >= n || word(t).op != _OP_SAVE_STATIC_MEMO || t + 1 - SQInteger(sq_memo_distance(word(t))) != p)
        continue;
      kind = JK_MEMO_AHEAD;
      target = t + 1;
    }
    else if (i.op == _OP_SAVE_STATIC_MEMO)
    {
      kind = JK_MEMO_BACK;
      target = p + 1 - SQInteger(sq_memo_distance(i));
    }
    else
      continue;
    jumps_.push_back(Jump{SQInt32(p), SQInt32(p), SQInt32(target), SQInt32(target), false, kind});
  }
}

void BytecodeOptimizer::beginCycle()
{
  const SQInt32 n = SQInt32(count());
  sentinel_ = n; // the position after the last word
  head_ = 0;
  live_ = n;
  const auto size = SQUnsignedInteger32(n + 1);
  next_.resize(size);
  prev_.resize(size);
  landed_.resize(0);
  landed_.resize(size, 0);
  recordAt_.resize(0);
  recordAt_.resize(size, -1);
  redirect_.resize(0);
  redirect_.resize(size, -1);
  removed_.resize(0);
  removed_.resize(size, 0);
  for (SQInt32 i = 0; i <= n; i++)
  {
    next_[SQUnsignedInteger32(i)] = i + 1;
    prev_[SQUnsignedInteger32(i)] = i - 1;
  }
  for (SQUnsignedInteger32 k = 0; k < jumps_.size(); k++)
  {
    const Jump &j = jumps_[k];
    recordAt_[SQUnsignedInteger32(j.pos)] = SQInt32(k);
    if (j.target >= 0 && j.target <= n)
      landed_[SQUnsignedInteger32(j.target)]++;
  }
}

void BytecodeOptimizer::removeLive(SQInteger at, SQInt32 first, SQInt32 count_)
{
  // Renumbered at the cycle's end, as removing each word at once would
  // have it: what pointed at a removed word points at the word after the
  // removed ones, but for line records inside a removal of two, which
  // went to the word before it, and a jump record whose word goes, which
  // moves to the word before it (the fold's result there) or goes with it.
  const SQInt32 before = prev_[SQUnsignedInteger32(first)];
  SQInt32 o = first;
  for (SQInt32 k = 0; k < count_; k++)
  {
    const auto u = SQUnsignedInteger32(o);
    const SQInt32 after = next_[u];
    landed_[SQUnsignedInteger32(after)] += landed_[u];
    if (const SQInt32 record = recordAt_[u]; record >= 0)
    {
      Jump &j = jumps_[SQUnsignedInteger32(record)];
      if (word(o).op == _OP_JMP || before < 0)
        j.kind = JK_GONE;
      else
      {
        j.pos = before;
        recordAt_[SQUnsignedInteger32(before)] = record;
      }
      recordAt_[u] = -1;
    }
    if (k > 0)
      redirect_[u] = before;
    removed_[u] = 1;
    if (before >= 0)
      next_[SQUnsignedInteger32(before)] = after;
    else
      head_ = after;
    prev_[SQUnsignedInteger32(after)] = before;
    o = after;
  }
  live_ -= count_;

  ranges_->removed(SQInt32(at), count_);
  changed_ = true;
}

void BytecodeOptimizer::endCycle()
{
  const SQInt32 n = sentinel_;
  const SQInt32 gone = n - SQInt32(live_);
  // rank: the new position of each old one (a removed word's is that of
  // the word after it)
  SQInstruction *code = fs_->instructions.data();
  SQInt32 kept = 0;
  for (SQInt32 i = 0; i < n; i++)
  {
    const SQInt32 here = kept;
    if (!removed_[SQUnsignedInteger32(i)])
      code[kept++] = code[i];
    next_[SQUnsignedInteger32(i)] = here;
  }
  next_[SQUnsignedInteger32(n)] = kept;
  auto renumber = [&](SQInt32 p) { return p < 0 ? p : p > n ? p - gone : next_[SQUnsignedInteger32(p)]; };
  for (Jump &j : jumps_)
  {
    if (j.kind == JK_GONE)
      continue;
    const SQInt32 pos = renumber(j.pos), target = renumber(j.target);
    j.modified = j.modified || pos != j.collectedPos || target != j.collectedTarget;
    j.pos = pos;
    j.target = target;
  }
  for (SQLineEntry &e : fs_->lineInfos)
  {
    SQInt32 p = e.op;
    if (p >= 0 && p < n && redirect_[SQUnsignedInteger32(p)] >= 0)
      p = redirect_[SQUnsignedInteger32(p)];
    e.op = renumber(p);
  }
  fs_->instructions.resize(SQUnsignedInteger32(kept));
}

void BytecodeOptimizer::fixOffsets()
{
  for (Jump &j : jumps_)
  {
    if (!j.modified || j.kind == JK_GONE)
      continue;
    SQInteger delta = SQInteger(j.target - j.pos) - SQInteger(j.collectedTarget - j.collectedPos);
    SQInstruction &i = word(j.pos);
    switch (j.kind)
    {
      case JK_OFFSET: i._arg1 = SQInt32(i._arg1 + delta); break;
      case JK_BYTE:
      {
        SQInteger offset = (signed char)i._arg0 + delta;
        if (fits_signed_byte(offset))
        {
          i._arg0 = (unsigned char)(signed char)offset;
          break;
        }
        SQObjectPtr k = i.op == _OP_JCMPF ? SQObjectPtr(sq_float_of_bits(i._arg1)) : SQObjectPtr(SQInteger(i._arg1));
        SQInteger index = fs_->findOrAddLiteral(k, 255);
        if (index < 0 || index > 255)
          break;
        j.kind = JK_OFFSET;
        i._arg1 = SQInt32(offset);
        i._arg0 = (unsigned char)index;
        i.op = _OP_JCMPK;
        break;
      }
      case JK_MEMO_AHEAD: sq_set_memo_distance(i, unsigned(SQInteger(sq_memo_distance(i)) + delta)); break;
      case JK_MEMO_BACK: sq_set_memo_distance(i, unsigned(SQInteger(sq_memo_distance(i)) - delta)); break;
      default: break;
    }
  }
}

bool BytecodeOptimizer::localStartsAt(SQInteger pos) const { return ranges_->startsAt(pos); }

bool BytecodeOptimizer::isLive(SQInteger reg, SQInteger pos) const { return ranges_->isLive(reg, pos); }

SQInstruction BytecodeOptimizer::integerLoad(unsigned target, SQInteger value)
{
  if (fits_int32(value))
    return SQInstruction{SQInt32(value), _OP_LOADINT, (unsigned char)target, 0, 0};
  return SQInstruction{SQInt32(fs_->intLiteral(value)), _OP_LOAD, (unsigned char)target, 0, 0};
}

void BytecodeOptimizer::peephole()
{
  if (live_ < 3)
    return;
  SQInt32 o = head_;
  for (SQInteger b = 0; b + 2 < live_;)
  {
    // every fold starts at a load of a constant: most words are passed at once
    bool folded = false;
    if (OP_CLASSES[word(o).op] == OC_CONSTANT)
    {
      ranges_->nearForward(b);
      const SQInt32 o1 = next_[SQUnsignedInteger32(o)], o2 = next_[SQUnsignedInteger32(o1)];
      switch (mayFold(word(o), word(o1), word(o2)))
      {
        case RULE_ARITHMETIC: folded = foldArithmetic(b, o); break;
        case RULE_ADD_IMMEDIATE: folded = foldAddImmediate(b, o); break;
        case RULE_COMPARE_JUMP: folded = foldCompareJump(b, o); break;
        case RULE_NONE: break;
      }
    }
    if (folded)
      continue;
    b++;
    o = next_[SQUnsignedInteger32(o)];
  }
}

bool BytecodeOptimizer::foldArithmetic(SQInteger b, SQInt32 o)
{
  if (b + 3 >= live_)
    return false;
  const SQInt32 o1 = next_[SQUnsignedInteger32(o)], o2 = next_[SQUnsignedInteger32(o1)];
  SQInstruction i0 = word(o), i1 = word(o1), i2 = word(o2);
  if (i2.op < _OP_ADD || i2.op > _OP_BITW || i2.op == _OP_ADDI)
    return false;
  if (!is_number_load(i0) || !is_number_load(i1) || i0._arg0 == i1._arg0)
    return false;
  const SQInstruction *left, *right;
  if (i2._arg2 == i0._arg0 && i2._arg1 == i1._arg0)
    left = &i0, right = &i1;
  else if (i2._arg2 == i1._arg0 && i2._arg1 == i0._arg0)
    left = &i1, right = &i0;
  else
    return false;
  if (jumpLandsOn(o1) || jumpLandsOn(o2))
    return false;
  Constant value;
  if (!fold(i2.op, i2._arg3, constant_of(*left), constant_of(*right), value))
    return false;
  SQInstruction result = value.isFloat ? SQInstruction{bits_of_float(value.f), _OP_LOADFLOAT, i2._arg0, 0, 0}
                                       : integerLoad(i2._arg0, value.i);

  SQInteger at = b + 2; // where the result goes; the words after it up to b + 2 are dropped
  if (localStartsAt(b + 2))
    at = b + 2;
  else if (localStartsAt(b + 1))
    at = isLive(i1._arg0, b + 1) ? b + 2 : b + 1;
  else
  {
    bool dropI1 = !isLive(i1._arg0, b + 1), dropI0 = !isLive(i0._arg0, b);
    at = dropI1 && dropI0 ? b : dropI1 ? b + 1 : b + 2;
  }
  const SQInt32 words[3] = {o, o1, o2};
  word(words[at - b]) = result;
  if (at < b + 2)
    removeLive(at + 1, words[at - b + 1], SQInt32(b + 2 - at));
  return true;
}

bool BytecodeOptimizer::foldAddImmediate(SQInteger b, SQInt32 o)
{
  const SQInt32 o1 = next_[SQUnsignedInteger32(o)];
  SQInstruction i0 = word(o), i1 = word(o1);
  if (i1.op != _OP_ADDI || !is_number_load(i0) || i0._arg0 != i1._arg2 || jumpLandsOn(o1))
    return false;
  // As the interpreter computes it: a float subtracts (-0.0 - 0 keeps its sign).
  bool sub = i1._arg3 == SQ_ADDI_SUBTRACT;
  SQFloat f = sq_float_of_bits(i0._arg1), k = SQFloat(i1._arg1);
  SQInstruction result =
    i0.op == _OP_LOADFLOAT
      ? SQInstruction{bits_of_float(sub ? f - k : f + k), _OP_LOADFLOAT, i1._arg0, 0, 0}
      : integerLoad(i1._arg0, sub ? SQInteger(i0._arg1) - SQInteger(i1._arg1) : SQInteger(i0._arg1) + SQInteger(i1._arg1));
  bool dropI0 = fs_->localInfos.empty() || (!localStartsAt(b + 1) && !isLive(i0._arg0, b));
  if (dropI0)
  {
    word(o) = result;
    removeLive(b + 1, o1, 1);
  }
  else
    word(o1) = result;
  return true;
}

bool BytecodeOptimizer::foldCompareJump(SQInteger b, SQInt32 o)
{
  const SQInt32 o1 = next_[SQUnsignedInteger32(o)];
  SQInstruction i0 = word(o), i1 = word(o1);
  if (i1.op != _OP_JCMP || (i0.op != _OP_LOAD && !is_number_load(i0)) || i0._arg0 != i1._arg0 ||
      i0._arg0 == i1._arg2)
    return false;
  bool offsetFitsByte = fits_signed_byte(i1._arg1);
  if (i0._arg1 >= 256 && (i0.op == _OP_LOAD || !offsetFitsByte))
    return false;
  if (jumpLandsOn(o1))
    return false;

  SQInstruction result{i1._arg1, _OP_JCMPK, 0, i1._arg2, i1._arg3};
  bool byteForm = false;
  if (i0.op == _OP_LOAD)
    result._arg0 = (unsigned char)i0._arg1;
  else if (offsetFitsByte)
  {
    result.op = i0.op == _OP_LOADINT ? _OP_JCMPI : _OP_JCMPF;
    result._arg0 = (unsigned char)(signed char)i1._arg1;
    result._arg1 = i0._arg1;
    byteForm = true;
  }
  else
  {
    SQObjectPtr k = i0.op == _OP_LOADFLOAT ? SQObjectPtr(sq_float_of_bits(i0._arg1)) : SQObjectPtr(SQInteger(i0._arg1));
    SQInteger index = fs_->findOrAddLiteral(k, 255);
    if (index < 0 || index > 255)
      return false;
    result._arg0 = (unsigned char)index;
  }
  if (byteForm && recordAt_[SQUnsignedInteger32(o1)] >= 0)
    jumps_[SQUnsignedInteger32(recordAt_[SQUnsignedInteger32(o1)])].kind = JK_BYTE;
  bool dropI0 = fs_->localInfos.empty() || (!localStartsAt(b + 1) && !isLive(i0._arg0, b));
  if (dropI0)
  {
    word(o) = result;
    removeLive(b + 1, o1, 1);
  }
  else
    word(o1) = result;
  return true;
}

bool BytecodeOptimizer::threadJumps()
{
  bool changed = false;
  SQInteger n = count();
  for (SQInteger p = 0; p < n; p++)
  {
    SQInstruction &i = word(p);
    if (is_threadable(i.op))
    {
      SQInteger t = p + 1 + i._arg1;
      if (t < 0 || t >= n || word(t).op != _OP_JMP)
        continue;
      SQInt32 step = word(t)._arg1 + 1;
      if (step == 0)
        continue;
      i._arg1 += step;
      changed = true;
    }
    else if (i.op == _OP_JCMPI || i.op == _OP_JCMPF)
    {
      SQInteger offset = (signed char)i._arg0;
      SQInteger t = p + 1 + offset;
      if (t < 0 || t >= n || word(t).op != _OP_JMP)
        continue;
      SQInteger e = offset + word(t)._arg1;
      if (e < -129 || e > 126 || e + 1 == offset)
        continue;
      i._arg0 = (unsigned char)(signed char)(e + 1);
      changed = true;
    }
  }
  return changed;
}

} // namespace SQCompilation
