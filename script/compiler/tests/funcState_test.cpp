// The function state: the fusion rules of emit, slots and targets, names
// and outer variables, literals, line records, purity and buildProto.
#include "bytecodeTestSupport.h"

#include <nuvel/compiler/parser.h>

#include <functional>

using namespace SQCompilation;

namespace
{
// Slots of every fusion case: 0 and 1 named locals, 2 to 4 temporaries.
constexpr unsigned A = 0, B = 1, T2 = 2, T3 = 3, T4 = 4;

// One emit sequence with the code it must leave behind. The first test checks expected; the two
// switched-off tests reuse emitted and work out their own result, so a new case is covered by all
// three.
struct FusionCase
{
  // The leading number groups the cases by fusion rule, and the text is printed when a comparison
  // fails.
  const char *rule;
  std::vector<SQInstruction> emitted;
  std::vector<SQInstruction> expected;
  // Runs once the slots exist and before the first emit. Null leaves the state as prepared.
  std::function<void(FunctionState &)> setup = nullptr;
  // Rule 11 needs both kinds: a returned call becomes a tail call in a nested function but stays a
  // plain call in the main one.
  bool nested = true; // compiled as a nested function (else the main one)
};

// Instruction operands are integers, so a float travels as its bit pattern. Fusions that need a
// literal must turn it back into the float 1.5.
const SQInt32 k15 = float_bits(1.5f);

// Cases whose expected code equals the emitted code guard the limits of a rule. The usual limit is
// a named local: a load into a temporary may vanish into the next word, but one into B must stay
// because later code can still read B. Rule 3 may join such a load with a move, since LOAD_MOVE
// and DMOVE still write both registers.
std::vector<FusionCase> fusion_cases()
{
  // A 255 as first operand means that no result register is written, used where the result would
  // be a copy of the value already in its register. Where an integer or float load folds into a
  // literal form, the expected index is 0, because every case starts with an empty literal table.
  // In rule 13 the right operand moves into the first operand of JCMP, where 255 is reserved, so
  // 254 is the last register that can fuse.
  return {
    {"1 self move dropped", {ins(_OP_LOADROOT, T2), ins(_OP_MOVE, T3, T3)}, {ins(_OP_LOADROOT, T2)}},
    {"2 load into temp retargeted", {ins(_OP_LOADINT, T2, 7), ins(_OP_MOVE, A, T2)}, {ins(_OP_LOADINT, A, 7)}},
    {"2 arithmetic into temp retargeted", {ins(_OP_ADD, T3, T2, A), ins(_OP_MOVE, B, T3)}, {ins(_OP_ADD, B, T2, A)}},
    {"2 named local not retargeted", {ins(_OP_LOADINT, B, 7), ins(_OP_MOVE, A, B)},
     {ins(_OP_LOADINT, B, 7), ins(_OP_MOVE, A, B)}},
    {"3 getouter takes the move", {ins(_OP_GETOUTER, T2, 0), ins(_OP_MOVE, B, A)}, {ins(_OP_GETOUTER, T2, 0, B, A)}},
    {"3 getouter move to slot 0 appended", {ins(_OP_GETOUTER, T2, 0), ins(_OP_MOVE, A, B)},
     {ins(_OP_GETOUTER, T2, 0), ins(_OP_MOVE, A, B)}},
    {"3 loadcallee with its move taken appends", {ins(_OP_LOADCALLEE, T2, 0, B, A), ins(_OP_MOVE, T3, A)},
     {ins(_OP_LOADCALLEE, T2, 0, B, A), ins(_OP_MOVE, T3, A)}},
    {"3 load into named local gives load_move", {ins(_OP_LOAD, B, 5), ins(_OP_MOVE, A, B)},
     {ins(_OP_LOAD_MOVE, B, 5, A, B)}},
    {"3 two moves give dmove", {ins(_OP_MOVE, B, A), ins(_OP_MOVE, A, T3)}, {ins(_OP_DMOVE, B, A, A, T3)}},
    {"4 two loads give dload", {ins(_OP_LOAD, T2, 300), ins(_OP_LOAD, T3, 6)}, {ins(_OP_DLOAD, T2, 300, T3, 6)}},
    {"4 second literal beyond a byte", {ins(_OP_LOAD, T2, 5), ins(_OP_LOAD, T3, 256)},
     {ins(_OP_LOAD, T2, 5), ins(_OP_LOAD, T3, 256)}},
    {"5 prepcall with a literal key", {ins(_OP_LOAD, T3, 9), ins(_OP_PREPCALL, T2, T3, A, T4)},
     {ins(_OP_PREPCALLK, T2, 9, A, T4)}},
    {"5 key in a named local", {ins(_OP_LOAD, B, 9), ins(_OP_PREPCALL, T2, B, A, T4)},
     {ins(_OP_LOAD, B, 9), ins(_OP_PREPCALL, T2, B, A, T4)}},
    {"6 newslot after loadint", {ins(_OP_LOADINT, T3, 42), ins(_OP_NEWSLOT, T2, T3, A, T4)},
     {ins(_OP_NEWSLOTK, T2, 0, A, T4)}},
    {"6 newslot after load, result is the value", {ins(_OP_LOAD, T3, 9), ins(_OP_NEWSLOT, T4, T3, A, T4)},
     {ins(_OP_NEWSLOTK, 255, 9, A, T4)}},
    {"6 newslot key in a named local", {ins(_OP_LOAD, B, 9), ins(_OP_NEWSLOT, T4, B, A, T4)},
     {ins(_OP_LOAD, B, 9), ins(_OP_NEWSLOT, 255, B, A, T4)}},
    {"7 setk result is the value", {ins(_OP_LOADROOT, T2), ins(_OP_SETK, T4, 3, A, T4)},
     {ins(_OP_LOADROOT, T2), ins(_OP_SETK, 255, 3, A, T4)}},
    {"7 newslotk and seti too", {ins(_OP_LOADROOT, T2), ins(_OP_NEWSLOTK, T4, 3, A, T4), ins(_OP_SETI, T3, 3, A, T3)},
     {ins(_OP_LOADROOT, T2), ins(_OP_NEWSLOTK, 255, 3, A, T4), ins(_OP_SETI, 255, 3, A, T3)}},
    {"8 set after loadint gives seti", {ins(_OP_LOADINT, T3, 5), ins(_OP_SET, T2, T3, A, T4)},
     {ins(_OP_SETI, T2, 5, A, T4)}},
    {"8 set after load gives setk", {ins(_OP_LOAD, T3, 9), ins(_OP_SET, T4, T3, A, T4)},
     {ins(_OP_SETK, 255, 9, A, T4)}},
    {"8 set key in a named local", {ins(_OP_LOADINT, B, 5), ins(_OP_SET, T2, B, A, T4)},
     {ins(_OP_LOADINT, B, 5), ins(_OP_SET, T2, B, A, T4)}},
    {"9 get after loadint gives getk of its literal",
     {ins(_OP_LOADINT, T3, 7), ins(_OP_GET, T2, T3, A, SQ_LOOKUP_MISSING_NULL)},
     {ins(_OP_GETK, T2, 0, A, SQ_LOOKUP_MISSING_NULL)}},
    {"9 get after load", {ins(_OP_LOAD, T3, 4), ins(_OP_GET, T2, T3, A)}, {ins(_OP_GETK, T2, 4, A)}},
    {"9 key in a named local", {ins(_OP_LOAD, B, 4), ins(_OP_GET, T2, B, A)},
     {ins(_OP_LOAD, B, 4), ins(_OP_GET, T2, B, A)}},
    {"10 eq after loadfloat", {ins(_OP_LOADFLOAT, T3, k15), ins(_OP_EQ, T2, T3, A)}, {ins(_OP_EQ, T2, 0, A, 1)}},
    {"10 ne after loadbool", {ins(_OP_LOADBOOL, T3, 1), ins(_OP_NE, T2, T3, A)}, {ins(_OP_NE, T2, 0, A, 1)}},
    {"10 eq after load keeps the index", {ins(_OP_LOAD, T3, 6), ins(_OP_EQ, T2, T3, A)}, {ins(_OP_EQ, T2, 6, A, 1)}},
    {"10 operand in a named local", {ins(_OP_LOADINT, B, 1), ins(_OP_EQ, T2, B, A)},
     {ins(_OP_LOADINT, B, 1), ins(_OP_EQ, T2, B, A)}},
    {"11 returned call in a nested function",
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)},
     {ins(_OP_LOADROOT, T2), ins(_OP_TAILCALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)}},
    {"11 returned call in the main function",
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)},
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)}, nullptr, false},
    {"11 returned call in a generator",
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)},
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)},
     [](FunctionState &fs) { fs.isGenerator = true; }},
    {"11 returned call in an async function",
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)},
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)},
     [](FunctionState &fs) { fs.isAsync = true; }},
    {"11 call that began the return expression",
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)},
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 1, T3)},
     [](FunctionState &fs) { fs.returnMark = 1; }},
    {"11 value-less return", {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 255, 0)},
     {ins(_OP_LOADROOT, T2), ins(_OP_CALL, T3, T2, T2, 1), ins(_OP_RETURN, 255, 0)}},
    {"11 return replaces close", {ins(_OP_CLOSE, 0, T2), ins(_OP_RETURN, 255, 0)}, {ins(_OP_RETURN, 255, 0)}},
    {"12 adjacent loadnulls merge", {ins(_OP_LOADNULLS, T2, 1), ins(_OP_LOADNULLS, T3, 1)}, {ins(_OP_LOADNULLS, T2, 2)}},
    {"12 a gap keeps both", {ins(_OP_LOADNULLS, T2, 1), ins(_OP_LOADNULLS, T4, 1)},
     {ins(_OP_LOADNULLS, T2, 1), ins(_OP_LOADNULLS, T4, 1)}},
    {"13 compare and jump if false", {ins(_OP_CMP, T2, B, A, SQ_CMP_L), ins(_OP_JZ, T2, 5, 0)},
     {ins(_OP_JCMP, B, 5, A, SQ_CMP_L)}},
    {"13 compare and jump if true", {ins(_OP_CMP, T2, B, A, SQ_CMP_GE), ins(_OP_JZ, T2, -4, 1)},
     {ins(_OP_JCMP, B, -4, A, SQ_CMP_GE | SQ_CMP_JUMP_IF_TRUE)}},
    {"13 right operand beyond 254", {ins(_OP_CMP, T2, 255, A, SQ_CMP_L), ins(_OP_JZ, T2, 5, 0)},
     {ins(_OP_CMP, T2, 255, A, SQ_CMP_L), ins(_OP_JZ, T2, 5, 0)}},
    {"13 jump tests another register", {ins(_OP_CMP, T2, B, A, SQ_CMP_L), ins(_OP_JZ, T3, 5, 0)},
     {ins(_OP_CMP, T2, B, A, SQ_CMP_L), ins(_OP_JZ, T3, 5, 0)}},
    {"13 compare stored in a named local", {ins(_OP_CMP, B, T2, A, SQ_CMP_L), ins(_OP_JZ, B, 5, 0)},
     {ins(_OP_CMP, B, T2, A, SQ_CMP_L), ins(_OP_JZ, B, 5, 0)}},
    {"14 setouter result is the value", {ins(_OP_LOADROOT, T2), ins(_OP_SETOUTER, T3, 1, T3)},
     {ins(_OP_LOADROOT, T2), ins(_OP_SETOUTER, 255, 1, T3)}},
    {"15 append a literal", {ins(_OP_LOAD, T3, 8), ins(_OP_APPENDARRAY, T2, T3, 0)},
     {ins(_OP_APPENDARRAY, T2, 8, SQ_APPEND_LITERAL, 255)}},
    {"15 append an integer", {ins(_OP_LOADINT, T3, -3), ins(_OP_APPENDARRAY, T2, T3, 0)},
     {ins(_OP_APPENDARRAY, T2, -3, SQ_APPEND_INT, 255)}},
    {"15 append a float", {ins(_OP_LOADFLOAT, T3, k15), ins(_OP_APPENDARRAY, T2, T3, 0)},
     {ins(_OP_APPENDARRAY, T2, k15, SQ_APPEND_FLOAT, 255)}},
    {"15 append a bool", {ins(_OP_LOADBOOL, T3, 1), ins(_OP_APPENDARRAY, T2, T3, 0)},
     {ins(_OP_APPENDARRAY, T2, 1, SQ_APPEND_BOOL, 255)}},
    {"15 value in a named local", {ins(_OP_LOADINT, B, 2), ins(_OP_APPENDARRAY, T2, B, 0)},
     {ins(_OP_LOADINT, B, 2), ins(_OP_APPENDARRAY, T2, B, 0)}},
  };
}

// Gives each case a function state of its own, so that no literal, last word or flag from one case
// can change what the next one fuses. Each prepared call must be paired with a finish call.
class FusionTest : public FuncStateTest
{
public:
  // A state with named locals "a" and "b" and three temporaries.
  FunctionState *prepared(const FusionCase &c)
  {
    // A nested case compiles into a child of main, while the other kind writes straight into main,
    // which has no parent.
    FunctionState *fs = c.nested ? main->pushChild() : main.get();
    // The order fixes the slot numbers: a gets 0, b gets 1, and the three allocSlot calls give 2
    // to 4, as the constants above assume.
    fs->declareLocal(str("a"), DeclInfo{});
    fs->declareLocal(str("b"), DeclInfo{});
    for (int i = 0; i < 3; i++)
      fs->allocSlot();
    // Nothing has been emitted yet, so a position set here refers to code still to come. For
    // example returnMark = 1 points at the CALL, which follows LOADROOT at index 0.
    if (c.setup)
      c.setup(*fs);
    return fs;
  }
  void finish(const FusionCase &c)
  {
    // A child is handed back to its parent, but main has none to return to, so it is replaced by a
    // new state.
    if (c.nested)
      main->popChild();
    else
      main = std::make_unique<FunctionState>(ss, nullptr, ctx.get());
  }
};

TEST_F(FusionTest, EachRuleFusesItsPair)
{
  for (const FusionCase &c : fusion_cases())
  {
    FunctionState *fs = prepared(c);
    // Each word is offered to the rules as it arrives, so a case of three words can fuse more than
    // once.
    for (const SQInstruction &i : c.emitted)
      fs->emit(i);
    // The whole code is compared, so a word left behind or added by mistake fails too.
    EXPECT_EQ(code_of(*fs), c.expected) << c.rule;
    finish(c);
  }
}

// Checks that folded immediates become real literals. The table ends as 1 at index 0, 42 at index
// 1 and 1.5 at index 2, and those indices must show up in the fused words.
TEST_F(FusionTest, LiteralFormsUseTheLiteralTable)
{
  FunctionState *fs = main->pushChild();
  fs->allocSlot();
  fs->allocSlot();
  fs->intLiteral(1); // index 0 taken, so the forms below must look their value up
  fs->emit(ins(_OP_LOADINT, 1, 42));
  // Two rewrites meet here: the key 42 becomes literal 1, and the result register equals the value
  // register (both 0), so the result becomes 255.
  fs->emit(ins(_OP_NEWSLOT, 0, 1, 0, 0));
  fs->emit(ins(_OP_LOADFLOAT, 1, k15));
  fs->emit(ins(_OP_EQ, 0, 1, 0));
  // The second 42 must find index 1 again, so the GET below turns into GETK with literal 1.
  fs->emit(ins(_OP_LOADINT, 1, 42));
  fs->emit(ins(_OP_GET, 0, 1, 0));
  EXPECT_EQ(code_of(*fs), (std::vector<SQInstruction>{ins(_OP_NEWSLOTK, 255, 1, 0, 0), ins(_OP_EQ, 0, 2, 0, 1),
                                                       ins(_OP_GETK, 0, 1, 0)}));
  // Four values were looked up, but 42 came twice and is stored once.
  EXPECT_EQ(fs->literalCount, 3);
  // Looking the values up as an integer and a float shows that they were stored with their own
  // types, not as raw operand bits.
  EXPECT_EQ(fs->findOrAddLiteral(SQObjectPtr(SQInteger(42)), SQ_NO_LITERAL_LIMIT), 1);
  EXPECT_EQ(fs->findOrAddLiteral(SQObjectPtr(1.5f), SQ_NO_LITERAL_LIMIT), 2);
}

// With the optimizer disabled, emit must append each word unchanged. Even a move of a register to
// itself stays, and a result register equal to the value register is not replaced by 255.
TEST_F(FusionTest, NothingFusesWithTheOptimizerDisabled)
{
  for (const FusionCase &c : fusion_cases())
  {
    FunctionState *fs = prepared(c);
    // Set after prepared and before the first emit, so that every word of the case is affected.
    fs->langFeatures |= LF_DISABLE_OPTIMIZER;
    for (const SQInstruction &i : c.emitted)
      fs->emit(i);
    EXPECT_EQ(code_of(*fs), c.emitted) << c.rule;
    finish(c);
  }
}

// The switch guards the boundary before one word: whatever is emitted next must neither merge with
// the last word nor be rewritten itself.
TEST_F(FusionTest, NothingFusesIntoTheLastWordWhileTheSwitchIsOff)
{
  for (const FusionCase &c : fusion_cases())
  {
    FunctionState *fs = prepared(c);
    // Stops before the last word, which is emitted separately with the switch off.
    for (size_t i = 0; i + 1 < c.emitted.size(); i++)
      fs->emit(c.emitted[i]);
    // Taken from the state and not from c.emitted, because earlier words may have been rewritten
    // already. In the case with NEWSLOTK and SETI, the NEWSLOTK already has 255 as its result
    // here, while the final SETI must keep T3.
    std::vector<SQInstruction> expected = code_of(*fs);
    expected.push_back(c.emitted.back());
    fs->fusionEnabled = false;
    fs->emit(c.emitted.back());
    EXPECT_EQ(code_of(*fs), expected) << c.rule;
    // The switch covers a single word; emit turns it on again by itself.
    EXPECT_TRUE(fs->fusionEnabled) << c.rule;
    finish(c);
  }
}

TEST_F(FusionTest, RetargetedLoadTurnsTheSwitchOffForOneWord)
{
  // Makes slots 0 to 2 without names, so slot 2 counts as a temporary and the move below may
  // retarget the load.
  for (int i = 0; i < 3; i++)
    main->allocSlot();
  main->emit(ins(_OP_LOAD, T2, 5));
  // LOAD T2, 5 becomes LOAD A, 5 and no move is appended. The switch is then off, so the next load
  // cannot pair with the retargeted one.
  main->emit(ins(_OP_MOVE, A, T2));
  EXPECT_FALSE(main->fusionEnabled);
  main->emit(ins(_OP_LOAD, T2, 6)); // would otherwise become a DLOAD
  // The switch is on again after one word, so this load pairs with the load of literal 6 before
  // it.
  main->emit(ins(_OP_LOAD, 1, 7));
  EXPECT_EQ(code_of(*main),
            (std::vector<SQInstruction>{ins(_OP_LOAD, A, 5), ins(_OP_DLOAD, T2, 6, 1, 7)}));
}

// Throwing away a target also rewrites the word that produced it, when that word is one that can
// run without a result register. The slot is released in either case.
TEST_F(FuncStateTest, DiscardTargetDropsTheResultOfTheLastWord)
{
  main->allocSlot();
  SQInteger t = main->pushTarget();
  main->emit(ins(_OP_CALL, unsigned(t), 0, 0, 1));
  main->discardTarget();
  // 255 stands for no register, so the call still runs but its result is not stored.
  EXPECT_EQ(main->instructions.top()._arg0, 255);
  EXPECT_EQ(main->slotCount(), 1); // the temporary went with its target

  t = main->pushTarget();
  main->emit(ins(_OP_GET, unsigned(t), 0, 0)); // a get keeps its target
  main->discardTarget();
  EXPECT_EQ(main->instructions.top()._arg0, t);

  t = main->pushTarget();
  main->emit(ins(_OP_SETOUTER, unsigned(t), 0, 0));
  // With the switch off the last word must not be touched, so SETOUTER keeps its target register.
  main->fusionEnabled = false;
  main->discardTarget();
  EXPECT_EQ(main->instructions.top()._arg0, t);
}

// A register number has to fit in one byte and 0xFF means none, so the valid slots are 0 to 254.
TEST_F(FuncStateTest, SlotLimitIsTwoHundredFiftyFive)
{
  for (int i = 0; i < 254; i++)
    main->allocSlot();
  // The 255th slot has index 254, the highest that can be encoded, and stackSize becomes 255.
  EXPECT_EQ(main->allocSlot(), 254);
  EXPECT_EQ(main->stackSize, 255u);
  EXPECT_THROW(main->allocSlot(), CompilerError);
  EXPECT_EQ(recorder->lastError, "ERROR: too many function stack slots: bytecode supports at most 255 slots per "
                                 "function; slot 255 cannot be encoded because 0xFF is reserved");
  // The same limit reached through declareLocal names the variable in its message.
  EXPECT_THROW(main->declareLocal(str("counter"), DeclInfo{}), CompilerError);
  EXPECT_EQ(recorder->lastError, "ERROR: too many function stack slots: cannot allocate local 'counter' at slot 255; "
                                 "bytecode supports at most 255 slots per function");
  // A name that is not a string, here an integer, is reported as '<anonymous>'.
  EXPECT_THROW(main->declareLocal(SQObjectPtr(SQInteger(3)), DeclInfo{}), CompilerError);
  EXPECT_EQ(recorder->lastError, "ERROR: too many function stack slots: cannot allocate local '<anonymous>' at slot "
                                 "255; bytecode supports at most 255 slots per function");
  // The refused calls must not leave a half-made slot behind.
  EXPECT_EQ(main->slotCount(), 255);
}

// Follows slots through their life: targets are pushed and popped, locals are captured, and
// trimming turns named locals into debug records.
TEST_F(FuncStateTest, TargetsAndTrimmedLocals)
{
  SQObjectPtr x = str("x"), y = str("y");
  // Puts one instruction in front so that the recorded ranges below do not all start at 0.
  main->emit(ins(_OP_LOADROOT, 0));
  EXPECT_EQ(main->declareLocal(x, DeclInfo{2, 0x6, nullptr}), 0);
  EXPECT_EQ(main->pushTarget(), 1);
  // Naming a slot pushes that existing slot as the target and allocates nothing. The target stack
  // is now 1 with 0 on top, so peekTarget(1), one below the top, gives 1.
  EXPECT_EQ(main->pushTarget(0), 0);
  EXPECT_EQ(main->peekTarget(1), 1);
  EXPECT_EQ(main->popTarget(), 0);
  EXPECT_EQ(main->slotCount(), 2); // a named local stays when its target goes
  // Target 1 was a temporary made by pushTarget, so popping it frees the slot and the count falls
  // from 2 to 1.
  EXPECT_EQ(main->popTarget(), 1);
  EXPECT_EQ(main->slotCount(), 1);
  EXPECT_FALSE(main->isNamedLocal(1));

  EXPECT_EQ(main->declareLocal(y, DeclInfo{}), 1);
  main->allocSlot();
  main->markCaptured(1);
  EXPECT_EQ(main->capturedCount, 1);
  // Counts captured slots from the given slot upwards: y in slot 1 is seen from 0 but not from 2.
  EXPECT_EQ(main->countCapturedFrom(0), 1);
  EXPECT_EQ(main->countCapturedFrom(2), 0);
  main->emit(ins(_OP_LOADROOT, 2));
  main->emit(ins(_OP_LOADROOT, 2));
  // Trims from the top slot down. The temporary leaves no record, then y is recorded before x, and
  // the captured count falls with y.
  main->trimSlots(0);
  EXPECT_EQ(main->slotCount(), 0);
  EXPECT_EQ(main->capturedCount, 0);
  // stackSize is a high-water mark, so it keeps the 3 slots once in use although none remain.
  EXPECT_EQ(main->stackSize, 3u);
  ASSERT_EQ(main->localInfos.size(), 2u);
  EXPECT_EQ(main->localInfos[0].name.val.pString, y.val.pString);
  // y was declared after one instruction, so its range starts at 1. Three instructions exist at
  // the trim, and the end is the index of the last one, 2, not one past it.
  EXPECT_EQ(main->localInfos[0].start, 1);
  EXPECT_EQ(main->localInfos[0].end, 2);
  EXPECT_EQ(main->localInfos[1].slot, 0);
  EXPECT_EQ(main->localInfos[1].flags, 2);
}

// A variable two levels up is passed down step by step: each function between its owner and its
// user gets an outer entry of its own.
TEST_F(FuncStateTest, OuterVariablesResolveThroughEveryLevel)
{
  SQObjectPtr x = str("x"), y = str("y");
  main->declareLocal(str("pad"), DeclInfo{});
  main->declareLocal(x, DeclInfo{3, 0x10, nullptr});
  FunctionState *mid = main->pushChild();
  FunctionState *inner = mid->pushChild();
  DeclInfo info;
  // The search climbs from inner through mid to main, then returns the index in inner's own outer
  // list, not the slot in main.
  EXPECT_EQ(inner->findOuter(x, &info), 0);
  EXPECT_EQ(info.flags, 3);
  EXPECT_EQ(info.typeMask, 0x10);
  EXPECT_EQ(main->locals[1].end, -1);
  // The capture is counted in main, the function that owns the slot.
  EXPECT_EQ(main->capturedCount, 1);
  ASSERT_EQ(mid->outers.size(), 1u);
  // Kind 0 takes the value from a local slot of the parent. The source is 1 because pad occupies
  // slot 0.
  EXPECT_EQ(mid->outers[0].kind, 0);
  EXPECT_EQ(mid->outers[0].source.val.nInteger, 1);
  ASSERT_EQ(inner->outers.size(), 1u);
  // Kind 1 takes the value from the parent's own outer list, here entry 0 of mid.
  EXPECT_EQ(inner->outers[0].kind, 1);
  EXPECT_EQ(inner->outers[0].source.val.nInteger, 0);
  EXPECT_EQ(inner->outers[0].flags, 3);
  EXPECT_EQ(inner->findOuter(x, nullptr), 0); // found again, not added twice
  EXPECT_EQ(inner->outers.size(), 1u);
  // A failed search must leave nothing behind in the functions it passed through, which the size
  // of mid->outers confirms.
  EXPECT_EQ(inner->findOuter(y, &info), -1);
  EXPECT_EQ(mid->outers.size(), 1u);
  // x is a local of main itself, and main has no parent to search, so it is not an outer variable
  // here.
  EXPECT_EQ(main->findOuter(x, &info), -1);
}

TEST_F(FuncStateTest, AChildAfterAPoppedOneStartsAfresh)
{
  // the second child may reuse the first one's buffers, never its contents
  FunctionState *mid = main->pushChild();
  FunctionState *first = mid->pushChild();
  // The lines that follow give the child values far from the defaults, so that anything carried
  // over into a later child shows up.
  first->name = str("f");
  first->addParameter(str("this"), -1);
  first->declareLocal(str("a"), DeclInfo{3, 0x10, nullptr});
  first->findOrAddLiteral(str("text"), SQ_NO_LITERAL_LIMIT);
  first->emit(_OP_LOADINT, 1, 7);
  first->addLineInfo(4, true, false);
  first->resultTypeMask = 0x2;
  first->isGenerator = first->isPure = true;
  first->trapCount = 2;
  first->staticMemoCount = 3;
  first->fusionEnabled = false;
  first->langFeatures = 0x40;
  first->findOuter(str("x"), nullptr);
  mid->popChild();
  main->popChild();
  // Changed after the first child was made. The new child must take its parent's present value,
  // 0x14, and not the 0x40 left in the old one.
  main->langFeatures = 0x14;

  FunctionState *second = main->pushChild();
  EXPECT_EQ(second->parent, main.get());
  EXPECT_EQ(second->langFeatures, 0x14u);
  EXPECT_EQ(second->name.tag, OT_NULL);
  EXPECT_EQ(second->slotCount(), 0);
  EXPECT_EQ(second->parameters.size(), 0u);
  EXPECT_EQ(second->instructionCount(), 0);
  EXPECT_EQ(second->lineInfos.size(), 0u);
  EXPECT_EQ(second->outers.size(), 0u);
  EXPECT_EQ(second->literalCount, 0);
  EXPECT_EQ(second->findOrAddLiteral(str("other"), SQ_NO_LITERAL_LIMIT), 0);
  EXPECT_EQ(second->findOrAddLiteral(str("text"), SQ_NO_LITERAL_LIMIT), 1); // the first child's is gone
  // The default is -1, a mask with every bit set.
  EXPECT_EQ(second->resultTypeMask, -1);
  EXPECT_FALSE(second->isGenerator || second->isPure);
  EXPECT_EQ(second->trapCount, 0);
  EXPECT_EQ(second->staticMemoCount, 0);
  EXPECT_TRUE(second->fusionEnabled);
  EXPECT_EQ(second->lastLine, 0);
  // This state sits two levels below main, where the first child sat, so it is the likely place
  // for old contents to return.
  FunctionState *grandchild = second->pushChild();
  EXPECT_EQ(grandchild->parent, second);
  EXPECT_EQ(grandchild->instructionCount(), 0);
}

TEST_F(FuncStateTest, ParametersAndLocalsAreFoundByTheirInternedName)
{
  main->addParameter(str("this"), -1);
  main->addParameter(str("n"), 0x2);
  DeclInfo info;
  // The name is built again for the lookup and still matches, because equal strings are interned
  // as one object. Parameters take slots in order: this is 0 and n is 1.
  EXPECT_EQ(main->findLocal(str("n"), &info), 1);
  EXPECT_EQ(info.flags, SQ_DECL_PARAMETER_FLAGS);
  EXPECT_EQ(info.typeMask, 0x2);
  EXPECT_EQ(main->findLocal(str("m"), &info), -1);
  EXPECT_EQ(main->parameters.size(), 2u);
  EXPECT_EQ(main->paramTypeMasks[1], 0x2);
  main->declareLocal(str("n"), DeclInfo{});
  EXPECT_EQ(main->findLocal(str("n"), nullptr), 2); // the newest one hides the parameter
}

// The newest local of a name, as a scan from the top slot down finds it.
SQInteger scan_for(const FunctionState &fs, const SQObjectPtr &name)
{
  // A signed index lets a function without slots start at -1 and skip the loop.
  for (SQInteger i = fs.slotCount() - 1; i >= 0; i--)
    if (fs.locals[SQUnsignedInteger32(i)].name.tag == OT_STRING &&
        fs.locals[SQUnsignedInteger32(i)].name.val.pString == name.val.pString)
      return i;
  return -1;
}

// Many locals (more than there are name buckets), names declared again in
// inner scopes, temporaries between them, scopes trimmed and a reused
// child: every name is found where the scan finds it at every step.
TEST_F(FuncStateTest, LocalsAreFoundAsAScanFromTheTopFindsThem)
{
  std::vector<SQObjectPtr> names;
  for (int i = 0; i < 90; i++)
    names.push_back(str(("n" + std::to_string(i)).c_str()));
  // Never declared, so each step also checks the failing lookup, where both sides must give -1.
  names.push_back(str("absent"));
  // A failed ASSERT leaves this lambda, not the test, so the later steps still run.
  auto check_all = [&](const FunctionState &fs, const char *step) {
    for (const SQObjectPtr &n : names)
      ASSERT_EQ(fs.findLocal(n, nullptr), scan_for(fs, n)) << step << " " << n.val.pString->Chars();
  };
  for (int round = 0; round < 2; round++)
  {
    FunctionState *fs = main->pushChild();
    for (int i = 0; i < 80; i++)
    {
      fs->declareLocal(names[size_t(i)], DeclInfo{});
      // Temporaries shift the slots, so a name's number is not its slot. Values 0, 7 and so on up
      // to 77 add 12 of them, for 92 slots in all.
      if (i % 7 == 0)
        fs->pushTarget(); // a temporary between named locals
    }
    check_all(*fs, "outer scope");
    const SQInteger outer = fs->slotCount();
    // Each flag value equals the index of its name, which later tells the shadowing declaration
    // from the outer one.
    for (int i = 70; i < 90; i++) // ten shadow outer names, ten are new
      fs->declareLocal(names[size_t(i)], DeclInfo{static_cast<unsigned char>(i), -1, nullptr});
    check_all(*fs, "inner scope");
    DeclInfo info;
    // The loop began at 70, so name 75 is the sixth one declared and sits at outer + 5, which is
    // slot 97.
    EXPECT_EQ(fs->findLocal(names[75], &info), outer + 5);
    EXPECT_EQ(info.flags, 75);
    // Keeps the inner names 70 to 72. Names 73 to 79 must then resolve to their outer declarations
    // again, and 80 to 89 to nothing.
    fs->trimSlots(outer + 3);
    check_all(*fs, "inner scope trimmed");
    fs->trimSlots(outer);
    check_all(*fs, "inner scope left");
    EXPECT_LT(fs->findLocal(names[75], nullptr), outer);
    // Slots 0 to 9 remain, which hold names 0 to 7 and two temporaries.
    fs->trimSlots(10);
    check_all(*fs, "outer scope trimmed");
    main->popChild(); // the second round reuses the state
  }
}

// The limit works differently for new and known values. A new one is added while the count is
// below the limit; a known one is returned when its index is not above the limit.
TEST_F(FuncStateTest, LiteralLimits)
{
  EXPECT_EQ(main->findOrAddLiteral(str("a"), 1), 0);
  EXPECT_EQ(main->findOrAddLiteral(str("b"), 1), -1); // the table is full for this limit
  EXPECT_EQ(main->findOrAddLiteral(str("b"), 5), 1);
  EXPECT_EQ(main->findOrAddLiteral(str("b"), 0), -1); // known, but above the limit
  // 0.0 and -0.0 compare equal as floats, so the table has to tell them apart by their bits or the
  // sign would be lost.
  EXPECT_EQ(main->findOrAddLiteral(SQObjectPtr(0.0f), 5), 2);
  EXPECT_EQ(main->findOrAddLiteral(SQObjectPtr(-0.0f), 5), 3); // a different value
  EXPECT_EQ(main->findOrAddLiteral(SQObjectPtr(SQInteger(0)), 5), 4);
  // Sets the count directly, so the limit is reached without filling the table. The value 77 is
  // not stored yet, so it would have to be added.
  main->literalCount = SQ_NO_LITERAL_LIMIT;
  EXPECT_THROW(main->intLiteral(77), CompilerError);
  EXPECT_EQ(recorder->lastError, "ERROR: internal compiler error: too many literals");
}

TEST_F(FuncStateTest, ManyLiteralsKeepTheirIndicesThroughGrowthAndReuse)
{
  // far more literals than the pool starts with, of every kind a literal
  // can be, then a reused state that must know none of them
  std::vector<SQObjectPtr> values;
  for (int i = 0; i < 700; i++)
  {
    // The factor repeats i in the upper and lower 32 bits, so i = 2 gives 0x200000002. Keys
    // therefore differ in both halves.
    values.push_back(SQObjectPtr(SQInteger(SQInteger(i) * 0x100000001ll)));
    values.push_back(str(("name" + std::to_string(i)).c_str()));
    // Adding a half gives values that a float holds exactly and that differ from all the integers.
    values.push_back(SQObjectPtr(float(i) + 0.5f));
  }
  values.push_back(SQObjectPtr(true));
  values.push_back(SQObjectPtr(false));
  values.push_back(SQObjectPtr(SQInteger(1))); // not the same key as true or 1.0
  values.push_back(SQObjectPtr(1.0f));
  for (int round = 0; round < 2; round++)
  {
    FunctionState *fs = main->pushChild();
    // Indices follow the order of first use and must not change when the table grows.
    for (size_t i = 0; i < values.size(); i++)
      ASSERT_EQ(fs->findOrAddLiteral(values[i], SQ_NO_LITERAL_LIMIT), SQInteger(i)) << round << " " << i;
    // Every value is known by now, so nothing is added. With limit 10, index 10 is still returned
    // and index 11 gives -1. The loop tests before it decrements, because the index is unsigned.
    for (size_t i = values.size(); i-- > 0;)
      ASSERT_EQ(fs->findOrAddLiteral(values[i], 10), i > 10 ? -1 : SQInteger(i)) << round << " " << i;
    fs->emit(ins(_OP_RETURN, 255));
    // The smart pointer keeps the prototype alive while the raw pointer f is in use.
    SQObjectPtr p(fs->buildProto());
    SQFunctionProto *f = p.val.pFunctionProto;
    ASSERT_EQ(f->nLiterals, SQInteger(values.size()));
    for (size_t i = 0; i < values.size(); i++)
    {
      EXPECT_EQ(f->literals[i].tag, values[i].tag) << i;
      // Raw bits are compared, so strings must be the same interned object and floats must match
      // exactly.
      EXPECT_EQ(f->literals[i].val.raw, values[i].val.raw) << i;
    }
    main->popChild();
    FunctionState *small = main->pushChild();
    // In the state before, this value, 1.5, had index 5. Getting 0 shows that the old table is
    // forgotten.
    EXPECT_EQ(small->findOrAddLiteral(values[5], SQ_NO_LITERAL_LIMIT), 0);
    EXPECT_EQ(small->findOrAddLiteral(values[0], SQ_NO_LITERAL_LIMIT), 1);
    main->popChild();
  }
}

// One call of the line hook. The source is copied into a string, so the checks do not depend on
// how long the caller's pointer lives.
struct HookRecord
{
  SQVM *vm;
  std::string source;
  SQInteger line;
};
// The hook is a plain function without a context argument, so its calls are collected in a global
// that the test clears before use.
std::vector<HookRecord> g_hook_calls;

void record_line(SQVM *v, const SQChar *source, SQInteger line) { g_hook_calls.push_back({v, source, line}); }

// A record marks the instruction count at which a new line begins, and the hook reports the
// records that are step points.
TEST_F(FuncStateTest, LineRecordsAndTheCompileLineHook)
{
  g_hook_calls.clear();
  ss->compileLineHook = &record_line;
  main->addLineInfo(3, true, false);
  main->emit(ins(_OP_LOADROOT, 0));
  main->addLineInfo(3, true, false);
  main->addLineInfo(3, true, true); // same line, forced: still nothing new
  // A new line gives a record although it is no step point, but the hook stays silent for it. One
  // instruction exists, so its op is 1.
  main->addLineInfo(4, false, false);
  main->emit(ins(_OP_LOADROOT, 0));
  main->addLineInfo(9, true, true);
  // Detached before the checks, so that nothing compiled later on this shared state reaches the
  // recorder.
  ss->compileLineHook = nullptr;
  ASSERT_EQ(main->lineInfos.size(), 3u);
  EXPECT_EQ(main->lineInfos[0].op, 0);
  EXPECT_EQ(main->lineInfos[1].op, 1);
  EXPECT_EQ(main->lineInfos[1].line, 4);
  EXPECT_FALSE(main->lineInfos[1].dbgStep);
  EXPECT_EQ(main->lineInfos[2].op, 2);
  EXPECT_EQ(main->lastLine, 9);
  ASSERT_EQ(g_hook_calls.size(), 2u); // step points only
  EXPECT_EQ(g_hook_calls[0].source, "t.nut");
  EXPECT_EQ(g_hook_calls[0].line, 3);
  EXPECT_EQ(g_hook_calls[1].line, 9);
}

// Purity is judged from the finished code: one word that reads outside state, calls, stores or
// creates an object makes the function impure.
TEST_F(FuncStateTest, PurityScan)
{
  struct Case
  {
    const char *what;
    std::vector<SQInstruction> code;
    bool pure;
  };
  // In the cached get, the word after GET_LITERAL is data that happens to carry the number of
  // CALL. A scan that read it as an instruction would wrongly find a call.
  const Case cases[] = {
    {"loads, arithmetic, gets, compares and jumps",
     {ins(_OP_LOADINT, 0, 1), ins(_OP_LOAD, 1, 0), ins(_OP_ADD, 2, 0, 1), ins(_OP_GETK, 2, 0, 1), ins(_OP_GET, 2, 0, 1),
      ins(_OP_CMP, 2, 0, 1), ins(_OP_JZ, 2, 1), ins(_OP_JMP, 0, 0), ins(_OP_RETURN, 1, 2)},
     true},
    {"a cached get skips its hint word", {ins(_OP_GET_LITERAL, 0, 0, 1), ins(_OP_CALL, 0, 0, 0, 0), ins(_OP_RETURN, 1, 0)},
     true},
    {"reading an outer value", {ins(_OP_GETOUTER, 0, 0), ins(_OP_RETURN, 1, 0)}, false},
    {"a call", {ins(_OP_CALL, 0, 1, 1, 1), ins(_OP_RETURN, 1, 0)}, false},
    {"a fast call", {ins(_OP_FASTCALL, 0, 1, 1, 1), ins(_OP_RETURN, 1, 0)}, false},
    {"a store", {ins(_OP_SETK, 255, 0, 1, 2), ins(_OP_RETURN, 255, 0)}, false},
    {"a new object", {ins(_OP_NEWOBJ, 0, 0, 0, 0), ins(_OP_RETURN, 1, 0)}, false},
  };
  for (const Case &c : cases)
  {
    FunctionState *fs = main->pushChild();
    fs->langFeatures |= LF_DISABLE_OPTIMIZER; // appended as written
    for (const SQInstruction &i : c.code)
      fs->emit(i);
    fs->scanPurity();
    EXPECT_EQ(fs->isPure, c.pure) << c.what;
    main->popChild();
  }
}

class BuildProtoTest : public FuncStateTest
{
public:
  // Wraps the new prototype in a counted reference. Callers must keep that reference for as long
  // as they use the raw pointer taken from it.
  SQObjectPtr build(FunctionState &fs) { return SQObjectPtr(fs.buildProto()); }
  void lines(FunctionState &fs, std::initializer_list<SQLineEntry> entries)
  {
    fs.lineInfos.clear();
    for (const SQLineEntry &e : entries)
      fs.lineInfos.push_back(e);
  }
};

// The compact form is chosen when every entry fits: an instruction index up to 255 and a line at
// most 127 above the base line. So 137 - 10 = 127 still fits, while 138 or index 256 forces the
// wide form.
TEST_F(BuildProtoTest, LineTableForm)
{
  struct Case
  {
    std::vector<SQLineEntry> entries;
    bool compact;
  };
  const Case cases[] = {
    {{{0, 10, true}, {255, 137, false}}, true},
    {{{0, 10, true}, {255, 138, false}}, false},
    {{{0, 10, true}, {256, 11, false}}, false},
    // the largest line a position directive can give survives the record
    {{{0, 10, false}, {299, 2147483647, true}}, false},
    {{}, true},
  };
  // Pushed straight into the list, so that no rule of emit applies. The entries below refer to
  // instructions as late as 299, so 300 are needed.
  for (int i = 0; i < 300; i++)
    main->instructions.push_back(ins(_OP_LOADNULLS, 0, 1));
  // No slot was allocated through the state, so the stack size is set by hand.
  main->stackSize = 1;
  for (const Case &c : cases)
  {
    // One state is built again for each case, with its line records replaced.
    main->lineInfos.clear();
    for (const SQLineEntry &e : c.entries)
      main->lineInfos.push_back(e);
    SQObjectPtr p = build(*main);
    SQFunctionProto *f = p.val.pFunctionProto;
    EXPECT_EQ(f->CompactLines(), c.compact) << c.entries.size();
    ASSERT_EQ(f->nLineInfos, SQInt32(c.entries.size()));
    if (c.entries.empty())
    {
      // Without entries there is no smallest line, and the base line is the largest 32-bit value.
      EXPECT_EQ(f->BaseLine(), 2147483647);
      continue;
    }
    EXPECT_EQ(f->BaseLine(), 10);
    for (size_t k = 0; k < c.entries.size(); k++)
    {
      // Entries come back decoded, so the same check serves the compact and the wide form.
      SQLineEntry e = f->LineEntryAt(SQInteger(k));
      EXPECT_EQ(e.op, c.entries[k].op);
      EXPECT_EQ(e.line, c.entries[k].line);
      EXPECT_EQ(e.dbgStep, c.entries[k].dbgStep);
    }
  }
}

// Gives each part of the state a distinct value, builds the prototype and reads the parts back, so
// that a field lost or mixed up with another is noticed.
TEST_F(BuildProtoTest, PrototypeCarriesEverythingTheStateCollected)
{
  FunctionState *fs = main->pushChild();
  fs->name = str("worker");
  fs->sourceName = str("w.nut");
  fs->langFeatures = 0x1234;
  fs->resultTypeMask = 0x6;
  fs->hoistingLevel = 1;
  fs->nodiscard = true;
  fs->varParams = true;
  fs->staticMemoCount = 2;
  fs->addParameter(str("this"), -1);
  fs->addParameter(str("n"), 0x2);
  fs->defaultParams.push_back(-1);
  fs->findOrAddLiteral(str("k"), SQ_NO_LITERAL_LIMIT);
  fs->intLiteral(9);
  // An empty prototype is enough here, because the check below compares its identity and not its
  // contents.
  SQObjectPtr nested(SQFunctionProto::Create(ss, 0, 0, 0, 0, 0, 0, 0, true, 0, 0, 0));
  fs->functions.push_back(nested);
  main->declareLocal(str("up"), DeclInfo{7, -1, nullptr});
  fs->findOuter(str("up"), nullptr);
  fs->emit(ins(_OP_LOADINT, 2, 5));
  // With the two parameters in slots 0 and 1, this temporary raises the high-water mark to the
  // stackSize of 3 checked below.
  fs->allocSlot();
  // Trimming turns the two parameters into local variable records. It has to come before the
  // build, which copies the records.
  fs->trimSlots(0);
  // Sets the purity flag that the build passes on. The outer entry alone does not make the
  // function impure, since no instruction reads it.
  fs->scanPurity();
  SQObjectPtr p = build(*fs);
  SQFunctionProto *f = p.val.pFunctionProto;
  EXPECT_EQ(f->langFeatures, 0x1234u);
  EXPECT_EQ(f->resultTypeMask, 0x6u);
  EXPECT_EQ(f->hoisted, 1);
  EXPECT_EQ(f->pure, 1);
  EXPECT_EQ(f->nodiscard, 1);
  EXPECT_EQ(f->isGenerator, 0);
  EXPECT_EQ(f->varParams, 1u);
  EXPECT_EQ(f->stackSize, 3u);
  EXPECT_EQ(std::string(f->Name().val.pString->Chars()), "worker");
  EXPECT_EQ(std::string(f->sourceName.val.pString->Chars()), "w.nut");
  ASSERT_EQ(f->nLiterals, 2);
  EXPECT_EQ(std::string(f->literals[0].val.pString->Chars()), "k");
  EXPECT_EQ(f->literals[1].val.nInteger, 9);
  ASSERT_EQ(f->nParameters, 2);
  // The signed -1 of the state appears here as an unsigned mask with all 32 bits set.
  EXPECT_EQ(f->ParamTypeMasks()[0], 0xFFFFFFFFu);
  EXPECT_EQ(f->ParamTypeMasks()[1], 0x2u);
  ASSERT_EQ(f->nFunctions, 1);
  EXPECT_EQ(f->functions[0].val.pFunctionProto, nested.val.pFunctionProto);
  ASSERT_EQ(f->nOuterValues, 1);
  // Type 0 with source 0 means slot 0 of the parent, where up was declared.
  EXPECT_EQ(f->outerValues[0].type, 0u);
  EXPECT_EQ(f->outerValues[0].varFlags, 7);
  EXPECT_EQ(f->outerValues[0].src, 0);
  ASSERT_EQ(f->nLocalVarInfos, 2); // the parameters
  // Slots are trimmed from the top, so n in slot 1 comes first. Its end is 0, the index of the
  // single instruction.
  EXPECT_EQ(f->LocalVarInfos()[0].pos, 1u);
  EXPECT_EQ(f->LocalVarInfos()[0].endOp, 0u);
  ASSERT_EQ(f->nDefaultParams, 1);
  EXPECT_EQ(f->DefaultParams()[0], -1);
  EXPECT_EQ(f->nStaticMemos, 2);
  EXPECT_EQ(f->StaticMemos()[1].tag, OT_NULL);
  ASSERT_EQ(f->nInstructions, 1);
  EXPECT_EQ(f->Instructions()[0], ins(_OP_LOADINT, 2, 5));
  main->popChild();
}

TEST_F(BuildProtoTest, TailCallsOfGeneratorsAndAsyncFunctionsBecomeCalls)
{
  // Flag 0 is a plain function that keeps its tail call, 1 is a generator and 2 is an async
  // function.
  for (int flag = 0; flag < 3; flag++)
  {
    FunctionState *fs = main->pushChild();
    fs->allocSlot();
    fs->allocSlot();
    fs->emit(ins(_OP_LOADROOT, 0));
    fs->emit(ins(_OP_CALL, 1, 0, 0, 1));
    fs->emit(ins(_OP_RETURN, 1, 1));
    // Neither flag is set yet when the return arrives, so emit has already made the tail call that
    // the build must undo.
    ASSERT_EQ(fs->instructions[1].op, _OP_TAILCALL);
    // a yield or await seen after the return sets the flag late
    fs->isGenerator = flag == 1;
    fs->isAsync = flag == 2;
    SQObjectPtr p = build(*fs);
    EXPECT_EQ(p.val.pFunctionProto->Instructions()[1].op, flag == 0 ? _OP_TAILCALL : _OP_CALL) << flag;
    main->popChild();
  }
}

TEST_F(BuildProtoTest, BigFunctionsPrototypeIsMadeAroundItsInstructions)
{
  // enough instructions for the prototype to take the state's block, then
  // a small function in the same reused state
  const SQInteger counts[] = {70000, 3};
  for (SQInteger n : counts)
  {
    FunctionState *fs = main->pushChild();
    fs->langFeatures |= LF_DISABLE_OPTIMIZER; // appended as written
    fs->isGenerator = true;
    fs->addParameter(str("this"), -1);
    fs->findOrAddLiteral(str("k"), SQ_NO_LITERAL_LIMIT);
    fs->allocSlot();
    // Fills all but the last three words; with n = 3 the loop does not run. Each operand is
    // different, so a word that is lost, repeated or shifted during the build is found.
    for (SQInteger i = 0; i + 3 < n; i++)
      fs->emit(ins(_OP_LOADINT, 1, SQInt32(i * 7)));
    fs->emit(ins(_OP_LOADROOT, 1));
    // Written as a tail call directly, because with the optimizer disabled and a generator, emit
    // would not make one from a CALL.
    fs->emit(ins(_OP_TAILCALL, 1, 1, 0, 1));
    fs->emit(ins(_OP_RETURN, 1, 1));
    fs->lineInfos.push_back(SQLineEntry{0, 3, true});
    // For the big function this index is 69999, beyond the compact line form, so the wide table
    // has to be placed correctly after the instructions.
    fs->lineInfos.push_back(SQLineEntry{n - 1, 9, false});
    ASSERT_EQ(fs->instructionCount(), n);
    SQObjectPtr p = build(*fs);
    SQFunctionProto *f = p.val.pFunctionProto;
    ASSERT_EQ(f->nInstructions, SQInt32(n));
    // Gathers the comparison in one flag, so a broken copy gives one failure and not tens of
    // thousands.
    bool same = true;
    for (SQInteger i = 0; i + 3 < n; i++)
      same = same && f->Instructions()[i] == ins(_OP_LOADINT, 1, SQInt32(i * 7));
    EXPECT_TRUE(same) << n;
    EXPECT_EQ(f->Instructions()[n - 3], ins(_OP_LOADROOT, 1)) << n;
    EXPECT_EQ(f->Instructions()[n - 2], ins(_OP_CALL, 1, 1, 0, 1)) << n; // a generator's tail call
    EXPECT_EQ(f->Instructions()[n - 1], ins(_OP_RETURN, 1, 1)) << n;
    // what follows the instructions in the block
    ASSERT_EQ(f->nLiterals, 1);
    EXPECT_EQ(std::string(f->literals[0].val.pString->Chars()), "k");
    ASSERT_EQ(f->nParameters, 1);
    EXPECT_EQ(f->ParamTypeMasks()[0], 0xFFFFFFFFu);
    ASSERT_EQ(f->nLineInfos, 2);
    EXPECT_EQ(f->LineEntryAt(1).op, n - 1);
    EXPECT_EQ(f->LineEntryAt(1).line, 9);
    main->popChild();
  }
}

} // namespace
