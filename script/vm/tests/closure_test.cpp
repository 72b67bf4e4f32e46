// Prototypes (block layout, line block and its lookup), closures, native
// closures and type-mask texts.
#include "vmTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/weakRef.h>

#include <vector>

using ClosureTest = VmTest;

namespace
{
// Builds a prototype with one parameter, two locals and the given line entries. The pointer comes
// back without a reference of its own, so callers put it in an SQObjectPtr, which then owns it.
SQFunctionProto *make_proto(SQSharedState *ss, const std::vector<SQLineEntry> &lines, SQInteger ninstr,
                            SQInteger nouters = 0, SQInteger ndefaults = 0, SQInteger nliterals = 0,
                            SQInteger nfuncs = 0)
{
  // The form has to be chosen before Create, because it decides how much room the line block gets.
  // SetLineInfos later refuses entries that do not fit the chosen form.
  bool compact = SQFunctionProto::LinesFitCompact(lines.data(), SQInteger(lines.size()));
  SQFunctionProto *f = SQFunctionProto::Create(ss, 0x14, ninstr, nliterals, 1, nfuncs, nouters, SQInteger(lines.size()),
                                               compact, 2, ndefaults, 1);
  EXPECT_TRUE(f->SetLineInfos(lines.data(), SQInteger(lines.size())));
  return f;
}
} // namespace

TEST_F(ClosureTest, LineBlockFormFollowsSpanAndIndex)
{
  struct Case
  {
    const char *what;
    std::vector<SQLineEntry> lines;
    bool compact;
  } cases[] = {
      {"span 127, 255 instructions", {{0, 10, false}, {254, 137, true}}, true},
      {"span 128 (129 lines)", {{0, 10, false}, {5, 138, false}}, false},
      {"index 256", {{0, 10, false}, {256, 11, false}}, false},
      {"no entries", {}, true},
  };
  for (const Case &c : cases)
  {
    // The code must reach the last entry's instruction: an entry at 254 needs 255 instructions. An
    // empty list has no last entry to ask, so it gets one instruction.
    SQInteger ninstr = c.lines.empty() ? 1 : c.lines.back().op + 1;
    SQObjectPtr holder(make_proto(ss, c.lines, ninstr));
    SQFunctionProto *f = holder.val.pFunctionProto;
    EXPECT_EQ(f->CompactLines(), c.compact) << c.what;
    if (c.lines.empty())
    {
      // Without entries the base line is the largest 32-bit signed value, and there is nothing to
      // look up.
      EXPECT_EQ(f->BaseLine(), 0x7FFFFFFF);
      continue;
    }
    EXPECT_EQ(f->BaseLine(), 10) << c.what;
    // Every entry answers its own line and flag in either form.
    for (const SQLineEntry &e : c.lines)
    {
      // Starts as the opposite of the expected flag, so the check fails if GetLine leaves it
      // unwritten.
      bool dbg = !e.dbgStep;
      EXPECT_EQ(f->GetLine(f->Instructions() + e.op, nullptr, &dbg), e.line) << c.what;
      EXPECT_EQ(dbg, e.dbgStep) << c.what;
    }
  }
  // A compact prototype refuses entries that need the wide form.
  std::vector<SQLineEntry> wide = {{0, 1, false}, {300, 2, false}};
  // Asks for the compact form by hand with room for two entries, bypassing the choice made in
  // make_proto. Index 300 does not fit, so SetLineInfos must return false.
  SQObjectPtr p(SQFunctionProto::Create(ss, 0, 301, 0, 1, 0, 0, 2, true, 0, 0, 0));
  EXPECT_FALSE(p.val.pFunctionProto->SetLineInfos(wide.data(), 2));
}

TEST_F(ClosureTest, GetLineLookup)
{
  // Three entries at index 0, then lines at 4 and 9.
  std::vector<SQLineEntry> lines = {{0, 5, false}, {0, 6, false}, {0, 7, true}, {4, 8, false}, {9, 12, true}};
  SQObjectPtr holder(make_proto(ss, lines, 20));
  SQFunctionProto *f = holder.val.pFunctionProto;
  SQInstruction *code = f->Instructions();
  struct Case
  {
    SQInteger op;
    SQInteger line;
  } cases[] = {{0, 7}, {3, 7}, {4, 8}, {8, 8}, {9, 12}, {19, 12}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(f->GetLine(code + c.op), c.line) << "op " << c.op;
    // A fresh hint of 0 for each lookup: the hint may change how the entry is found, but not the
    // answer.
    SQInteger hint = 0;
    EXPECT_EQ(f->GetLine(code + c.op, &hint), c.line) << "hinted op " << c.op;
  }
  // A hint one entry behind moves forward by one; index 0 with a stale hint
  // picks the last entry at index 0.
  SQInteger hint = 2;
  // Entry 2 starts at index 0 and entry 3 at index 4. Op 5 lies before entry 4 at index 9, so the
  // answer is entry 3 and the hint is updated to match.
  EXPECT_EQ(f->GetLine(code + 5, &hint), 8);
  EXPECT_EQ(hint, 3);
  hint = 3;
  // Entry 3 starts after op 0, so the hint is too far ahead. The result must be entry 2, the last
  // one at index 0, and not entry 0 or 1.
  EXPECT_EQ(f->GetLine(code + 0, &hint), 7);
  EXPECT_EQ(hint, 2);
}

TEST_F(ClosureTest, HintedLookupOnTheSameLineDoesNotSearch)
{
  // Out-of-order indexes tell the hinted answer from the binary search: a
  // search for op 3 finds entry 0, the hint keeps entry 3.
  std::vector<SQLineEntry> lines = {{0, 1, false}, {4, 2, false}, {8, 3, false}, {2, 4, false}, {16, 5, false}};
  SQObjectPtr holder(make_proto(ss, lines, 17));
  SQFunctionProto *f = holder.val.pFunctionProto;
  EXPECT_EQ(f->FindLineEntry(3, nullptr), 0);
  // Entry 3 starts at index 2 and entry 4 at index 16, so the hint covers ops 2 to 15. Ops 3 and
  // 15 test the inside and the upper end of that range, and the hint stays at 3 for both.
  SQInteger hint = 3;
  EXPECT_EQ(f->FindLineEntry(3, &hint), 3);
  EXPECT_EQ(f->FindLineEntry(15, &hint), 3);
  EXPECT_EQ(hint, 3);
}

TEST_F(ClosureTest, TypeMaskTexts)
{
  // masks lists what the result holds after the call, even when parsing fails. "i t|" keeps the
  // 0x2 from "i" and then fails on the open "|", so a caller must check the return value before
  // using the masks. "n|s." shows that a new mask can start without a space: "n|s" gives 0x16 and
  // "." gives -1. "." cannot be joined to another type.
  struct Case
  {
    const char *text;
    bool ok;
    std::vector<SQInteger> masks;
  } cases[] = {
      {"n|s.", true, {0x16, -1}},
      {"t|", false, {}},
      {"i t|", false, {0x2}},
      {" x | y  r", true, {0x8000 | 0x4000, 0x10000}},
      {"c g p v u a b o f", true, {0x300, 0x400, 0x800, 0x1000, 0x80, 0x40, 0x8, 0x1, 0x4}},
      {"s?", false, {0x10}},
      {"n|.", false, {}},
      {"", true, {}},
  };
  for (const Case &c : cases)
  {
    // The parser fills the VM's own vector, which is copied to a std::vector so that it can be
    // compared with the expected masks.
    SQVector<SQInteger> res(ss->allocCtx);
    EXPECT_EQ(sq_compile_typemask(res, c.text), c.ok) << c.text;
    std::vector<SQInteger> got(res.begin(), res.end());
    EXPECT_EQ(got, c.masks) << c.text;
  }
}

TEST_F(ClosureTest, PrototypeBlockAndRelease)
{
  SQObjectPtr nested(make_proto(ss, {{0, 1, false}}, 1));
  SQFunctionProto *inner = nested.val.pFunctionProto;
  // Three instructions, two outer values, one default, two literals and one nested function, so
  // that the arrays checked below are not empty.
  SQFunctionProto *f = make_proto(ss, {{0, 1, false}}, 3, 2, 1, 2, 1);
  SQObjectPtr holder(f);
  // A new prototype accepts any result type: all mask bits are set until someone narrows them.
  EXPECT_EQ(f->resultTypeMask, 0xFFFFFFFFu);
  EXPECT_EQ(f->langFeatures, 0x14u);
  // Nothing has been written to the outer values or locals yet, so these are the defaults that
  // Create must put into the raw block.
  EXPECT_EQ(f->outerValues[1].varFlags, 1);
  EXPECT_EQ(f->outerValues[1].name.tag, OT_NULL);
  EXPECT_EQ(f->LocalVarInfos()[1].varFlags, 1);
  EXPECT_EQ(f->ParamTypeMasks()[0], 0xFFFFFFFFu);
  // The arrays follow each other inside the one block.
  auto *base = reinterpret_cast<unsigned char *>(f);
  // Takes the counts in the same order as Create. The two must agree, since this size is what the
  // block is allocated with.
  SQUnsignedInteger size = sq_func_proto_size(3, 2, 1, 1, 2, 1, true, 2, 1, 1);
  EXPECT_EQ(alloc.counter.sizeOf(f), size);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(f->Instructions()), base + sizeof(SQFunctionProto));
  // The last parameter mask may end exactly where the block ends, but not beyond it.
  EXPECT_LE(reinterpret_cast<unsigned char *>(f->ParamTypeMasks() + 1), base + size);
  EXPECT_LT(reinterpret_cast<const unsigned char *>(f->literals), f->LineBlock());
  f->functions[0] = nested;
  f->literals[1] = str("lit");
  f->outerValues[0].name = str("up");
  nested.Null();
  // Assigning nested to the function slot added a reference, and clearing the local holder removed
  // one, so f is now the sole owner of the inner prototype.
  EXPECT_EQ(inner->refCount, 1u);
  f->Finalize();
  EXPECT_EQ(f->literals[1].tag, OT_NULL);
  EXPECT_EQ(f->functions[0].tag, OT_FUNCPROTO) << "finalize empties literals and memos only";
  holder.Null(); // releases the nested prototype too; the fixture checks the blocks
}

// Every array after the instructions is found from the counts alone, so a
// wrong count sum would make one array's writes land in another's: fill
// them all with distinct values, then read every one back.
TEST_F(ClosureTest, PrototypeArraysFoundFromCountsDoNotOverlap)
{
  struct Case
  {
    SQInteger params, defaults, outers, locals;
    std::vector<SQLineEntry> lines;
  };
  const std::vector<Case> cases = {
    {1, 0, 0, 1, {}},
    {2, 1, 1, 2, {{0, 1, true}}},
    {3, 2, 0, 3, {{0, 1, false}, {1, 2, true}, {2, 9, false}}},
    {5, 3, 4, 7, {{0, 1, false}, {300, 2, true}}},
    {1, 0, 3, 0, {{0, 1, false}, {1, 500, true}}},
    {7, 6, 2, 9, {{0, 10, true}, {4, 11, false}, {5, 12, true}, {6, 13, false}, {7, 14, true}}},
  };
  for (const Case &c : cases)
  {
    SQInteger nlines = SQInteger(c.lines.size());
    bool compact = SQFunctionProto::LinesFitCompact(c.lines.data(), nlines);
    // The instruction count stays at 8 although one entry names index 300. The entries are read
    // back by position through LineEntryAt, so no instruction at that index is needed.
    SQObjectPtr holder(SQFunctionProto::Create(ss, 0, 8, 1, c.params, 1, c.outers, nlines, compact, c.locals,
                                               c.defaults, 1));
    SQFunctionProto *f = holder.val.pFunctionProto;
    // The initial values have to be checked before the loops below overwrite them.
    for (SQInteger k = 0; k < c.params; k++)
      EXPECT_EQ(f->ParamTypeMasks()[k], 0xFFFFFFFFu) << "parameter " << k << " starts accepting any type";
    for (SQInteger k = 0; k < c.defaults; k++)
      EXPECT_EQ(f->DefaultParams()[k], 0);
    // Each array gets its own range of values, 0xA000 for masks, 0xB000 for defaults and so on, so
    // a value that strays into another array is recognisable.
    for (SQInteger k = 0; k < c.params; k++)
      f->ParamTypeMasks()[k] = SQUnsignedInteger32(0xA000 + k);
    for (SQInteger k = 0; k < c.defaults; k++)
      f->DefaultParams()[k] = SQInt32(0xB000 + k);
    for (SQInteger k = 0; k < c.outers; k++)
    {
      f->outerValues[k].src = SQInt32(0xC000 + k);
      f->outerValues[k].type = static_cast<unsigned char>(k & 1);
      f->outerValues[k].varFlags = static_cast<unsigned char>(0x40 + k);
    }
    for (SQInteger k = 0; k < c.locals; k++)
      f->LocalVarInfos()[k].pos = SQUnsignedInteger32(0xD000 + k);
    // All writes, the line block included, finish before the first read back. Checking each array
    // right after filling it would miss damage done by a later write.
    ASSERT_TRUE(f->SetLineInfos(c.lines.data(), nlines));
    for (SQInteger k = 0; k < c.params; k++)
      EXPECT_EQ(f->ParamTypeMasks()[k], SQUnsignedInteger32(0xA000 + k)) << c.params << " parameters";
    for (SQInteger k = 0; k < c.defaults; k++)
      EXPECT_EQ(f->DefaultParams()[k], SQInt32(0xB000 + k)) << c.defaults << " defaults";
    for (SQInteger k = 0; k < c.outers; k++)
    {
      EXPECT_EQ(f->outerValues[k].src, SQInt32(0xC000 + k));
      EXPECT_EQ(f->outerValues[k].type, k & 1);
      EXPECT_EQ(f->outerValues[k].varFlags, 0x40 + k);
    }
    for (SQInteger k = 0; k < c.locals; k++)
      EXPECT_EQ(f->LocalVarInfos()[k].pos, SQUnsignedInteger32(0xD000 + k));
    for (SQInteger k = 0; k < nlines; k++)
    {
      SQLineEntry e = f->LineEntryAt(k);
      EXPECT_EQ(e.op, c.lines[size_t(k)].op);
      EXPECT_EQ(e.line, c.lines[size_t(k)].line);
      EXPECT_EQ(e.dbgStep, c.lines[size_t(k)].dbgStep);
    }
    auto *base = reinterpret_cast<unsigned char *>(f);
    SQUnsignedInteger size = sq_func_proto_size(8, 1, c.params, 1, c.outers, nlines, compact, c.locals, c.defaults, 1);
    // The allocator sees the size rounded up to a multiple of 8: a size of 41 would be allocated
    // as 48.
    EXPECT_EQ(alloc.counter.sizeOf(f), (size + 7) & ~SQUnsignedInteger(7)) << "VM blocks are whole words";
    // The line block is 4 bytes followed by 2 bytes per compact entry or 8 per wide one. Five
    // compact entries take 4 + 10 = 14 bytes, two wide ones 4 + 16 = 20.
    EXPECT_LE(f->LineBlock() + 4 + nlines * (compact ? 2 : 8), base + size);
  }
}

TEST_F(ClosureTest, ClosureCloneSharesEnvironmentAndCopiesValues)
{
  SQObjectPtr proto(make_proto(ss, {{0, 1, false}}, 1, 2, 1));
  SQFunctionProto *f = proto.val.pFunctionProto;
  SQObjectPtr cp(SQClosure::Create(ss, f));
  SQClosure *c = cp.val.pClosure;
  // One reference is held by proto and one by the closure.
  EXPECT_EQ(f->refCount, 2u);
  SQObjectPtr env_target(SQArray::Create(ss, 0));
  SQWeakRef *w = env_target.val.pRefCounted->GetWeakRef(ss->allocCtx, OT_ARRAY, 0);
  c->SetEnv(w);
  c->outerValues[0] = SQInteger(11);
  c->outerValues[1] = str("o");
  c->defaultParams[0] = SQInteger(3);
  SQObjectPtr base_cls(SQClass::Create(ss, nullptr));
  // Set so that a null base in the clone shows that it was left out, not that there was none to
  // copy.
  c->SetBase(base_cls.val.pClass);

  SQObjectPtr clone(c->Clone());
  SQClosure *d = clone.val.pClosure;
  EXPECT_EQ(d->env, w);
  // Both closures count the same weak reference object: the clone shares the environment instead
  // of making a new one.
  EXPECT_EQ(w->refCount, 2u);
  EXPECT_EQ(d->base, nullptr) << "the base class is not copied";
  EXPECT_EQ(d->function, f);
  EXPECT_EQ(d->outerValues[0].val.nInteger, 11);
  // Comparing pointers shows that the clone refers to the same string object.
  EXPECT_EQ(d->outerValues[1].val.pString, c->outerValues[1].val.pString);
  EXPECT_EQ(d->defaultParams[0].val.nInteger, 3);
  // Finalizing the clone clears its own value slots, while its function pointer has to survive.
  d->Finalize();
  EXPECT_EQ(d->outerValues[1].tag, OT_NULL);
  EXPECT_EQ(d->defaultParams[0].tag, OT_NULL);
  EXPECT_EQ(d->function, f) << "a finalized closure keeps its prototype";
  // Releasing the last closure of a prototype releases the prototype.
  clone.Null();
  cp.Null();
  // Both closures gave their reference back, the finalized one included, so proto is the last
  // holder.
  EXPECT_EQ(f->refCount, 1u);
}

TEST_F(ClosureTest, NativeClosureClone)
{
  // A lambda without captures converts to the plain function pointer that Create takes.
  auto fn = [](SQVM *) -> SQInteger { return 0; };
  SQObjectPtr np(SQNativeClosure::Create(ss, fn, 2));
  SQNativeClosure *n = np.val.pNativeClosure;
  // A fresh native closure has no parameter count check and accepts any result type.
  EXPECT_EQ(n->nParamsCheck, 0);
  EXPECT_EQ(n->resultTypeMask, 0xFFFFFFFFu);
  n->outerValues[1] = str("free");
  n->name = str("nat");
  // From here on the fields differ from their initial values, so the clone cannot match by merely
  // being new.
  n->nParamsCheck = -2;
  n->pure = n->fastcall = 1;
  ASSERT_TRUE(sq_compile_typemask(n->typeCheck, "ts"));
  SQObjectPtr cp(n->Clone());
  SQNativeClosure *c = cp.val.pNativeClosure;
  EXPECT_EQ(c->function, n->function);
  EXPECT_EQ(c->nOuterValues, 2u);
  EXPECT_EQ(c->outerValues[1].val.pString, n->outerValues[1].val.pString);
  EXPECT_EQ(c->name.val.pString, n->name.val.pString);
  EXPECT_EQ(c->nParamsCheck, -2);
  // pure and fastcall were set and nodiscard was left at 0, so the sum is 1 + 1 + 0 = 2.
  EXPECT_EQ(c->pure + c->fastcall + c->nodiscard, 2);
  ASSERT_EQ(c->typeCheck.size(), 2u);
  // The mask text "ts" gives one entry per letter, so the second entry is the string type.
  EXPECT_EQ(c->typeCheck[1], SQInteger(_RT_STRING));
  c->Finalize();
  EXPECT_EQ(c->outerValues[1].tag, OT_NULL);
  // The clone has its own outer value slots, so clearing them leaves the original's string in
  // place.
  EXPECT_EQ(n->outerValues[1].tag, OT_STRING);
}
