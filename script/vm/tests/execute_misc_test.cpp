// Closures and their outer cells, the base class of a method, compound
// member operators, and the operators the loop hands on whole.
#include "executeTestSupport.h"

namespace
{
using ExecMisc = ExecTest;

TEST_F(ExecMisc, ClosuresShareOpenOuterCellsUntilClosed)
{
  // g: outer0 += 1; return outer0 — outer0 is f's R(1).
  BytecodeAssembler g = fn(2, 1, "g");
  g.outer(0, 1, "counter");
  g.emit(_OP_GETOUTER, 1, 0);
  g.emit(_OP_ADDI, 1, 1, 1);
  g.emit(_OP_SETOUTER, 255, 0, 1);
  g.emit(_OP_RETURN, 1, 1);
  SQObjectPtr gp = proto(g);
  BytecodeAssembler f = fn(8, 1, "f");
  SQInt32 kg = f.function(gp.val.pFunctionProto);
  f.emit(_OP_LOADINT, 1, 5);
  f.emit(_OP_CLOSURE, 2, kg);
  f.emit(_OP_LOADNULLS, 4, 1);
  // The result goes to R(3), the callee is R(2), and R(4) is the single argument, a null this. g
  // adds 1 to 5 through the open cell, so R(3) and R(1) both hold 6 afterwards.
  f.emit(_OP_CALL, 3, 2, 4, 1);
  f.emit(_OP_NEWOBJ, 7, 0, 0, SQ_NEWOBJ_ARRAY);
  f.emit(_OP_APPENDARRAY, 7, 3, SQ_APPEND_REGISTER);
  f.emit(_OP_APPENDARRAY, 7, 1, SQ_APPEND_REGISTER);
  // Closing from R(1) up moves the counter's 6 out of the frame and into the cell. The second call
  // then makes the cell 7 while R(1) stays 6; without this step the fourth element would be 7 as
  // well.
  f.emit(_OP_CLOSE, 0, 1);
  f.emit(_OP_LOADNULLS, 4, 1);
  f.emit(_OP_CALL, 3, 2, 4, 1);
  f.emit(_OP_APPENDARRAY, 7, 3, SQ_APPEND_REGISTER);
  f.emit(_OP_APPENDARRAY, 7, 1, SQ_APPEND_REGISTER);
  // The closure is returned too, so its cell can be examined after f's frame has gone.
  f.emit(_OP_APPENDARRAY, 7, 2, SQ_APPEND_REGISTER);
  f.emit(_OP_RETURN, 1, 7);
  SQObjectPtr r = result(closureOf(f));
  ASSERT_EQ(r.tag, OT_ARRAY);
  SQObjectPtrVec &vals = r.val.pArray->values;
  EXPECT_EQ(vals[0].val.nInteger, 6);
  EXPECT_EQ(vals[1].val.nInteger, 6) << "the open cell wrote the frame's register";
  EXPECT_EQ(vals[2].val.nInteger, 7) << "the closed cell keeps counting";
  EXPECT_EQ(vals[3].val.nInteger, 6) << "but no longer touches the register";
  SQClosure *made = vals[4].val.pClosure;
  EXPECT_EQ(made->outerValues[0].val.pOuter->valptr->val.nInteger, 7);
  EXPECT_EQ(v->openOuters, nullptr);
}

TEST_F(ExecMisc, GetBaseAnswersTheMethodsBaseClass)
{
  BytecodeAssembler a = fn(2);
  a.emit(_OP_GETBASE, 1);
  a.emit(_OP_RETURN, 1, 1);
  SQObjectPtr cl = closureOf(a);
  // The same closure runs before and after SetBase, which shows that the base is read from the
  // closure at run time and is null when none is set.
  EXPECT_EQ(result(cl).tag, OT_NULL);
  SQObjectPtr cls(SQClass::Create(ss, nullptr));
  cl.val.pClosure->SetBase(cls.val.pClass);
  EXPECT_EQ(result(cl).val.pClass, cls.val.pClass);
}

TEST_F(ExecMisc, CompoundMemberOperators)
{
  BytecodeAssembler a = fn(8, 2);
  SQInt32 kx = a.literal(str("x"));
  a.emit(_OP_LOAD, 3, kx);
  a.emit(_OP_LOADINT, 4, 3);
  // A1 packs two registers, the table's (1) in the high half and the operand's (4) in the low
  // half; A2 is the key's register. 5 * 3 = 15 is stored in x and also left in R(2).
  a.emit(_OP_COMPARITH, 2, (1 << 16) | 4, 3, '*');
  // The key is now a literal's index instead of a register: 15 - 3 = 12.
  a.emit(_OP_COMPARITH_K, 5, (1 << 16) | 4, unsigned(kx), '-');
  a.emit(_OP_INC, 6, 1, 3, 1);
  // The step is a signed byte, so 0xFE is -2. INC has just given the new value, 13; PINC gives the
  // old one, also 13, and leaves 11 in x.
  a.emit(_OP_PINC, 7, 1, 3, 0xFE);
  // R(1) to R(7) are all taken, so the array replaces this in R(0).
  a.emit(_OP_NEWOBJ, 0, 0, 0, SQ_NEWOBJ_ARRAY);
  for (unsigned r : {2u, 5u, 6u, 7u})
    a.emit(_OP_APPENDARRAY, 0, SQInt32(r), SQ_APPEND_REGISTER);
  a.emit(_OP_RETURN, 1, 0);
  SQObjectPtr t = table();
  t.val.pTable->NewSlot(str("x"), i(5));
  SQObjectPtr r = result(closureOf(a), {t});
  ASSERT_EQ(r.tag, OT_ARRAY);
  const SQInteger expected[] = {15, 12, 13, 13};
  for (unsigned n = 0; n < 4; n++)
    EXPECT_EQ(r.val.pArray->values[n].val.nInteger, expected[n]) << n;
  SQObjectPtr x;
  t.val.pTable->Get(str("x"), x);
  EXPECT_EQ(x.val.nInteger, 11);
  SQObjectPtr frozen(t), res;
  // The flag belongs to this reference, not to the table, so t itself stays writable.
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  EXPECT_FALSE(call(closureOf(a), {frozen}, res));
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
}

TEST_F(ExecMisc, OperatorsHandedOnWhole)
{
  struct Case
  {
    const char *what;
    SQOpcode op;
    unsigned a3;
    SQObjectPtr x, y;
    SQObjectPtr expected;
  };
  const Case cases[] = {
      {"cmp three-way", _OP_CMP, SQ_CMP_3W, i(3), i(5), i(-1)},
      {"cmp greater", _OP_CMP, SQ_CMP_G, i(3), i(5), SQObjectPtr(false)},
      {"cmp less or equal", _OP_CMP, SQ_CMP_LE, f(5.0f), i(5), SQObjectPtr(true)},
      {"and", _OP_BITW, SQ_BW_AND, i(12), i(10), i(8)},
      {"xor", _OP_BITW, SQ_BW_XOR, i(12), i(10), i(6)},
      {"shift left", _OP_BITW, SQ_BW_SHIFTL, i(1), i(3), i(8)},
      {"modulo", _OP_MOD, 0, i(-7), i(3), i(-1)},
  };
  for (const Case &c : cases)
  {
    BytecodeAssembler a = fn(4, 3);
    // The right operand comes first: A1 is y in R(2) and A2 is x in R(1), so the first case
    // compares 3 with 5 and gives -1.
    a.emit(c.op, 3, 2, 1, c.a3);
    a.emit(_OP_RETURN, 1, 3);
    SQObjectPtr r = result(closureOf(a), {c.x, c.y});
    EXPECT_TRUE(same(r, c.expected)) << c.what << ": " << describe(r);
  }
  BytecodeAssembler a = fn(5, 2);
  a.emit(_OP_CLONE, 2, 1);
  a.emit(_OP_TYPEOF, 3, 1);
  a.emit(_OP_LOADROOT, 4);
  a.emit(_OP_NEWOBJ, 0, 0, 0, SQ_NEWOBJ_ARRAY);
  for (unsigned r : {2u, 3u, 4u})
    a.emit(_OP_APPENDARRAY, 0, SQInt32(r), SQ_APPEND_REGISTER);
  a.emit(_OP_RETURN, 1, 0);
  SQObjectPtr t = table();
  t.val.pTable->NewSlot(str("k"), i(1));
  SQObjectPtr r = result(closureOf(a), {t});
  SQObjectPtrVec &vals = r.val.pArray->values;
  ASSERT_EQ(vals[0].tag, OT_TABLE);
  EXPECT_NE(vals[0].val.pTable, t.val.pTable);
  EXPECT_EQ(vals[0].val.pTable->CountUsed(), 1);
  // Strings are interned, so equal text means equal pointers.
  EXPECT_EQ(vals[1].val.pString, str("table").val.pString);
  EXPECT_EQ(vals[2].val.pTable, v->rootTable.val.pTable);
}
} // namespace
