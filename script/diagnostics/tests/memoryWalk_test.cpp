// The memory walk: sizes, histograms, the report and the limit form; the
// memory-tracing stubs.
#include "diagnosticsTestSupport.h"

#include <nuvel/sqstdMemTrace.h>

#include <testing/logCapture.h>

#include <map>

namespace
{
// Builds script values of known capacity, measures them through functions called on the VM, and
// compares the results with byte sums written out term by term. SetUp puts those functions in the
// root table, where measure looks them up; sizeTable and report wrap it for the table and text
// forms, and total, member and histogram unpack the table. The recurring terms are 16 per value
// slot, 72 per array, 96 plus 40 per node for a table, and 65 plus its length for a string.
class MemoryWalk : public DiagnosticsTest
{
protected:
  void SetUp() override
  {
    DiagnosticsTest::SetUp();
    // Registration acts on the table at the top of the stack, so the root table is pushed first
    // and popped afterwards to leave the stack as it was.
    sq_pushroottable(v);
    ASSERT_EQ(sqstd_register_memtrace_measures(v), SQ_OK);
    sq_pop(v, 1);
  }

public:
  // The measuring function called from native code; the stack is balanced.
  bool measure(const char *name, std::initializer_list<SQObjectPtr> args, SQObjectPtr &res)
  {
    // A missing function is reported with EXPECT rather than ASSERT, because ASSERT returns
    // without a value and this method returns bool.
    SQObjectPtr f;
    EXPECT_TRUE(v->rootTable.val.pTable->Get(str(name), f)) << name;
    SQInteger top = v->top;
    // The null fills the slot of the callee's "this". It is why the argument count passed to Call
    // is args.size() + 1 and why the call's base is the old top.
    v->PushNull();
    for (const SQObjectPtr &a : args)
      v->Push(a);
    bool ok = v->Call(f, SQInteger(args.size()) + 1, top, res, false);
    // Pops whatever lies above the old top, so a failed call is cleaned up by the same line as a
    // successful one.
    v->Pop(v->top - top);
    EXPECT_EQ(v->top, top);
    return ok;
  }
  SQObjectPtr sizeTable(const SQObjectPtr &value)
  {
    SQObjectPtr res;
    EXPECT_TRUE(measure("get_nuvel_object_size", {value}, res)) << lastError();
    return res;
  }
  std::string report(const SQObjectPtr &value)
  {
    SQObjectPtr res;
    EXPECT_TRUE(measure("get_nuvel_object_size_as_string", {value}, res)) << lastError();
    // A result of another type becomes a marker text, so comparisons fail visibly instead of
    // reading a string pointer that is not there.
    return res.tag == OT_STRING ? res.val.pString->Chars() : "<not a string>";
  }
  SQInteger total(const SQObjectPtr &value) { return member(sizeTable(value), "size").val.nInteger; }
  SQObjectPtr member(const SQObjectPtr &t, const char *key)
  {
    SQObjectPtr out;
    // A non-table or an absent key records a failure and yields a null object; the tag is tested
    // first because val.pTable is meaningful only for a table.
    if (t.tag != OT_TABLE || !t.val.pTable->Get(str(key), out))
      ADD_FAILURE() << "no " << key;
    return out;
  }
  // A histogram table as key text -> count.
  static std::map<std::string, SQInteger> histogram(const SQObjectPtr &t)
  {
    std::map<std::string, SQInteger> out;
    SQObjectPtr pos, key, val;
    // Next returns the position to resume from, or a negative number at the end, and that position
    // is fed back through pos. Integer keys turn into decimal text, so a 16-byte entry is found
    // under "16".
    for (SQInteger next; (next = t.val.pTable->Next(true, pos, key, val)) >= 0; pos = SQObjectPtr(next))
      out[key.tag == OT_STRING ? std::string(key.val.pString->Chars()) : std::to_string(key.val.nInteger)] =
          val.val.nInteger;
    return out;
  }
  // An array of exactly these elements and capacity.
  SQObjectPtr exactArray(std::initializer_list<SQObjectPtr> items)
  {
    // The array is created at its final length and its slots are overwritten. Appending could
    // leave spare capacity, while the expected sums allow exactly 16 bytes per element.
    SQObjectPtr a(SQArray::Create(v->sharedState, SQInteger(items.size())));
    SQUnsignedInteger32 i = 0;
    for (const SQObjectPtr &o : items)
      a.val.pArray->values[i++] = o;
    EXPECT_EQ(a.val.pArray->values.capacity(), items.size());
    return a;
  }
  // A table of four nodes.
  SQObjectPtr smallTable(std::initializer_list<std::pair<const char *, SQObjectPtr>> slots)
  {
    // The expected sums use 4 * 40 bytes for nodes, so the check below catches a table that was
    // rounded or grown to another node count.
    SQObjectPtr t(SQTable::Create(v->sharedState, 4));
    for (const auto &s : slots)
      t.val.pTable->NewSlot(str(s.first), s.second);
    EXPECT_EQ(t.val.pTable->NodeCount(), 4u);
    return t;
  }
};

using Counts = std::map<std::string, SQInteger>;

// Values without a heap body cost just their own 16 bytes, and that cost appears in the size
// histogram and under their type. A user pointer is reported as "unknown".
TEST_F(MemoryWalk, ThePlainValuesCountSixteenAtTheTop)
{
  struct Case
  {
    SQObjectPtr value;
    const char *type;
  };
  for (const Case &c : {Case{SQObjectPtr(SQInteger(5)), "integer"}, Case{SQObjectPtr(SQFloat(2.5f)), "float"},
                        Case{SQObjectPtr(true), "bool"}, Case{SQObjectPtr(), "null"},
                        Case{SQObjectPtr(SQUserPointer(this)), "unknown"}})
  {
    SQObjectPtr t = sizeTable(c.value);
    EXPECT_EQ(member(t, "size").val.nInteger, 16) << c.type;
    EXPECT_EQ(histogram(member(t, "size_histogram")), (Counts{{"16", 1}})) << c.type;
    EXPECT_EQ(histogram(member(t, "type_count_histogram")), (Counts{{c.type, 1}}));
    EXPECT_EQ(histogram(member(t, "type_size_histogram")), (Counts{{c.type, 16}}));
  }
}

// References and bytes are counted differently: both slots raise the string count and the length
// histogram to 2, but the 3 + 65 bytes are added once, giving 188 in all.
TEST_F(MemoryWalk, AStringMetTwiceIsCountedOnce)
{
  SQObjectPtr s = str("abc");
  SQObjectPtr t = sizeTable(exactArray({s, s}));
  EXPECT_EQ(member(t, "size").val.nInteger, 16 + 72 + 2 * 16 + 3 + 65);
  EXPECT_EQ(histogram(member(t, "string_lengths_histogram")), (Counts{{"3", 2}}));
  EXPECT_EQ(histogram(member(t, "type_count_histogram")), (Counts{{"array", 1}, {"string", 2}}));
  EXPECT_EQ(histogram(member(t, "array_lengths_histogram")), (Counts{{"2", 1}}));
  std::string text = report(exactArray({s, s}));
  EXPECT_NE(text.find("\nTotal strings = 2\nUnique strings = 1\n"), std::string::npos) << text;
  EXPECT_EQ(total(s), 16 + 3 + 65) << "the string passed in itself";
}

TEST_F(MemoryWalk, ATableThatHoldsItselfIsCountedOnce)
{
  SQObjectPtr t = smallTable({});
  // The key is a string too, so its 4 + 65 bytes join the table's 96 + 160 and the top value's 16,
  // which makes the 341 that the report prints.
  t.val.pTable->NewSlot(str("self"), t);
  SQObjectPtr sizes = sizeTable(t);
  EXPECT_EQ(member(sizes, "size").val.nInteger, 16 + 96 + 4 * 40 + 4 + 65);
  EXPECT_EQ(histogram(member(sizes, "type_count_histogram")), (Counts{{"string", 1}, {"table", 1}}));
  EXPECT_EQ(histogram(member(sizes, "table_nodes_histogram")), (Counts{{"4", 1}}));
  // rfind with position 0 matches only at the very start, so the warning has to come before the
  // size line.
  EXPECT_EQ(report(t).rfind("WARNING: Recursion detected\nSize = 341\n", 0), 0u) << report(t);
  EXPECT_EQ(report(smallTable({})).find("WARNING"), std::string::npos);
  // A table met twice without a cycle is no recursion.
  SQObjectPtr shared = smallTable({});
  EXPECT_EQ(report(exactArray({shared, shared})).find("WARNING"), std::string::npos);
  // Drops the table's reference to itself, which would otherwise keep it alive after the local
  // handles are gone.
  t.val.pTable->Clear(false);
}

// The prototype's bytes are folded into the closure entry: no "funcproto" appears, and the second
// closure raises the count but not the bytes. With closure = 348 the array totals 16 + 72 + 32 +
// 348 = 468.
TEST_F(MemoryWalk, ClosuresOfOnePrototypeCostOneClosure)
{
  BytecodeAssembler a = fn(2, "f");
  a.emit(_OP_RETURN, 255);
  SQObjectPtr c1 = closureOf(a);
  SQObjectPtr c2(SQClosure::Create(v->sharedState, c1.val.pClosure->function));
  // One parameter, one instruction, an empty line table of 8 bytes.
  SQInteger closure = 312 + 20 + 8 + 8;
  SQObjectPtr t = sizeTable(exactArray({c1, c2}));
  EXPECT_EQ(member(t, "size").val.nInteger, 16 + 72 + 32 + closure);
  EXPECT_EQ(histogram(member(t, "type_count_histogram")), (Counts{{"array", 1}, {"closure", 2}}));
  // The array's 120 bytes are 72 + 32 plus the 16 of the value passed in, which is charged to the
  // type of the outermost object.
  EXPECT_EQ(histogram(member(t, "type_size_histogram")), (Counts{{"array", 120}, {"closure", closure}}));
  EXPECT_EQ(total(c1), closure + 16);

  // Native closures count once per native function.
  SQObjectPtr n1 = native(nullptr), n2 = native(nullptr);
  // Both closures wrap the same null function pointer, so 136 is added once for the pair.
  EXPECT_EQ(total(exactArray({n1, n2})), 16 + 72 + 32 + 136);
}

TEST_F(MemoryWalk, PrototypesWalkTheirLiteralsAndNestedFunctions)
{
  BytecodeAssembler inner(v->sharedState);
  inner.stackSize(1).name("q");
  inner.emit(_OP_RETURN, 255);
  std::string error;
  SQFunctionProto *q = inner.build(&error);
  ASSERT_NE(q, nullptr) << error;
  // Holds a reference to the inner prototype while the outer one is assembled around it.
  SQObjectPtr hold(q);
  BytecodeAssembler a = fn(2, "p");
  a.literal(str("lit"));
  a.function(q);
  a.emit(_OP_RETURN, 255);
  std::string e2;
  SQFunctionProto *p = a.build(&e2);
  ASSERT_NE(p, nullptr) << e2;
  SQObjectPtr proto(p);
  SQObjectPtr t = sizeTable(proto);
  // p: 224 + literal 16, function 16, parameter 20, instruction 8, lines 8,
  // and 16 as the value passed in; "lit"; q: 224 + instruction 8, lines 8.
  EXPECT_EQ(member(t, "size").val.nInteger, (224 + 68 + 16) + (3 + 65) + (224 + 16));
  EXPECT_EQ(histogram(member(t, "type_count_histogram")), (Counts{{"funcproto", 2}, {"string", 1}}));
}

// Member names are part of an instance's cost: two slots of 16 and two names of 66 bring it to
// 276.
TEST_F(MemoryWalk, InstancesCountTheirSlotsAndMembers)
{
  sq_newclass(v, false);
  for (const char *field : {"a", "b"})
  {
    sq_pushstring(v, field, -1);
    sq_pushinteger(v, 1);
    // The key and value lie above the class, hence index -3; sq_newslot pops both, so the class is
    // back on top for the next round.
    ASSERT_EQ(sq_newslot(v, -3, false), SQ_OK);
  }
  ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
  // The instance was pushed above its class, so it has to be popped first.
  SQObjectPtr inst = popTop();
  SQObjectPtr cls = popTop();
  EXPECT_EQ(total(inst), 16 + 96 + 2 * 16 + 2 * (1 + 65));
  SQObjectPtr t = sizeTable(cls);
  // The node count is read from the class because the test does not choose the capacity of its
  // member table.
  SQInteger nodes = SQInteger(cls.val.pClass->members->NodeCount());
  EXPECT_EQ(member(t, "size").val.nInteger, 16 + 464 + 40 * nodes + 2 * (1 + 65));
  EXPECT_EQ(histogram(member(t, "type_count_histogram")), (Counts{{"class", 1}, {"integer", 2}, {"string", 2}}));
  // Classes and instances count again at every reference.
  EXPECT_EQ(histogram(member(sizeTable(exactArray({inst, inst})), "type_count_histogram")),
            (Counts{{"array", 1}, {"instance", 2}, {"integer", 4}, {"string", 4}}));

  sq_newuserdata(v, 24);
  EXPECT_EQ(total(popTop()), 16 + 80 + 24);
}

// Pins the whole text, including the order of lines: sizes, node counts and lengths run from large
// to small, and headings stay even when their section is empty.
TEST_F(MemoryWalk, GoldenReports)
{
  SQObjectPtr s = str("hello");
  SQObjectPtr fixture =
      exactArray({s, s, exactArray({SQObjectPtr(1), SQObjectPtr(2)}), smallTable({{"k", s}})});
  // The 648 is 152 for the outer array with the top 16, 104 for the inner one, 256 for the table,
  // 70 for "hello" and 66 for "k". "hello" is met three times, hence 4 strings but 2 unique.
  // Integers are counted yet have no line under type sizes, since their slots belong to the array.
  EXPECT_EQ(report(fixture), "Size = 648\n"
                             "Size histogram:\n"
                             "  256 bytes = 1 items (table)\n"
                             "  152 bytes = 1 items (array)\n"
                             "  104 bytes = 1 items (array)\n"
                             "  70 bytes = 1 items (string)\n"
                             "  66 bytes = 1 items (string)\n"
                             "\nType count histogram:\n"
                             "  integer = 2 items\n"
                             "  string = 4 items\n"
                             "  table = 1 items\n"
                             "  array = 2 items\n"
                             "\nType size histogram:\n"
                             "  string = 136 bytes\n"
                             "  table = 256 bytes\n"
                             "  array = 256 bytes\n"
                             "\nTable allocated nodes histogram:\n"
                             "  4 nodes = 1 items\n"
                             "\nTable used nodes histogram:\n"
                             "  1 nodes = 1 items\n"
                             "\nString lengths histogram:\n"
                             "  5 chars = 3 items\n"
                             "  1 chars = 1 items\n"
                             "\nArray lengths histogram:\n"
                             "  4 len = 1 items\n"
                             "  2 len = 1 items\n"
                             "\nTotal strings = 4\n"
                             "Unique strings = 2\n");
  // One size shared by two types names both, in bit order.
  EXPECT_EQ(report(exactArray({str("abcdefg"), exactArray({})})), "Size = 264\n"
                                                                   "Size histogram:\n"
                                                                   "  120 bytes = 1 items (array)\n"
                                                                   "  72 bytes = 2 items (string, array)\n"
                                                                   "\nType count histogram:\n"
                                                                   "  string = 1 items\n"
                                                                   "  array = 2 items\n"
                                                                   "\nType size histogram:\n"
                                                                   "  string = 72 bytes\n"
                                                                   "  array = 192 bytes\n"
                                                                   "\nTable allocated nodes histogram:\n"
                                                                   "\nTable used nodes histogram:\n"
                                                                   "\nString lengths histogram:\n"
                                                                   "  7 chars = 1 items\n"
                                                                   "\nArray lengths histogram:\n"
                                                                   "  2 len = 1 items\n"
                                                                   "  0 len = 1 items\n"
                                                                   "\nTotal strings = 1\n"
                                                                   "Unique strings = 1\n");
}

// The comparison is strict: the value measures 616, so a limit of 616 answers false and 615
// answers true.
TEST_F(MemoryWalk, LargerThanAnswersAgainstTheLimit)
{
  SQObjectPtr s = str("hello");
  SQObjectPtr value = exactArray({s, exactArray({SQObjectPtr(1)}), smallTable({{"k", s}})});
  SQInteger size = total(value);
  struct Case
  {
    SQInteger limit;
    bool larger;
  };
  for (const Case &c : {Case{size, false}, Case{size - 1, true}, Case{1, true}, Case{size + 1000, false}})
  {
    SQObjectPtr res;
    ASSERT_TRUE(measure("is_nuvel_object_larger_than", {value, SQObjectPtr(c.limit)}, res)) << lastError();
    EXPECT_EQ(res.tag, OT_BOOL);
    EXPECT_EQ(bool(res.val.nInteger), c.larger) << c.limit << " of " << size;
  }
  // Zero and negative limits make the call itself fail with an error, rather than answer true or
  // false.
  for (SQInteger bad : {SQInteger(0), SQInteger(-3)})
  {
    SQObjectPtr res;
    EXPECT_FALSE(measure("is_nuvel_object_larger_than", {value, SQObjectPtr(bad)}, res));
    EXPECT_EQ(lastError(), "size limit must be positive, got " + std::to_string(bad));
  }
}

TEST_F(MemoryWalk, TracingStubsOnlyLog)
{
  // The capture must exist before the calls, since it collects what they log; the messages are
  // then compared in call order.
  ErrorLogCapture log;
  sqmemtrace::reset_statistics_for_current_vm();
  sqmemtrace::reset_all();
  sqmemtrace::dump_statistics_for_current_vm(v, 10);
  sqmemtrace::dump_all();
  EXPECT_EQ(log.got, (std::vector<std::string>{
                         "compile exe with SqVarTrace=yes to call sqmemtrace::reset_statistics_for_current_vm",
                         "compile exe with SqVarTrace=yes to call sqmemtrace::reset_all",
                         "compile exe with SqVarTrace=yes to call sqmemtrace::dump_statistics_for_current_vm",
                         "compile exe with SqVarTrace=yes to call sqmemtrace::dump_all"}));
}
} // namespace
