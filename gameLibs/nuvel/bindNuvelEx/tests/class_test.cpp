// Native classes in a VM: registration per VM, the metamethods, member
// thunks and properties, construction and cloning in both storages, the
// instance checks, derived bound types and the instance table.
#include "testTypes.h"


namespace
{

// Takes a reference, so the binding has to refuse an instance without a native object before the
// call; the metamethod test checks this with Probe.instance().
int probe_length(Probe &p) { return p.length(); }

// A native bound from a declaration: it checks `this` itself.
SQInteger probe_add(SQVM *vm)
{
  // A failed check has already raised its error; returning -1 passes it on to the script.
  if (!Sqglue::ClassType<Probe>::IsInstance(vm, 1))
    return -1;
  SQInteger x = 0;
  sq_getinteger(vm, 2, &x);
  sq_pushinteger(vm, x + Sqglue::ClassType<Probe>::GetNativeObject(vm, 1)->length());
  return 1;
}
int base_value(BaseProbe *p) { return p->baseValue(); }

// Binds Probe and Flat anew in a fresh VM for each test. The static counters in those types show
// how many native objects exist and where they were allocated.
class ClassTest : public BindingTest
{
protected:
  // The counters are static and outlive a test, so they are zeroed before anything is bound or
  // created.
  void SetUp() override
  {
    BindingTest::SetUp();
    Probe::live = Probe::heapAllocs = Probe::copies = 0;
    Flat::heapAllocs = 0;
    expose("Probe", bind_probe(v));
    expose("Flat", bind_flat(v));
    Sqglue::Table natives(v);
    natives.BindFunc("probeLength", probe_length).BindFunc("baseValue", base_value);
    expose("natives", natives);
  }
  void TearDown() override
  {
    // Closing the VM destroys the objects its instances own, so the count is checked after it.
    // When a test has closed the VM itself, the base skips that part.
    BindingTest::TearDown();
    EXPECT_EQ(Probe::live, 0) << "native objects left after the VM closed";
  }
  // A raw copy of the handle that takes no reference, valid while the Object it came from lives.
  static HSQOBJECT held(const Sqglue::Object &o) { return o.GetObject(); }
};

// A type has one static tag for the process but a class and record for each VM. Registering again
// in the same VM must give back what is there.
TEST_F(ClassTest, RegisteringAgainKeepsTheClassAndEachVmHasItsOwn)
{
  Sqglue::VmClassRecord *rec = Sqglue::FindClassRecord(v, &Sqglue::ClassType<Probe>::Tag());
  ASSERT_NE(rec, nullptr);
  Sqglue::Object first = Sqglue::ClassType<Probe>::GetClassObject(v);
  size_t classes = Sqglue::GetClassesData(v).records.size();

  Sqglue::Object again = bind_probe(v);
  // Compares the class pointers, since an equal-looking second class would break instances made
  // from the first.
  EXPECT_EQ(held(again).val.pClass, held(first).val.pClass);
  EXPECT_EQ(Sqglue::FindClassRecord(v, &Sqglue::ClassType<Probe>::Tag()), rec);
  EXPECT_EQ(Sqglue::GetClassesData(v).records.size(), classes);
  EXPECT_EQ(run("return Probe(\"ab\").join(\"<\", \">\")"), "<ab>");

  // A second VM: its own class and record, the same tag and static name,
  // even when it registers the type under another name.
  SQVM *other = sq_open(1024);
  Sqglue::Object there = bind_probe(other, "Renamed");
  Sqglue::VmClassRecord *there_rec = Sqglue::FindClassRecord(other, &Sqglue::ClassType<Probe>::Tag());
  EXPECT_NE(there_rec, rec);
  EXPECT_EQ(there_rec->name, "Renamed");
  EXPECT_NE(held(there).val.pClass, held(first).val.pClass);
  // The static name keeps the first registration's text; just the second VM's record carries
  // "Renamed".
  EXPECT_STREQ(Sqglue::ClassType<Probe>::Name(), "Probe");
  EXPECT_STREQ(Sqglue::ClassType<Probe>::Tag().className, "Probe");
  SQUserPointer tag_here = nullptr, tag_there = nullptr;
  sq_getobjtypetag(&first.GetObject(), &tag_here);
  sq_getobjtypetag(&there.GetObject(), &tag_there);
  EXPECT_EQ(tag_here, &Sqglue::ClassType<Probe>::Tag());
  // Both classes carry the address of the same static tag, which is how an instance is recognised
  // in either VM.
  EXPECT_EQ(tag_there, tag_here);
  // The handle refers to the second VM and so must be released before that VM closes.
  there.Release();
  sq_close(other);
}

// Two error forms are told apart. "Wrong argument type" means the value is not of the expected
// kind; "wrong type (...)" comes from a bad this, or from an instance of the right class that
// holds no native object.
TEST_F(ClassTest, ScriptsSeeTheMetamethodsAndTheMemberChecks)
{
  expectResults({
      {"return typeof Probe(\"a\")", "Probe"},
      {"return Probe(\"abc\").has(\"b\")", "true"},
      {"return Probe(\"abc\").has(\"x\")", "false"},
      {"return Probe(\"\").labelOrNull()", "null"},
      {"return Probe(\"abc\").labelOrNull()", "abc"},
      {"return Probe(\"abc\").length()", "3"},
      {"return Probe(\"a\").has(5)", "error: Wrong argument type, expected 'string', got 'integer'"},
      {"return Probe(\"a\").join(\"x\", null)", "error: Wrong argument type, expected 'string', got 'null'"},
      {"return Probe(5)", "error: Wrong argument type, expected 'string', got 'integer'"},
      {"return Probe.has.call(null, \"x\")", "error: wrong type (Probe expected, got null)"},
      {"return Probe.length.call({})", "error: wrong type (Probe expected, got table)"},
      {"return Probe.instance().has(\"x\")", "error: wrong type (Probe expected, got Probe)"},
      {"let p = Probe(\"a\"); p.constructor(\"b\"); return p", "error: Probe is already constructed"},
      {"let p = Probe(\"abc\"); return p.weakref().ref().length()", "3"},
      // A script class derived from the bound one: members work once its
      // constructor ran the bound one, never without it.
      {"class D(Probe) { constructor(s) { base.constructor(s + \"!\") } }; return D(\"x\").join(\"[\", \"]\")",
       "[x!]"},
      {"class D(Probe) { constructor() {} }; return D().has(\"x\")",
       "error: wrong type (Probe expected, got Probe)"},
      // ... and the instance check refuses it, naming the class both ways
      // (_typeof is inherited).
      {"class D(Probe) { constructor(s) { base.constructor(s) } }; return natives.probeLength(D(\"x\"))",
       "error: Wrong argument type, expected 'Probe', got 'Probe'"},
      {"return natives.probeLength(Probe(\"abcd\"))", "4"},
      {"return natives.probeLength(Flat(1, 2))", "error: Wrong argument type, expected 'Probe', got 'Flat'"},
      {"return natives.probeLength(Probe.instance())", "error: wrong type (Probe expected, got Probe)"},
      {"return Flat(1, 2.5).sum()", "3.5"},
      {"return Flat.instance().sum()", "error: wrong type (Flat expected, got Flat)"},
  });

  std::string text = run("return Probe(\"a\").tostring()");
  // rfind with position 0 tests whether the text starts with the prefix.
  EXPECT_EQ(text.rfind("Probe (0x", 0), 0u) << text;
  EXPECT_EQ(text.back(), ')') << text;
  // The prefix "Probe (0x" is 9 characters long. From there on, the first character that is no hex
  // digit must be the last one, the closing bracket.
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 9), text.size() - 1) << text;
  // The address is the script instance's, not the native object's.
  Sqglue::Object p = eval("return Probe(\"a\")");
  char expect[64];
  std::snprintf(expect, sizeof expect, "Probe (%p)", static_cast<void *>(p.GetObject().val.pInstance));
  EXPECT_STREQ(p.ToStringArg().Text(), expect);
}

// The declaration asks for some instance and an int, and the VM enforces that. A Flat therefore
// gets through to probe_add, whose own check refuses it, while 5 is stopped earlier as parameter
// 0.
TEST_F(ClassTest, DeclaredNativesTakeTheirChecksFromTheDeclaration)
{
  // Probe is already registered by SetUp, so this adds the method to the existing class.
  Sqglue::ClassType<Probe>::Register(v, "Probe").BindDeclared(probe_add, "instance.add(x: int): int", "adds the length");
  expectResults({
      {"return Probe(\"ab\").add(3)", "5"},
      {"return Probe.add.call(Flat(1, 2), 1)", "error: Wrong argument type, expected 'Probe', got 'Flat'"},
      {"return Probe.add.getfuncinfos().doc", "adds the length"},
  });
  // Just the start of the message is compared; the rest is the VM's wording.
  EXPECT_EQ(run("return Probe(\"ab\").add(\"x\")").rfind("error: parameter 1 of 'add'", 0), 0u);
  EXPECT_EQ(run("return Probe.add.call(5, 1)").rfind("error: parameter 0 of 'add'", 0), 0u);
  EXPECT_EQ(run("return Probe(\"ab\").add()").rfind("error: wrong number of parameters", 0), 0u);
}

// A property whose getter fails is still listed in __getTable, which sets it apart from a missing
// one. Missing names must give the VM's usual index error for reads and writes alike.
TEST_F(ClassTest, PropertiesGoThroughTheTablesAndMissingOnesAreTheVmsError)
{
  expectResults({
      {"return Probe(\"a\").value", "0"},
      {"let p = Probe(\"a\"); p.value = 5; return p.value", "5"},
      {"let p = Probe(\"a\"); p.value = \"x\"; return p.value",
       "error: Error in '_set' metamethod: Wrong argument type, expected 'integer', got 'string'"},
      {"return Probe(\"a\").nothing", "error: the index 'nothing' (type='string') does not exist"},
      {"let p = Probe(\"a\"); p.nothing = 1; return p", "error: the index 'nothing' (type='string') does not exist"},
      {"return \"failing\" in Probe.__getTable", "true"},
  });
  std::string failed = run("return Probe(\"a\").failing");
  // Searched for rather than compared, because the VM puts its own text around the getter's
  // message.
  EXPECT_NE(failed.find("getter failed"), std::string::npos) << failed;
}

// Probe keeps its native object on the heap and Flat inside the script instance. Cloning has to
// copy the object in both cases, and for Flat without an allocation.
TEST_F(ClassTest, CloningCopiesTheNativeObjectAndInlineStorageNeverAllocates)
{
  // Changing the clone to 9 leaves the original at 7, so the two do not share a native object,
  // while the label is copied.
  EXPECT_EQ(run("let p = Probe(\"abc\"); p.value = 7; let c = clone p; c.value = 9;"
                "return p.value + \",\" + c.value + \",\" + c.join(\"\", \"\")"),
            "7,9,abc");
  EXPECT_EQ(Probe::copies, 1);
  // One allocation for the original and one for its clone.
  EXPECT_EQ(Probe::heapAllocs, 2);
  std::string refused = run("return clone Probe.instance()");
  EXPECT_NE(refused.find("Cloning of Probe is not allowed"), std::string::npos) << refused;

  // Makes 100 instances and 100 clones. The last clone sums to 99 + 1 and the first to 0 + 1,
  // together 101.
  EXPECT_EQ(run("let a = []; for (local i = 0; i < 100; i++) { let f = Flat(i, 1); a.append(clone f) }"
                "return a[99].sum() + a[0].sum()"),
            "101");
  Sqglue::Object f(v);
  for (int i = 0; i < 10; i++)
  {
    ASSERT_EQ(Sqglue::ClassType<Flat>::PushInstanceCopy(v, Flat(float(i), 0.5f)), SQ_OK);
    // Assigning drops the previous round's instance, so only the last copy is still held
    // afterwards.
    f = Sqglue::Object::FromStack(v, -1);
    sq_poptop(v);
  }
  f.Push();
  // The last round had i = 9, so the sum is 9 + 0.5.
  EXPECT_FLOAT_EQ(Sqglue::ClassType<Flat>::GetNativeObject(v, -1)->sum(), 9.5f);
  sq_poptop(v);
  EXPECT_EQ(Flat::heapAllocs, 0);

  // A heap type copied into a new instance gets a heap copy.
  Probe source("copied");
  ASSERT_EQ(Sqglue::ClassType<Probe>::PushInstanceCopy(v, source), SQ_OK);
  Probe *copy = Sqglue::ClassType<Probe>::GetNativeObject(v, -1);
  ASSERT_NE(copy, nullptr);
  // The instance must hold an object of its own, as source belongs to this function and ends with
  // it.
  EXPECT_NE(copy, &source);
  EXPECT_EQ(copy->label, "copied");
  sq_poptop(v);
}

TEST_F(ClassTest, PlainFunctionsBindAsMethodsAndReturnBoundValues)
{
  // scale changes the object in place, (1 + 2) * 3 = 9, while swapped returns a new instance with
  // the same sum. The call on 7 fails as a bad this and the one on a Probe as the wrong class.
  expectResults({
    {"let f = Flat(1, 2)\nf.scale(3)\nreturn f.sum()", "9"},
    {"let f = Flat(1, 2)\nlet s = f.swapped()\nreturn (s != f) + \" \" + s.sum() + \" \" + (typeof s)", "true 3 Flat"},
    {"try { Flat(1, 2).scale.call(7, 2) } catch (e) { return e }", "wrong type (Flat expected, got integer)"},
    {"try { Flat(1, 2).swapped.call(Probe(\"a\")) } catch (e) { return e }",
     "Wrong argument type, expected 'Flat', got 'Probe'"},
    {"try { Flat(1, 2).scale(\"x\") } catch (e) { return e }", "Wrong argument type, expected 'float', got 'string'"},
    // An instance whose constructor never ran gives the function a zero value.
    {"return Flat.instance().swapped().sum()", "0"},
  });
  // Values returned by a bound function also go into inline storage.
  EXPECT_EQ(Flat::heapAllocs, 0);
  Sqglue::Object flat = eval("return Flat(1, 2)");
  flat.Push();
  EXPECT_TRUE(Sqglue::ClassType<Flat>::IsInstanceQuiet(v, -1));
  sq_pushinteger(v, 3);
  // The last error is kept before the refusals and compared after them, so a quiet check that
  // raised something would show up.
  sq_getlasterror(v);
  Sqglue::Object before = Sqglue::Object::FromStack(v, -1);
  sq_poptop(v);
  EXPECT_FALSE(Sqglue::ClassType<Flat>::IsInstanceQuiet(v, -1));
  // The integer is on top, so the Flat instance is now at -2.
  EXPECT_FALSE(Sqglue::ClassType<Probe>::IsInstanceQuiet(v, -2));
  sq_getlasterror(v);
  EXPECT_TRUE(sq_obj_is_equal(v, &before.GetObject(), &Sqglue::Object::FromStack(v, -1).GetObject()))
      << "the quiet check raises nothing";
  // The Flat instance, the integer and the last error pushed for the comparison.
  sq_pop(v, 3);
}

TEST_F(ClassTest, InstanceCheckNeverFollowsATagThatIsNoRecord)
{
  // A class of another binding whose tag points nowhere a record could be.
  Sqglue::Object foreign = eval("return class {}");
  foreign.Push();
  // Reading memory at this address would crash, so the test passes only if the check recognises
  // its own tags without following an unknown one.
  sq_settypetag(v, -1, reinterpret_cast<SQUserPointer>(uintptr_t(0x10)));
  ASSERT_EQ(sq_createinstance(v, -1), SQ_OK);
  EXPECT_EQ(nativeError([&] { return Sqglue::ClassType<Probe>::IsInstance(v, -1); }),
            "Wrong argument type, expected 'Probe', got 'instance'");
  // Unlike IsInstance, this answers null for a foreign instance and, below, for a value that is no
  // instance.
  EXPECT_EQ(Sqglue::ClassType<Probe>::GetNativeObject(v, -1), nullptr);
  sq_pushnull(v);
  EXPECT_EQ(Sqglue::ClassType<Probe>::GetNativeObject(v, -1), nullptr);
  // The foreign class, its instance and the null.
  sq_pop(v, 3);
}

TEST_F(ClassTest, DerivedBoundTypesReachTheirBasePart)
{
  // The base is registered first, because the derived class is built on its record in this VM.
  auto base = Sqglue::ClassType<BaseProbe>::Register(v, "BaseProbe").BindMethod("baseValue", &BaseProbe::baseValue);
  auto derived = Sqglue::ClassType<DerivedProbe>::RegisterDerived<BaseProbe>(v, "DerivedProbe")
                     .BindMethod("derivedValue", &DerivedProbe::derivedValue);
  ASSERT_TRUE(derived.IsValid());
  // The link between the static tags lets a check for BaseProbe accept a DerivedProbe by going up
  // the chain.
  EXPECT_EQ(Sqglue::ClassType<DerivedProbe>::Tag().base, &Sqglue::ClassType<BaseProbe>::Tag());
  EXPECT_EQ(Sqglue::ClassType<BaseProbe>::Tag().hasDerived, 1);
  expose("BaseProbe", base.GetClassObject());
  expose("DerivedProbe", derived.GetClassObject());

  expectResults({
      {"return DerivedProbe().baseValue()", "5"},
      {"return DerivedProbe().derivedValue()", "9"},
      {"return natives.baseValue(DerivedProbe())", "5"},
      {"return typeof DerivedProbe()", "DerivedProbe"},
      {"return DerivedProbe.derivedValue.call(BaseProbe())", "error: wrong type (DerivedProbe expected, got BaseProbe)"},
      // A script class below the derived one finds its bound class up the chain.
      {"class S(DerivedProbe) { constructor() { base.constructor() } }; return S().baseValue()", "5"},
  });
  EXPECT_EQ(run("return natives.baseValue(BaseProbe())"), "5");
  // Clears instances still held in reference cycles before the count is checked.
  sq_collectgarbage(v);
  EXPECT_EQ(DerivedProbe::live, 0);
}

// The record's instances table maps a native address to its script instance. It is what lets a
// second push find the first instance, and an entry must go when its instance dies.
TEST_F(ClassTest, PushInstanceGivesOneScriptObjectPerNativePointer)
{
  Sqglue::VmClassRecord *rec = Sqglue::FindClassRecord(v, &Sqglue::ClassType<Probe>::Tag());
  Probe native("borrowed");
  ASSERT_EQ(Sqglue::ClassType<Probe>::PushInstance(v, &native), SQ_OK);
  ASSERT_EQ(Sqglue::ClassType<Probe>::PushInstance(v, &native), SQ_OK);
  HSQOBJECT a, b;
  sq_getstackobj(v, -2, &a);
  sq_getstackobj(v, -1, &b);
  EXPECT_EQ(a.val.pInstance, b.val.pInstance);
  EXPECT_EQ(Sqglue::ClassType<Probe>::GetNativeObject(v, -1), &native);
  ASSERT_NE(rec->instances.find(&native), nullptr);
  // Not owned: the instance merely points at the object and must not destroy it.
  EXPECT_FALSE(rec->instances.find(&native)->owned);

  // Once the instance dies its entry goes; the borrowed object is untouched.
  sq_pop(v, 2);
  sq_collectgarbage(v);
  EXPECT_EQ(rec->instances.find(&native), nullptr);
  EXPECT_EQ(native.label, "borrowed");
  // With the old entry gone, the same address can be pushed again and gets a new entry.
  ASSERT_EQ(Sqglue::ClassType<Probe>::PushInstance(v, &native), SQ_OK);
  EXPECT_NE(rec->instances.find(&native), nullptr);
  sq_poptop(v);
  // Checked without a collection: dropping the last reference is enough to remove the entry.
  EXPECT_EQ(rec->instances.size(), 0u);

  // An instance that owns its object is the one pushed for it.
  Sqglue::Object owner = eval("return Probe(\"own\")");
  owner.Push();
  Probe *own = Sqglue::ClassType<Probe>::GetNativeObject(v, -1);
  sq_poptop(v);
  // The address is still valid after the pop because owner holds the instance.
  ASSERT_EQ(Sqglue::ClassType<Probe>::PushInstance(v, own), SQ_OK);
  HSQOBJECT pushed;
  sq_getstackobj(v, -1, &pushed);
  EXPECT_EQ(pushed.val.pInstance, owner.GetObject().val.pInstance);
  sq_poptop(v);
  EXPECT_TRUE(rec->instances.find(own)->owned);
  owner.Release();
  sq_collectgarbage(v);
  EXPECT_EQ(rec->instances.size(), 0u);
  // The object made by the script was destroyed together with its instance.
  EXPECT_EQ(Probe::live, 1); // the borrowed one on this stack frame

  // Null pushes null.
  ASSERT_EQ(Sqglue::ClassType<Probe>::PushInstance(v, nullptr), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_poptop(v);
}

// Closes the VM while instances are still held by an array, a table that refers to itself, the
// root table and the registry. Owned objects have to be destroyed once and the borrowed one left
// alone.
TEST_F(ClassTest, ClosingWithLiveInstancesFreesEveryObjectAndBlock)
{
  Probe borrowed("kept by native code");
  // The array holds a Probe, a Flat and a clone of the Probe, hence 3. The table's reference to
  // itself keeps its count above zero, so releasing the root's reference is not enough to free it.
  ASSERT_EQ(run("::keep <- [Probe(\"a\"), Flat(1, 2)]; ::keep.append(clone ::keep[0]);"
                "::cycle <- { p = Probe(\"c\") }; ::cycle.self <- ::cycle; return ::keep.len()"),
            "3");
  sq_pushroottable(v);
  sq_pushstring(v, "borrowed", -1);
  ASSERT_EQ(Sqglue::ClassType<Probe>::PushInstance(v, &borrowed), SQ_OK);
  // The root table is at -3, below the key and the value, which this call takes off the stack.
  sq_newslot(v, -3, SQBool(0));
  sq_poptop(v);
  // Instances the registry holds go while the registry itself is emptied,
  // before or after the class list: never through a record already gone.
  for (int i = 0; i < 64; i++)
  {
    sq_pushregistrytable(v);
    // A different integer key for each round, so the 64 instances take separate slots.
    sq_pushinteger(v, i);
    Sqglue::Object p = eval("return Probe(\"in registry\")");
    p.Push();
    sq_newslot(v, -3, SQBool(0));
    sq_poptop(v);
  }
  Sqglue::Object held = eval("return ::keep[0]");
  Sqglue::StringArg text = held.ToStringArg();
  // The 4 are the Probe in the array, its clone, the one in the cycle and the borrowed one; Flat
  // has its own counters.
  EXPECT_EQ(Probe::live, 4 + 64); // owned by instances, and the borrowed one
  // The text and the handle refer to the VM, so they are released before it closes.
  text.Release();
  held.Release();
  // Also checks that the VM's blocks came back, and clears v so that TearDown does not close it
  // again.
  closeVm();
  EXPECT_EQ(Probe::live, 1); // only the borrowed one, which the VM never owned
  EXPECT_EQ(borrowed.label, "kept by native code");
}

} // namespace
