// Module state across load generations: persist, keepref, reloads, unload
// callbacks and static-memo resets.
#include "modulesTestSupport.h"

namespace
{
using StateTest = ModulesTest;

TEST_F(StateTest, PersistKeepsContainersOnly)
{
  // A plain 5 would be a copy in each caller, so changes to it could not persist. Tables and
  // arrays are accepted, as the checks below show.
  EXPECT_EQ(runMain("try { persist(\"k\", @() 5) } catch (e) { return e }"),
            "Persist 'k' is not mutable, probably an error");
  EXPECT_EQ(runMain("try { persist(\"k\", function() { throw \"no\" }) } catch (e) { return e }"),
            "Failed to call initializer");
  EXPECT_NE(state().errors.find("Failed to call script function"), std::string::npos) << state().errors;
  // The second call finds the key "t" and does not use its own initializer, so b.n is 1 and not 2.
  EXPECT_EQ(runMain("let a = persist(\"t\", @() {n = 1})\nlet b = persist(\"t\", @() {n = 2})\n"
                    "return [a == b, b.n, typeof persist(\"arr\", @() [])]"),
            "true,1,array");
  // The initializer runs with the caller's this.
  EXPECT_EQ(runMain("let o = {v = 3, f = function() { return persist(\"o\", function() { return [this.v] }) }}\n"
                    "return o.f()"),
            "3");
}

TEST_F(StateTest, PersistSurvivesReloadWithoutSecondInitializer)
{
  // The note marks a run of the initializer, and runs counts the loads of the module. After one
  // load and one reload the log holds one "init" and runs is 2.
  files.files["main.nut"] = "let p = require(\"probe\")\n"
                            "let s = persist(\"s\", function() { p.note(\"init\"); return {runs = 0} })\n"
                            "s.runs++\nreturn s";
  Sqglue::Object first, second;
  std::string err;
  ASSERT_TRUE(require("main.nut", first, err)) << err;
  ASSERT_TRUE(modules->reloadMainModule("main.nut", true, SqModules::MAIN_MODULE_NAME, second, err)) << err;
  EXPECT_EQ(first.GetObject().val.raw, second.GetObject().val.raw);
  EXPECT_EQ(text(second), text(first));
  second.Push();
  sq_pushstring(v, "runs", -1);
  // sq_get replaces the key with the value, so the table and the number are the two values popped
  // below.
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  SQInteger runs = 0;
  sq_getinteger(v, -1, &runs);
  sq_pop(v, 2);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(state().log, "init\n");
  EXPECT_EQ(modules->findModule("main.nut")->__name__, "__main__");

  // A module not loaded again loses its state.
  files.files["other.nut"] = "return require(\"probe\").note(persist(\"x\", @() [1]).len())";
  // main.nut is not loaded during this reload, so its persisted table is dropped. The next reload
  // has to run the initializer again, which gives the second "init" after the 1 noted by
  // other.nut.
  ASSERT_TRUE(modules->reloadMainModule("other.nut", true, nullptr, second, err)) << err;
  ASSERT_TRUE(modules->reloadMainModule("main.nut", true, nullptr, second, err)) << err;
  EXPECT_EQ(state().log, "init\n1\ninit\n");
}

TEST_F(StateTest, ReloadAllGathersFailures)
{
  files.files["a.nut"] = "require(\"probe\").note(\"a\")\nreturn 1";
  files.files["b.nut"] = "require(\"probe\").note(\"b\")\nreturn 2";
  EXPECT_EQ(runMain("return require(\"a.nut\") + require(\"b.nut\")"), "3");
  // A stale text, to show that a reload without failures clears it.
  std::string err = "stale";
  EXPECT_TRUE(modules->reloadAllModules(err));
  EXPECT_EQ(err, "");
  EXPECT_EQ(state().log, "a\nb\na\nb\n");

  files.files["b.nut"] = "throw \"b is broken\"";
  // main.nut no longer requires the broken b.nut. Otherwise it would fail along with it and add a
  // second line to the error text.
  files.files["main.nut"] = "return 0";
  EXPECT_FALSE(modules->reloadAllModules(err));
  // Only b.nut fails; the others load again in their old order.
  EXPECT_EQ(err, "b.nut: Failed to run script b.nut (b.nut)\n");
  std::vector<std::string> loaded;
  modules->getLoadedModules(loaded);
  EXPECT_EQ(loaded, (std::vector<std::string>{"a.nut", "main.nut"}));
}

TEST_F(StateTest, UnloadCallbacks)
{
  // one is registered twice but runs once, and the callback that throws does not stop those after
  // it. The last function is refused because its count of 3 includes this.
  EXPECT_EQ(runMain("let p = require(\"probe\")\nlet m = require(\"modules\")\n"
                    "let one = function() { p.note(\"one\") }\n"
                    "m.on_module_unload(one)\nm.on_module_unload(one)\n"
                    "m.on_module_unload(function cb(closing) { throw \"cb fails\" })\n"
                    "m.on_module_unload(function(closing) { p.note(closing ? \"closing\" : \"reloading\") })\n"
                    "try { m.on_module_unload(function(a, b) {}) } catch (e) { return e }"),
            "Function accepts 'this' + optional argument, but provided function requires 3 args");
  std::string err;
  Sqglue::Object exports;
  // A reload runs them once (with false) and forgets them.
  ASSERT_TRUE(modules->reloadMainModule("empty.nut", false, nullptr, exports, err)) << err;
  EXPECT_EQ(state().log, "one\nreloading\n");
  EXPECT_NE(state().errors.find("Failed to call script function cb\n"), std::string::npos) << state().errors;
  ASSERT_TRUE(modules->reloadMainModule("empty.nut", false, nullptr, exports, err)) << err;
  // The log has not grown: the first reload dropped the callbacks after running them.
  EXPECT_EQ(state().log, "one\nreloading\n");

  // Registered again, they run with true when the manager goes.
  EXPECT_EQ(runMain("let p = require(\"probe\")\n"
                    "require(\"modules\").on_module_unload(function(closing) { p.note(closing) })\nreturn 0"),
            "0");
  destroyManager();
  EXPECT_EQ(state().log, "one\nreloading\ntrue\n");
  EXPECT_EQ(files.destroyCalls, 1);
}

TEST_F(StateTest, ResetStaticMemosRunsMemoizedPureCallsAgain)
{
  files.files["memo.nut"] = "from \"probe\" import padd\nreturn function() { return static padd(2, 3) }";
  EXPECT_EQ(runMain("let f = require(\"memo.nut\")\nlet r = [f(), f()]\n"
                    "require(\"modules\").reset_static_memos()\nr.append(f())\nreturn r"),
            "5,5,5");
  // The first f() computes and the second takes the memo. After the reset the third computes
  // again, so three calls make two additions.
  EXPECT_EQ(state().adds, 2);
  modules->resetStaticMemos();
  EXPECT_EQ(runMain("return require(\"memo.nut\")()"), "5");
  // The second reset forces one more addition, from 2 to 3.
  EXPECT_EQ(state().adds, 3);
}

TEST_F(StateTest, KeeprefHoldsValuesForTheModulesLife)
{
  EXPECT_EQ(runMain("let t = keepref({k = 1})\nreturn [t.k, keepref(null), keepref()]"), "1,null,null");
  const SqModules::Module *m = modules->findModule("main.nut");
  ASSERT_NE(m, nullptr);
  // Each of the three calls adds an entry, including keepref(null) and keepref() without an
  // argument.
  EXPECT_EQ(sq_obj_getsize(&m->refHolder.GetObject()), 3);
}

TEST_F(StateTest, DestroyedManagerReleasesEverything)
{
  // Modules, persist tables, kept references, callbacks and native
  // modules all go with the manager; the fixture then closes the VM and
  // finds every block given back.
  files.files["a.nut"] = "keepref([1, 2])\npersist(\"s\", @() {})\nreturn {f = @() 1}";
  // The callback captures a and calls into it while the manager is being destroyed. If that call
  // failed, it would show in the error output checked at the end.
  EXPECT_EQ(runMain("let a = require(\"a.nut\")\nrequire(\"modules\").on_module_unload(function() { a.f() })\n"
                    "return typeof a"),
            "table");
  destroyManager();
  EXPECT_EQ(state().errors, "");
}
} // namespace
