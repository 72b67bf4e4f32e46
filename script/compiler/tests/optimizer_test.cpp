// The bytecode optimiser: constant folding and its placement, compare-jump
// forms, dead jumps, jump threading, the bookkeeping of memo distances,
// local ranges and line records, and folds equal to the VM's arithmetic.
#include "../../vm/tests/threadTestSupport.h"
#include "bytecodeTestSupport.h"

#include <nuvel/compiler/optimizer.h>
#include <nuvel/table.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace SQCompilation;

namespace
{
// The range of the 32-bit operand of a LOADINT. Folded integers outside it have to go through the
// literal table.
constexpr SQInt32 kInt32Max = std::numeric_limits<SQInt32>::max();
constexpr SQInt32 kInt32Min = std::numeric_limits<SQInt32>::min();

// Builds a local's range by hand. end is the last word the range covers, not one past it, so an
// end below the start makes an empty range.
LocalRecord local(SQInt32 slot, SQInt32 start, SQInt32 end)
{
  LocalRecord r;
  r.slot = slot;
  r.start = start;
  r.end = end;
  return r;
}

// Runs the optimiser over code in a fresh nested state prepared by setup;
// the state stays for the caller to inspect until the next call.
class OptimizerTest : public FuncStateTest
{
public:
  std::vector<SQInstruction> optimized(const std::vector<SQInstruction> &code,
                                       const std::function<void(FunctionState &)> &setup = nullptr)
  {
    // Drops the previous run's state first, so literals, locals and line records start empty and
    // literal indexes count from 0 again. Pointers into the old state are dead after this.
    if (fs)
      main->popChild();
    fs = main->pushChild();
    // The words are pushed raw, so the frame size is set by hand, wide enough for registers 1 to 6
    // that the folds and jumps work with.
    fs->stackSize = 8;
    for (const SQInstruction &i : code)
      fs->instructions.push_back(i);
    // Runs once the code is in place and before the optimiser, which is when locals, line records
    // and literals have to exist.
    if (setup)
      setup(*fs);
    BytecodeOptimizer(fs).optimize();
    // The output must also be well formed, so a broken jump or operand shows up here even if a
    // test does not compare that word.
    EXPECT_EQ(verify_bytecode(*fs), "");
    return code_of(*fs);
  }
  SQObjectPtr literal(SQInteger index) { return fs->literalAt(index); }

  // The state of the latest optimized() call, null before the first. The next call replaces it.
  FunctionState *fs = nullptr;
};

// what is the label printed on failure. setup adds the local ranges that some cases depend on.
struct Case
{
  const char *what;
  std::vector<SQInstruction> code;
  std::vector<SQInstruction> expected;
  std::function<void(FunctionState &)> setup = nullptr;
};

// Returns register 4, the target of most folds. It also supplies the word after the operation that
// a fold needs, as the case with nothing there shows.
const SQInstruction kRet = ins(_OP_RETURN, 1, 4);

// Where the result goes depends on what must survive. With both loads free it takes the place of
// the first one. If a local keeps the first register alive, that load stays and the result takes
// the second load's word. If the second register is live, or a local starts at the operation, both
// loads stay and the result replaces the operation itself.
TEST_F(OptimizerTest, ConstantArithmetic)
{
  // The words are target, second operand, first operand: SUB 4, 2, 3 with 10 in register 2 and 3
  // in register 3 is 3 - 10 = -7. Integer division truncates, so -7 / 2 is -3. Jump offsets count
  // from the word after the jump, so JMP 2 at word 0 lands on word 3, the operation; folding would
  // then change what that path computes. Two loads into one register do not describe two operands
  // and are left alone.
  const Case cases[] = {
    {"two loads into temporaries and an add", {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_ADD, 4, 3, 2), kRet},
     {ins(_OP_LOADINT, 4, 7), kRet}},
    {"operands in either order", {ins(_OP_LOADINT, 2, 10), ins(_OP_LOADINT, 3, 3), ins(_OP_SUB, 4, 2, 3), kRet},
     {ins(_OP_LOADINT, 4, -7), kRet}},
    {"an integer and a float", {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADFLOAT, 3, float_bits(0.5f)), ins(_OP_MUL, 4, 3, 2), kRet},
     {ins(_OP_LOADFLOAT, 4, float_bits(1.5f)), kRet}},
    {"32-bit division", {ins(_OP_LOADINT, 2, -7), ins(_OP_LOADINT, 3, 2), ins(_OP_DIV, 4, 3, 2), kRet},
     {ins(_OP_LOADINT, 4, -3), kRet}},
    {"xor", {ins(_OP_LOADINT, 2, 0xF0), ins(_OP_LOADINT, 3, 0x3C), ins(_OP_BITW, 4, 3, 2, SQ_BW_XOR), kRet},
     {ins(_OP_LOADINT, 4, 0xCC), kRet}},
    {"division by zero left to run time",
     {ins(_OP_LOADINT, 2, 1), ins(_OP_LOADINT, 3, 0), ins(_OP_DIV, 4, 3, 2), kRet},
     {ins(_OP_LOADINT, 2, 1), ins(_OP_LOADINT, 3, 0), ins(_OP_DIV, 4, 3, 2), kRet}},
    {"division by -1 left to run time",
     {ins(_OP_LOADINT, 2, kInt32Min), ins(_OP_LOADINT, 3, -1), ins(_OP_DIV, 4, 3, 2), kRet},
     {ins(_OP_LOADINT, 2, kInt32Min), ins(_OP_LOADINT, 3, -1), ins(_OP_DIV, 4, 3, 2), kRet}},
    {"remainder by zero left to run time",
     {ins(_OP_LOADINT, 2, 1), ins(_OP_LOADINT, 3, 0), ins(_OP_MOD, 4, 3, 2), kRet},
     {ins(_OP_LOADINT, 2, 1), ins(_OP_LOADINT, 3, 0), ins(_OP_MOD, 4, 3, 2), kRet}},
    {"float division by zero left to run time",
     {ins(_OP_LOADFLOAT, 2, float_bits(1.0f)), ins(_OP_LOADFLOAT, 3, float_bits(0.0f)), ins(_OP_DIV, 4, 3, 2), kRet},
     {ins(_OP_LOADFLOAT, 2, float_bits(1.0f)), ins(_OP_LOADFLOAT, 3, float_bits(0.0f)), ins(_OP_DIV, 4, 3, 2), kRet}},
    {"shift right not folded",
     {ins(_OP_LOADINT, 2, 8), ins(_OP_LOADINT, 3, 1), ins(_OP_BITW, 4, 3, 2, SQ_BW_SHIFTR), kRet},
     {ins(_OP_LOADINT, 2, 8), ins(_OP_LOADINT, 3, 1), ins(_OP_BITW, 4, 3, 2, SQ_BW_SHIFTR), kRet}},
    {"loads into one register",
     {ins(_OP_LOADINT, 2, 1), ins(_OP_LOADINT, 2, 2), ins(_OP_ADD, 4, 2, 2), kRet},
     {ins(_OP_LOADINT, 2, 1), ins(_OP_LOADINT, 2, 2), ins(_OP_ADD, 4, 2, 2), kRet}},
    {"nothing after the operation", {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_ADD, 4, 3, 2)},
     {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_ADD, 4, 3, 2)}},
    {"a jump onto the operation", {ins(_OP_JMP, 0, 2), ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_ADD, 4, 3, 2), kRet},
     {ins(_OP_JMP, 0, 2), ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_ADD, 4, 3, 2), kRet}},
    {"a local starts at the operation",
     {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_ADD, 1, 3, 2), kRet},
     {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_LOADINT, 1, 7), kRet},
     [](FunctionState &s) { s.localInfos.push_back(local(1, 2, 3)); }},
    {"a load starting a named local is kept",
     {ins(_OP_LOADINT, 1, 5), ins(_OP_LOADINT, 3, 4), ins(_OP_ADD, 2, 3, 1), kRet},
     {ins(_OP_LOADINT, 1, 5), ins(_OP_LOADINT, 2, 9), kRet},
     [](FunctionState &s) { s.localInfos.push_back(local(1, 1, 3)); }},
    {"a live second operand is kept",
     {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_ADD, 4, 3, 2), kRet},
     {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_LOADINT, 4, 7), kRet},
     [](FunctionState &s) { s.localInfos.push_back(local(3, 0, 3)); }},
    {"a live first operand only keeps the first load",
     {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 3, 4), ins(_OP_ADD, 4, 3, 2), kRet},
     {ins(_OP_LOADINT, 2, 3), ins(_OP_LOADINT, 4, 7), kRet},
     [](FunctionState &s) { s.localInfos.push_back(local(2, 0, 1)); }},
  };
  for (const Case &c : cases)
    EXPECT_EQ(optimized(c.code, c.setup), c.expected) << c.what;
}

TEST_F(OptimizerTest, SumBeyond32BitsBecomesALiteral)
{
  // 2147483647 + 1 needs more than 32 bits, so the value goes into the literal table and the
  // result is a LOAD of literal 0 instead of a LOADINT.
  EXPECT_EQ(optimized({ins(_OP_LOADINT, 2, kInt32Max), ins(_OP_LOADINT, 3, 1), ins(_OP_ADD, 4, 3, 2), kRet}),
            (std::vector<SQInstruction>{ins(_OP_LOAD, 4, 0), kRet}));
  EXPECT_EQ(literal(0).tag, OT_INTEGER);
  EXPECT_EQ(literal(0).val.nInteger, SQInteger(2147483648));
  // The same sum with the 1 as an immediate. The state is a fresh one, so the literal is at index
  // 0 again.
  EXPECT_EQ(optimized({ins(_OP_LOADINT, 2, kInt32Max), ins(_OP_ADDI, 4, 1, 2), kRet}),
            (std::vector<SQInstruction>{ins(_OP_LOAD, 4, 0), kRet}));
}

TEST_F(OptimizerTest, ConstantPlusImmediate)
{
  // In ADDI the middle argument is the immediate and the last is the register, so LOADINT 2, 5
  // with ADDI 4, 10, 2 gives 15. The result normally takes the load's word. If the loaded register
  // is live, or the target's local starts at the add, the load stays and the result goes into the
  // add's word. A load of some other register has nothing to do with the add.
  const Case cases[] = {
    {"integer", {ins(_OP_LOADINT, 2, 5), ins(_OP_ADDI, 4, 10, 2), kRet}, {ins(_OP_LOADINT, 4, 15), kRet}},
    {"float", {ins(_OP_LOADFLOAT, 2, float_bits(1.5f)), ins(_OP_ADDI, 4, 2, 2), kRet},
     {ins(_OP_LOADFLOAT, 4, float_bits(3.5f)), kRet}},
    {"another register", {ins(_OP_LOADINT, 2, 5), ins(_OP_ADDI, 4, 10, 3), kRet},
     {ins(_OP_LOADINT, 2, 5), ins(_OP_ADDI, 4, 10, 3), kRet}},
    {"a local starts at the add", {ins(_OP_LOADINT, 2, 5), ins(_OP_ADDI, 4, 10, 2), kRet},
     {ins(_OP_LOADINT, 2, 5), ins(_OP_LOADINT, 4, 15), kRet},
     [](FunctionState &s) { s.localInfos.push_back(local(4, 1, 2)); }},
    {"the loaded register is live", {ins(_OP_LOADINT, 2, 5), ins(_OP_ADDI, 4, 10, 2), kRet},
     {ins(_OP_LOADINT, 2, 5), ins(_OP_LOADINT, 4, 15), kRet},
     [](FunctionState &s) { s.localInfos.push_back(local(2, 0, 2)); }},
  };
  for (const Case &c : cases)
    EXPECT_EQ(optimized(c.code, c.setup), c.expected) << c.what;
}

// [padding] LOADINT r3, JCMP to `offset` [padding] RETURN, the jump landing on a LOADNULLS.
std::vector<SQInstruction> compare_jump(SQOpcode load, SQInt32 constant, SQInt32 offset)
{
  std::vector<SQInstruction> code;
  // Padding goes on the side the jump heads for. With offset 3 the jump is word 1 and its target
  // word 5, the RETURN; with -127 the jump is word 128 and its target word 2, inside the padding.
  SQInt32 before = offset < 0 ? -offset : 0, after = offset > 0 ? offset : 0;
  for (SQInt32 i = 0; i < before; i++)
    code.push_back(ins(_OP_LOADNULLS, 5, 1));
  code.push_back(ins(load, 3, constant));
  // The constant's register comes first, then the offset, then the register compared with it.
  code.push_back(ins(_OP_JCMP, 3, offset, 2, SQ_CMP_L));
  for (SQInt32 i = 0; i < after; i++)
    code.push_back(ins(_OP_LOADNULLS, 5, 1));
  code.push_back(ins(_OP_RETURN, 255, 0));
  return code;
}

TEST_F(OptimizerTest, CompareJumpForms)
{
  // One load and jump pair with the form expected for it. finalOffset is not looked at where the
  // jump stays a JCMP.
  struct JumpCase
  {
    SQOpcode load;
    SQInt32 constant, offset;
    SQOpcode result;
    SQInt32 finalOffset; // from the jump's new position
  };
  // JCMPI and JCMPF hold the offset in one signed byte and the constant in the wide argument;
  // JCMPK holds a literal index in the byte and the offset in the wide one. So 127 fits the first
  // form and 128 needs the second. A backward jump moves one word closer to its target when the
  // load goes, so -128 becomes -127 and fits. The pair at -129 ends at -128 and still takes the
  // literal form. An _OP_LOAD already names a literal, so its index is used as it is.
  const JumpCase cases[] = {
    {_OP_LOADINT, 5, 1, _OP_JCMPI, 1},
    {_OP_LOADINT, 5, 127, _OP_JCMPI, 127},
    {_OP_LOADINT, 5, 128, _OP_JCMPK, 128},
    {_OP_LOADINT, 5, -127, _OP_JCMPI, -126},  // the dropped load shortens a backward jump
    {_OP_LOADINT, 5, -128, _OP_JCMPI, -127},
    {_OP_LOADINT, 5, -129, _OP_JCMPK, -128},
    {_OP_LOADINT, 100000, 3, _OP_JCMPI, 3},
    {_OP_LOADINT, 300, 200, _OP_JCMP, 0}, // a constant of 256 or more needs the byte form
    {_OP_LOADFLOAT, float_bits(0.25f), 4, _OP_JCMPF, 4},
    {_OP_LOADFLOAT, float_bits(0.25f), 200, _OP_JCMP, 0},
    {_OP_LOAD, 7, 200, _OP_JCMPK, 200},
  };
  for (const JumpCase &c : cases)
  {
    std::vector<SQInstruction> code = optimized(compare_jump(c.load, c.constant, c.offset));
    // The load's word, which is also the jump's word once the load is gone.
    SQInteger at = c.offset < 0 ? -c.offset : 0;
    std::string what = std::string(sq_opcode_name(c.load)) + " " + std::to_string(c.offset);
    // Nothing may change here: the load is still in front and the length is the same.
    if (c.result == _OP_JCMP)
    {
      EXPECT_EQ(code.size(), compare_jump(c.load, c.constant, c.offset).size()) << what;
      EXPECT_EQ(code[at + 1].op, _OP_JCMP) << what;
      continue;
    }
    ASSERT_EQ(code.size(), compare_jump(c.load, c.constant, c.offset).size() - 1) << what;
    const SQInstruction &j = code[at];
    ASSERT_EQ(j.op, c.result) << what;
    EXPECT_EQ(j._arg2, 2) << what;
    EXPECT_EQ(j._arg3, SQ_CMP_L) << what;
    if (c.result == _OP_JCMPK)
    {
      EXPECT_EQ(j._arg1, c.finalOffset) << what;
      // For _OP_LOAD the index 7 is checked directly, since no literal 7 was ever added to this
      // state; k is then just a filler.
      SQObjectPtr k = c.load == _OP_LOAD ? SQObjectPtr(SQInteger(-1)) : literal(j._arg0);
      if (c.load != _OP_LOAD)
        EXPECT_EQ(k.val.nInteger, c.constant) << what;
      else
        EXPECT_EQ(j._arg0, c.constant) << what;
    }
    else
    {
      // The byte argument is unsigned, so it has to be cast back before a backward offset compares
      // as negative.
      EXPECT_EQ((signed char)j._arg0, c.finalOffset) << what;
      EXPECT_EQ(j._arg1, c.constant) << what;
    }
  }
}

TEST_F(OptimizerTest, CompareJumpStaysWhenTheLiteralTableIsFull)
{
  // Fills the table with 255 different strings, which leaves no room for a new constant whose
  // index must fit one byte.
  auto fill = [this](FunctionState &s) {
    for (int i = 0; i < 255; i++)
      s.findOrAddLiteral(str(("l" + std::to_string(i)).c_str()), SQ_NO_LITERAL_LIMIT);
  };
  std::vector<SQInstruction> code = compare_jump(_OP_LOADINT, 5, 200);
  // The offset of 200 rules out the byte form and the full table rules out the literal form, so
  // load and jump both stay.
  EXPECT_EQ(optimized(code, fill), code);
  // A constant already in the table still gets the literal form.
  std::vector<SQInstruction> known = optimized(code, [&](FunctionState &s) {
    // Added before the strings, so 5 is literal 0. The optimiser finds it there and needs no new
    // entry.
    s.intLiteral(5);
    fill(s);
  });
  EXPECT_EQ(known[0], ins(_OP_JCMPK, 0, 200, 2, SQ_CMP_L));
}

TEST_F(OptimizerTest, JumpsToTheNextWordDisappear)
{
  // 0 JMP 0 (kept: the first word), 1 LOADNULLS, 2 JZ -> 5, 3 JMP 0, 4 and 5 LOADNULLS, 6 JMP -> 1, 7 RETURN
  std::vector<SQInstruction> code =
    optimized({ins(_OP_JMP, 0, 0), ins(_OP_LOADNULLS, 2, 1), ins(_OP_JZ, 2, 2), ins(_OP_JMP, 0, 0),
               ins(_OP_LOADNULLS, 3, 1), ins(_OP_LOADNULLS, 4, 1), ins(_OP_JMP, 0, -6), ins(_OP_RETURN, 255, 0)});
  // One word goes, and both jumps across it lose one: JZ still reaches the second of the two
  // LOADNULLS, now word 4, and the backward jump still reaches word 1 with -5 instead of -6.
  EXPECT_EQ(code, (std::vector<SQInstruction>{ins(_OP_JMP, 0, 0), ins(_OP_LOADNULLS, 2, 1), ins(_OP_JZ, 2, 1),
                                              ins(_OP_LOADNULLS, 3, 1), ins(_OP_LOADNULLS, 4, 1), ins(_OP_JMP, 0, -5),
                                              ins(_OP_RETURN, 255, 0)}));
}

TEST_F(OptimizerTest, ChainsOfJumpsAreThreaded)
{
  // JZ -> JMP -> JMP -> JMP -> JMP -> the LOADNULLS at 10
  std::vector<SQInstruction> code;
  code.push_back(ins(_OP_JZ, 2, 1));
  code.push_back(ins(_OP_RETURN, 255, 0));
  // Each JMP skips the RETURN behind it and lands on the next JMP. The RETURN keeps it from being
  // a jump to the next word, which would be removed.
  for (int k = 0; k < 4; k++)
  {
    code.push_back(ins(_OP_JMP, 0, 1));
    code.push_back(ins(_OP_RETURN, 255, 0));
  }
  code.push_back(ins(_OP_LOADNULLS, 2, 1));
  code.push_back(ins(_OP_JCMPI, 1, 3, 2, SQ_CMP_G)); // 11 -> the JMP at 13
  code.push_back(ins(_OP_RETURN, 255, 0));
  code.push_back(ins(_OP_JMP, 0, -14)); // 13 -> 0
  code.push_back(ins(_OP_RETURN, 255, 0));
  std::vector<SQInstruction> out = optimized(code);
  // Threading changes targets and removes nothing, so word numbers are the same before and after.
  ASSERT_EQ(out.size(), code.size());
  // Offsets count from the next word: 0 + 1 + 9 = 10.
  EXPECT_EQ(out[0], ins(_OP_JZ, 2, 9));
  // The inner jumps go straight to word 10 as well: word 2 with offset 7, word 4 with 5, word 6
  // with 3 and word 8 with 1.
  for (int k = 0; k < 4; k++)
    EXPECT_EQ(out[2 + 2 * k], ins(_OP_JMP, 0, 7 - 2 * k)) << k;
  // From word 11 that is 12 - 12 = 0. The chain stops there because word 0 is a conditional jump,
  // not a plain one.
  EXPECT_EQ(out[11]._arg0, (unsigned char)-12); // lands on 0, past the jump it used to reach
}

TEST_F(OptimizerTest, MemoDistancesLocalsAndLinesFollowRemovals)
{
  // The two words refer to each other by distance: 6 leads from word 0 forward to the save, and 7
  // leads back to word 0 counted from the word after the save. Removing words between them has to
  // shorten both.
  SQInstruction load = ins(_OP_DATA_NOP, 2, 1);
  sq_set_memo_distance(load, 6);
  SQInstruction save = ins(_OP_SAVE_STATIC_MEMO, 3, 1);
  sq_set_memo_distance(save, 7);
  // 0 pending load, 1..3 folded, 4 JMP 0, 5 LOADNULLS, 6 save, 7 RETURN
  std::vector<SQInstruction> code = optimized(
    {load, ins(_OP_LOADINT, 3, 2), ins(_OP_LOADINT, 4, 3), ins(_OP_ADD, 3, 4, 3), ins(_OP_JMP, 0, 0),
     ins(_OP_LOADNULLS, 5, 1), save, ins(_OP_RETURN, 1, 3)},
    [](FunctionState &s) {
      for (SQLineEntry e : {SQLineEntry{0, 1, true}, SQLineEntry{3, 2, true}, SQLineEntry{5, 3, false},
                            SQLineEntry{7, 4, true}})
        s.lineInfos.push_back(e);
      s.localInfos.push_back(local(5, 5, 6)); // a local over the LOADNULLS and the save
      s.localInfos.push_back(local(6, 6, 5)); // empty
    });
  // Two words go with the sum and one with the JMP, leaving load, LOADINT, LOADNULLS, save and
  // RETURN.
  ASSERT_EQ(code.size(), 5u);
  EXPECT_EQ(code[1], ins(_OP_LOADINT, 3, 5));
  // The save is now word 3, so the distance forward is 3 and the one back, counted from word 4, is
  // 4.
  EXPECT_EQ(sq_memo_distance(code[0]), 3u);
  EXPECT_EQ(sq_memo_distance(code[3]), 4u);
  std::vector<SQInteger> ops;
  for (const SQLineEntry &e : fs->lineInfos)
    ops.push_back(e.op);
  // The record on the sum at word 3 moves to its folded result at word 1. The other two slide down
  // with their words, 5 to 2 and 7 to 4.
  EXPECT_EQ(ops, (std::vector<SQInteger>{0, 1, 2, 4}));
  // The range 5 to 6 follows its two words to 2 to 3.
  EXPECT_EQ(fs->localInfos[0].start, 2);
  EXPECT_EQ(fs->localInfos[0].end, 3);
  EXPECT_EQ(fs->localInfos[1].start, 3);
  // An empty range has to stay empty. An end at or past the start would make the local appear in
  // scope.
  EXPECT_LT(fs->localInfos[1].end, fs->localInfos[1].start);
}

// Folds must give what the VM computes at run time for the same operands.
class FoldTest : public ThreadTest
{
protected:
  void SetUp() override
  {
    // The base has to go first, as it provides the ss and v that the members below are built from.
    ThreadTest::SetUp();
    recorder = std::make_unique<OutletRecorder>(ss);
    arena = std::make_unique<Arena>(ss->allocCtx, "t");
    ctx = std::make_unique<CompileContext>("t.nut", v, ss, "", 0, arena.get(), false, nullptr);
  }
  void TearDown() override
  {
    // The reverse of the order of creation: the context holds a pointer to the arena, and all
    // three were made from the state that the base tears down last.
    ctx.reset();
    arena.reset();
    recorder.reset();
    ThreadTest::TearDown();
  }

public:
  std::unique_ptr<OutletRecorder> recorder;
  std::unique_ptr<Arena> arena;
  std::unique_ptr<CompileContext> ctx;
};

// A constant operand that can be given to both sides: load() as an instruction for the optimiser,
// value() as an object for the VM. isFloat tells which of the two numbers counts.
struct Operand
{
  bool isFloat;
  SQInteger i;
  SQFloat f;
  SQInstruction load(unsigned reg) const
  {
    // LOADINT takes 32 bits, so integer operands in the table have to stay within that range.
    return isFloat ? ins(_OP_LOADFLOAT, reg, float_bits(f)) : ins(_OP_LOADINT, reg, SQInt32(i));
  }
  SQObjectPtr value() const { return isFloat ? SQObjectPtr(f) : SQObjectPtr(i); }
};
Operand I(SQInteger i) { return {false, i, 0}; }
Operand F(SQFloat f) { return {true, 0, f}; }

TEST_F(FoldTest, FoldedValuesEqualRunTimeResults)
{
  struct Row
  {
    Operand x, y;
    SQOpcode op;
    unsigned kind;
    bool folds;
  };
  // The table says whether a row folds, not what it gives; the VM supplies the value. Integers are
  // folded in 64 bits, so kInt32Min squared is 2^62 and not an overflow. 16777217 is 2^24 + 1,
  // which a float cannot hold, so both sides must round it alike. Shift counts of 64 and more, and
  // negative ones, follow the VM's own rules. Right shifts, float remainders, integer division or
  // remainder by 0 or -1, and float division by zero or NaN stay for run time.
  const Row rows[] = {
    {I(7), I(3), _OP_ADD, 0, true},
    {I(-7), I(3), _OP_SUB, 0, true},
    {I(kInt32Max), I(kInt32Max), _OP_MUL, 0, true},
    {I(kInt32Min), I(kInt32Min), _OP_MUL, 0, true},
    {I(-7), I(2), _OP_DIV, 0, true},
    {I(-7), I(2), _OP_MOD, 0, true},
    {I(7), I(-3), _OP_MOD, 0, true},
    {I(kInt32Min), I(-1), _OP_DIV, 0, false},
    {I(5), I(-1), _OP_MOD, 0, false},
    {I(5), I(0), _OP_DIV, 0, false},
    {I(0xF0), I(-0x3C), _OP_BITW, SQ_BW_AND, true},
    {I(0xF0), I(-0x3C), _OP_BITW, SQ_BW_OR, true},
    {I(1), I(63), _OP_BITW, SQ_BW_SHIFTL, true},
    {I(1), I(64), _OP_BITW, SQ_BW_SHIFTL, true},
    {I(3), I(100), _OP_BITW, SQ_BW_SHIFTL, true},
    {I(-8), I(-2), _OP_BITW, SQ_BW_SHIFTL, true},
    {I(-8), I(-64), _OP_BITW, SQ_BW_SHIFTL, true},
    {I(8), I(-64), _OP_BITW, SQ_BW_SHIFTL, true},
    {I(-8), I(kInt32Min), _OP_BITW, SQ_BW_SHIFTL, true},
    {I(-8), I(1), _OP_BITW, SQ_BW_SHIFTR, false},
    {I(-8), I(1), _OP_BITW, SQ_BW_USHIFTR, false},
    {F(3e38f), F(10.0f), _OP_MUL, 0, true},
    {F(0.1f), I(3), _OP_SUB, 0, true},
    {I(1), F(0.1f), _OP_ADD, 0, true},
    {I(16777217), F(1.0f), _OP_ADD, 0, true},
    {F(1.0f), F(3.0f), _OP_DIV, 0, true},
    {F(-1.0f), F(-0.0f), _OP_DIV, 0, false},
    {I(1), F(std::nanf("")), _OP_DIV, 0, false},
    {F(5.5f), F(2.0f), _OP_MOD, 0, false},
  };
  // Indexed by the distance from _OP_ADD. The 0 stands for the opcode between add and subtract,
  // which no row uses.
  const char opChar[] = {'+', 0, '-', '*', '/', '%'};
  for (const Row &r : rows)
  {
    // A new state for each row, so literals from one fold cannot be found by the next.
    FunctionState fs(ss, nullptr, ctx.get());
    fs.stackSize = 8;
    // x goes to register 2 and y to 3. The operation names them as 3, 2 because its last argument
    // is the first operand, which matters for division, remainder, subtraction and shifts.
    for (const SQInstruction &i : {r.x.load(2), r.y.load(3), ins(r.op, 4, 3, 2, r.kind), ins(_OP_RETURN, 1, 4)})
      fs.instructions.push_back(i);
    BytecodeOptimizer(&fs).optimize();
    std::string what = std::string(sq_opcode_name(r.op)) + " kind " + std::to_string(r.kind) + " " +
                       std::to_string(r.x.isFloat ? double(r.x.f) : double(r.x.i)) + ", " +
                       std::to_string(r.y.isFloat ? double(r.y.f) : double(r.y.i));
    SQObjectPtr runTime;
    bool ran = r.op == _OP_BITW ? v->BW_OP(r.kind, runTime, r.x.value(), r.y.value())
                                : v->ARITH_OP(SQUnsignedInteger(opChar[r.op - _OP_ADD]), runTime, r.x.value(),
                                              r.y.value());
    // A row that must not fold is judged by its word count alone: two loads, the operation and the
    // return. Whether the VM managed to compute it plays no part.
    if (!r.folds)
    {
      EXPECT_EQ(fs.instructionCount(), 4) << what;
      continue;
    }
    ASSERT_TRUE(ran) << what;
    // The folded value and the return.
    ASSERT_EQ(fs.instructionCount(), 2) << what;
    SQInstruction folded = fs.instructions[0];
    SQObjectPtr atCompile;
    // The result can sit in three places: a 32-bit integer in LOADINT, a float as its bits in
    // LOADFLOAT, or a literal for wider integers such as 2^62.
    if (folded.op == _OP_LOADINT)
      atCompile = SQInteger(folded._arg1);
    else if (folded.op == _OP_LOADFLOAT)
      atCompile = bits_float(folded._arg1);
    else
    {
      ASSERT_EQ(folded.op, _OP_LOAD) << what;
      atCompile = fs.literalAt(folded._arg1);
    }
    // An integer and a float of equal value are different results, so the type is compared before
    // the bits.
    EXPECT_EQ(atCompile.tag, runTime.tag) << what;
    // Bits rather than values, so that a float that differs in its last digit or in the sign of a
    // zero is caught.
    EXPECT_EQ(atCompile.val.raw, runTime.val.raw) << what;
  }
}

} // namespace

// A long function where every block folds: a constant sum (two words go, a
// line record on the second of them), a compare-jump against a constant to
// another block's first word, forward or back (one word goes) and a jump to
// the next word (it goes). Every jump, and every line record, must end on
// the word it named, however many removals lie between them.
TEST_F(OptimizerTest, ManyFoldsKeepEveryJumpAndLineOnItsWord)
{
  // Seven words per block go in and three come out. The reach is 15 blocks, so offsets run from 7
  // * -15 - 6 = -111 to 7 * 15 - 6 = 99. They fit the byte form before any word is removed, and
  // all compare-jumps become JCMPI.
  constexpr SQInt32 kBlocks = 3000, kIn = 7, kOut = 3, kReach = 15;
  std::vector<SQInt32> targets;
  uint32_t seed = 99;
  std::vector<SQInstruction> code;
  for (SQInt32 k = 0; k < kBlocks; k++)
  {
    // A fixed seed with wrapping unsigned arithmetic gives the same targets on each run, so a
    // failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    // The remainder by 31 is 0 to 30, which puts the target at most 15 blocks to either side. The
    // clamp keeps it inside the function at both ends.
    const SQInt32 t = std::clamp<SQInt32>(k - kReach + SQInt32((seed >> 16) % (2 * kReach + 1)), 0, kBlocks - 1);
    targets.push_back(t);
    // Carries the block's number through the optimiser, so that the output shows which block a
    // word came from.
    code.push_back(ins(_OP_MOVE, 6, k));
    code.push_back(ins(_OP_LOADINT, 2, k % 50));
    code.push_back(ins(_OP_LOADINT, 3, 1));
    code.push_back(ins(_OP_ADD, 4, 3, 2));
    code.push_back(ins(_OP_LOADINT, 3, k % 7));
    // The jump is word 5 of its block, so its offset counts from word 6. From block 2 to block 4
    // it is 28 - 20 = 8.
    code.push_back(ins(_OP_JCMP, 3, kIn * t - (kIn * k + 6), 2, SQ_CMP_L));
    code.push_back(ins(_OP_JMP, 0, 0));
  }
  code.push_back(kRet);
  std::vector<SQInstruction> out = optimized(code, [](FunctionState &s) {
    for (SQInt32 k = 0; k < kBlocks; k++)
    {
      // One record on the block's first word, which stays, and one on the addition, which is
      // folded away.
      s.lineInfos.push_back(SQLineEntry(kIn * k, 2 * k + 1, true));
      s.lineInfos.push_back(SQLineEntry(kIn * k + 3, 2 * k + 2, true));
    }
  });
  ASSERT_EQ(out.size(), size_t(kOut * kBlocks + 1));
  for (SQInt32 k = 0; k < kBlocks; k++)
  {
    const SQInt32 at = kOut * k;
    ASSERT_EQ(out[at], ins(_OP_MOVE, 6, k)) << k;
    // k % 50 plus the constant 1. The result lands right after the MOVE, where the first load was.
    ASSERT_EQ(out[at + 1], ins(_OP_LOADINT, 4, k % 50 + 1)) << k;
    const SQInstruction &j = out[at + 2];
    ASSERT_EQ(j.op, _OP_JCMPI) << k;
    EXPECT_EQ(j._arg1, k % 7) << k;
    // The jump is the third word of its block, so counting starts at at + 3, and the sum must be
    // the first word of the target block in the new numbering.
    EXPECT_EQ(at + 3 + (signed char)j._arg0, kOut * targets[k]) << k;
    EXPECT_EQ(fs->lineInfos[2 * k].op, at) << k;
    EXPECT_EQ(fs->lineInfos[2 * k + 1].op, at + 1) << k; // the sum's record goes to its result
  }
}

// The same blocks with local ranges of every kind in each (covering the
// folds, captured, empty, in scope, one word, and some spanning forty
// blocks), every third block ending in two jumps to the next word: each
// range ends where the removals, applied one at a time by their rules to
// every range, put it. Folds first, block by block (two words of the sum,
// then the load before the compare), then the jumps to the next word from
// the last back.
TEST_F(OptimizerTest, ManyFoldsMoveEveryLocalRangeByTheRules)
{
  constexpr SQInt32 kBlocks = 600;
  // The real code is run through the optimiser, while model goes through the same removals by a
  // simple loop over all ranges. The two have to agree in the end.
  std::vector<SQInstruction> code;
  std::vector<LocalRecord> ranges;
  std::vector<SQInt32> starts; // of each block once its folds are done
  SQInt32 folded = 0;
  for (SQInt32 k = 0; k < kBlocks; k++)
  {
    // extra is 1 in every third block, which then ends in two jumps to the next word instead of
    // one.
    const SQInt32 b = SQInt32(code.size()), extra = k % 3 == 0;
    starts.push_back(folded);
    // The folds take three of the block's 7 + extra words, so the next block starts 4 + extra
    // further on.
    folded += 4 + extra;
    code.push_back(ins(_OP_MOVE, 6, k));
    code.push_back(ins(_OP_LOADINT, 2, k % 50));
    code.push_back(ins(_OP_LOADINT, 3, 1));
    code.push_back(ins(_OP_ADD, 4, 3, 2));
    code.push_back(ins(_OP_LOADINT, 3, k % 7));
    // Skips the one or two JMPs and lands on the first word of the next block.
    code.push_back(ins(_OP_JCMP, 3, 1 + extra, 2, SQ_CMP_L));
    for (SQInt32 e = 0; e <= extra; e++)
      code.push_back(ins(_OP_JMP, 0, 0));
    // The slots, 10 to 15, are none of the registers the folds use, so no range keeps a load alive
    // and all blocks fold. The ends of -1 and 0 are there because they lie before the start in
    // nearly all blocks and go through the rule for empty ranges.
    for (LocalRecord r : {local(10, b + 1, b + 6), local(11, b + 4, -1), local(12, b + 6, b + 5), local(13, b, 0),
                          local(15, b + 4, b + 4)})
      ranges.push_back(r);
    if (k % 50 == 0)
      ranges.push_back(local(14, b + 1, b + 280));
  }
  code.push_back(kRet);
  // A copy, because ranges is still needed unchanged as the optimiser's input.
  std::vector<LocalRecord> model = ranges;
  // Takes out r words from word c on. A start past c moves down by r, and a start at c stays. If
  // the end was below such a start, it is set just below the new start, or to 0 when that would
  // still be past c. With c = 2 and r = 2, the range 4 to -1 becomes 2 to 1, while 11 to -1
  // becomes 9 to 0.
  auto remove = [&model](SQInt32 c, SQInt32 r) {
    for (LocalRecord &l : model)
      if (l.start > c)
      {
        if (l.end < l.start)
          l.end = l.start - r - 1 > c ? 0 : l.start - r - 1;
        l.start -= r;
      }
    // Runs after the starts have moved and sees the ends set there. An end inside the removed
    // words falls back to c - 1, but not below 0: with c = 2 and r = 2, the range 1 to 6 becomes 1
    // to 4, and an end at 3 becomes 1.
    for (LocalRecord &l : model)
      if (l.end >= c && l.end != -1)
        l.end = std::max(std::max(l.end - r, c - 1), 0);
  };
  // When block k is folded, the blocks before it are already done, so it begins at starts[k]. The
  // sum's result stays at word 1 and words 2 and 3 go. The compare's load is then word 2; the new
  // jump takes its place and word 3 goes.
  for (SQInt32 k = 0; k < kBlocks; k++)
  {
    remove(starts[k] + 2, 2);
    remove(starts[k] + 3, 1);
  }
  // From the last jump back, so that a removal does not shift the words still to be removed. In a
  // folded block the jumps to the next word start at word 3.
  for (SQInt32 k = kBlocks; k-- > 0;)
    for (SQInt32 e = k % 3 == 0; e >= 0; e--)
      remove(starts[k] + 3 + e, 1);
  std::vector<SQInstruction> out = optimized(code, [&ranges](FunctionState &s) {
    for (const LocalRecord &r : ranges)
      s.localInfos.push_back(r);
  });
  // With the jumps gone too, every block is down to three words, whether it had one jump or two at
  // its end.
  ASSERT_EQ(out.size(), size_t(3 * kBlocks + 1));
  ASSERT_EQ(fs->localInfos.size(), model.size());
  // Compared in order and exactly, with empty ranges included, so the optimiser may neither drop
  // nor reorder records.
  for (size_t i = 0; i < model.size(); i++)
  {
    EXPECT_EQ(fs->localInfos[SQUnsignedInteger32(i)].start, model[i].start) << i;
    EXPECT_EQ(fs->localInfos[SQUnsignedInteger32(i)].end, model[i].end) << i;
  }
}
