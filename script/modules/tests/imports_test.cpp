// Imports at the head of a script become compile-time bindings: native and
// script modules, named and "*" slots, aliases, and every import error.
#include "modulesTestSupport.h"

namespace
{
class ImportTest : public ModulesTest
{
protected:
  void SetUp() override
  {
    ModulesTest::SetUp();
    files.files["m"] = "return {a = 1, b = 2, d = 4}";
  }

public:
  // Each text compiles as a new importing file: t1.nut, t2.nut, ...
  std::string runT(const std::string &src)
  {
    std::string name = "t" + std::to_string(++runs) + ".nut";
    files.files[name] = src;
    return requireText(name.c_str());
  }
  int runs = 0;
};

TEST_F(ImportTest, NamedAliasedAndStarSlotsBind)
{
  EXPECT_EQ(runT("from \"m\" import a, b as c, *\nreturn [a, c, b, d]"), "1,2,2,4");
  EXPECT_EQ(runT("import \"m\"\nreturn m.d"), "4");
  EXPECT_EQ(runT("import \"m\" as mm\nreturn mm.a"), "1");
  // A class export works like a table.
  files.files["k"] = "return class { static s = 3\n function f() { return 9 } }";
  EXPECT_EQ(runT("from \"k\" import s\nreturn s"), "3");
  // One run of the imported module for all of them.
  EXPECT_EQ(files.readCalls["m"], 1);
}

TEST_F(ImportTest, NativeNamesNeverReachTheFileAccess)
{
  sq_newtable(v);
  sq_pushstring(v, "x", -1);
  sq_pushinteger(v, 42);
  sq_newslot(v, -3, false);
  Sqglue::Object native = Sqglue::Object::FromStack(v, -1);
  sq_pop(v, 1);
  ASSERT_TRUE(modules->addNativeModule("lib.nut", native));
  ASSERT_TRUE(modules->addNativeModule("plain", native));
  EXPECT_EQ(runT("from \"lib.nut\" import x\nimport \"plain\"\nreturn x + plain.x"), "84");
  EXPECT_EQ(files.resolveCalls["lib.nut"], 0);
  EXPECT_EQ(files.resolveCalls["plain"], 0);
  EXPECT_EQ(files.readCalls["lib.nut"], 0);
}

TEST_F(ImportTest, ImportErrors)
{
  files.files["five"] = "return 5";
  files.files["m2"] = "return {a = 2}";
  struct Case
  {
    const char *src;
    const char *error; // after "Failed to compile file <t> (<t>): "
  } cases[] = {
    {"from \"five\" import a\nreturn a", "%s:1:19: module 'five' export is not a table or class"},
    {"from \"m\" import a, z\nreturn a", "%s:1:19 no field 'z' in module 'm' exports"},
    {"from \"m\" import a\nfrom \"m2\" import a\nreturn a", "%s:2:17: Duplicate field 'a' in imported bindings"},
    {"from \"m2\" import *\nfrom \"m\" import *\nreturn a", "%s:2: Duplicate field 'a' in imported bindings"},
    {"import \"nope\"\nreturn 1", "Import error at %s:1:7: Script file nope (nope) not found"},
    {"import \"m\" as print\nreturn 1", "%s:1:14: Duplicate field 'print' in imported bindings"},
  };
  for (const Case &c : cases)
  {
    std::string name = "t" + std::to_string(runs + 1) + ".nut";
    char expected[512];
    snprintf(expected, sizeof expected, c.error, name.c_str());
    EXPECT_EQ(runT(c.src), "error: Failed to compile file " + name + " (" + name + "): " + expected) << c.src;
  }
}

TEST_F(ImportTest, OneObjectFromTwoModulesIsAccepted)
{
  files.files["shared"] = "return {}";
  files.files["p"] = "return {a = require(\"shared\"), n = null}";
  files.files["q"] = "return {a = require(\"shared\"), n = null}";
  EXPECT_EQ(runT("from \"p\" import a, n\nfrom \"q\" import a, n\nreturn typeof a"), "table");
  // The same module imported twice binds its exports once.
  EXPECT_EQ(runT("import \"m\"\nimport \"m\"\nreturn m.a"), "1");
}

TEST_F(ImportTest, SelfImportIsCircular)
{
  files.files["self.nut"] = "import \"self.nut\"\nreturn 1";
  EXPECT_EQ(requireText("self.nut"),
            "error: Failed to compile file self.nut (self.nut): Import error at self.nut:1:7: Required script self.nut "
            "(self.nut) is currently being executed, possible circular require() call.\n" +
              stackOf({"self.nut"}));
  EXPECT_EQ(modules->findModule("self.nut"), nullptr);
  // Two files importing each other: the inner import reports both.
  files.files["x.nut"] = "import \"y.nut\"\nreturn 1";
  files.files["y.nut"] = "import \"x.nut\"\nreturn 2";
  std::string err = requireText("x.nut");
  EXPECT_NE(err.find("Import error at y.nut:1:7: Required script x.nut (x.nut)"), std::string::npos) << err;
  EXPECT_NE(err.find(stackOf({"x.nut", "y.nut"})), std::string::npos) << err;
}

bool refuse_m(SqModules *, const char *name) { return std::string(name) != "m"; }

TEST_F(ImportTest, FilteredImport)
{
  modules->moduleFilter = refuse_m;
  EXPECT_EQ(runT("from \"m\" import a\nreturn a"),
            "error: Failed to compile file t1.nut (t1.nut): t1.nut:1:16: Module 'm' is forbidden");
  EXPECT_EQ(files.readCalls["m"], 0);
}

TEST_F(ImportTest, ImportedNamesAreConstants)
{
  // A binding is not a variable: assigning to it does not compile.
  std::string out = runT("from \"m\" import a\na = 5\nreturn a");
  EXPECT_EQ(out.rfind("error: Failed to compile file t1.nut", 0), 0u) << out;
}
} // namespace
