// The instruction word and the test bytecode assembler that interpreter
// tests build their prototypes with.
#include "bytecodeAssembler.h"
#include "vmTestSupport.h"

#include <nuvel/staticMemos.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <cstdint>
#include <cstring>

using AssemblerTest = VmTest;

namespace
{
// Copying the bytes avoids the aliasing trouble of reading the struct through an integer pointer;
// it relies on the instruction being at least eight bytes long.
uint64_t word_of(const SQInstruction &i)
{
  uint64_t w;
  memcpy(&w, &i, sizeof w);
  return w;
}

// Reports a failed build together with the assembler's reason. The check does not stop the test,
// so a caller still receives an object, then made from a null pointer.
SQObjectPtr built(BytecodeAssembler &a)
{
  std::string error;
  SQFunctionProto *f = a.build(&error);
  EXPECT_NE(f, nullptr) << error;
  return SQObjectPtr(f);
}

// Points into the prototype's own code, so the pointer is good only while f or another holder
// keeps the prototype alive.
SQInstruction *code_of(const SQObjectPtr &f)
{
  return f.val.pFunctionProto->Instructions();
}
} // namespace

TEST(InstructionWord, FieldsSitAtTheirBitsOfTheLittleEndianWord)
{
  SQInstruction i{-2, _OP_JCMPI, 0x12, 0x34, 0x56};
  // The initializer order is _arg1, op, _arg0, _arg2, _arg3. So -2 fills the low 32 bits as
  // FFFFFFFE, opcode 37 follows as 0x25, and the three bytes 12, 34, 56 read backwards at the top
  // of the word.
  EXPECT_EQ(word_of(i), 0x563412'25'FFFFFFFEull);
  SQInstruction from{};
  // The reverse direction: above the low half, the lowest byte 7F is the opcode, then 03, 02 and
  // 01 go to _arg0, _arg2 and _arg3. Distinct values make any swap of fields show up.
  uint64_t w = 0x0102037F'00000010ull;
  memcpy(&from, &w, sizeof from);
  EXPECT_EQ(from._arg1, 16);
  EXPECT_EQ(from.op, 0x7F);
  EXPECT_EQ(from._arg0, 3);
  EXPECT_EQ(from._arg2, 2);
  EXPECT_EQ(from._arg3, 1);
}

TEST(InstructionWord, NamesAndNumbersAgree)
{
  struct Case
  {
    const char *name;
    // Mostly written as plain numbers rather than enumerators, so that renumbering an opcode fails
    // here instead of changing both sides of the comparison together.
    int op;
  } cases[] = {
      {"_OP_DATA_NOP", _OP_DATA_NOP},         {"_OP_SET_LITERAL", 19},   {"_OP_GET_LITERAL", 20},
      {"_OP_JCMPI", 37},                       {"_OP_NEWOBJ", 43},        {"_OP_LOAD_STATIC_MEMO", 77},
      {"_OP_SAVE_STATIC_MEMO", 78},            {"_OP_FASTCALL", 81},      {"_OP_NO_SUCH", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(asm_opcode_by_name(c.name), c.op) << c.name;
  // Every number answers to its own name.
  for (int op = 0; op < SQ_OPCODE_COUNT; op++)
    EXPECT_EQ(asm_opcode_by_name(asm_opcode_info(unsigned(op)).name), op);
}

TEST_F(AssemblerTest, JumpsResolveFromTheNextInstructionBothWays)
{
  BytecodeAssembler a(ss);
  a.stackSize(3).param("this");
  a.label("top");                                      // 0
  a.emit(_OP_LOADINT, 1, 7);                           // 0
  // The offset of this opcode goes into the _arg0 byte, so the 0 passed for it is a placeholder,
  // while the 5 in _arg1 is a real operand that resolving must leave alone.
  a.emitTo(_OP_JCMPI, "end", 0, 5, 1, SQ_CMP_L | 8);   // 1 -> 5: byte offset 3
  a.emit(_OP_GET_LITERAL, 2, a.literal(str("x")), 0);  // 2 and its hint word 3
  a.emitTo(_OP_JMP, "top");                            // 4 -> 0: offset -5
  a.label("end");
  a.emit(_OP_RETURN, 1, 1);                            // 5
  SQObjectPtr f = built(a);
  // Five instructions were emitted, but the literal read takes two words. Positions count words,
  // which is why "end" is 5 and not 4.
  ASSERT_EQ(f.val.pFunctionProto->nInstructions, 6);
  SQInstruction *code = code_of(f);
  // The field is an unsigned byte holding a signed offset, so it has to be cast back before
  // comparing: 5 - (1 + 1) = 3.
  EXPECT_EQ(static_cast<signed char>(code[1]._arg0), 3);
  EXPECT_EQ(code[1]._arg1, 5);
  EXPECT_EQ(word_of(code[3]), 0u) << "the hint word";
  // The backward jump counts from the next instruction too: 0 - (4 + 1) = -5.
  EXPECT_EQ(code[4]._arg1, -5);
  EXPECT_EQ(f.val.pFunctionProto->stackSize, 3u);
}

TEST_F(AssemblerTest, MemoHalvesPointAtEachOther)
{
  BytecodeAssembler a(ss);
  a.stackSize(2);
  a.emit(_OP_LOADNULLS, 0, 2);                      // 0
  a.label("load");
  // Refers to "save" before that label exists; the distance is filled in only when the prototype
  // is built.
  SQInteger q = a.memoLoad(1, 4 | SQ_STATIC_MEMO_AUTO, "save"); // 1
  a.emit(_OP_NEWOBJ, 0, 0, 0, SQ_NEWOBJ_TABLE);     // 2
  a.emit(_OP_MOVE, 0, 0);                           // 3
  a.label("save");
  SQInteger s = a.memoSave(0, 4 | SQ_STATIC_MEMO_AUTO, "load"); // 4
  a.emit(_OP_RETURN, 1, 1);
  SQObjectPtr f = built(a);
  SQInstruction *code = code_of(f);
  // The load sits at 1 and the save at 4. The load's distance is 4 - 1 = 3, measured from itself,
  // while the save's is 4 + 1 - 1 = 4, measured from the instruction after it.
  unsigned d = sq_memo_distance(code[q]);
  EXPECT_EQ(SQInteger(q + d), s) << "the load names its save";
  EXPECT_EQ(SQInteger(s + 1 - sq_memo_distance(code[s])), q) << "the save counts back to its load";
  // The auto flag must be stripped before the index is used as a size, otherwise its bit would
  // inflate the count.
  EXPECT_EQ(f.val.pFunctionProto->nStaticMemos, 5) << "room up to memo index 4";
}

TEST_F(AssemblerTest, LongMemoDistanceUsesBothBytes)
{
  BytecodeAssembler a(ss);
  a.stackSize(1);
  a.label("load");
  SQInteger q = a.memoLoad(0, 0, "save");
  // 300 fillers put the save at 301, beyond what one byte can hold. With a shorter gap the high
  // byte would be zero and swapped or missing bytes could go unnoticed.
  for (int k = 0; k < 300; k++)
    a.emit(_OP_LOADINT, 0, k);
  a.label("save");
  a.memoSave(0, 0, "load");
  SQObjectPtr f = built(a);
  SQInstruction *code = code_of(f);
  // 301 = 1 * 256 + 45, with the high byte in _arg2 and the low byte in _arg3.
  EXPECT_EQ(code[q]._arg2, 1);
  EXPECT_EQ(code[q]._arg3, 301 - 256);
}

TEST_F(AssemblerTest, LineEntriesKeepTheirDebugStepBit)
{
  BytecodeAssembler a(ss);
  a.stackSize(1);
  // The line call comes first because an entry is attached to the position of the next instruction
  // emitted.
  a.line(10, true).emit(_OP_LOADINT, 0, 1);
  a.line(11, false).emit(_OP_LOADINT, 0, 2);
  a.line(13, true).emit(_OP_RETURN, 1, 0);
  SQObjectPtr f = built(a);
  SQFunctionProto *p = f.val.pFunctionProto;
  struct Case
  {
    int at;
    SQInteger line;
    bool step;
  } cases[] = {{0, 10, true}, {1, 11, false}, {2, 13, true}};
  for (const Case &c : cases)
  {
    // Starts as the opposite of the expected bit, so a lookup that never writes it fails the
    // comparison.
    bool step = !c.step;
    EXPECT_EQ(p->GetLine(p->Instructions() + c.at, nullptr, &step), c.line) << c.at;
    EXPECT_EQ(step, c.step) << c.at;
  }
}

TEST_F(AssemblerTest, NestedPrototypesAndLiteralsLandInTheirSlots)
{
  BytecodeAssembler inner(ss);
  inner.stackSize(1).name("inner");
  inner.emit(_OP_RETURN, 255, 0);
  std::string error;
  SQFunctionProto *innerProto = inner.build(&error);
  ASSERT_NE(innerProto, nullptr) << error;

  BytecodeAssembler a(ss);
  a.stackSize(2).param("this").param("x");
  // Indexes are handed out per list, so the literal and the nested function both get 0 without
  // clashing.
  SQInt32 k = a.literal(SQObjectPtr(SQInteger(42)));
  SQInt32 fn = a.function(innerProto);
  a.emit(_OP_LOAD, 0, k);
  a.emit(_OP_CLOSURE, 1, fn);
  a.emit(_OP_RETURN, 1, 1);
  SQObjectPtr f = built(a);
  SQFunctionProto *p = f.val.pFunctionProto;
  ASSERT_EQ(p->nLiterals, 1);
  EXPECT_EQ(p->literals[0].val.nInteger, 42);
  ASSERT_EQ(p->nFunctions, 1);
  // Compares pointers: the outer prototype must refer to the very prototype that was passed in,
  // not to a copy.
  EXPECT_EQ(p->functions[0].val.pFunctionProto, innerProto);
  ASSERT_EQ(p->nParameters, 2);
  EXPECT_STREQ(p->parameters[1].val.pString->Chars(), "x");
}

TEST_F(AssemblerTest, RefusesBadOperands)
{
  struct Case
  {
    const char *what;
    // Lambdas without captures convert to plain function pointers, which lets each row carry its
    // own assembly steps.
    void (*fill)(BytecodeAssembler &);
    const char *error; // part of the reason
  } cases[] = {
      {"register at the stack size", [](BytecodeAssembler &a) { a.emit(_OP_MOVE, 0, 2); }, "register 2"},
      {"255 where only a register fits", [](BytecodeAssembler &a) { a.emit(_OP_ADD, 0, 1, 255); }, "register 255"},
      {"literal index past the table", [](BytecodeAssembler &a) { a.emit(_OP_LOAD, 0, 0); }, "literal 0"},
      {"function index past the table", [](BytecodeAssembler &a) { a.emit(_OP_CLOSURE, 0, 3); }, "function 3"},
      {"unknown label", [](BytecodeAssembler &a) { a.emitTo(_OP_JMP, "nowhere"); }, "unknown label 'nowhere'"},
      {"byte jump too far",
       [](BytecodeAssembler &a) {
         // The jump is at 0 and the label at 129 after 128 fillers, so the offset is 129 - 1 =
         // 128, one more than a signed byte can hold.
         a.emitTo(_OP_JCMPI, "far", 0, 0, 0, SQ_CMP_L);
         for (int k = 0; k < 128; k++)
           a.emit(_OP_LOADINT, 0, k);
         a.label("far");
       },
       "offset 128"},
      {"memo save before its load", [](BytecodeAssembler &a) { a.label("l").emit(_OP_LOADINT, 0, 0); a.memoLoad(0, 0, "l"); },
       "offset -1"},
      {"label defined twice", [](BytecodeAssembler &a) { a.label("x").label("x"); }, "defined twice"},
      {"no distance operand", [](BytecodeAssembler &a) { a.emitTo(_OP_MOVE, "x"); }, "no jump"},
      {"two line entries at one instruction",
       [](BytecodeAssembler &a) { a.line(1).line(2).emit(_OP_LOADINT, 0, 0); }, "line entry at instruction 0"},
      {"line entry past the code",
       [](BytecodeAssembler &a) { a.emit(_OP_LOADINT, 0, 0); a.line(3); }, "line entry at instruction 1"},
  };
  for (const Case &c : cases)
  {
    // A fresh assembler for each row, since a recorded error stays with the assembler and would
    // make the following rows fail for the wrong reason.
    BytecodeAssembler a(ss);
    // Two slots make registers 0 and 1 valid and 2 the first one refused.
    a.stackSize(2);
    c.fill(a);
    std::string error;
    EXPECT_EQ(a.build(&error), nullptr) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

TEST_F(AssemblerTest, ResettingMemosReopensEveryLoadAndDropsItsReference)
{
  // Builds the same body for both prototypes. A nested index of 0 or more puts a closure
  // instruction in front, which moves everything after it by one word.
  auto assemble = [&](SQInt32 nested) {
    BytecodeAssembler a(ss);
    a.stackSize(2);
    if (nested >= 0)
      a.emit(_OP_CLOSURE, 1, nested);
    // A literal read whose cache word happens to hold the load opcode's byte.
    a.emit(_OP_GET_LITERAL, 0, a.literal(str("k")), 0);
    a.label("load");
    // Emits the load opcode itself, not the pending form that memoLoad gives, so the code looks as
    // if its memo had already been filled.
    a.emitTo(_OP_LOAD_STATIC_MEMO, "save", 1, 0);
    a.emit(_OP_NEWOBJ, 1, 0, 0, SQ_NEWOBJ_TABLE);
    a.label("save");
    a.memoSave(1, 0, "load");
    a.emit(_OP_RETURN, 1, 1);
    return a;
  };
  BytecodeAssembler innerAsm = assemble(-1);
  std::string error;
  SQFunctionProto *inner = innerAsm.build(&error);
  ASSERT_NE(inner, nullptr) << error;
  BytecodeAssembler outerAsm = assemble(0);
  // The closure instruction already names function 0; adding the function afterwards is fine
  // because indexes are checked at build time.
  outerAsm.function(inner);
  SQObjectPtr outer = built(outerAsm);

  SQFunctionProto *protos[] = {outer.val.pFunctionProto, inner};
  // In the outer code the closure is 0, the literal read 1, its hint word 2 and the load 3.
  // Without the closure the inner load is at 2.
  SQInteger loadAt[] = {3, 2};
  SQObjectPtr memoValues[2];
  for (int k = 0; k < 2; k++)
  {
    SQFunctionProto *p = protos[k];
    ASSERT_EQ(p->Instructions()[loadAt[k]].op, _OP_LOAD_STATIC_MEMO);
    // Disguises the hint word as a load. A reset that looked at every word instead of stepping
    // over hint words would rewrite this data.
    p->Instructions()[loadAt[k] - 1].op = _OP_LOAD_STATIC_MEMO; // the hint word
    memoValues[k] = SQObjectPtr(SQTable::Create(ss, 0));
    p->StaticMemos()[0] = memoValues[k];
    // Gives each memo value the counted reference that the reset has to drop; the count is
    // expected to be 0 afterwards.
    ss->refsTable.AddRef(memoValues[k]);
  }
  // Only the outer prototype is passed, so the inner one is reset only if the walk follows nested
  // functions.
  SQCompilation::resetStaticMemos(outer.val.pFunctionProto, ss);
  for (int k = 0; k < 2; k++)
  {
    SQFunctionProto *p = protos[k];
    EXPECT_EQ(p->Instructions()[loadAt[k]].op, _OP_DATA_NOP) << k;
    EXPECT_EQ(p->Instructions()[loadAt[k] - 1].op, _OP_LOAD_STATIC_MEMO) << k << ": the hint word is data";
    EXPECT_EQ(p->StaticMemos()[0].tag, OT_NULL) << k;
    EXPECT_EQ(ss->refsTable.GetRefCount(memoValues[k]), 0u) << k;
  }
}
