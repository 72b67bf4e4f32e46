// Stores: assignment, compound assignment, new slots, increments and
// delete, run and listed.
#include "codeGenTestSupport.h"

namespace
{
// Follows a store from its effect to its instructions. Rows of source are run and their result or
// error text compared, and other rows are compiled and their listings compared, because two
// instruction forms can give the same result. Much of this turns on whether the old value of a
// postfix step is read: the listings show the cheaper form taken when it is not, and a further set
// of runs shows that the effect stays the same. The last two tests generate large sources to cross
// a limit on literal indexes and one on line records.
class StoreTest : public CodeGenTest
{
};

TEST_F(StoreTest, StoresChangeWhatTheyName)
{
  struct Case
  {
    const char *src;
    const char *result;
  };
  // Rows that mix both step forms give each value its own digit. With a captured x = 5, a = x++ is
  // 5, b = ++x is 7 and x ends at 7, so the result is 500 + 70 + 7 = 577. The typed rows show when
  // a type is checked: a string literal is refused by the compiler, while a string passed through
  // an untyped function, or the float made by x += 0.5, is refused only when the store runs.
  const Case cases[] = {
      {"local x = 1\nx = 5\nreturn x", "5"},
      {"local x = 1\nlocal y = (x = 7)\nreturn x + y", "14"},
      {"local x = 1\nlocal f = function() { x = 9 }\nf()\nreturn x", "9"},
      {"local t = {a = 1}\nt.a = 2\nreturn t.a", "2"},
      {"local t = {a = 1}\nlocal k = \"a\"\nt[k] = 3\nreturn t.a", "3"},
      {"local t = null\nt?.a = 3\nreturn t", "error: trying to set 'null'"},
      {"local t = {}\nt.b <- 4\nreturn t.b", "4"},
      {"local t = {}\nt[\"c\"] <- 5\nreturn t.c", "5"},
      {"local t = {}\nt.b = 4", "error: the index 'b' (type='string') does not exist"},
      {"local x = 10\nx += 5\nx -= 3\nx *= 4\nx /= 6\nx %= 5\nreturn x", "3"},
      {"local s = \"a\"\ns += 1\nreturn s", "a1"},
      {"local x = 2\nlocal f = function() { x *= 10\nreturn x }\nreturn f() + x", "40"},
      {"local o = {f = 3}\no.f *= 2\nreturn o.f", "6"},
      {"local o = {f = 3}\nlocal k = \"f\"\no[k] -= 1\nreturn o.f", "2"},
      {"local o = {f = 3}\nreturn o.f += 4", "7"},
      {"local x = 1\nlocal a = x++\nlocal b = ++x\nreturn a * 10 + b", "13"},
      {"local x = 1\nx--\n--x\nreturn x", "-1"},
      {"local x = 5\nlocal f = function() { local a = x++\nlocal b = ++x\nreturn a * 100 + b * 10 + x }\nreturn f()",
       "577"},
      {"local x = 5\nlocal f = function() { --x\nx-- }\nf()\nreturn x", "3"},
      {"local t = {n = 1}\nlocal a = t.n++\nlocal b = ++t.n\nreturn a * 10 + b", "13"},
      {"local t = [4]\nt[0]--\nreturn t[0]", "3"},
      {"#allow-delete-operator\nlocal t = {a = 1, b = 2}\nlocal v = delete t.a\nreturn v * 10 + t.len()", "11"},
      {"#allow-delete-operator\nlocal t = {a = 1}\nlocal k = \"a\"\ndelete t[k]\nreturn \"a\" in t", "false"},
      {"class A { x = 1\n function set(v) { this.x = v\n return this } }\nreturn A().set(3).x", "3"},
      {"class A { function f() { return 1 } }\nclass B(A) { function g() { base.f = 2 } }",
       "compile error: ERROR: can't assign to expression"},
      {"let y = 1\ny = 2", "compile error: ERROR: can't assign to binding 'y' (probably declaring using 'local' "
                          "was intended, but 'let' was used)"},
      {"let y = 1\nlocal f = function() { y = 2 }", "compile error: ERROR: can't assign to binding 'y' (probably "
                                                      "declaring using 'local' was intended, but 'let' was used)"},
      {"let y = 1\ny += 2", "compile error: ERROR: can't assign to binding 'y' (probably declaring using 'local' "
                           "was intended, but 'let' was used)"},
      {"let y = 1\ny++", "compile error: ERROR: argument of inc/dec operation is not assignable"},
      {"let y = 1\nlocal f = function() { --y }", "compile error: ERROR: argument of inc/dec operation is not assignable"},
      {"local y = 1\nlocal z = (y + 1)++", "compile error: ERROR: argument of inc/dec operation is not assignable"},
      {"local y = 1\ny <- 2", "compile error: ERROR: can't 'create' a local slot"},
      {"local y = 1\nlocal z = (y + 1) = 2", "compile error: ERROR: can't assign to expression"},
      {"#allow-delete-operator\nlocal y = 1\ndelete y", "compile error: ERROR: can't delete an (outer) local"},
      {"#allow-delete-operator\nlocal y = 1\ndelete (y + 1)", "compile error: ERROR: can't delete an expression"},
      {"nothing = 1", "compile error: ERROR: Unknown variable [nothing]"},
      {"local x: int = 1\nx = \"s\"", "compile error: ERROR: expression of type 'string' cannot be assigned to type 'int'"},
      {"local function f(v) { return v }\nlocal x: int = 1\nx = f(\"s\")", "error: type 'string' differs from the declared type 'int'"},
      {"local x: int = 1\nx += 0.5", "error: type 'float' differs from the declared type 'int'"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
}
} // namespace

namespace
{
// Pins the instruction chosen for each kind of store, which depends on how the key is given, where
// the variable lives and whether the result is used.
TEST_F(StoreTest, StoreListings)
{
  struct Case
  {
    const char *src;
    const char *code;
  };
  // Null-safe access and the name len do not get SET_LITERAL: their key is loaded into a register
  // and stored through SET, as with a key held in a variable. The last operand of the INC family
  // is the step as a byte, so 255 is -1. In the two-variable for loop, JCMPI 253 is -3 in the same
  // way and leads from index 6 back to 3, the first step, since the body is empty.
  const Case mains[] = {
      // a constant key: SET_LITERAL and the interpreter's cache word
      {"local a = {}\na.b = 1", "NEWOBJ 2 0 0 0\nLOADINT 3 1 0 0\nSET_LITERAL 3 0 2 3\nHINT\nRETURN 255 0 0 0\n"},
      {"local a = {}\na?.b = 1", "NEWOBJ 2 0 0 0\nLOAD 3 0 0 0\nLOADINT 4 1 0 0\nSET 255 3 2 4\nRETURN 255 0 0 0\n"},
      {"local a = {}\na.len = 1", "NEWOBJ 2 0 0 0\nLOAD 3 0 0 0\nLOADINT 4 1 0 0\nSET 255 3 2 4\nRETURN 255 0 0 0\n"},
      {"local a = {}, k = 1\na[k] = 1",
       "NEWOBJ 2 0 0 0\nLOADINT 3 1 0 0\nLOADINT 4 1 0 0\nSET 255 3 2 4\nRETURN 255 0 0 0\n"},
      // object 2, value 4: a1 = 2 * 65536 + 4, operator '*'
      {"local o = {f = 1}\no.f *= 2",
       "NEWOBJ 2 1 0 0\nLOADINT 3 1 0 0\nNEWSLOTK 255 0 2 3\nLOADINT 4 2 0 0\nCOMPARITH_K 3 131076 0 42\n"
       "RETURN 255 0 0 0\n"},
      // a statement's postfix step keeps no old value: the prefix form
      {"local x = 1\nx++\n++x", "LOADINT 2 1 0 0\nINCL 2 2 0 1\nINCL 2 2 0 1\nRETURN 255 0 0 0\n"},
      {"local x = 1;\n(x--)", "LOADINT 2 1 0 0\nINCL 2 2 0 255\nRETURN 255 0 0 0\n"},
      // the old value is read: it goes to a register of its own
      {"local x = 1\nlocal y = x++", "LOADINT 2 1 0 0\nPINCL 3 2 0 1\nRETURN 255 0 0 0\n"},
      // a for step's comma: every operand unused
      {"for (local i = 0, j = 0; i < 2; i++, j--) {}",
       "LOADINT 2 0 0 0\nLOADINT 3 0 0 0\nJCMPI 3 2 2 3\nINCL 2 2 0 1\nINCL 3 3 0 255\nJCMPI 253 2 2 11\n"
       "RETURN 255 0 0 0\n"},
      // a member: INC for the unused value, PINC where the old value is read
      {"local t = {n = 1}\nt.n++", "NEWOBJ 2 1 0 0\nLOADINT 3 1 0 0\nNEWSLOTK 255 0 2 3\nLOAD 3 0 0 0\n"
                                 "INC 3 2 3 1\nRETURN 255 0 0 0\n"},
      {"local t = {n = 1}\nlocal a = t.n++", "NEWOBJ 2 1 0 0\nLOADINT 3 1 0 0\nNEWSLOTK 255 0 2 3\nLOAD 3 0 0 0\n"
                                           "PINC 3 2 3 1\nRETURN 255 0 0 0\n"},
  };
  for (const Case &c : mains)
    EXPECT_EQ(mainListing(c.src), c.code) << c.src;
  // the outer value is stepped in a register and stored back: the old
  // value stays in the result register for the postfix form
  EXPECT_EQ(functionListing("local x = 1\nlocal f = function() { return ++x }"),
            "GETOUTER 1 0 0 0\nPINCL 1 1 0 1\nSETOUTER 255 0 1 0\nRETURN 1 1 0 0\nRETURN 255 0 0 0\n");
  // Register 2 holds the outer value and is stepped, while register 1 receives the old value for
  // the RETURN. With one register for both, as in the prefix listing above, the function would
  // return the new value.
  EXPECT_EQ(functionListing("local x = 1\nlocal f = function() { return x-- }"),
            "GETOUTER 2 0 0 0\nPINCL 1 2 0 255\nSETOUTER 255 0 2 0\nRETURN 1 1 0 0\nRETURN 255 0 0 0\n");
  // an unused postfix step of an outer value takes the prefix form's one register
  EXPECT_EQ(functionListing("local x = 1\nlocal f = function() { x-- }"),
            "GETOUTER 1 0 0 0\nPINCL 1 1 0 255\nSETOUTER 255 0 1 0\nRETURN 255 0 0 0\n");
}

// Where the old value is not needed a cheaper instruction may run, but null operands, type errors,
// string appending, metamethods and the evaluation of the key must come out as they do in the full
// form.
TEST_F(StoreTest, UnusedPostfixStepsKeepTheirEffect)
{
  struct Case
  {
    const char *src;
    const char *result;
  };
  // In the two-variable loop n goes 10, then 1000 + 10 + 9 = 1019, then 101900 + 20 + 8 = 101928,
  // so a step missed or taken twice shows in the digits. In t[i++]++ the key must be evaluated
  // once: t[0] becomes 2 and i becomes 1, giving 20 + 2 + 100 = 122.
  const Case cases[] = {
      // a null becomes the step, whichever form and whether or not the old
      // value is read
      {"local x = null\nx++\nreturn x", "1"},
      {"local x = null\nlocal y = x++\nreturn x", "1"},
      {"local x = null\nlocal y = x++\nreturn y", "null"},
      {"local x = null\n++x\nreturn x", "1"},
      {"local x = [1]\nx++", "error: arith op + between 'array' and 'integer'"},
      {"local x = 1.5\nx--\nreturn x", "0.5"},
      {"local x = \"a\"\nx++\nreturn x", "a1"},
      {"local n = 0\nfor (local i = 0, j = 10; i < 3; i++, j--) n = n * 100 + i * 10 + j\nreturn n", "101928"},
      {"local x = 5\nlocal f = function() { x++\nx++ }\nf()\nreturn x", "7"},
      {"local x = null\nlocal f = function() { x-- }\nf()\nreturn x", "-1"},
      {"local t = {n = 1}\nt.n++\nt.n++\nreturn t.n", "3"},
      {"local t = [1, 2]\nlocal i = 0\nt[i++]++\nreturn t[0] * 10 + t[1] + i * 100", "122"},
      {"local t = {}\nt.n++", "error: the index 'n' (type='string') does not exist"},
      {"class C { n = 0\n function _add(o) { return 42 } }\nlocal c = C()\nlocal x = c\nx++\nreturn x", "42"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
}

// A field name whose literal index is too large for COMPARITH_K must fall back to COMPARITH with
// the key in a register, and still compute 3 * 2 = 6.
TEST_F(StoreTest, FarFieldNamesUseTheRegisterForm)
{
  // 300 other strings come first, so the field's literal index is above 255
  std::string src = "local o = {";
  for (int i = 0; i < 300; i++)
    src += "m" + std::to_string(i) + " = 1, ";
  src += "far = 3}\no.far *= 2\nreturn o.far";
  EXPECT_EQ(run(src), "6");
  std::string l = mainListing(src);
  EXPECT_TRUE(has(l, "COMPARITH")) << l;
  // COMPARITH is also the beginning of COMPARITH_K, so the check above would accept either form;
  // this one tells them apart.
  EXPECT_FALSE(has(l, "COMPARITH_K")) << l;
}
} // namespace

namespace
{
// Line records for table members stop after the first hundred, which keeps big data tables from
// growing them without bound. The members past that point must still be stored.
TEST_F(StoreTest, TableKeysGetLinesForTheFirstHundredMembers)
{
  // Compiles a table with one member per line, checks by its length that no member was lost, and
  // returns the number of line records.
  auto lines = [&](int members) {
    std::string src = "local t = {\n";
    for (int i = 0; i < members; i++)
      src += "m" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    src += "}\nreturn t.len()";
    SQObjectPtr c = compile(src);
    EXPECT_NE(c.tag, OT_NULL) << lastError();
    EXPECT_EQ(call(c), std::to_string(members));
    // The lambda returns a value, so it cannot use ASSERT to stop on a failed compile; -1 is
    // returned instead of reading a prototype that does not exist.
    return c.tag == OT_NULL ? -1 : proto(c)->nLineInfos;
  };
  SQInt32 fifty = lines(50), hundred = lines(100), more = lines(150);
  // Only differences are compared, because the statements around the table have line records too.
  // Going from 50 to 100 members adds one record per member, and the next 50 add none.
  EXPECT_EQ(hundred - fifty, 50);
  EXPECT_EQ(more, hundred);
}
} // namespace
