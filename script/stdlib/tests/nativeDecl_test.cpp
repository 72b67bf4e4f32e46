// Native closures registered from declaration texts.
#include "baseTestSupport.h"

#include <nuvel/closure.h>

#include <cstdarg>
#include <cstdint>

namespace
{
// Registers native functions from declaration texts with sq_new_closure_slot_from_decl and checks
// the closure put in the target table, the stack height left behind and the texts kept in
// docObjects. Each test pushes its target before registering, since target and free values are
// taken from the VM stack, and pops what is left at the end. Results are read back through slot,
// by name, and doc, by function address. The tests use decl_fn and other_fn for their addresses
// and do not call them, while record_printed gathers printed messages in g_printed.
SQInteger decl_fn(SQVM *) { return 0; }
SQInteger other_fn(SQVM *) { return 0; }

std::vector<std::string> g_printed;
void record_printed(SQVM *, const SQChar *fmt, ...)
{
  // vsnprintf cuts longer messages to 511 characters and still writes the terminator, so the
  // push_back below reads a finished string.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_printed.push_back(buf);
}

class NativeDeclTest : public BaseLibTest
{
public:
  // The pointer is borrowed: out drops its reference on return, so the result is good only while
  // the table still holds the closure. A missing name and a value of another type both give
  // nullptr.
  SQNativeClosure *slot(const SQObjectPtr &t, const char *name)
  {
    SQObjectPtr out;
    if (!t.val.pTable->Get(str(name), out) || out.tag != OT_NATIVECLOSURE)
      return nullptr;
    return out.val.pNativeClosure;
  }
  // Both texts of a function live in one table: the doc under the function's address, the
  // declaration under the bitwise complement of it, so neither overwrites the other. A key that is
  // not found leaves out null, which renders as "null".
  SQObjectPtr doc(SQFUNCTION f, bool declaration)
  {
    auto addr = reinterpret_cast<std::uintptr_t>(f);
    SQObjectPtr out;
    v->sharedState->docObjects.val.pTable->Get(
        SQObjectPtr(reinterpret_cast<SQUserPointer>(declaration ? ~addr : addr)), out);
    return out;
  }
};
} // namespace

TEST_F(NativeDeclTest, DeclarationsBecomeChecksMasksAndFlags)
{
  // Going through the unsigned literal gives 4294967295 where SQInteger has 64 bits, not -1, and
  // the mask comparison depends on that exact value.
  constexpr SQInteger ALL = SQInteger(0xFFFFFFFFu);
  struct Case
  {
    const char *decl;
    const char *name;
    // Counts include the hidden this. A positive value is an exact count, a negative one a
    // minimum: two(a, b) gives 3, while opt(a, [b]) gives -2 because only this and a are required.
    SQInteger check;
    // Entry 0 is the mask for this, so "string.len(): int" yields the single mask 0x10. An
    // optional parameter has its own entry, but the "..." of vargs adds none.
    std::vector<SQInteger> masks;
    bool pure, nodiscard, fastcall;
  };
  const Case cases[] = {
      {"pure fastcall sqrt(x: number): number", "sqrt", 2, {ALL, 0x6}, true, false, true},
      {"two(a, b)", "two", 3, {ALL, ALL, ALL}, false, false, false},
      {"opt(a, [b])", "opt", -2, {ALL, ALL, ALL}, false, false, false},
      {"vargs(a, ...)", "vargs", -2, {ALL, ALL}, false, false, false},
      {"none()", "none", 1, {ALL}, false, false, false},
      {"string.len(): int", "len", 1, {0x10}, false, false, false},
      {"pure nodiscard keep(x)", "keep", 2, {ALL, ALL}, true, true, false},
  };
  for (const Case &c : cases)
  {
    sq_newtable(v);
    ASSERT_EQ(sq_new_closure_slot_from_decl(v, decl_fn, 0, c.decl, nullptr), SQ_OK) << c.decl << lastError();
    EXPECT_EQ(sq_gettop(v), 1) << c.decl << ": only the target stays";
    SQNativeClosure *nc = slot(v->Top(), c.name);
    ASSERT_NE(nc, nullptr) << c.decl;
    EXPECT_EQ(render(nc->name), "\"" + std::string(c.name) + "\"");
    EXPECT_EQ(nc->nParamsCheck, c.check) << c.decl;
    // Copied into a std::vector so that one comparison covers both the length and every mask.
    std::vector<SQInteger> masks(nc->typeCheck.size());
    for (SQUnsignedInteger32 i = 0; i < nc->typeCheck.size(); i++)
      masks[i] = nc->typeCheck[i];
    EXPECT_EQ(masks, c.masks) << c.decl;
    EXPECT_EQ(nc->pure != 0, c.pure) << c.decl;
    EXPECT_EQ(nc->nodiscard != 0, c.nodiscard) << c.decl;
    EXPECT_EQ(nc->fastcall != 0, c.fastcall) << c.decl;
    sq_pop(v, 1);
  }
}

TEST_F(NativeDeclTest, DocAndDeclarationTextsSecondRegistrationWins)
{
  sq_newtable(v);
  ASSERT_EQ(sq_new_closure_slot_from_decl(v, decl_fn, 0, "first(a)", "Doc one"), SQ_OK);
  // Same function, other name: the texts are keyed by function address and not by slot, so this
  // declaration replaces "first(a)".
  ASSERT_EQ(sq_new_closure_slot_from_decl(v, decl_fn, 0, "second(a, b)", nullptr), SQ_OK);
  EXPECT_EQ(render(doc(decl_fn, false)), "\"Doc one\"") << "a missing doc keeps the older one";
  EXPECT_EQ(render(doc(decl_fn, true)), "\"second(a, b)\"");
  EXPECT_EQ(render(doc(other_fn, true)), "null");
  sq_pop(v, 1);
}

TEST_F(NativeDeclTest, InvalidTextFailsAndPrintsWherePrintingIsSet)
{
  g_printed.clear();
  sq_newtable(v);
  sq_pushinteger(v, 7); // a free value, gone after the failure as well
  EXPECT_EQ(sq_new_closure_slot_from_decl(v, decl_fn, 1, "bad(", nullptr), SQ_ERROR);
  EXPECT_EQ(lastError(), "invalid function type string");
  EXPECT_EQ(sq_gettop(v), 1);
  EXPECT_TRUE(g_printed.empty()) << "no error-print function set";

  // Installs the recorder as both the print and the error-print function; the same bad text as
  // above must now also produce exactly one message.
  sq_setprintfunc(v, record_printed, record_printed);
  EXPECT_EQ(sq_new_closure_slot_from_decl(v, decl_fn, 0, "bad(", nullptr), SQ_ERROR);
  ASSERT_EQ(g_printed.size(), 1u);
  EXPECT_NE(g_printed[0].find(" at position "), std::string::npos) << g_printed[0];
  EXPECT_NE(g_printed[0].find(" of type 'bad('\n"), std::string::npos) << g_printed[0];
  sq_pop(v, 1);
}

TEST_F(NativeDeclTest, FreeValuesAndWrongTargets)
{
  sq_newtable(v);
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  ASSERT_EQ(sq_new_closure_slot_from_decl(v, decl_fn, 2, "withfree()", nullptr), SQ_OK);
  SQNativeClosure *nc = slot(v->Top(), "withfree");
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(render(nc->outerValues[0]), "2") << "the last pushed is free value 0";
  EXPECT_EQ(render(nc->outerValues[1]), "1");
  sq_pop(v, 1);

  // An integer cannot take a slot, so the failure comes only after the name and the closure were
  // pushed: 5, name and closure make the height of 3 that is popped at the end.
  sq_pushinteger(v, 5);
  EXPECT_EQ(sq_new_closure_slot_from_decl(v, decl_fn, 0, "f()", nullptr), SQ_ERROR);
  EXPECT_EQ(lastError(), "cannot add slot to 'integer'");
  EXPECT_EQ(sq_gettop(v), 3) << "name and closure stay pushed on the target";
  sq_pop(v, 3);
}
