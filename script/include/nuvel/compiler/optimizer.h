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
  };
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
  // The peephole rule that could fold the words at b (b + 2 below the count).
  enum Rule : unsigned char
  {
    RULE_NONE,
    RULE_ARITHMETIC,
    RULE_ADD_IMMEDIATE,
    RULE_COMPARE_JUMP,
  };
  Rule mayFold(SQInteger b) const;
  void collectJumps();
  // Of count words at `at`, the first keep survive and the rest go.
  void removeWords(SQInteger at, SQInteger count, SQInteger keep);
  void fixOffsets();
  void peephole();
  bool foldArithmetic(SQInteger b);
  bool foldAddImmediate(SQInteger b);
  bool foldCompareJump(SQInteger b);
  bool threadJumps();

  bool jumpLandsOn(SQInteger pos) const;
  bool localStartsAt(SQInteger pos) const;
  bool isLive(SQInteger reg, SQInteger pos) const;
  // The load of an integer result: LOADINT when it fits 32 bits, else LOAD of its literal.
  SQInstruction integerLoad(unsigned target, SQInteger value);
  SQInstruction &word(SQInteger pos) { return fs_->instructions[SQUnsignedInteger32(pos)]; }
  SQInteger count() const { return fs_->instructionCount(); }

  SQVector<Jump> jumps_;
  FunctionState *fs_;
  bool changed_ = false;
};

} // namespace SQCompilation
