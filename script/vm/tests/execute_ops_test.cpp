// The interpreter's instructions, group by group: every fast path against
// the general operation, loads and moves, jumps, object creation, type
// checks and static memos.
#include "executeTestSupport.h"

#include <nuvel/compiler/typeNames.h>
#include <nuvel/nuvel.h>
#include <nuvel/staticMemos.h>
#include <nuvel/weakRef.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A native debug hook that only makes the loop the debug one.
void quiet_hook(SQVM *, SQInteger, const SQChar *, SQInteger, const SQChar *) {}

class ExecOps : public ExecTest
{
protected:
  // Calls cl(native, self, x) with the native call depth at `depth`, under
  // the debug loop (which always makes the native's own call) or the plain one.
  bool callAtDepth(const SQObjectPtr &cl, const SQObjectPtr &native, const SQObjectPtr &self, const SQObjectPtr &x,
                   bool debug, SQInteger depth, SQObjectPtr &res)
  {
    sq_setnativedebughook(v, debug ? quiet_hook : nullptr);
    SQInteger saved = v->nativeCalls;
    v->nativeCalls = depth;
    bool ok = call(cl, {native, self, x}, res);
    v->nativeCalls = saved;
    sq_setnativedebughook(v, nullptr);
    return ok;
  }
  // Ends a function whose register 3 holds 0 with the conditional jump op
  // (constant k, last operand a3) on register 1: the closure returns 1
  // when the jump is taken, else 0.
  SQObjectPtr jumpTestClosure(BytecodeAssembler &a, SQOpcode op, SQInt32 k, unsigned a3)
  {
    a.emitTo(op, "yes", 0, k, 1, a3);
    a.emit(_OP_RETURN, 1, 3);
    a.label("yes");
    a.emit(_OP_LOADINT, 3, 1);
    a.emit(_OP_RETURN, 1, 3);
    return closureOf(a);
  }
  // body(lead, kind, sense, a) for each lead, kind and jump sense, with a a
  // fresh function of two parameters and `stack` registers whose register 3
  // holds 0.
  template <class Lead, size_t NL, class Kind, size_t NK, class F>
  void forEachJumpCase(const Lead (&leads)[NL], const Kind (&kinds)[NK], unsigned stack, F body)
  {
    for (const Lead &lead : leads)
      for (const Kind &kind : kinds)
        for (unsigned sense : {0u, 1u})
        {
          BytecodeAssembler a = fn(stack, 2);
          a.emit(_OP_LOADINT, 3, 0);
          body(lead, kind, sense, a);
        }
  }
};

TEST_F(ExecOps, ArithmeticFastPathsEqualTheGeneralOperation)
{
  struct Op
  {
    SQOpcode op;
    char c;
  };
  const Op ops[] = {{_OP_ADD, '+'}, {_OP_SUB, '-'}, {_OP_MUL, '*'}, {_OP_DIV, '/'}, {_OP_MOD, '%'}};
  SQObjectPtr s = str("a");
  const std::pair<SQObjectPtr, SQObjectPtr> pairs[] = {
      {i(7), i(-2)},      {i(1), i(2)},           {f(1.0f), f(2.0f)},  {i(3), f(0.5f)},  {f(0.5f), i(3)},
      {SQObjectPtr(), i(5)}, {SQObjectPtr(), f(1.5f)}, {i(5), SQObjectPtr()}, {s, SQObjectPtr()}, {s, i(4)},
      {i(std::numeric_limits<SQInteger>::max()), i(1)},
      {i(std::numeric_limits<SQInteger>::min()), i(-1)}, {i(5), i(0)}, {i(-7), i(3)}, {i(SQInteger(1) << 40), i(3)},
  };
  for (const Op &op : ops)
  {
    BytecodeAssembler a = fn(4, 3);
    a.emit(op.op, 3, 2, 1);
    a.emit(_OP_RETURN, 1, 3);
    SQObjectPtr cl = closureOf(a);
    for (const auto &[x, y] : pairs)
    {
      SQObjectPtr expected;
      bool expectOk = v->ARITH_OP(SQUnsignedInteger(op.c), expected, x, y);
      std::string expectError = expectOk ? "" : lastError();
      SQObjectPtr got;
      bool ok = call(cl, {x, y}, got);
      std::string what = std::string(1, op.c) + " " + describe(x) + ", " + describe(y);
      ASSERT_EQ(ok, expectOk) << what << ": " << lastError();
      if (ok)
        EXPECT_TRUE(same(got, expected))
            << what << " gave " << describe(got) << ", expected " << describe(expected);
      else
        EXPECT_EQ(lastError(), expectError) << what;
    }
  }
}

// x + k runs as ADDI, and x - k, x + k, x * k and x % k as a LOADINT of k
// with the operation on that register, which the plain loop runs together;
// each must give what the general operation gives, errors included, in every
// arrangement of the registers and when a jump lands on the operation alone.
// The operator of a shape: an arithmetic character or a bitwise code
// (SQVM::BW_OP's, 0 & ... 6 >>>).
struct LoadedOperandOp
{
  char arith;
  int bitwise;
  std::string text() const { return arith ? std::string(1, arith) : "bitwise " + std::to_string(bitwise); }
};

// The arrangements of a load into a register and the operation opc (bitwise
// code a3) on x in register 1 and that register, the result returned: into
// the loaded register, elsewhere, with the load kept and returned, into x,
// and with a jump landing on the operation alone.
using LoadInto = std::function<void(BytecodeAssembler &, unsigned)>;
struct LoadedArrangement
{
  std::string name;
  bool returnsLoad; // the loaded register must still hold k
  std::function<void(BytecodeAssembler &, const LoadInto &)> emit;
};
std::vector<LoadedArrangement> loadedArrangements(SQOpcode opc, unsigned a3)
{
  return {
      {" into it", false, [=](BytecodeAssembler &a, const LoadInto &load) {
         load(a, 3);
         a.emit(opc, 3, 3, 1, a3);
         a.emit(_OP_RETURN, 1, 3);
       }},
      {" elsewhere", false, [=](BytecodeAssembler &a, const LoadInto &load) {
         load(a, 2);
         a.emit(opc, 3, 2, 1, a3);
         a.emit(_OP_RETURN, 1, 3);
       }},
      {", the load kept", true, [=](BytecodeAssembler &a, const LoadInto &load) {
         load(a, 2);
         a.emit(opc, 3, 2, 1, a3);
         a.emit(_OP_RETURN, 1, 2);
       }},
      {" into x", false, [=](BytecodeAssembler &a, const LoadInto &load) {
         load(a, 2);
         a.emit(opc, 1, 2, 1, a3);
         a.emit(_OP_RETURN, 1, 1);
       }},
      {", a jump onto the operation", false, [=](BytecodeAssembler &a, const LoadInto &load) {
         load(a, 2);
         a.emitTo(_OP_JMP, "op");
         a.emit(_OP_LOADINT, 2, 999);
         a.label("op");
         a.emit(opc, 3, 2, 1, a3);
         a.emit(_OP_RETURN, 1, 3);
       }},
  };
}

TEST_F(ExecOps, ImmediateAddAndLoadedOperandEqualTheGeneralOperation)
{
  using Body = std::function<void(BytecodeAssembler &, SQInteger)>;
  auto closureWith = [&](const Body &body, SQInteger k) {
    BytecodeAssembler a = fn(5, 2);
    body(a, k);
    return closureOf(a);
  };
  struct Shape
  {
    std::string name;
    LoadedOperandOp op;
    bool returnsLoad; // the loaded register must still hold k
    bool literal;     // k comes from a literal (_OP_LOAD), so it may be wide
    Body body;
  };
  std::vector<Shape> shapes = {
      {"ADDI", {'+', 0}, false, false, [](BytecodeAssembler &a, SQInteger k) {
         a.emit(_OP_ADDI, 3, SQInt32(k), 1);
         a.emit(_OP_RETURN, 1, 3);
       }},
      {"ADDI in place", {'+', 0}, false, false, [](BytecodeAssembler &a, SQInteger k) {
         a.emit(_OP_ADDI, 1, SQInt32(k), 1);
         a.emit(_OP_RETURN, 1, 1);
       }},
  };
  const std::pair<LoadedOperandOp, SQOpcode> paired[] = {
      {{'-', 0}, _OP_SUB},  {{'+', 0}, _OP_ADD},  {{'*', 0}, _OP_MUL},  {{'%', 0}, _OP_MOD},
      {{0, 0}, _OP_BITW},   {{0, 2}, _OP_BITW},   {{0, 3}, _OP_BITW},   {{0, 4}, _OP_BITW},
      {{0, 5}, _OP_BITW},   {{0, 6}, _OP_BITW},   {{0, 1}, _OP_BITW}, // 1 is no operator: an error
  };
  for (auto [op, opc] : paired)
    for (bool literal : {false, true})
    {
      // The load of k into register r: an immediate or a literal.
      auto load = [literal](BytecodeAssembler &a, unsigned r, SQInteger k) {
        if (literal)
          a.emit(_OP_LOAD, r, a.literal(SQObjectPtr(k)));
        else
          a.emit(_OP_LOADINT, r, SQInt32(k));
      };
      unsigned a3 = unsigned(op.bitwise);
      std::string name = std::string(literal ? "literal load, " : "load, ") + op.text();
      for (const LoadedArrangement &arr : loadedArrangements(opc, a3))
        shapes.push_back({name + arr.name, op, arr.returnsLoad, literal, [=](BytecodeAssembler &a, SQInteger k) {
                            arr.emit(a, [&](BytecodeAssembler &b, unsigned r) { load(b, r, k); });
                          }});
    }
  SQObjectPtr s = str("a");
  const SQObjectPtr xs[] = {i(7),
                            i(-1),
                            i(-1000),
                            i(SQInteger(0x123456789)),
                            f(2.5f),
                            f(-0.0f),
                            SQObjectPtr(),
                            s,
                            i(std::numeric_limits<SQInteger>::max()),
                            i(std::numeric_limits<SQInteger>::min())};
  // Shift counts around the word size and negative ones shift the other way.
  const SQInteger ks[] = {1,  -1,  0,   3,   63, 64,          70,
                          -63, -64, -70, std::numeric_limits<SQInt32>::max(), std::numeric_limits<SQInt32>::min()};
  // Only a literal holds these.
  const SQInteger wideKs[] = {SQInteger(2147483648), SQInteger(1) << 40, -(SQInteger(1) << 40),
                              std::numeric_limits<SQInteger>::max(), std::numeric_limits<SQInteger>::min()};
  std::vector<SQInteger> literalKs(std::begin(ks), std::end(ks));
  literalKs.insert(literalKs.end(), std::begin(wideKs), std::end(wideKs));
  const std::vector<SQInteger> immediateKs(std::begin(ks), std::end(ks));
  for (const Shape &shape : shapes)
    for (SQInteger k : shape.literal ? literalKs : immediateKs)
    {
      SQObjectPtr cl = closureWith(shape.body, k);
      for (const SQObjectPtr &x : xs)
      {
        std::string what = shape.name + ": " + describe(x) + " " + shape.op.text() + " " + std::to_string(k);
        SQObjectPtr expected;
        bool expectOk = shape.op.arith ? v->ARITH_OP(SQUnsignedInteger(shape.op.arith), expected, x, i(k))
                                       : v->BW_OP(SQUnsignedInteger(shape.op.bitwise), expected, x, i(k));
        if (shape.returnsLoad && expectOk)
          expected = i(k);
        std::string expectError = expectOk ? "" : lastError();
        SQObjectPtr got;
        bool ok = call(cl, {x}, got);
        ASSERT_EQ(ok, expectOk) << what << ": " << lastError();
        if (ok)
          EXPECT_TRUE(same(got, expected))
              << what << " gave " << describe(got) << ", expected " << describe(expected);
        else
          EXPECT_EQ(lastError(), expectError) << what;
      }
    }
}

// x + k, x - k, x * k and x / k with a loaded float k run together in the
// plain loop as the integer ones do; each must give the general operation's
// value or error (a zero or NaN divisor, a null, a string) in every
// arrangement. `%` on a loaded float is not paired and must still agree.
TEST_F(ExecOps, LoadedFloatOperandEqualsTheGeneralOperation)
{
  const std::pair<char, SQOpcode> ops[] = {{'+', _OP_ADD}, {'-', _OP_SUB}, {'*', _OP_MUL}, {'/', _OP_DIV}, {'%', _OP_MOD}};
  SQObjectPtr s = str("a");
  const SQObjectPtr xs[] = {i(7), i(-3), i(SQInteger(1) << 40), f(2.5f), f(-0.0f), f(NAN), SQObjectPtr(), s};
  const SQFloat ks[] = {0.5f, -3.0f, 0.0f, -0.0f, NAN, 1e30f};
  for (auto [c, opc] : ops)
    for (const LoadedArrangement &arr : loadedArrangements(opc, 0))
      for (SQFloat k : ks)
      {
        BytecodeAssembler a = fn(5, 2);
        SQInt32 bits;
        memcpy(&bits, &k, sizeof bits);
        arr.emit(a, [&](BytecodeAssembler &b, unsigned r) { b.emit(_OP_LOADFLOAT, r, bits); });
        SQObjectPtr cl = closureOf(a);
        for (const SQObjectPtr &x : xs)
        {
          std::string what = std::string(1, c) + arr.name + ": " + describe(x) + " " + c + " " + describe(f(k));
          SQObjectPtr expected;
          bool expectOk = v->ARITH_OP(SQUnsignedInteger(c), expected, x, f(k));
          if (arr.returnsLoad && expectOk)
            expected = f(k);
          std::string expectError = expectOk ? "" : lastError();
          SQObjectPtr got;
          bool ok = call(cl, {x}, got);
          ASSERT_EQ(ok, expectOk) << what << ": " << lastError();
          if (ok)
            EXPECT_TRUE(same(got, expected)) << what << " gave " << describe(got) << ", expected " << describe(expected);
          else
            EXPECT_EQ(lastError(), expectError) << what;
        }
      }
}

// Integer shifts against their definition, so the operator's general path
// is itself checked: counts of 64 and more give the sign fill (>>) or 0, a
// negative count shifts the other way, >>> shifts in zeros.
TEST_F(ExecOps, IntegerShiftsAtTheWordEdges)
{
  struct Case
  {
    int op;
    SQInteger a, b, expected;
  };
  const SQInteger minInt = std::numeric_limits<SQInteger>::min();
  const Case cases[] = {
      {4, 1, 3, 8},       {4, 1, 63, minInt},  {4, 1, 64, 0},      {4, -1, 70, 0},      {4, -16, -2, -4},
      {4, -16, -64, -1},  {4, 16, -64, 0},     {4, 5, minInt, 0},  {5, -16, 2, -4},     {5, -16, 64, -1},
      {5, 16, 64, 0},     {5, 1, -3, 8},       {5, 1, -64, 0},     {6, -16, 60, 15},    {6, -1, 64, 0},
      {6, -1, 63, 1},     {6, 1, -63, minInt}, {6, minInt, minInt, 0}, {0, 12, 10, 8}, {2, 12, 10, 14},
      {3, 12, 10, 6},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr got;
    ASSERT_TRUE(v->BW_OP(SQUnsignedInteger(c.op), got, i(c.a), i(c.b))) << lastError();
    EXPECT_TRUE(same(got, i(c.expected))) << c.op << ": " << c.a << ", " << c.b << " gave " << describe(got);
  }
}

// `s = a + b + c` adds onto one register; the plain loop makes one string
// of a run of such adds. Every arrangement must give what the adds give one
// by one, the same interned string, with the loaded registers set, errors
// and values that are not plain text included, at lengths around its buffer.
TEST_F(ExecOps, StringAddChainsEqualTheAddsOneByOne)
{
  struct Shape
  {
    const char *name;
    std::function<void(BytecodeAssembler &)> body;
    // The result from x, y, z through the general operation; false on an error.
    std::function<bool(SQObjectPtr &, const SQObjectPtr &, const SQObjectPtr &, const SQObjectPtr &)> expect;
  };
  auto add = [&](SQObjectPtr &d, const SQObjectPtr &l, const SQObjectPtr &r) { return v->ARITH_OP('+', d, l, r); };
  SQObjectPtr item = str("item"), semi = str(";");
  const Shape shapes[] = {
      {"load, add, load, add (\"item\" + x + \";\")",
       [&](BytecodeAssembler &a) {
         a.emit(_OP_LOAD, 4, a.literal(item));
         a.emit(_OP_ADD, 4, 1, 4);
         a.emit(_OP_LOAD, 5, a.literal(semi));
         a.emit(_OP_ADD, 4, 5, 4);
         a.emit(_OP_RETURN, 1, 4);
       },
       [&](SQObjectPtr &d, const SQObjectPtr &x, const SQObjectPtr &, const SQObjectPtr &) {
         return add(d, item, x) && add(d, d, semi);
       }},
      {"the loaded register holds its literal",
       [&](BytecodeAssembler &a) {
         a.emit(_OP_ADD, 4, 2, 1);
         a.emit(_OP_LOAD, 5, a.literal(semi));
         a.emit(_OP_ADD, 4, 5, 4);
         a.emit(_OP_RETURN, 1, 5);
       },
       [&](SQObjectPtr &d, const SQObjectPtr &x, const SQObjectPtr &y, const SQObjectPtr &) {
         SQObjectPtr t;
         if (!add(t, x, y))
           return false;
         d = semi;
         return true;
       }},
      {"registers x + y + z + x",
       [](BytecodeAssembler &a) {
         a.emit(_OP_ADD, 4, 2, 1);
         a.emit(_OP_ADD, 4, 3, 4);
         a.emit(_OP_ADD, 4, 1, 4);
         a.emit(_OP_RETURN, 1, 4);
       },
       [&](SQObjectPtr &d, const SQObjectPtr &x, const SQObjectPtr &y, const SQObjectPtr &z) {
         return add(d, x, y) && add(d, d, z) && add(d, d, x);
       }},
      {"into an operand: x = x + y + z",
       [](BytecodeAssembler &a) {
         a.emit(_OP_ADD, 1, 2, 1);
         a.emit(_OP_ADD, 1, 3, 1);
         a.emit(_OP_RETURN, 1, 1);
       },
       [&](SQObjectPtr &d, const SQObjectPtr &x, const SQObjectPtr &y, const SQObjectPtr &z) {
         return add(d, x, y) && add(d, d, z);
       }},
      {"z + (x + y) ends the run",
       [](BytecodeAssembler &a) {
         a.emit(_OP_ADD, 4, 2, 1);
         a.emit(_OP_ADD, 4, 4, 3);
         a.emit(_OP_RETURN, 1, 4);
       },
       [&](SQObjectPtr &d, const SQObjectPtr &x, const SQObjectPtr &y, const SQObjectPtr &z) {
         SQObjectPtr t;
         return add(t, x, y) && add(d, z, t);
       }},
      {"s + s ends the run",
       [](BytecodeAssembler &a) {
         a.emit(_OP_ADD, 4, 2, 1);
         a.emit(_OP_ADD, 4, 4, 4);
         a.emit(_OP_RETURN, 1, 4);
       },
       [&](SQObjectPtr &d, const SQObjectPtr &x, const SQObjectPtr &y, const SQObjectPtr &) {
         return add(d, x, y) && add(d, d, d);
       }},
      {"the first sum kept beside the second",
       [](BytecodeAssembler &a) {
         a.emit(_OP_ADD, 4, 2, 1);
         a.emit(_OP_ADD, 5, 3, 4);
         a.emit(_OP_ADD, 4, 5, 4);
         a.emit(_OP_RETURN, 1, 4);
       },
       [&](SQObjectPtr &d, const SQObjectPtr &x, const SQObjectPtr &y, const SQObjectPtr &z) {
         SQObjectPtr t;
         return add(d, x, y) && add(t, d, z) && add(d, d, t);
       }},
      {"a jump onto the second add",
       [](BytecodeAssembler &a) {
         a.emit(_OP_MOVE, 4, 3);
         a.emitTo(_OP_JMP, "second");
         a.emit(_OP_ADD, 4, 2, 1);
         a.label("second");
         a.emit(_OP_ADD, 4, 1, 4);
         a.emit(_OP_RETURN, 1, 4);
       },
       [&](SQObjectPtr &d, const SQObjectPtr &x, const SQObjectPtr &, const SQObjectPtr &z) { return add(d, z, x); }},
  };
  std::vector<SQObjectPtr> values = {i(42), i(std::numeric_limits<SQInteger>::min()), f(2.5f), f(-0.0f), f(1e20f),
                                     SQObjectPtr(true), SQObjectPtr(false), SQObjectPtr(), table()};
  for (size_t n : {0, 1, 9, 120, 200, 250, 255, 256, 300})
    values.push_back(str(std::string(n, char('a' + n % 26)).c_str()));
  for (const Shape &shape : shapes)
  {
    BytecodeAssembler a = fn(8, 4);
    shape.body(a);
    SQObjectPtr cl = closureOf(a);
    for (const SQObjectPtr &x : values)
      for (const SQObjectPtr &y : values)
        for (const SQObjectPtr &z : values)
        {
          std::string what = std::string(shape.name) + ": " + describe(x).substr(0, 12) + ", " +
                             describe(y).substr(0, 12) + ", " + describe(z).substr(0, 12);
          SQObjectPtr expected;
          bool expectOk = shape.expect(expected, x, y, z);
          std::string expectError = expectOk ? "" : lastError();
          SQObjectPtr got;
          bool ok = call(cl, {x, y, z}, got);
          ASSERT_EQ(ok, expectOk) << what << ": " << lastError();
          if (!ok)
            EXPECT_EQ(lastError(), expectError) << what;
          else // interned: the same text is the same object
            ASSERT_TRUE(same(got, expected)) << what << " gave " << describe(got).substr(0, 40);
        }
  }
}

// `t["k" + x]` with the sum's register taking the value is looked up by the
// text in the plain loop; the debug loop runs every step, so both must agree
// on values, frozen flags, weak slots, delegates, misses and errors.
TEST_F(ExecOps, TableGetOfAJoinedKeyEqualsTheSteps)
{
  SQObjectPtr k = str("k");
  auto keyed_get = [&](unsigned target, unsigned lookup) {
    return [&k, target, lookup](BytecodeAssembler &a) {
      a.emit(_OP_LOAD, 4, a.literal(k));
      a.emit(_OP_ADD, 4, 1, 4);
      a.emit(_OP_GET, target, 4, 2, lookup);
      a.emit(_OP_RETURN, 1, 4);
    };
  };
  const std::pair<const char *, std::function<void(BytecodeAssembler &)>> shapes[] = {
      {"t[\"k\" + x] into the key's register", keyed_get(4, 0)},
      {"missing reads as null", keyed_get(4, SQ_LOOKUP_MISSING_NULL)},
      {"type methods only", keyed_get(4, SQ_LOOKUP_TYPE_METHODS_ONLY)},
      {"the key kept beside the value", keyed_get(5, 0)},
      {"t[x + z]",
       [](BytecodeAssembler &a) {
         a.emit(_OP_ADD, 4, 3, 1);
         a.emit(_OP_GET, 4, 4, 2);
         a.emit(_OP_RETURN, 1, 4);
       }},
  };
  SQObjectPtr t = table(), inner = table(), del = table(), withDelegate = table();
  auto set = [&](SQObjectPtr &tbl, const char *key, const SQObjectPtr &val) {
    tbl.val.pTable->NewSlot(str(key), val);
  };
  set(t, "k1", i(10));
  set(t, "k2", str("two"));
  set(t, "k2.5", f(2.5f));
  set(t, "knull", SQObjectPtr(true));
  set(t, "k1;", i(11));
  set(t, "kx", inner);
  set(t, "k3", SQObjectPtr(inner.val.pTable->GetWeakRef(ss->allocCtx, OT_TABLE, 0)));
  set(del, "k4", i(40));
  set(withDelegate, "k1", i(-1));
  ASSERT_TRUE(withDelegate.val.pTable->SetDelegate(del.val.pTable));
  SQObjectPtr frozen = t;
  frozen.setFlags(SQOBJ_FLAG_IMMUTABLE);
  const SQObjectPtr containers[] = {t, frozen, withDelegate, SQObjectPtr(SQArray::Create(ss, 0)), str("text"),
                                    SQObjectPtr()};
  const SQObjectPtr xs[] = {i(1), i(3), i(4), i(99), str("x"), f(2.5f), SQObjectPtr(), str("1;")};
  const SQObjectPtr zs[] = {str(""), str(";"), str("k")};
  for (const auto &[name, body] : shapes)
  {
    BytecodeAssembler a = fn(8, 4);
    body(a);
    SQObjectPtr cl = closureOf(a);
    for (const SQObjectPtr &y : containers)
      for (const SQObjectPtr &x : xs)
        for (const SQObjectPtr &z : zs)
        {
          std::string what = std::string(name) + ": " + describe(x) + " in " + describe(y) + ", " + describe(z);
          sq_setnativedebughook(v, quiet_hook);
          SQObjectPtr expected;
          bool expectOk = call(cl, {x, y, z}, expected);
          std::string expectError = expectOk ? "" : lastError();
          sq_setnativedebughook(v, nullptr);
          SQObjectPtr got;
          bool ok = call(cl, {x, y, z}, got);
          ASSERT_EQ(ok, expectOk) << what << ": " << lastError();
          if (!ok)
            EXPECT_EQ(lastError(), expectError) << what;
          else
          {
            EXPECT_TRUE(same(got, expected)) << what << " gave " << describe(got) << ", expected " << describe(expected);
            EXPECT_EQ(got.flags, expected.flags) << what;
          }
        }
  }
}

TEST_F(ExecOps, DivisionEdges)
{
  BytecodeAssembler a = fn(4, 3);
  a.emit(_OP_DIV, 3, 2, 1);
  a.emit(_OP_RETURN, 1, 3);
  SQObjectPtr cl = closureOf(a);
  struct Case
  {
    SQObjectPtr x, y;
    const char *error;
    SQObjectPtr expected;
  };
  const Case cases[] = {
      {i(5), i(0), "integer division by zero", {}},
      {i(std::numeric_limits<SQInteger>::min()), i(-1), "integer overflow", {}},
      {f(1.0f), i(0), "float division by zero", {}},
      {f(1.0f), f(-0.0f), "float division by zero", {}},
      {f(1.0f), f(NAN), "float division by zero", {}},
      {i(7), i(-2), nullptr, i(-3)},
      {i(1), i(2), nullptr, i(0)},
      {f(1.0f), i(2), nullptr, f(0.5f)},
  };
  for (const Case &c : cases)
  {
    SQObjectPtr got;
    bool ok = call(cl, {c.x, c.y}, got);
    EXPECT_EQ(ok, c.error == nullptr) << describe(c.x) << " / " << describe(c.y);
    if (c.error)
      EXPECT_EQ(lastError(), c.error);
    else
      EXPECT_TRUE(same(got, c.expected)) << describe(got);
  }
}

TEST_F(ExecOps, IncrementsAndUnaryOperators)
{
  struct Case
  {
    const char *what;
    SQOpcode op;
    unsigned a3;
    SQObjectPtr in;
    SQObjectPtr reg0;  // R(3) after
    SQObjectPtr reg1;  // R(1) after
    const char *error;
  };
  const Case cases[] = {
      {"incl int", _OP_INCL, 0xFF, i(5), {}, i(4), nullptr},
      {"incl float", _OP_INCL, 2, f(0.5f), {}, f(2.5f), nullptr},
      {"incl null", _OP_INCL, 3, SQObjectPtr(), {}, i(3), nullptr},
      {"pincl int", _OP_PINCL, 1, i(9), i(9), i(10), nullptr},
      {"pincl float", _OP_PINCL, 1, f(1.5f), f(1.5f), f(2.5f), nullptr},
      {"pincl bool fails", _OP_PINCL, 1, SQObjectPtr(true), {}, {}, "arith"},
      {"bwnot", _OP_BWNOT, 0, i(5), i(-6), i(5), nullptr},
      {"bwnot float", _OP_BWNOT, 0, f(1.0f), {}, {}, "attempt to perform a bitwise op on a float"},
      {"not -0.0", _OP_NOT, 0, f(-0.0f), SQObjectPtr(true), f(-0.0f), nullptr},
      {"not 0.0", _OP_NOT, 0, f(0.0f), SQObjectPtr(true), f(0.0f), nullptr},
      {"not 1", _OP_NOT, 0, i(1), SQObjectPtr(false), i(1), nullptr},
      {"neg", _OP_NEG, 0, i(4), i(-4), i(4), nullptr},
  };
  for (const Case &c : cases)
  {
    BytecodeAssembler a = fn(4, 2);
    a.emit(_OP_LOADINT, 3, 77);
    a.emit(c.op, 3, 1, 0, c.a3);
    // [this-less] result array: R(3), R(1)
    a.emit(_OP_NEWOBJ, 2, 2, 0, SQ_NEWOBJ_ARRAY);
    a.emit(_OP_APPENDARRAY, 2, 3, SQ_APPEND_REGISTER);
    a.emit(_OP_APPENDARRAY, 2, 1, SQ_APPEND_REGISTER);
    a.emit(_OP_RETURN, 1, 2);
    SQObjectPtr cl = closureOf(a), res;
    bool ok = call(cl, {c.in}, res);
    ASSERT_EQ(ok, c.error == nullptr) << c.what << ": " << lastError();
    if (!ok)
    {
      if (std::string(c.error) != "arith")
      {
        EXPECT_EQ(lastError(), c.error) << c.what;
      }
      continue;
    }
    SQArray *arr = res.val.pArray;
    if (c.op != _OP_INCL)
    {
      EXPECT_TRUE(same(arr->values[0], c.reg0)) << c.what << ": " << describe(arr->values[0]);
    }
    EXPECT_TRUE(same(arr->values[1], c.reg1)) << c.what << ": " << describe(arr->values[1]);
  }
}

TEST_F(ExecOps, LoadsAndFusedMoves)
{
  BytecodeAssembler a = fn(10, 2);
  SQInt32 k0 = a.literal(i(40)), k1 = a.literal(str("s"));
  a.emit(_OP_LOAD_MOVE, 2, k0, 3, 1);  // R2 = 40, R3 = R1
  a.emit(_OP_DLOAD, 4, k1, 5, k0);     // R4 = "s", R5 = 40
  a.emit(_OP_DMOVE, 6, 2, 7, 4);       // R6 = R2, R7 = R4
  a.emit(_OP_LOADINT, 8, -3);
  a.emitFloat(_OP_LOADFLOAT, 9, 2.5f);
  a.emit(_OP_NEWOBJ, 0, 0, 0, SQ_NEWOBJ_ARRAY);
  for (unsigned r = 2; r <= 9; r++)
    a.emit(_OP_APPENDARRAY, 0, SQInt32(r), SQ_APPEND_REGISTER);
  a.emit(_OP_LOADNULLS, 2, 7);
  for (unsigned r = 2; r <= 8; r++)
    a.emit(_OP_APPENDARRAY, 0, SQInt32(r), SQ_APPEND_REGISTER);
  a.emit(_OP_LOADBOOL, 2, 5);
  a.emit(_OP_APPENDARRAY, 0, 2, SQ_APPEND_REGISTER);
  a.emit(_OP_LOADCALLEE, 3, 0, 4, 1);  // R3 = callee, R4 = R1
  a.emit(_OP_APPENDARRAY, 0, 3, SQ_APPEND_REGISTER);
  a.emit(_OP_APPENDARRAY, 0, 4, SQ_APPEND_REGISTER);
  a.emit(_OP_RETURN, 1, 0);
  SQObjectPtr cl = closureOf(a);
  SQObjectPtr res = result(cl, {i(11)});
  ASSERT_EQ(res.tag, OT_ARRAY);
  SQObjectPtrVec &vals = res.val.pArray->values;
  ASSERT_EQ(vals.size(), 18u);
  const SQObjectPtr expected[] = {i(40), i(11), str("s"), i(40), i(40), str("s"), i(-3), f(2.5f)};
  for (unsigned n = 0; n < 8; n++)
    EXPECT_TRUE(same(vals[n], expected[n])) << n << ": " << describe(vals[n]);
  for (unsigned n = 8; n < 15; n++)
    EXPECT_EQ(vals[n].tag, OT_NULL) << n;
  EXPECT_TRUE(same(vals[15], SQObjectPtr(true)));
  EXPECT_TRUE(same(vals[16], cl));
  EXPECT_TRUE(same(vals[17], i(11)));
}

TEST_F(ExecOps, EqualityAndCompareJumps)
{
  // R1 op R2 -> bool
  struct EqCase
  {
    SQObjectPtr a, b;
    bool eq;
  };
  SQObjectPtr t1 = table(), t2 = table();
  const EqCase eqs[] = {
      {i(1), f(1.0f), true},    {str("x"), str("x"), true}, {t1, t1, true}, {t1, t2, false},
      {f(NAN), f(1.0f), true},  {i(0), SQObjectPtr(), false}, {SQObjectPtr(false), i(0), false},
      {f(-0.0f), f(0.0f), true},
  };
  for (SQOpcode op : {_OP_EQ, _OP_NE})
  {
    BytecodeAssembler a = fn(4, 3);
    a.emit(op, 3, 2, 1, 0);
    a.emit(_OP_RETURN, 1, 3);
    SQObjectPtr cl = closureOf(a);
    for (const EqCase &c : eqs)
    {
      SQObjectPtr r = result(cl, {c.a, c.b});
      EXPECT_TRUE(same(r, SQObjectPtr(op == _OP_EQ ? c.eq : !c.eq))) << describe(c.a) << " vs " << describe(c.b);
    }
  }
  // Compare-and-jump: returns 1 when the jump is taken, 0 otherwise.
  struct JCase
  {
    const char *what;
    SQOpcode op;
    unsigned a3;
    SQObjectPtr x;
    bool jumps;
  };
  const JCase jumps[] = {
      {"jcmpi less, jump when true, 3 < 10", _OP_JCMPI, SQ_CMP_L | SQ_CMP_JUMP_IF_TRUE, i(3), true},
      {"jcmpi less, jump when true, 10 < 10", _OP_JCMPI, SQ_CMP_L | SQ_CMP_JUMP_IF_TRUE, i(10), false},
      {"jcmpi less, jump when false, 3", _OP_JCMPI, SQ_CMP_L, i(3), false},
      {"jcmpi ge float", _OP_JCMPI, SQ_CMP_GE | SQ_CMP_JUMP_IF_TRUE, f(10.0f), true},
      {"jcmpi null is less", _OP_JCMPI, SQ_CMP_L | SQ_CMP_JUMP_IF_TRUE, SQObjectPtr(), true},
      {"jcmpf le", _OP_JCMPF, SQ_CMP_LE | SQ_CMP_JUMP_IF_TRUE, i(10), true},
      {"jcmpf g", _OP_JCMPF, SQ_CMP_G | SQ_CMP_JUMP_IF_TRUE, f(10.5f), true},
      {"jcmp three-way nonzero", _OP_JCMP, SQ_CMP_3W | SQ_CMP_JUMP_IF_TRUE, i(4), true},
      {"jcmp three-way zero", _OP_JCMP, SQ_CMP_3W | SQ_CMP_JUMP_IF_TRUE, i(10), false},
      {"jcmpk g", _OP_JCMPK, SQ_CMP_G | SQ_CMP_JUMP_IF_TRUE, i(11), true},
  };
  for (const JCase &c : jumps)
  {
    BytecodeAssembler a = fn(4, 2);
    SQInt32 k = a.literal(i(10));
    a.emit(_OP_LOADINT, 2, 10);
    a.emit(_OP_LOADINT, 3, 0);
    if (c.op == _OP_JCMPI)
      a.emitTo(c.op, "yes", 0, 10, 1, c.a3);
    else if (c.op == _OP_JCMPF)
      a.emitTo(c.op, "yes", 0, float_bits(10.0f), 1, c.a3);
    else if (c.op == _OP_JCMP)
      a.emitTo(c.op, "yes", 2, 0, 1, c.a3);
    else
      a.emitTo(c.op, "yes", unsigned(k), 0, 1, c.a3);
    a.emit(_OP_RETURN, 1, 3);
    a.label("yes");
    a.emit(_OP_LOADINT, 3, 1);
    a.emit(_OP_RETURN, 1, 3);
    SQObjectPtr r = result(closureOf(a), {c.x});
    EXPECT_EQ(r.val.nInteger, c.jumps ? 1 : 0) << c.what;
  }
  // A comparison that fails fails the instruction.
  BytecodeAssembler a = fn(4, 2);
  a.emitTo(_OP_JCMPI, "end", 0, 10, 1, SQ_CMP_L | SQ_CMP_JUMP_IF_TRUE);
  a.label("end");
  a.emit(_OP_RETURN, 255);
  SQObjectPtr res;
  EXPECT_FALSE(call(closureOf(a), {str("x")}, res));
  EXPECT_EQ(lastError().rfind("comparison between", 0), 0u) << lastError();
}

// A comparison kind of the conditional jumps and the test it stands for
// (null: an unknown kind, which fails the instruction).
template <class T> struct CompareKind
{
  unsigned code;
  const char *name;
  std::function<bool(T, T)> holds;
};

// What runs right before a conditional jump's test: a step of a register
// (-1: none) by an amount.
struct JumpLead
{
  const char *name;
  int reg;
  int step;
};

// The integer path of _OP_JCMPI against every comparison kind, both jump
// senses and each side of the immediate; unknown kinds fail the instruction.
TEST_F(ExecOps, IntegerCompareJumpEveryKind)
{
  using Kind = CompareKind<SQInteger>;
  const Kind kinds[] = {
      {SQ_CMP_G, ">", [](SQInteger x, SQInteger k) { return x > k; }},
      {SQ_CMP_GE, ">=", [](SQInteger x, SQInteger k) { return x >= k; }},
      {SQ_CMP_L, "<", [](SQInteger x, SQInteger k) { return x < k; }},
      {SQ_CMP_LE, "<=", [](SQInteger x, SQInteger k) { return x <= k; }},
      {SQ_CMP_3W, "<=>", [](SQInteger x, SQInteger k) { return x != k; }},
      {1, "kind 1", nullptr},
      {6, "kind 6", nullptr},
      {7, "kind 7", nullptr},
  };
  const SQInteger xs[] = {9, 10, 11, std::numeric_limits<SQInteger>::min(), std::numeric_limits<SQInteger>::max()};
  // What runs right before the test: nothing, an increment of the tested
  // register by step (the loop's `i++` or `i--`, which the plain loop runs
  // with the test), or an increment of another register (which must not).
  const JumpLead leads[] = {
      {"", -1, 0}, {", after x += 1", 1, 1}, {", after x -= 1", 1, -1}, {", after another += 1", 2, 1}};
  forEachJumpCase(leads, kinds, 4, [&](const JumpLead &lead, const Kind &kind, unsigned sense, BytecodeAssembler &a) {
        a.emit(_OP_LOADINT, 2, 5);
        if (lead.reg >= 0)
          a.emit(_OP_INCL, unsigned(lead.reg), unsigned(lead.reg), 0, unsigned(lead.step) & 0xFFu);
        SQObjectPtr cl = jumpTestClosure(a, _OP_JCMPI, 10, kind.code | (sense ? SQ_CMP_JUMP_IF_TRUE : 0));
        for (SQInteger x0 : xs)
        {
          SQInteger x = lead.reg == 1 ? SQInteger(SQUnsignedInteger(x0) + SQUnsignedInteger(lead.step)) : x0;
          std::string what = std::to_string(x0) + lead.name + ", " + kind.name + " 10, jump when " +
                             (sense ? "true" : "false");
          SQObjectPtr r;
          bool ok = call(cl, {i(x0)}, r);
          ASSERT_EQ(ok, kind.holds != nullptr) << what;
          if (ok)
          {
            EXPECT_EQ(r.val.nInteger, kind.holds(x, 10) == (sense != 0) ? 1 : 0) << what;
          }
        }
      });
}

// _OP_JCMPF against a float constant: every comparison kind, both jump
// senses, each side of the constant and NaN (unordered counts as equal);
// integers and null take the general comparison; unknown kinds fail. Also
// right after a float step of the tested register (`f += 0.5`, which the
// plain loop runs with the test) and of another register (which must not).
TEST_F(ExecOps, FloatCompareJumpEveryKind)
{
  using Kind = CompareKind<SQFloat>;
  const Kind kinds[] = {
      {SQ_CMP_G, ">", [](SQFloat x, SQFloat k) { return x > k; }},
      {SQ_CMP_GE, ">=", [](SQFloat x, SQFloat k) { return !(x < k); }},
      {SQ_CMP_L, "<", [](SQFloat x, SQFloat k) { return x < k; }},
      {SQ_CMP_LE, "<=", [](SQFloat x, SQFloat k) { return !(x > k); }},
      {SQ_CMP_3W, "<=>", [](SQFloat x, SQFloat k) { return x < k || x > k; }},
      {1, "kind 1", nullptr},
      {7, "kind 7", nullptr},
  };
  const SQFloat inf = std::numeric_limits<SQFloat>::infinity(), nan = std::numeric_limits<SQFloat>::quiet_NaN();
  const SQObjectPtr xs[] = {f(9.5f), f(10.0f), f(10.5f), f(-inf), f(inf), f(nan), i(10), i(11), i(9)};
  const JumpLead leads[] = {{"", -1, 0}, {", after x += 0.5", 1, 0}, {", after another += 0.5", 2, 0}};
  forEachJumpCase(leads, kinds, 5, [&](const JumpLead &lead, const Kind &kind, unsigned sense, BytecodeAssembler &a) {
        a.emitFloat(_OP_LOADFLOAT, 2, 1.0f);
        if (lead.reg >= 0)
        {
          a.emitFloat(_OP_LOADFLOAT, 4, 0.5f);
          a.emit(_OP_ADD, unsigned(lead.reg), 4, unsigned(lead.reg));
        }
        SQObjectPtr cl =
            jumpTestClosure(a, _OP_JCMPF, float_bits(10.0f), kind.code | (sense ? SQ_CMP_JUMP_IF_TRUE : 0));
        for (const SQObjectPtr &x0 : xs)
        {
          SQFloat x = x0.tag == OT_INTEGER ? SQFloat(x0.val.nInteger) : x0.val.fFloat;
          if (lead.reg == 1)
            x += 0.5f;
          std::string what = describe(x0) + lead.name + ", " + kind.name + " 10.0, jump when " +
                             (sense ? "true" : "false");
          SQObjectPtr r;
          bool ok = call(cl, {x0}, r);
          ASSERT_EQ(ok, kind.holds != nullptr) << what;
          if (ok)
          {
            EXPECT_EQ(r.val.nInteger, kind.holds(x, 10.0f) == (sense != 0) ? 1 : 0) << what;
          }
        }
      });
  // Null is less than any number; a string cannot be compared.
  BytecodeAssembler a = fn(4, 2);
  a.emit(_OP_LOADINT, 3, 0);
  SQObjectPtr cl = jumpTestClosure(a, _OP_JCMPF, float_bits(10.0f), SQ_CMP_L | SQ_CMP_JUMP_IF_TRUE);
  EXPECT_EQ(result(cl, {SQObjectPtr()}).val.nInteger, 1);
  SQObjectPtr res;
  EXPECT_FALSE(call(cl, {str("x")}, res));
  EXPECT_EQ(lastError().rfind("comparison between", 0), 0u) << lastError();
}

TEST_F(ExecOps, TruthJumps)
{
  struct Case
  {
    SQOpcode op;
    unsigned a2;
    SQObjectPtr x;
    bool jumps;
  };
  const Case cases[] = {
      {_OP_JZ, 0, f(-0.0f), true},        {_OP_JZ, 0, i(2), false},      {_OP_JZ, 1, i(2), true},
      {_OP_JZ, 1, SQObjectPtr(), false},  {_OP_AND, 0, i(0), true},      {_OP_AND, 0, i(3), false},
      {_OP_OR, 0, i(3), true},            {_OP_OR, 0, SQObjectPtr(false), false},
      {_OP_NULLCOALESCE, 0, i(0), true},  {_OP_NULLCOALESCE, 0, SQObjectPtr(), false},
  };
  for (const Case &c : cases)
  {
    BytecodeAssembler a = fn(4, 2);
    a.emit(_OP_LOADINT, 3, -1);
    if (c.op == _OP_JZ)
      a.emitTo(c.op, "yes", 1, 0, c.a2);
    else
      a.emitTo(c.op, "yes", 3, 0, 1);
    a.emit(_OP_LOADINT, 3, -2);
    a.label("yes");
    a.emit(_OP_RETURN, 1, 3);
    SQObjectPtr r = result(closureOf(a), {c.x});
    if (!c.jumps)
      EXPECT_EQ(r.val.nInteger, -2) << int(c.op) << " " << describe(c.x);
    else if (c.op == _OP_JZ)
      EXPECT_EQ(r.val.nInteger, -1) << describe(c.x);
    else
      EXPECT_TRUE(same(r, c.x)) << int(c.op) << " stores the tested value";
  }
}

TEST_F(ExecOps, ObjectCreationAndArrayGrowth)
{
  struct Case
  {
    SQInt32 a1;
    SQUnsignedInteger32 nodes;
  };
  for (Case c : {Case{0, 1}, Case{2, 2}, Case{3, 4}, Case{4, 4}, Case{5, 8}})
  {
    BytecodeAssembler a = fn(2);
    a.emit(_OP_NEWOBJ, 1, c.a1, 0, SQ_NEWOBJ_TABLE);
    a.emit(_OP_RETURN, 1, 1);
    SQObjectPtr t = result(closureOf(a));
    ASSERT_EQ(t.tag, OT_TABLE);
    EXPECT_EQ(t.val.pTable->NodeCount(), c.nodes) << "A1 = " << c.a1;
    EXPECT_EQ(t.val.pTable->delegate, nullptr);
  }
  BytecodeAssembler a = fn(3);
  SQInt32 k = a.literal(str("lit"));
  a.emit(_OP_NEWOBJ, 1, 0, 0, SQ_NEWOBJ_ARRAY);
  a.emit(_OP_NEWOBJ, 2, 0, 0, SQ_NEWOBJ_ARRAY);
  a.emit(_OP_APPENDARRAY, 2, 1, SQ_APPEND_REGISTER);
  a.emit(_OP_APPENDARRAY, 2, k, SQ_APPEND_LITERAL);
  a.emit(_OP_APPENDARRAY, 2, -5, SQ_APPEND_INT);
  a.emit(_OP_APPENDARRAY, 2, float_bits(0.25f), SQ_APPEND_FLOAT);
  a.label("four");
  a.emit(_OP_APPENDARRAY, 2, 1, SQ_APPEND_BOOL);
  a.emit(_OP_APPENDARRAY, 2, 99, 9);
  a.emit(_OP_APPENDARRAY, 1, 2, SQ_APPEND_REGISTER);
  a.emit(_OP_RETURN, 1, 1);
  SQObjectPtr outer = result(closureOf(a));
  ASSERT_EQ(outer.tag, OT_ARRAY);
  EXPECT_EQ(outer.val.pArray->values.capacity(), 4u) << "A1 = 0 reserves 4";
  SQArray *arr = outer.val.pArray->values[0].val.pArray;
  ASSERT_EQ(arr->Size(), 6);
  EXPECT_EQ(arr->values.capacity(), 8u) << "the fifth append doubles 4 to 8";
  EXPECT_EQ(arr->values[0].val.pArray, outer.val.pArray);
  EXPECT_EQ(arr->values[1].val.pString, str("lit").val.pString);
  EXPECT_EQ(arr->values[2].val.nInteger, -5);
  EXPECT_EQ(arr->values[3].val.fFloat, 0.25f);
  EXPECT_TRUE(same(arr->values[4], SQObjectPtr(true)));
  EXPECT_TRUE(same(arr->values[5], i(0))) << "an unknown kind appends 0";
  // The array holds the outer one and the outer holds it: break the cycle.
  arr->values.resize(0);
}

TEST_F(ExecOps, ClassesInheritAndRefuseNonClassBases)
{
  BytecodeAssembler a = fn(4, 2);
  a.emit(_OP_NEWOBJ, 2, 1, 0, SQ_NEWOBJ_CLASS);
  a.emit(_OP_RETURN, 1, 2);
  SQObjectPtr cl = closureOf(a);
  BytecodeAssembler b = fn(4, 2);
  b.emit(_OP_NEWOBJ, 2, -1, 0, SQ_NEWOBJ_CLASS);
  b.emit(_OP_RETURN, 1, 2);
  SQObjectPtr base = result(closureOf(b), {SQObjectPtr()});
  ASSERT_EQ(base.tag, OT_CLASS);
  EXPECT_EQ(base.val.pClass->base, nullptr);
  SQObjectPtr derived = result(cl, {base});
  ASSERT_EQ(derived.tag, OT_CLASS);
  EXPECT_EQ(derived.val.pClass->base, base.val.pClass);
  SQObjectPtr res;
  EXPECT_FALSE(call(cl, {i(3)}, res));
  EXPECT_EQ(lastError(), "trying to inherit from a integer");
}

TEST_F(ExecOps, CheckTypeInstanceofAndDocPatch)
{
  struct Case
  {
    SQObjectPtr x;
    SQInt32 mask;
    const char *error;
  };
  const Case cases[] = {
      {SQObjectPtr(), SQInt32(_RT_NULL), nullptr},
      {SQObjectPtr(), SQInt32(_RT_INTEGER), "type 'null' differs from the declared type 'int'"},
      {i(1), SQInt32(_RT_INTEGER | _RT_FLOAT), nullptr},
      {str("s"), SQInt32(_RT_INTEGER | _RT_NULL), "type 'string' differs from the declared type 'int|null'"},
  };
  for (const Case &c : cases)
  {
    BytecodeAssembler a = fn(2, 2);
    a.emit(_OP_CHECK_TYPE, 1, c.mask);
    a.emit(_OP_RETURN, 1, 1);
    SQObjectPtr res;
    bool ok = call(closureOf(a), {c.x}, res);
    EXPECT_EQ(ok, c.error == nullptr) << describe(c.x);
    if (c.error)
    {
      char expected_mask[160];
      type_mask_to_string(expected_mask, sizeof expected_mask, SQUnsignedInteger32(c.mask));
      EXPECT_NE(lastError().find(std::string("'") + expected_mask + "'"), std::string::npos) << lastError();
      EXPECT_NE(lastError().find(std::string("type '") + GetTypeName(c.x) + "'"), std::string::npos) << lastError();
    }
  }

  BytecodeAssembler a = fn(4, 3);
  a.emit(_OP_INSTANCEOF, 3, 2, 1);
  a.emit(_OP_RETURN, 1, 3);
  SQObjectPtr inst_of = closureOf(a), res;
  EXPECT_FALSE(call(inst_of, {i(1), i(2)}, res));
  EXPECT_EQ(lastError(), "cannot apply instanceof between a integer and a integer");
  SQObjectPtr tc(ss->typeClasses[SQ_TC_STRING]);
  EXPECT_TRUE(same(result(inst_of, {str("x"), tc}), SQObjectPtr(true)));
  EXPECT_TRUE(same(result(inst_of, {i(1), tc}), SQObjectPtr(false)));

  // The documentation entry moves from the placeholder key to the object.
  SQTable *docs = ss->docObjects.val.pTable;
  SQInteger used = docs->CountUsed();
  BytecodeAssembler d = fn(2, 2);
  d.emit(_OP_PATCH_DOCOBJ, 1, -7);
  d.emit(_OP_RETURN, 255);
  SQObjectPtr patch = closureOf(d), t = table();
  result(patch, {t});
  EXPECT_EQ(docs->CountUsed(), used) << "no entry under the placeholder: nothing changes";
  SQObjectPtr placeholder(reinterpret_cast<SQUserPointer>(intptr_t(-7)));
  docs->NewSlot(placeholder, str("the doc"));
  result(patch, {t});
  SQObjectPtr doc;
  EXPECT_FALSE(docs->Get(placeholder, doc));
  ASSERT_TRUE(docs->Get(SQObjectPtr(reinterpret_cast<SQUserPointer>(t.val.pTable)), doc));
  EXPECT_EQ(doc.val.pString, str("the doc").val.pString);
}

TEST_F(ExecOps, FreezeMarksTheSourceRegisterToo)
{
  BytecodeAssembler a = fn(4, 2);
  a.emit(_OP_FREEZE, 2, 1);
  a.emit(_OP_NEWOBJ, 3, 0, 0, SQ_NEWOBJ_ARRAY);
  a.emit(_OP_APPENDARRAY, 3, 1, SQ_APPEND_REGISTER);
  a.emit(_OP_APPENDARRAY, 3, 2, SQ_APPEND_REGISTER);
  a.emit(_OP_RETURN, 1, 3);
  SQObjectPtr r = result(closureOf(a), {table()});
  EXPECT_TRUE(sq_is_immutable(r.val.pArray->values[0]));
  EXPECT_TRUE(sq_is_immutable(r.val.pArray->values[1]));
}

// A function whose static expression appends to the array argument (a side
// effect) and yields a new value of the kind selected by the argument.
SQObjectPtr memo_function(ExecTest &t, SQInt32 memo, bool makeArray)
{
  BytecodeAssembler a = t.fn(5, 2);
  a.label("load");
  a.memoLoad(3, memo, "save");
  a.emit(_OP_APPENDARRAY, 1, 1, SQ_APPEND_INT);
  if (makeArray)
    a.emit(_OP_NEWOBJ, 4, 0, 0, SQ_NEWOBJ_ARRAY);
  else
    a.emit(_OP_NEWOBJ, 4, 0, 0, SQ_NEWOBJ_TABLE);
  a.label("save");
  a.memoSave(4, memo, "load");
  a.emit(_OP_RETURN, 1, 3);
  return t.closureOf(a);
}

TEST_F(ExecOps, StaticMemosRunOnceAndFreezeTheirValue)
{
  SQObjectPtr cl = memo_function(*this, 0, false);
  SQFunctionProto *proto = cl.val.pClosure->function;
  SQObjectPtr log(SQArray::Create(ss, 0));
  SQObjectPtr first = result(cl, {log});
  SQObjectPtr second = result(cl, {log});
  EXPECT_EQ(log.val.pArray->Size(), 1) << "side effects once";
  ASSERT_EQ(first.tag, OT_TABLE);
  EXPECT_EQ(first.val.pTable, second.val.pTable);
  EXPECT_TRUE(sq_is_immutable(second));
  EXPECT_EQ(proto->Instructions()[0].op, _OP_LOAD_STATIC_MEMO);
  EXPECT_EQ(ss->refsTable.GetRefCount(first), 1u);

  SQCompilation::resetStaticMemos(proto, ss);
  EXPECT_EQ(ss->refsTable.GetRefCount(first), 0u);
  SQObjectPtr third = result(cl, {log});
  EXPECT_EQ(log.val.pArray->Size(), 2) << "a reset runs the expression again";
  EXPECT_NE(third.val.pTable, first.val.pTable);
  SQCompilation::resetStaticMemos(proto, ss);
}

TEST_F(ExecOps, AutomaticMemoOfAnArrayRunsEveryTimeUnfrozen)
{
  SQObjectPtr cl = memo_function(*this, SQ_STATIC_MEMO_AUTO, true);
  SQObjectPtr log(SQArray::Create(ss, 0));
  SQObjectPtr first = result(cl, {log});
  SQObjectPtr second = result(cl, {log});
  EXPECT_EQ(log.val.pArray->Size(), 2);
  ASSERT_EQ(first.tag, OT_ARRAY);
  EXPECT_NE(first.val.pArray, second.val.pArray);
  EXPECT_FALSE(sq_is_immutable(second));
  EXPECT_EQ(cl.val.pClosure->function->Instructions()[0].op, _OP_DATA_NOP);
  // An automatic memo of a plain value is kept.
  SQObjectPtr kept = memo_function(*this, SQ_STATIC_MEMO_AUTO, false);
  result(kept, {log});
  EXPECT_EQ(kept.val.pClosure->function->Instructions()[0].op, _OP_DATA_NOP) << "a table is refused too";
}
} // namespace

namespace
{
// A function of the given frame size that calls its first parameter with
// its second as this and its third in every register above, up to r7:
// CALL target, r1, r4, nargs; then returns register `returned`.
using CallShape = std::pair<unsigned, std::function<void(BytecodeAssembler &)>>;
CallShape callShape(unsigned target, unsigned nargs, unsigned returned, unsigned stack = 9)
{
  return {stack, [=](BytecodeAssembler &a) {
            a.emit(_OP_MOVE, 4, 2);
            for (unsigned r = 5; r < 8 && r < stack; r++)
              a.emit(_OP_MOVE, r, 3);
            a.emit(_OP_CALL, target, 1, 4, nargs);
            a.emit(_OP_RETURN, 1, returned);
          }};
}

// A native closure of a built-in with the given checks, outer values and
// environment.
SQObjectPtr native_of(SQSharedState *ss, SQFUNCTION f, SQInteger check, std::vector<SQInteger> masks,
                      SQInteger nouters = 0, const SQObjectPtr &env = SQObjectPtr())
{
  SQNativeClosure *nc = SQNativeClosure::Create(ss, f, nouters);
  nc->nParamsCheck = check;
  for (SQInteger m : masks)
    nc->typeCheck.push_back(m);
  if (env.tag == OT_ARRAY)
    nc->SetEnv(env.val.pArray->GetWeakRef(ss->allocCtx, OT_ARRAY, 0));
  return SQObjectPtr(nc);
}
} // namespace

// The plain loop appends one value to a writable array in place; the debug
// loop always calls the native. Both must leave the same result, the same
// slot above the argument, the same array and the same errors, for every
// check a closure of that native may carry.
TEST_F(ExecOps, ArrayAppendInPlaceEqualsTheNativeCall)
{
  // stack: the frame's size; at 6 the call's callee and value are its last
  // two registers and the result is pushed at its top.
  const std::pair<const char *, CallShape> shapes[] = {
      {"result to a register", callShape(8, 2, 8)},
      {"the slot above the argument", callShape(8, 2, 6)},
      {"no target", callShape(255, 2, 6)},
      {"result onto this", callShape(4, 2, 4)},
      {"result onto the argument", callShape(5, 2, 5)},
      {"this alone", callShape(8, 1, 8)},
      {"two values", callShape(8, 3, 7)},
      {"operands in the frame's last registers", callShape(255, 2, 5, 6)},
      {"last registers, result onto this", callShape(4, 2, 4, 6)},
  };
  SQObjectPtr bound(SQArray::Create(ss, 0));
  // The native itself relies on its first mask for an array `this`.
  const SQInteger arrayMask = SQInteger(_RT_ARRAY), anyMask = -1, intMask = SQInteger(_RT_INTEGER);
  const std::pair<const char *, SQObjectPtr> natives[] = {
      {"a. at least 2", native_of(ss, sq_array_append_method, -2, {arrayMask, anyMask})},
      {"exactly 2", native_of(ss, sq_array_append_method, 2, {arrayMask})},
      {"exactly 3", native_of(ss, sq_array_append_method, 3, {arrayMask})},
      {"at least 3", native_of(ss, sq_array_append_method, -3, {arrayMask})},
      {"no count check", native_of(ss, sq_array_append_method, 0, {arrayMask})},
      {"integer value", native_of(ss, sq_array_append_method, -2, {arrayMask, intMask})},
      {"one outer value", native_of(ss, sq_array_append_method, -2, {arrayMask}, 1)},
      {"bound to an array", native_of(ss, sq_array_append_method, -2, {arrayMask}, 0, bound)},
  };
  const std::pair<const char *, std::function<SQObjectPtr()>> selves[] = {
      {"array", [&] { return SQObjectPtr(SQArray::Create(ss, 0)); }},
      {"frozen array",
       [&] {
         SQObjectPtr a(SQArray::Create(ss, 0));
         a.setFlags(SQOBJ_FLAG_IMMUTABLE);
         return a;
       }},
      {"table", [&] { return table(); }},
      {"null", [] { return SQObjectPtr(); }},
  };
  const SQObjectPtr values[] = {i(7), str("x")};
  const SQInteger depths[] = {0, SQ_MAX_NATIVE_CALLS};
  for (const auto &[name, shape] : shapes)
  {
    BytecodeAssembler a = fn(shape.first, 4);
    shape.second(a);
    SQObjectPtr cl = closureOf(a);
    for (const auto &[nname, native] : natives)
      for (const auto &[sname, makeSelf] : selves)
        for (const SQObjectPtr &x : values)
          for (SQInteger depth : depths)
          {
            std::string what = std::string(name) + ", " + nname + ", " + sname + ", " + describe(x) + ", depth " +
                               std::to_string(depth);
            // Named references: clang 14 cannot capture structured bindings.
            const SQObjectPtr &nativeFn = native;
            const auto &selfMaker = makeSelf;
            auto run = [&](bool debug, SQObjectPtr &self, SQObjectPtr &res) {
              if (bound.val.pArray->Size())
                bound.val.pArray->Resize(0);
              self = selfMaker();
              return callAtDepth(cl, nativeFn, self, x, debug, depth, res);
            };
            SQObjectPtr expectSelf, expected, self, got;
            bool expectOk = run(true, expectSelf, expected);
            std::string expectError = expectOk ? "" : lastError();
            SQInteger expectBound = bound.val.pArray->Size();
            bool ok = run(false, self, got);
            ASSERT_EQ(ok, expectOk) << what << ": " << lastError();
            EXPECT_EQ(bound.val.pArray->Size(), expectBound) << what;
            if (!ok)
            {
              EXPECT_EQ(lastError(), expectError) << what;
              continue;
            }
            bool isSelf = same(expected, expectSelf);
            EXPECT_EQ(same(got, self), isSelf) << what << " gave " << describe(got);
            if (!isSelf)
            {
              EXPECT_TRUE(same(got, expected))
                  << what << " gave " << describe(got) << ", expected " << describe(expected);
            }
            EXPECT_EQ(got.flags, expected.flags) << what;
            if (self.tag == OT_ARRAY)
            {
              SQArray *e = expectSelf.val.pArray, *g = self.val.pArray;
              ASSERT_EQ(g->Size(), e->Size()) << what;
              for (SQInteger k = 0; k < e->Size(); k++)
                EXPECT_EQ(describe(g->values[SQUnsignedInteger32(k)]), describe(e->values[SQUnsignedInteger32(k)]))
                    << what << " element " << k;
            }
          }
  }
}

// The plain loop answers len() of a string, array or table and tostring()
// of a number or bool in place; the debug loop always calls the native.
// Both must give the same result or error and leave this and the slot
// above it alike, for every check a closure of those natives may carry and
// every value it may meet.
TEST_F(ExecOps, LenAndToStringInPlaceEqualTheNativeCall)
{
  // At stack 5 this is the frame's last register.
  const std::pair<const char *, CallShape> shapes[] = {
      {"result to a register", callShape(8, 1, 8)},
      {"the slot above this", callShape(8, 1, 5)},
      {"no target", callShape(255, 1, 5)},
      {"result onto this", callShape(4, 1, 4)},
      {"an argument too many", callShape(8, 2, 8)},
      {"this in the frame's last register", callShape(255, 1, 4, 5)},
      {"last register, result onto this", callShape(4, 1, 4, 5)},
  };
  SQObjectPtr bound(SQArray::Create(ss, 0));
  const SQInteger any = -1, strings = SQInteger(_RT_STRING), arrays = SQInteger(_RT_ARRAY), tables = SQInteger(_RT_TABLE),
                  ints = SQInteger(_RT_INTEGER);
  // The len natives rely on their first mask for this of their own type.
  const std::pair<const char *, SQObjectPtr> natives[] = {
      {"string len", native_of(ss, sq_string_len_method, 1, {strings})},
      {"string len, at least 1", native_of(ss, sq_string_len_method, -1, {strings})},
      {"string len, exactly 2", native_of(ss, sq_string_len_method, 2, {strings})},
      {"string len, no count check", native_of(ss, sq_string_len_method, 0, {strings})},
      {"array len", native_of(ss, sq_array_len_method, 1, {arrays})},
      {"array len, one outer value", native_of(ss, sq_array_len_method, 1, {arrays}, 1)},
      {"table len", native_of(ss, sq_table_len_method, 1, {tables})},
      {"table len, bound to an array", native_of(ss, sq_table_len_method, 1, {tables}, 0, bound)},
      {"tostring", native_of(ss, sq_base_tostring, 1, {any})},
      {"tostring, integers only", native_of(ss, sq_base_tostring, 1, {ints})},
      {"tostring, at least 2", native_of(ss, sq_base_tostring, -2, {any})},
  };
  const std::pair<const char *, std::function<SQObjectPtr()>> selves[] = {
      {"string", [&] { return str("four"); }},
      {"array", [&] {
         SQObjectPtr a(SQArray::Create(ss, 0));
         a.val.pArray->Append(i(1));
         return a;
       }},
      {"table", [&] { return table(); }},
      {"integer", [] { return SQObjectPtr(SQInteger(-1234567890123)); }},
      {"float", [] { return SQObjectPtr(SQFloat(2.5)); }},
      {"bool", [] { return SQObjectPtr(true); }},
      {"null", [] { return SQObjectPtr(); }},
  };
  const SQInteger depths[] = {0, SQ_MAX_NATIVE_CALLS};
  for (const auto &[name, shape] : shapes)
  {
    BytecodeAssembler a = fn(shape.first, 4);
    shape.second(a);
    SQObjectPtr cl = closureOf(a);
    for (const auto &[nname, native] : natives)
      for (const auto &[sname, makeSelf] : selves)
        for (SQInteger depth : depths)
        {
          std::string what = std::string(name) + ", " + nname + ", " + sname + ", depth " + std::to_string(depth);
          const SQObjectPtr &nativeFn = native;
          const auto &selfMaker = makeSelf;
          auto run = [&](bool debug, SQObjectPtr &self, SQObjectPtr &res) {
            self = selfMaker();
            return callAtDepth(cl, nativeFn, self, i(7), debug, depth, res);
          };
          SQObjectPtr expectSelf, expected, self, got;
          bool expectOk = run(true, expectSelf, expected);
          std::string expectError = expectOk ? "" : lastError();
          bool ok = run(false, self, got);
          ASSERT_EQ(ok, expectOk) << what << ": " << lastError();
          if (!ok)
          {
            EXPECT_EQ(lastError(), expectError) << what;
            continue;
          }
          // this or the slot above it returned: each the same kind of value
          // both ways; the result itself equal (texts are interned).
          bool isSelf = same(expected, expectSelf);
          EXPECT_EQ(same(got, self), isSelf) << what << " gave " << describe(got);
          // A container's text names its address: the two runs made two.
          auto text = [](const SQObject &o) { return std::regex_replace(describe(o), std::regex("0x[0-9a-fx]+"), "0x"); };
          if (!isSelf)
          {
            EXPECT_EQ(text(got), text(expected)) << what;
          }
          // Nothing holds this once the call is done: only the test does.
          if (sq_is_ref_counted(self.tag) && !isSelf)
          {
            EXPECT_EQ(self.val.pRefCounted->refCount, expectSelf.val.pRefCounted->refCount) << what;
          }
        }
  }
}
