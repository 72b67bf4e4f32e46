// require and require_optional of script modules: the cache, circular
// requires, compile and run failures, the filter and the stacks after them.
#include "modulesTestSupport.h"

namespace
{
using RequireTest = ModulesTest;

TEST_F(RequireTest, SameModuleTwiceGivesOneExportsAndOneRun)
{
  // The body leaves a line in the log each time it runs, so a single "m runs" after two requires
  // means a single run.
  files.files["m.nut"] = "require(\"probe\").note(\"m runs\")\nreturn {v = 1}";
  // Tables compare by identity, so a == b holds only if both requires gave the same object and not
  // two equal ones.
  EXPECT_EQ(runMain("let a = require(\"m.nut\")\nlet b = require(\"m.nut\")\nreturn [a == b, a.v]"), "true,1");
  EXPECT_EQ(state().log, "m runs\n");
  EXPECT_EQ(files.readCalls["m.nut"], 1);

  // Native callers get the same object, still without a second run.
  Sqglue::Object first, second;
  std::string err;
  ASSERT_TRUE(require("m.nut", first, err)) << err;
  ASSERT_TRUE(require("m.nut", second, err)) << err;
  EXPECT_EQ(first.GetObject().val.raw, second.GetObject().val.raw);
  EXPECT_EQ(state().log, "m runs\n");

  std::vector<std::string> loaded;
  modules->getLoadedModules(loaded);
  // m.nut comes before main.nut although main.nut started first: the order is that in which the
  // bodies finished.
  EXPECT_EQ(loaded, (std::vector<std::string>{"m.nut", "main.nut"}));
  ASSERT_NE(modules->findModule("m.nut"), nullptr);
  EXPECT_EQ(modules->findModule("m.nut")->__name__, "m.nut");
  EXPECT_EQ(modules->findModule("nope.nut"), nullptr);
}

TEST_F(RequireTest, CircularRequireNamesTheStackInOrder)
{
  // main.nut runs a.nut, which runs b.nut, which asks for a.nut while it is still running. The
  // error is thrown inside b.nut, caught there and returned, so b.nut exports the message and
  // a.nut and main.nut pass it on.
  files.files["a.nut"] = "return require(\"b.nut\")";
  files.files["b.nut"] = "local r = null\ntry { require(\"a.nut\") } catch (e) { r = e }\nreturn r";
  EXPECT_EQ(runMain("return require(\"a.nut\")"),
            "Required script a.nut (a.nut) is currently being executed, possible circular require() call.\n" +
              stackOf({"main.nut", "a.nut", "b.nut"}));

  // Nothing stayed on the running stack: a.nut loads again from the cache.
  EXPECT_EQ(requireText("a.nut"), requireText("b.nut"));
  std::string err;
  Sqglue::Object exports;
  // main.nut was at the bottom of the reported stack. If its entry were left behind, this require
  // would fail as circular.
  ASSERT_TRUE(require("main.nut", exports, err)) << err;
}

TEST_F(RequireTest, OptionalModules)
{
  files.files["bad.nut"] = "return {";
  // Optional covers a missing file and nothing more: bad.nut exists but does not compile, so the
  // next check expects a throw.
  EXPECT_EQ(runMain("return require_optional(\"missing.nut\") == null"), "true");
  EXPECT_EQ(runMain("try { require_optional(\"bad.nut\") } catch (e) { return e }\nreturn \"no throw\""),
            "Failed to compile file bad.nut (bad.nut)");
  // The exception carries the short message, while the compiler's own text with the file name goes
  // to the compile error output.
  EXPECT_NE(state().compileErrors.find("bad.nut:"), std::string::npos) << state().compileErrors;
  EXPECT_EQ(runMain("try { require(\"missing.nut\") } catch (e) { return e }\nreturn \"no throw\""),
            "Script file missing.nut (missing.nut) not found");

  // The same through the native entry.
  Sqglue::Object exports(v);
  // Set to a stale text to show that a successful call clears it. A missing optional module counts
  // as success, with null exports.
  std::string err = "old";
  EXPECT_TRUE(require("missing.nut", exports, err, false));
  EXPECT_TRUE(exports.IsNull());
  EXPECT_EQ(err, "");
  EXPECT_FALSE(require("missing.nut", exports, err, true));
  EXPECT_EQ(err, "Script file missing.nut (missing.nut) not found");
}

TEST_F(RequireTest, FailingBodyIsNotCachedAndRunsAgain)
{
  files.files["f.nut"] = "require(\"probe\").note(\"f runs\")\nthrow \"broken\"";
  // The second pass would find the module if the first had cached it. Instead the body runs again,
  // which is why the log holds two lines.
  for (int i = 0; i < 2; i++)
  {
    Sqglue::Object exports;
    std::string err;
    EXPECT_FALSE(require("f.nut", exports, err));
    EXPECT_EQ(err, "Failed to run script f.nut (f.nut)");
  }
  EXPECT_EQ(state().log, "f runs\nf runs\n");
  EXPECT_NE(state().errors.find("broken"), std::string::npos) << state().errors;
  EXPECT_EQ(modules->findModule("f.nut"), nullptr);

  // Seen from a script: thrown with the same text.
  EXPECT_EQ(runMain("try { require(\"f.nut\") } catch (e) { return e }"), "Failed to run script f.nut (f.nut)");
  // And a module that failed once loads when it is fixed.
  files.files["f.nut"] = "return 7";
  EXPECT_EQ(requireText("f.nut"), "7");
}

TEST_F(RequireTest, BodyReturningNothingIsCachedAsNull)
{
  files.files["n.nut"] = "require(\"probe\").note(\"n runs\")";
  EXPECT_EQ(runMain("return [require(\"n.nut\"), require(\"n.nut\")]"), "null,null");
  EXPECT_EQ(state().log, "n runs\n");
  // The exports are null but the entry exists, so null exports must not be read as "not loaded",
  // or the body would run again for each require.
  ASSERT_NE(modules->findModule("n.nut"), nullptr);
}

TEST_F(RequireTest, ByteOrderMarkIsSkipped)
{
  // The three bytes are the UTF-8 byte order mark. The escape ends before "return" because r is
  // not a hex digit.
  files.files["bom.nut"] = "\xEF\xBB\xBFreturn 5";
  EXPECT_EQ(requireText("bom.nut"), "5");
  // Only the mark at the very start.
  files.files["late.nut"] = "return 5 \xEF\xBB\xBF";
  // rfind with position 0 tests for a prefix: a result of 0 means the text starts with the
  // message.
  EXPECT_EQ(requireText("late.nut").rfind("error: Failed to compile file late.nut", 0), 0u);
}

TEST_F(RequireTest, ModuleSeesItsIdentity)
{
  files.files["id.nut"] = "return [__name__, __filename__, __static_analysis__]";
  // Without a name from the caller __name__ is the file name. The call further down passes one,
  // which changes __name__ and leaves __filename__ alone.
  EXPECT_EQ(requireText("id.nut"), "id.nut,id.nut,false");
  files.files["main2.nut"] = "return [__name__, __filename__]";
  Sqglue::Object exports;
  std::string err;
  ASSERT_TRUE(require("main2.nut", exports, err, true, SqModules::MAIN_MODULE_NAME)) << err;
  EXPECT_EQ(text(exports), "__main__,main2.nut");
}

// True lets a name through. One script and one native module are refused, so both kinds of lookup
// are covered.
bool refuse_x(SqModules *, const char *name) { return std::string(name) != "x.nut" && std::string(name) != "nx"; }

TEST_F(RequireTest, FilterRefusesButNativeListStillAnswers)
{
  modules->moduleFilter = refuse_x;
  files.files["x.nut"] = "return 1";
  sq_newtable(v);
  // The filter does not stop a registration: "nx" is accepted here and refused when a script
  // requires it, yet it still appears in the native module list.
  ASSERT_TRUE(modules->addNativeModule("nx", Sqglue::Object::FromStack(v, -1)));
  sq_pop(v, 1);

  EXPECT_EQ(runMain("try { require(\"x.nut\") } catch (e) { return e }"), "Module 'x.nut' is forbidden");
  EXPECT_EQ(runMain("try { require(\"nx\") } catch (e) { return e }"), "Module 'nx' is forbidden");
  EXPECT_EQ(runMain("return require(\"nuvel.native_modules\")"), "modules,nx,probe,types");
  // No read at all: the filter is asked before the file is opened.
  EXPECT_EQ(files.readCalls["x.nut"], 0);

  Sqglue::Object exports;
  std::string err;
  EXPECT_FALSE(require("x.nut", exports, err));
  EXPECT_EQ(err, "Module 'x.nut' is forbidden");
}

TEST_F(RequireTest, SearchTargetsDecideWhereToLook)
{
  // A script with the same name as the native probe module, so the result tells which of the two
  // lookups answered: a string for the script, a table for the native module.
  files.files["probe"] = "return \"the script\"";
  files.searchNative = false;
  EXPECT_EQ(runMain("return require(\"probe\")"), "the script");
  files.searchNative = true;
  files.searchScript = false;
  EXPECT_EQ(runMain("return typeof require(\"probe\")"), "table");
  EXPECT_EQ(runMain("try { require(\"gone\") } catch (e) { return e }"), "Script module 'gone' not found");
  EXPECT_EQ(runMain("return require_optional(\"gone\") == null"), "true");
  // With script search off the missing name is reported without trying to read a file.
  EXPECT_EQ(files.readCalls["gone"], 0);
}

TEST_F(RequireTest, StacksBalancedAfterEveryFailure)
{
  files.files["bad.nut"] = "return {";
  files.files["f.nut"] = "throw \"x\"";
  // Requires itself, the shortest circular case. It fails because the error is not caught, unlike
  // in check.nut.
  files.files["loop.nut"] = "return require(\"loop.nut\")";
  files.files["deep.nut"] = "return require(\"probe\").note(require(\"check.nut\"))";
  files.files["check.nut"] = "local r = null\ntry { require(\"deep.nut\") } catch (e) { r = e }\nreturn r";
  for (const char *name : {"bad.nut", "f.nut", "loop.nut", "missing.nut"})
  {
    Sqglue::Object exports;
    std::string err;
    EXPECT_FALSE(require(name, exports, err)) << name;
  }
  // The only scripts on the stack now are the ones really running.
  EXPECT_EQ(requireText("deep.nut"), "null");
  // An entry left on the running stack by one of the four failures above would appear in this list
  // before deep.nut.
  EXPECT_EQ(state().log, "Required script deep.nut (deep.nut) is currently being executed, possible circular "
                         "require() call.\n" +
                           stackOf({"deep.nut", "check.nut"}) + "\n");
}

TEST_F(RequireTest, CompileHooksAreCalled)
{
  struct Seen
  {
    std::string log;
  } seen;
  // The lambdas capture nothing; the AST and bytecode hooks reach seen through this pointer, which
  // they get as their last argument.
  modules->userPointer = &seen;
  modules->onCompileFileCb = [](SQVM *, const char *name) { state().log += std::string("compile ") + name + "\n"; };
  modules->onAstCb = [](SQVM *, SQCompilation::AstHandle *ast, void *up) {
    static_cast<Seen *>(up)->log += ast ? "ast " : "no-ast ";
  };
  modules->onBytecodeCb = [](SQVM *, HSQOBJECT closure, void *up) {
    static_cast<Seen *>(up)->log += closure.tag == OT_CLOSURE ? "closure " : "other ";
  };
  files.files["h.nut"] = "return 1";
  EXPECT_EQ(requireText("h.nut"), "1");
  EXPECT_EQ(seen.log, "ast closure ");
  files.files["bad.nut"] = "return {";
  EXPECT_EQ(requireText("bad.nut"), "error: Failed to compile file bad.nut (bad.nut)");
  // Unchanged, since a file that does not parse reaches neither the AST hook nor the bytecode
  // hook. The compile hook runs before parsing, so the log below names bad.nut too.
  EXPECT_EQ(seen.log, "ast closure ");
  EXPECT_EQ(state().log, "compile h.nut\ncompile bad.nut\n");
}

} // namespace
