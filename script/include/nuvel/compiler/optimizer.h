#pragma once
// Rewrites the finished instruction array of one function before its
// prototype is built: folds arithmetic on constants, turns compare-jumps
// against constants into their immediate or literal forms, deletes jumps to
// the next instruction and threads jumps that land on jumps, keeping jump
// offsets, static-memo distances, local ranges and line records consistent.
#include <nuvel/compiler/funcState.h>

namespace SQCompilation
{

class BytecodeOptimizer
{
public:
  explicit BytecodeOptimizer(FunctionState *fs);
  BytecodeOptimizer(const BytecodeOptimizer &) = delete;
  BytecodeOptimizer &operator=(const BytecodeOptimizer &) = delete;

  // Runs every pass on the state in place; it cannot fail.
  void optimize();

private:
  enum JumpKind : unsigned char
  {
    JK_OFFSET = 0,     // _arg1
    JK_BYTE = 1,       // the signed byte _arg0 (_OP_JCMPI, _OP_JCMPF)
    JK_MEMO_AHEAD = 2, // a pending static-memo load's distance to its save
    JK_MEMO_BACK = 3,  // a save's distance back to its pending load
    JK_GONE = 4,       // the jump itself was removed (a JMP to the next word)
  };
  // Positions are those at the cycle's start until the cycle ends (see
  // removeLive), then those of the compacted words.
  struct Jump
  {
    SQInt32 collectedPos, pos;
    SQInt32 collectedTarget, target;
    bool modified;
    unsigned char kind;
  };

  // Whether a peephole-and-removal cycle, and jump threading, may change
  // anything in the words as they stand.
  struct Work
  {
    bool cycle = false;
    bool jumps = false;
  };
  Work findWork() const;
  // The peephole rule that could fold three successive words.
  enum Rule : unsigned char
  {
    RULE_NONE,
    RULE_ARITHMETIC,
    RULE_ADD_IMMEDIATE,
    RULE_COMPARE_JUMP,
  };
  static Rule mayFold(const SQInstruction &i0, const SQInstruction &i1, const SQInstruction &i2);
  void collectJumps();

  // A cycle removes words without moving the others: the words left form a
  // list over their positions at the cycle's start, and every position
  // (words, jump records, line records) is renumbered once when it ends.
  // The local ranges follow each removal by their own rules, but only the
  // few near it are visited (see LocalRanges).
  class LocalRanges;
  void beginCycle();
  // Removes `count` live words from `first` (a position at the cycle's
  // start), which is the live word at position `at` now.
  void removeLive(SQInteger at, SQInt32 first, SQInt32 count);
  // Compacts the words and renumbers what points at them.
  void endCycle();
  void fixOffsets();
  void peephole();
  // The rules at the live word `b` now, `o` at the cycle's start.
  bool foldArithmetic(SQInteger b, SQInt32 o);
  bool foldAddImmediate(SQInteger b, SQInt32 o);
  bool foldCompareJump(SQInteger b, SQInt32 o);
  bool threadJumps();

  // Whether a jump lands on the live word at cycle position o.
  bool jumpLandsOn(SQInt32 o) const { return landed_[SQUnsignedInteger32(o)] != 0; }
  bool localStartsAt(SQInteger pos) const;
  bool isLive(SQInteger reg, SQInteger pos) const;
  // The load of an integer result: LOADINT when it fits 32 bits, else LOAD of its literal.
  SQInstruction integerLoad(unsigned target, SQInteger value);
  SQInstruction &word(SQInteger pos) { return fs_->instructions[SQUnsignedInteger32(pos)]; }
  SQInteger count() const { return fs_->instructionCount(); }

  SQVector<Jump> jumps_;
  FunctionState *fs_;
  bool changed_ = false;
  LocalRanges *ranges_ = nullptr; // the cycle's, while it runs
  // The cycle's list: live words, the live word after and before each
  // position (size the sentinel end), jumps landing on each, the record
  // of the jump at each, and where line records of a removed word go.
  SQInteger live_ = 0;
  SQInt32 sentinel_ = 0, head_ = 0;
  SQVector<SQInt32> next_, prev_, landed_, recordAt_, redirect_;
  SQVector<unsigned char> removed_;
};

} // namespace SQCompilation
