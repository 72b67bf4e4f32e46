// The native registry, the built-in and standard modules, static analysis
// through the manager, and the launcher's set-up over the engine file
// system: script.nut as "__main__" requiring every standard module, script
// files from disk and from a pack, and names that try to leave the root.
#include "modulesTestSupport.h"

#include <nuvel/baseLib.h>
#include <nuvel/sqasync.h>
#include <nuvel/sqcompiler.h>

#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsVromfs.h>
#include <testing/testDir.h>
#include <testing/testVromfs.h>

#include <filesystem>

namespace
{
using RegistryTest = ModulesTest;

// Builds the table {id = id}; the id tells apart tables registered under one name. The holder is
// made while the table is still on the stack, so its reference keeps the table alive after the
// pop, and the stack ends at the height it had on entry.
Sqglue::Object table_with_id(SQVM *v, SQInteger id)
{
  sq_newtable(v);
  sq_pushstring(v, "id", -1);
  sq_pushinteger(v, id);
  // With the key and the value on top, the table sits at -3. The call pops both, which leaves the
  // table at -1 for the holder.
  sq_newslot(v, -3, false);
  Sqglue::Object t = Sqglue::Object::FromStack(v, -1);
  sq_pop(v, 1);
  return t;
}

TEST_F(RegistryTest, FirstRegistrationWinsAndNamesSort)
{
  // The ids differ so that the require further down can tell which table was kept: it reads 1, so
  // the refused second registration replaced nothing. An empty name and a null name are refused in
  // the same way, with false and no entry.
  EXPECT_TRUE(modules->addNativeModule("foo", table_with_id(v, 1)));
  EXPECT_FALSE(modules->addNativeModule("foo", table_with_id(v, 2), "ignored doc"));
  EXPECT_FALSE(modules->addNativeModule("", table_with_id(v, 3)));
  EXPECT_FALSE(modules->addNativeModule(nullptr, table_with_id(v, 4)));
  for (const char *name : {"b", "a", "ab"})
    EXPECT_TRUE(modules->addNativeModule(name, table_with_id(v, 5)));
  EXPECT_EQ(runMain("return require(\"foo\").id"), "1");
  // The names come back sorted and not in the order b, a, ab in which they were added; "a" goes
  // before "ab" because a prefix sorts first. modules, probe and types are there before this test
  // adds a name.
  EXPECT_EQ(runMain("return require(\"modules\").get_native_module_names()"), "a,ab,b,foo,modules,probe,types");
  EXPECT_EQ(text(modules->getNativeModuleNames()), "a,ab,b,foo,modules,probe,types");
  ASSERT_NE(modules->findNativeModule("ab"), nullptr);
  // In unsigned byte order this name falls between "ab" and "b". The lookup has to give null for
  // such a gap and not the nearest entry.
  EXPECT_EQ(modules->findNativeModule("a\xff"), nullptr);
  EXPECT_EQ(modules->findNativeModule(""), nullptr);
  // Unsigned byte order: a high byte sorts after every ASCII letter.
  EXPECT_TRUE(modules->addNativeModule("\xc3\xa9", table_with_id(v, 6)));
  // Added after the two-byte name but listed before it, since 0x7a is less than 0xc3. Compared as
  // signed chars, 0xc3 would be negative and the two-byte name would come first in the list.
  EXPECT_TRUE(modules->addNativeModule("z", table_with_id(v, 7)));
  EXPECT_EQ(text(modules->getNativeModuleNames()), "a,ab,b,foo,modules,probe,types,z,\xc3\xa9");
}

TEST_F(RegistryTest, BuiltInModules)
{
  EXPECT_EQ(runMain("let t = require(\"types\")\nreturn [typeof t.classof, t.classof({}) == t.Table]"), "function,true");
  EXPECT_EQ(runMain("let m = require(\"modules\")\n"
                    "return [typeof m.on_module_unload, typeof m.reset_static_memos, typeof m.get_native_module_names]"),
            "function,function,function");
  // This has to come before the scripts that require "debug": its doc function is how the test
  // reads the doc strings back.
  modules->registerDebugLib();
  ASSERT_TRUE(modules->addNativeModule("documented", table_with_id(v, 1), "A documented module"));
  // The refusal covers the doc string as well: the script below still reads the first text. The
  // types module answers null there, as it has no doc string.
  EXPECT_FALSE(modules->addNativeModule("documented", table_with_id(v, 2), "Not this one"));
  EXPECT_EQ(runMain("let doc = require(\"debug\").doc\nlet m = require(\"modules\")\n"
                    "return [doc(m), doc(m.get_native_module_names), doc(m.reset_static_memos), "
                    "doc(require(\"documented\")), doc(require(\"types\"))]"),
            "Contains functions to work with modules, like on_module_unload(), get_native_module_names(),"
            "Returns an array with a list of names of native modules.,Reset static memo expressions cache.,"
            "A documented module,null");
  EXPECT_EQ(runMain("return require(\"debug\").doc(require(\"modules\").on_module_unload)"),
            "Register module unload callback. Example: on_module_unload( function(is_app_closing) "
            "{println(is_app_closing ? \"Closing\" : \"Soft reloading\")} )");
  // The parameter checks of the VM refuse wrong calls before the natives run.
  EXPECT_NE(runMain("try { require(\"modules\").on_module_unload(5) } catch (e) { return e }"), "null");
  // If the extra argument were accepted, the script would return nothing, which reads as "null",
  // and the check would fail.
  EXPECT_NE(runMain("try { require(\"modules\").get_native_module_names(1) } catch (e) { return e }"), "null");
}

TEST_F(RegistryTest, IoBringsIostreamAlong)
{
  // Checked first, so that finding the module two lines later can be put down to registerIoLib
  // alone.
  ASSERT_EQ(modules->findNativeModule("iostream"), nullptr);
  modules->registerIoLib();
  ASSERT_NE(modules->findNativeModule("iostream"), nullptr);
  // blob(4).len() makes an instance and calls a method on it, so the class is shown to work and
  // not just to be present.
  EXPECT_EQ(runMain("let io = require(\"io\")\nlet ios = require(\"iostream\")\n"
                    "return [typeof io.file, typeof ios.blob, typeof ios.stream, ios.blob(4).len()]"),
            "class,class,class,4");
  // An "iostream" registered before stays.
  SqModules second(v, &files);
  // The name is free here although the fixture's manager already holds an "iostream": each manager
  // has a native registry of its own, even on a shared VM.
  ASSERT_TRUE(second.addNativeModule("iostream", table_with_id(v, 9)));
  second.registerIoLib();
  EXPECT_EQ(second.findNativeModule("iostream")->GetType(), OT_TABLE);
  // One slot is what table_with_id makes, so this is still the table put in above and not the
  // library's module.
  EXPECT_EQ(sq_obj_getsize(&second.findNativeModule("iostream")->GetObject()), 1);
}

// What registerAsyncLib registers depends on whether sqasync::bind has run on the VM by then, so
// the two cases have to be tested in this order.
TEST_F(RegistryTest, AsyncModuleBeforeAndAfterBind)
{
  modules->registerAsyncLib();
  const Sqglue::Object *early = modules->findNativeModule("async");
  ASSERT_NE(early, nullptr);
  // Without the bind the module is still registered, but as an empty table, and the reason is left
  // as the VM's last error.
  EXPECT_EQ(sq_obj_getsize(&early->GetObject()), 0);
  EXPECT_NE(lastError().find("bind"), std::string::npos) << lastError();

  ASSERT_EQ(sqasync::bind(v), 0);
  // A new manager is needed: in the first one the empty table already owns the name "async", and a
  // first registration is not replaced.
  SqModules second(v, &files);
  second.registerAsyncLib();
  const Sqglue::Object *bound = second.findNativeModule("async");
  ASSERT_NE(bound, nullptr);
  bound->Push();
  sq_pushstring(v, "Future", -1);
  // On success the key is replaced by the value, so the table and the class are the two values
  // popped at the end.
  ASSERT_EQ(sq_rawget(v, -2), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_CLASS);
  sq_pop(v, 2);
}

// The diagnostic handler is a plain function that gets no user pointer, so its records go to this
// static list. The list outlives a single test, hence the clear before each use.
std::vector<std::string> &registry_diagnostics()
{
  static std::vector<std::string> d;
  return d;
}

// Reduces a diagnostic to its text id and line, such as "space-at-eol@1", copied into a string so
// that nothing points into the compiler's record afterwards.
void record_registry_diagnostic(SQVM *, const void *record)
{
  const SQCompilerDiagnostic *d = static_cast<const SQCompilerDiagnostic *>(record);
  registry_diagnostics().push_back(std::string(d->textId) + "@" + std::to_string(d->line));
}

TEST_F(RegistryTest, StaticAnalysisRunsOnlyWhenAsked)
{
  registry_diagnostics().clear();
  sq_setcompilerdiaghandler(v, record_registry_diagnostic);
  // The space after the 1 is deliberate: it is what space-at-eol reports, so the empty list below
  // shows that neither the lexer warning nor the analysis spoke up.
  files.files["plain.nut"] = "let x = 1 \nreturn x";
  EXPECT_EQ(requireText("plain.nut"), "1");
  EXPECT_TRUE(registry_diagnostics().empty());

  // The option acts when a module is compiled. The checks below use new file names, because a
  // module that is already loaded would come from the cache without being compiled.
  modules->compilationOptions.doStaticAnalysis = true;
  // The manager switched the lexer's warnings off; this one is wanted here.
  ASSERT_TRUE(sq_setdiagnosticstatebyname("space-at-eol", true));
  files.files["checked.nut"] = "let x = 1 \nlocal unused = 2\nreturn [x, __static_analysis__]";
  EXPECT_EQ(requireText("checked.nut"), "1,true");
  std::string all;
  for (const std::string &d : registry_diagnostics())
    all += d + " ";
  EXPECT_EQ(all, "space-at-eol@1 declared-never-used@2 ");

  // A body that fails is scanned for trailing spaces but not analysed.
  registry_diagnostics().clear();
  // The unused local would give declared-never-used if the analysis ran, so its absence from the
  // list is the point of this check.
  files.files["failing.nut"] = "local unused = 2 \nthrow \"no\"";
  EXPECT_EQ(requireText("failing.nut"), "error: Failed to run script failing.nut (failing.nut)");
  EXPECT_EQ(registry_diagnostics(), (std::vector<std::string>{"space-at-eol@1"}));
  files.files["flag.nut"] = "return __static_analysis__";
  EXPECT_EQ(requireText("flag.nut"), "true");
  sq_setcompilerdiaghandler(v, nullptr);
  // The call takes no VM, so the setting is not tied to this test's VM and has to be put back by
  // hand.
  sq_setdiagnosticstatebyname("space-at-eol", false);
}

// The launcher's set-up: the engine file access over a base path on disk
// and a mounted pack, the standard modules in the launcher's order, and
// script.nut run as "__main__".
class LauncherSetUpTest : public ModulesTest
{
protected:
  // The base fixture comes first because it creates the VM and the manager. The base paths are
  // then emptied, so that names resolve against this test's folder and pack and not against paths
  // set earlier.
  void SetUp() override
  {
    ModulesTest::SetUp();
    reset_base_paths();
    base = tmp.path + "/base/";
    std::filesystem::create_directories(base + "lib");
    // A real file one level above the root: a "not found" for it cannot be explained by the file
    // being absent, and if it did run, its note would show in the log.
    write_file(tmp.path + "/outside.nut", "require(\"probe\").note(\"escaped\")\nreturn 1");
    write_file(base + "lib/util.nut", "return \"util\"");
    // Names util.nut without its folder, although the file is lib/util.nut, so it loads only if
    // the name is looked up beside the requiring script.
    write_file(base + "lib/peer.nut", "return require(\"util.nut\") + \"+peer\"");
    add_base_path(base.c_str());
    add_vromfs(&pack);
  }
  void TearDown() override
  {
    // The pack is a member and is destroyed after TearDown, so it has to be unmounted here, while
    // it still exists.
    remove_vromfs(&pack);
    reset_base_paths();
    ModulesTest::TearDown();
  }

  TempDir tmp;
  std::string base;
  TestVromfs pack{{{"packed/p.nut", "return 40"}}};
};

TEST_F(LauncherSetUpTest, ScriptNutRunsAsMainWithEveryStandardModule)
{
  // The loop at the end tries three ways out of the root: a leading "..", a ".." behind an
  // existing folder, and an absolute path. Each appends true when the error says "not found", and
  // "loaded" if the file was reached.
  write_file(base + "script.nut",
             "let math = require(\"math\")\nlet debug = require(\"debug\")\nlet string = require(\"string\")\n"
             "let system = require(\"system\")\nlet iostream = require(\"iostream\")\nlet io = require(\"io\")\n"
             "let datetime = require(\"datetime\")\n"
             "let r = [__name__, math.sqrt(16), string.format(\"%d\", 7), typeof system.getenv, typeof io.file,\n"
             "  typeof iostream.blob, typeof datetime.clock, typeof debug.getstackinfos,\n"
             "  require(\"lib/peer.nut\"), require(\"packed/p.nut\") + 2]\n"
             "foreach (name in [\"../outside.nut\", \"lib/../../outside.nut\", \"" +
               tmp.path + "/outside.nut\"]) {\n"
               "  try { require(name); r.append(\"loaded\") } catch (e) { r.append(e.indexof(\"not found\") != null) }\n"
               "}\nreturn r");

  // Declared before the launcher, so that it is destroyed after the manager that was given its
  // address.
  SqModulesTarskFileAccess access(false, 0);
  SqModules launcher(v, &access);
  // The launcher's registry does not share the fixture's modules. outside.nut reports through
  // probe, so probe has to be handed over for an escape to show in the log.
  launcher.addNativeModule("probe", *modules->findNativeModule("probe"));
  launcher.registerMathLib();
  launcher.registerDebugLib();
  launcher.registerStringLib();
  launcher.registerSystemLib();
  launcher.registerIoStreamLib();
  // iostream is already registered at this point, so this call adds io and leaves the earlier
  // entry as it is.
  launcher.registerIoLib();
  launcher.registerDateTimeLib();
  EXPECT_EQ(text(launcher.getNativeModuleNames()), "datetime,debug,io,iostream,math,modules,probe,string,system,types");

  Sqglue::Object exports;
  std::string err;
  ASSERT_TRUE(launcher.requireModule("script.nut", true, SqModules::MAIN_MODULE_NAME, exports, err)) << err;
  // sqrt(16) gives 4, format gives 7, peer.nut adds "+peer" to "util", the packed file's 40 plus 2
  // gives 42, and the three refused names give true.
  EXPECT_EQ(text(exports), "__main__,4,7,function,class,class,function,function,util+peer,42,true,true,true");
  EXPECT_EQ(state().log, "");
  std::vector<std::string> loaded;
  launcher.getLoadedModules(loaded);
  // util.nut, peer.nut, p.nut and script.nut. The main script is last because a module is listed
  // once its body has finished, and its requires finish before it does.
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_NE(loaded.back().find("script.nut"), std::string::npos);
}
} // namespace

namespace
{
// Index 3 is right only for a call without arguments, as an argument would push the free values
// further up. The parameter count of 1 given at the binding below guarantees that.
SQInteger second_free_value(SQVM *v)
{
  // this, then the free values in order: 0 at index 2, 1 at index 3.
  sq_push(v, 3);
  return 1;
}

TEST_F(RegistryTest, BindNativeFunction)
{
  const Sqglue::Object *probe = modules->findNativeModule("probe");
  ASSERT_NE(probe, nullptr);
  for (const char *name : {"padd", "note"})
  {
    probe->Push();
    sq_pushstring(v, name, -1);
    ASSERT_EQ(sq_rawget(v, -2), SQ_OK);
    HSQOBJECT fn;
    sq_getstackobj(v, -1, &fn);
    // Of the two probe functions padd is bound as pure and note is not, so both values of the flag
    // are seen.
    EXPECT_EQ(sq_isfunctionpure(&fn), std::string(name) == "padd") << name;
    sq_pop(v, 2);
  }

  sq_newtable(v);
  Sqglue::Object t = Sqglue::Object::FromStack(v, -1);
  sq_pop(v, 1);
  HSQOBJECT free_values[2];
  // Filled in by hand and not read from the stack. That works without counting references because
  // integers carry none.
  free_values[0].tag = OT_INTEGER;
  free_values[0].flags = 0;
  free_values[0].val.nInteger = 10;
  free_values[1] = free_values[0];
  free_values[1].val.nInteger = 20;
  // The 1 counts this alone, so second() fits and second(1) is refused. The 2 is the length of
  // free_values.
  bind_native_function(t, "second", second_free_value, 1, nullptr, "the second free value", 2, free_values, true);
  ASSERT_TRUE(modules->addNativeModule("bound", t));
  // 20 and not 10 shows that the free values reach the function in array order.
  EXPECT_EQ(runMain("let b = require(\"bound\")\nreturn [b.second(), typeof b.rawget(\"second\")]"), "20,function");
  EXPECT_NE(runMain("try { require(\"bound\").second(1) } catch (e) { return e }"), "20");
}
} // namespace
