// The bytecode dump: byte-exact listings of hand-built prototypes, the
// value format, the notes of single instructions and sq_dumpbytecode.
#include "bytecodeTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/closure.h>
#include <nuvel/compiler/bytecodeDump.h>
#include <nuvel/table.h>

#include <cstdio>

using namespace SQCompilation;

namespace
{
// Output callback for the dump: `user` is the std::string to fill, and appending lets the listing
// arrive in pieces.
void collect(const SQChar *text, void *user) { static_cast<std::string *>(user)->append(text); }

// Gives an address in the form the dump prints it, 0x and then lowercase digits without zero
// padding, so that expected texts can name objects whose address changes from run to run.
std::string hex(const void *p)
{
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)(uintptr_t)p);
  return buf;
}

// Builds prototypes by hand, without the compiler, so that a test controls the operands, literals
// and line records itself. `held` keeps what make() creates alive, which lets the tests pass raw
// pointers around until TearDown.
class DumpTest : public VmTest
{
public:
  // A prototype with these parts; no parameters, locals or memos unless set afterwards.
  SQFunctionProto *make(const char *name, const std::vector<SQInstruction> &code, std::vector<SQObjectPtr> literals = {},
                        std::vector<SQLineEntry> lines = {}, SQInteger nparams = 0, SQInteger nfunctions = 0,
                        SQInteger nlocals = 0, SQInteger nmemos = 0)
  {
    // The storage form of the line table is an argument of Create, so it has to be worked out from
    // the records first; SetLineInfos below then tells whether they could be stored.
    bool compact = SQFunctionProto::LinesFitCompact(lines.data(), SQInteger(lines.size()));
    SQFunctionProto *f = SQFunctionProto::Create(ss, 0, SQInteger(code.size()), SQInteger(literals.size()), nparams,
                                                 nfunctions, 0, SQInteger(lines.size()), compact, nlocals, 0, nmemos);
    // Takes a reference at once, so the raw pointer returned stays valid for the rest of the test.
    held.emplace_back(f);
    // A null name leaves the prototype unnamed, which the dump shows as [unknown] in the header
    // and as "<null-name>" where the prototype is a value.
    if (name)
      f->SetName(str(name));
    for (size_t i = 0; i < code.size(); i++)
      f->Instructions()[i] = code[i];
    for (size_t i = 0; i < literals.size(); i++)
      f->literals[i] = literals[i];
    EXPECT_TRUE(f->SetLineInfos(lines.data(), SQInteger(lines.size())));
    // A fixed size, which the listings repeat as "stack size[5]".
    f->stackSize = 5;
    return f;
  }
  // `marked` is the index of the instruction to flag with '>', and -1 flags none; nested
  // prototypes are left out unless asked for.
  std::string dump(SQFunctionProto *f, SQInteger marked = -1, bool recursive = false)
  {
    std::string text;
    dumpBytecode(&collect, &text, f, recursive, marked);
    return text;
  }
  // The listing text of a one-instruction function after "[op 000] ".
  std::string listed(const SQInstruction &i, std::vector<SQObjectPtr> literals = {SQObjectPtr(SQInteger(1))})
  {
    // The default literal list holds int(1) at index 0 and nothing else, so an operand naming
    // literal 0 prints as int(1) and a higher index has no literal to show.
    std::string text = dump(make("g", {i}, literals));
    size_t at = text.find("[op 000] ");
    size_t end = text.find('\n', at);
    // Skips the nine characters of "[op 000] " and stops before the newline; the padding in front
    // of the opcode name stays in the result and is compared too.
    return text.substr(at + 9, end - at - 9);
  }
  void TearDown() override
  {
    // The prototypes have to be released while the script system still exists, because the base
    // class expects its memory back at teardown.
    held.clear();
    VmTest::TearDown();
  }

  std::vector<SQObjectPtr> held;
};

// Operand 255 stands for no register, hence "return null", and without line records the line
// number shows as 000.
const char *const kInnerDump = "SQInstruction sizeof 8\n"
                               "SQObject sizeof 16\n"
                               "--------------------------------------------------------------------\n"
                               "*****FUNCTION [inner]\n"
                               "-----LITERALS\n"
                               "-----STATIC MEMOS\n"
                               "-----RESULT TYPE MASK = 0xFFFFFFFF\n"
                               "-----PARAMS\n"
                               "-----LOCALS\n"
                               "-----LINE INFO\n"
                               "-----dump\n"
                               "[line 000] [op 000]      _OP_RETURN 255 0 0 0  // return null\n"
                               "-----\n"
                               "stack size[5]\n"
                               "--------------------------------------------------------------------\n"
                               "\n";

// Jump targets count from the next instruction: op 007 goes to 7 + 1 + 1 = 9, and in op 010 the
// byte 253 is -3, giving 10 + 1 - 3 = 8. The memo pair refers to each other: op 004 has distance 4
// and jumps past its save to 4 + 1 + 4 = 9, while op 008 has distance 5 and names 8 + 1 - 5 = 4,
// whose target r2 it prints as well. A '-' after "line" goes with a dbgstep record, '>' with the
// marked instruction.
const char *const kOuterDump =
  "SQInstruction sizeof 8\n"
  "SQObject sizeof 16\n"
  "--------------------------------------------------------------------\n"
  "*****FUNCTION [f]\n"
  "-----LITERALS\n"
  "[0] int(7)\n"
  "[1] string(\"key\")\n"
  "-----STATIC MEMOS\n"
  "[0] null\n"
  "-----RESULT TYPE MASK = 0x6\n"
  "-----ASYNC\n"
  "-----PARAMS\n"
  "<<VARPARAMS>>\n"
  "[0] string(\"this\"), type mask = 0xFFFFFFFF\n"
  "[1] string(\"n\"), type mask = 0x2\n"
  "-----LOCALS\n"
  "[1] n \t0 12\n"
  "-----LINE INFO\n"
  "op [0] line [5] dbgstep\n"
  "op [3] line [6]\n"
  "-----dump\n"
  "[line-005] [op 000]        _OP_LOAD 2 string(\"key\") 0 0  // -> r2\n"
  "[line-005] [op 001] _OP_SET_LITERAL 255 1 0 2  // r0[string(\"key\")] = r2\n"
  "[line-005] [op 002] HINT (0x0)\n"
  "[line 006] [op 003]         _OP_SET 255 3 0 2  // r0[r3] = r2\n"
  "[line 006] [op 004]    _OP_DATA_NOP 2 32771 0 4  // LOAD_STATIC_MEMO: staticmemo[3] -> r2, jump to 9 (auto)\n"
  "[line 006]>[op 005]     _OP_LOADINT 3 -5 0 0  // -> r3\n"
  "[line 006] [op 006] INVALID INSTRUNCTION (82)\n"
  "[line 006] [op 007]         _OP_JMP 0 1 0 0  // jump to 9\n"
  "[line 006] [op 008] _OP_SAVE_STATIC_MEMO 3 32771 0 5  // r3 -> staticmemo[3], r3 -> r2, modify instr at 4 (auto)\n"
  "[line 006] [op 009]     _OP_CLOSURE 4 0 0 0  // closure inner -> r4\n"
  "[line 006] [op 010]       _OP_JCMPI 253 10 3 3  // if r3 >= 10 jump to 8\n"
  "[line 006] [op 011]   _OP_LOADFLOAT 1 2.5 0 0  // -> r1\n"
  "[line 006] [op 012]      _OP_RETURN 1 2 0 0  // return r2\n"
  "-----\n"
  "stack size[5]\n"
  "--------------------------------------------------------------------\n"
  "\n";

// Supplies the prototype behind the golden texts. They are compared byte for byte, so a change to
// outer() needs the matching change in kOuterDump or kInnerDump.
class GoldenDumpTest : public DumpTest
{
public:
  SQFunctionProto *outer()
  {
    SQFunctionProto *inner = make("inner", {ins(_OP_RETURN, 255, 0)});
    // ins() takes an SQOpcode, so the number that names no opcode is written into the finished
    // instruction. The dump has to print it as invalid and go on with the next one.
    SQInstruction invalid = ins(_OP_DATA_NOP);
    invalid.op = 82;
    // A _OP_DATA_NOP with non-zero operands is a memo load still waiting for its value. The auto
    // flag shares _arg1 with the memo index 3, which is why the listing shows 32771 beside
    // staticmemo[3].
    SQInstruction memoLoad = ins(_OP_DATA_NOP, 2, SQ_STATIC_MEMO_AUTO | 3);
    // The load sits at op 4 and its save at op 8, so the load's distance is 8 - 4 = 4; the save's
    // is one more, 5, since it counts back from the instruction after it. Moving either one in the
    // list below means changing both distances.
    sq_set_memo_distance(memoLoad, 4);
    SQInstruction memoSave = ins(_OP_SAVE_STATIC_MEMO, 3, SQ_STATIC_MEMO_AUTO | 3);
    sq_set_memo_distance(memoSave, 5);
    // The plain _OP_DATA_NOP in third place is the hint word of the _OP_SET_LITERAL before it. The
    // offset -3 is cast to a byte because _OP_JCMPI keeps it in _arg0, its _arg1 being taken by
    // the constant 10. SQ_CMP_L without the jump-if-true flag jumps when the comparison fails, so
    // the note reads ">=".
    SQFunctionProto *f = make("f",
                              {ins(_OP_LOAD, 2, 1), ins(_OP_SET_LITERAL, 255, 1, 0, 2), ins(_OP_DATA_NOP),
                               ins(_OP_SET, 255, 3, 0, 2), memoLoad, ins(_OP_LOADINT, 3, -5), invalid,
                               ins(_OP_JMP, 0, 1), memoSave, ins(_OP_CLOSURE, 4, 0),
                               ins(_OP_JCMPI, (unsigned char)-3, 10, 3, SQ_CMP_L),
                               ins(_OP_LOADFLOAT, 1, float_bits(2.5f)), ins(_OP_RETURN, 1, 2)},
                              {SQObjectPtr(SQInteger(7)), str("key")}, {{0, 5, true}, {3, 6, false}}, 2, 1, 1, 1);
    // Gives the note of _OP_CLOSURE its name "inner" and the recursive dump its nested listing.
    f->functions[0] = SQObjectPtr(inner);
    f->resultTypeMask = 0x6;
    f->isAsync = 1;
    f->varParams = 1;
    f->parameters[0] = str("this");
    f->parameters[1] = str("n");
    // The mask of parameter 0 is left as created, so "this" shows 0xFFFFFFFF.
    f->ParamTypeMasks()[1] = 0x2;
    // These four fields print as "[1] n \t0 12": position, name, first and last instruction.
    f->LocalVarInfos()[0].name = str("n");
    f->LocalVarInfos()[0].pos = 1;
    f->LocalVarInfos()[0].startOp = 0;
    f->LocalVarInfos()[0].endOp = 12;
    return f;
  }
};

TEST_F(GoldenDumpTest, OnePrototype)
{
  EXPECT_EQ(dump(outer(), 5), kOuterDump);
}

// A nested prototype is printed as a complete listing of its own, size lines included, ahead of
// its parent, so the expected text is a plain concatenation.
TEST_F(GoldenDumpTest, NestedFunctionsComeFirstWithNothingMarked)
{
  SQFunctionProto *f = outer();
  EXPECT_EQ(dump(f, 5, true), std::string(kInnerDump) + kOuterDump);
  // Through the API, a closure dumps its prototype the same way.
  SQObjectPtr closure(SQClosure::Create(ss, f));
  std::string text;
  // The call needs no VM here, and it has no recursion switch: the nested prototype is included.
  sq_dumpbytecode(nullptr, closure, &collect, &text, 5);
  EXPECT_EQ(text, std::string(kInnerDump) + kOuterDump);
  text.clear();
  sq_dumpbytecode(nullptr, SQObjectPtr(f), &collect, &text, -1);
  EXPECT_EQ(text.find("]>["), std::string::npos);
}

// For a value that holds no prototype the message is the whole output, with neither size lines nor
// a newline.
TEST_F(DumpTest, OtherValuesAreNoPrototype)
{
  SQObjectPtr table(SQTable::Create(ss, 0));
  for (const SQObjectPtr &v : {table, SQObjectPtr(SQInteger(3)), SQObjectPtr()})
  {
    std::string text;
    sq_dumpbytecode(nullptr, v, &collect, &text, -1);
    EXPECT_EQ(text, "Object is not a FunctionProto");
  }
}

TEST_F(DumpTest, ValueFormat)
{
  SQArray *array = SQArray::Create(ss, 2);
  SQTable *table = SQTable::Create(ss, 0);
  // The references are taken before further objects are created, which keeps the raw pointers
  // usable for hex() below.
  SQObjectPtr holdArray(array), holdTable(table);
  table->NewSlot(str("a"), SQObjectPtr(SQInteger(1)));
  SQFunctionProto *named = make("callee", {});
  SQFunctionProto *anonymous = make(nullptr, {});
  // A closure is listed under the address and name of its prototype, so the expected row uses
  // `named`; a native closure is listed under its own address.
  SQObjectPtr closure(SQClosure::Create(ss, named));
  SQObjectPtr native(SQNativeClosure::Create(ss, nullptr, 0));
  auto *p = reinterpret_cast<SQUserPointer>(uintptr_t(0xabc0));
  // -9000000000 does not fit into 32 bits and would show a cut integer, and 0.1f takes nine
  // significant digits to show the stored value, 0.100000001.
  SQFunctionProto *f = make("v", {},
                            {SQObjectPtr(), SQObjectPtr(true), SQObjectPtr(SQInteger(-9000000000)),
                             SQObjectPtr(0.1f), holdArray, holdTable, closure, SQObjectPtr(anonymous), native,
                             SQObjectPtr(p)});
  std::string text = dump(f);
  // The text runs from one section title to the next, so a missing, extra or reordered literal row
  // makes the search fail.
  std::string expected = "-----LITERALS\n"
                         "[0] null\n"
                         "[1] bool(true)\n"
                         "[2] int(-9000000000)\n"
                         "[3] float(0.100000001)\n"
                         "[4] array(" + hex(array) + " size=2)\n"
                         "[5] table(" + hex(table) + " size=1)\n"
                         "[6] function(" + hex(named) + " \"callee\")\n"
                         "[7] function(" + hex(anonymous) + " \"<null-name>\")\n"
                         "[8] function(" + hex(native.val.pNativeClosure) + " \"<null-name>\")\n"
                         "[9] userdata(0xabc0)\n"
                         "-----STATIC MEMOS\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_NE(dump(anonymous).find("*****FUNCTION [unknown]"), std::string::npos);
}

// Opcode names are right-aligned to 15 columns, so shorter ones start with spaces, while
// _OP_LOAD_STATIC_MEMO with its 20 characters runs over. The instruction stands at op 0, so a jump
// of -1 goes to 0 and one of 2 goes to 3.
TEST_F(DumpTest, InstructionNotes)
{
  // Distance 3 at op 0 gives the expected jump to 0 + 1 + 3 = 4.
  SQInstruction memo = ins(_OP_LOAD_STATIC_MEMO, 1, 2);
  sq_set_memo_distance(memo, 3);
  SQInstruction pendingAlone = ins(_OP_DATA_NOP, 1, 2);
  sq_set_memo_distance(pendingAlone, 3); // its save would lie beyond the function
  struct Case
  {
    SQInstruction i;
    const char *text;
  };
  // Operands change meaning with the opcode. 255 as the target of a set drops the "-> r" part. The
  // last operand of _OP_EQ and _OP_NE picks a literal (1) or a register (0). _OP_COMPARITH packs
  // two registers into _arg1: 262149 is 4 * 65536 + 5, so r4 and r5. A step of 255 is the signed
  // byte -1. An ordering jump without the jump-if-true flag prints the negated test, so SQ_CMP_G
  // reads "<=". Operands without a meaning print as "?", "unknown" or an empty name and do not
  // stop the dump.
  const Case cases[] = {
    {ins(_OP_DATA_NOP), "   _OP_DATA_NOP 0 0 0 0"},
    {pendingAlone, "   _OP_DATA_NOP 1 2 0 3"},
    {ins(_OP_LOAD, 0, 4), "       _OP_LOAD 0 ? 0 0  // -> r0"},
    {ins(_OP_DLOAD, 1, 0, 2, 0), "      _OP_DLOAD 1 int(1) 2 int(1)  //int(1) -> r1, int(1) -> r2"},
    {ins(_OP_LOAD_MOVE, 1, 0, 2, 3), "  _OP_LOAD_MOVE 1 0 2 3  // -> r1, r3 -> r2"},
    {ins(_OP_TAILCALL, 1, 2, 3, 4), "   _OP_TAILCALL 1 2 3 4  // tailcall r2(4 args) -> r1"},
    {ins(_OP_PREPCALLK, 1, 0, 2, 3), "  _OP_PREPCALLK 1 int(1) 2 3  // r2[int(1)] -> func=r1, this=r3"},
    {ins(_OP_GETK, 1, 0, 2, 0), "       _OP_GETK 1 int(1) 2 0  // r2.[int(1)] -> r1"},
    {ins(_OP_SET, 4, 1, 2, 3), "        _OP_SET 4 1 2 3  // r2[r1] = r3 -> r4"},
    {ins(_OP_SETK, 4, 0, 2, 3), "       _OP_SETK 4 0 2 3  // r2[int(1)] = r3 -> r4"},
    {ins(_OP_SETI, 255, -2, 2, 3), "       _OP_SETI 255 -2 2 3  // r2[-2] = r3"},
    {ins(_OP_EQ, 1, 0, 2, 1), "         _OP_EQ 1 0 2 1  // r2 == int(1) -> r1"},
    {ins(_OP_NE, 1, 3, 2, 0), "         _OP_NE 1 3 2 0  // r2 != r3 -> r1"},
    {ins(_OP_MOD, 1, 3, 2), "        _OP_MOD 1 3 2 0  // r2 % r3 -> r1"},
    {ins(_OP_BITW, 1, 3, 2, SQ_BW_USHIFTR), "       _OP_BITW 1 3 2 6  // r2 >>> r3 -> r1"},
    {ins(_OP_BITW, 1, 3, 2, 1), "       _OP_BITW 1 3 2 1  // r2 ? r3 -> r1"},
    {ins(_OP_LOADNULLS, 2, 3), "  _OP_LOADNULLS 2 3 0 0  // null -> [r2 .. r4]"},
    {ins(_OP_JCMP, 1, -1, 2, SQ_CMP_LE | SQ_CMP_JUMP_IF_TRUE), "       _OP_JCMP 1 -1 2 12  // if r2 <= r1 jump to 0"},
    {ins(_OP_JCMP, 1, 0, 2, SQ_CMP_G), "       _OP_JCMP 1 0 2 0  // if r2 <= r1 jump to 1"},
    {ins(_OP_JCMPK, 0, 2, 3, SQ_CMP_3W), "      _OP_JCMPK 0 2 3 5  // if r3 <=> int(1) jump to 3"},
    {ins(_OP_JCMPF, 2, float_bits(0.5f), 3, SQ_CMP_GE), "      _OP_JCMPF 2 0.5 3 2  // if r3 < 0.5 jump to 3"},
    {ins(_OP_JZ, 1, 3, 0), "         _OP_JZ 1 3 0 0  // if not r1 jump to 4"},
    {ins(_OP_SETOUTER, 255, 2, 3), "   _OP_SETOUTER 255 2 3 0  // r3 -> outer[2]"},
    {ins(_OP_NEWOBJ, 1, 0, 0, 7), "     _OP_NEWOBJ 1 0 0 7  // new ? -> r1"},
    {ins(_OP_APPENDARRAY, 1, float_bits(1.25f), SQ_APPEND_FLOAT), "_OP_APPENDARRAY 1 1067450368 3 0  // r1.append(1.25)"},
    {ins(_OP_APPENDARRAY, 1, 0, 9), "_OP_APPENDARRAY 1 0 9 0  // r1.append(unknown)"},
    {ins(_OP_COMPARITH, 1, (4 << 16) | 5, 2, '-'), "  _OP_COMPARITH 1 262149 2 45  // r4[r2] -= r5 -> r1"},
    {ins(_OP_COMPARITH_K, 1, (4 << 16) | 5, 0, '*'), "_OP_COMPARITH_K 1 262149 0 42  // r4.[int(1)] *= r5 -> r1"},
    {ins(_OP_INCL, 0, 3, 0, 0xFF), "       _OP_INCL 0 3 0 255  // r3 += -1"},
    {ins(_OP_PINC, 1, 2, 3, 1), "       _OP_PINC 1 2 3 1  // r2[r3] (old -> r1) += 1"},
    {ins(_OP_CMP, 1, 2, 3, 1), "        _OP_CMP 1 2 3 1  // r3 ? r2 -> r1"},
    {ins(_OP_CLOSURE, 1, 5), "    _OP_CLOSURE 1 5 0 0  // closure  -> r1"},
    {ins(_OP_YIELD, 255, 255, 4), "      _OP_YIELD 255 255 4 0  // yield null"},
    {ins(_OP_PREFOREACH, 1, 2, 3), " _OP_PREFOREACH 1 2 3 0  // init iter r1 -> [r3..r5], if empty jump to 3"},
    {ins(_OP_FOREACH, 1, -1, 3), "    _OP_FOREACH 1 -1 3 0  // iter r1 next -> key=r3, val=r4, jump to 0"},
    {ins(_OP_NEWSLOTA, 2, 1, 2, 3), "   _OP_NEWSLOTA 2 1 2 3  // r1[r2] <- r3  static"},
    {ins(_OP_NEWSLOTA, 0, 1, 2, 3), "   _OP_NEWSLOTA 0 1 2 3  // r1[r2] <- r3 "},
    {ins(_OP_NULLCALL, 1, 2, 3, 0), "   _OP_NULLCALL 1 2 3 0  // (if r2 then call r2) -> r1"},
    {memo, "_OP_LOAD_STATIC_MEMO 1 2 0 3  // staticmemo[2] -> r1, jump to 4"},
    {ins(_OP_CHECK_TYPE, 1, 0x6), " _OP_CHECK_TYPE 1 6 0 0  // check r1 type mask=0x6"},
    {ins(_OP_FASTCALL, 1, 2, 3, 4), "   _OP_FASTCALL 1 2 3 4  // (fastcall r2) -> r1"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(listed(c.i), c.text) << sq_opcode_name(c.i.op);
}

TEST_F(DumpTest, HintWordPrintsItsValueAndItsOwnOpcodesNote)
{
  // The printed value is the whole 64-bit word: _arg1 in the low 32 bits, then op, _arg0, _arg2
  // and _arg3 with a byte each. Here _arg0 0x12 and op 0 stand above 0x00345678, which gives
  // 0x120000345678.
  SQInstruction rewritten = ins(_OP_DATA_NOP, 0x12, 0x345678);
  // Op 2 owns op 3 as its hint word, although op 3 is a _OP_SET_LITERAL too. Taken for an
  // instruction, op 3 would claim the _OP_RETURN at op 4 as one more hint word; the last check
  // rules that out.
  SQFunctionProto *f = make("h", {ins(_OP_GET_LITERAL, 1, 0, 2), rewritten, ins(_OP_SET_LITERAL, 1, 0, 2, 3),
                                  ins(_OP_SET_LITERAL, 1, 0, 2, 3), ins(_OP_RETURN, 255, 0)},
                            {str("k")});
  std::string text = dump(f);
  EXPECT_NE(text.find("[op 000] _OP_GET_LITERAL 1 0 2 0  // r2.[string(\"k\")] -> r1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[op 001] HINT (0x120000345678)\n"), std::string::npos) << text;
  // A hint word that looks like a cached opcode is still only the hint word.
  EXPECT_NE(text.find("[op 003] HINT (0x302011300000000)  // r2[string(\"k\")] = r3 -> r1\n"), std::string::npos)
    << text;
  EXPECT_NE(text.find("[op 004]      _OP_RETURN 255 0 0 0  // return null\n"), std::string::npos) << text;
}

TEST_F(DumpTest, FullLineTableIsRead)
{
  std::vector<SQInstruction> code(300, ins(_OP_LOADNULLS, 0, 1));
  // The first record covers ops 0 to 298, up to where the second one starts.
  SQFunctionProto *f = make("w", code, {}, {{0, 1000, false}, {299, 1200, true}});
  // Ends the test if the records were stored compactly, since the checks below are meant to read
  // the full table.
  ASSERT_FALSE(f->CompactLines());
  std::string text = dump(f);
  EXPECT_NE(text.find("op [0] line [1000]\nop [299] line [1200] dbgstep\n"), std::string::npos);
  EXPECT_NE(text.find("[line 1000] [op 298]"), std::string::npos);
  EXPECT_NE(text.find("[line-1200] [op 299]"), std::string::npos);
}

} // namespace
