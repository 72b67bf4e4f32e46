#pragma once
// A script system with a module manager over an in-memory file access that
// counts its calls. Scripts talk back through the native module "probe":
// note(x) appends x's text to a log, padd(a, b) is a pure counted adder.
// The manager is deleted before the system closes, and the fixture then
// checks that every block came back.
#include "../../vm/tests/apiTestSupport.h"

#include <nuvel/sqModules.h>
#include <nuvel/sqstdErrors.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class MemoryFileAccess final : public ISqModulesFileAccess
{
public:
  std::map<std::string, std::string> files;
  std::map<std::string, int> resolveCalls, readCalls;
  int destroyCalls = 0;
  bool searchNative = true, searchScript = true;

  void destroy() override { destroyCalls++; }
  void resolveFileName(std::string_view requested, const char *, std::string &resolved) override
  {
    resolveCalls[std::string(requested)]++;
    resolved = std::string(requested);
  }
  bool readFile(const std::string &resolved, std::string_view requested, std::vector<char> &text,
                std::string &error) override
  {
    readCalls[resolved]++;
    auto it = files.find(resolved);
    if (it == files.end())
    {
      error = "Script file " + std::string(requested) + " (" + resolved + ") not found";
      return false;
    }
    text.assign(it->second.begin(), it->second.end());
    text.push_back(0);
    return true;
  }
  void getSearchTargets(std::string_view, bool &native, bool &script) override
  {
    native = searchNative;
    script = searchScript;
  }
};

class ModulesTest : public ApiTest
{
protected:
  void SetUp() override
  {
    ApiTest::SetUp();
    state() = State{};
    sq_setprintfunc(v, nullptr, capture_error);
    sqstd_seterrorhandlers(v);
    sq_setcompilererrorhandler(v, capture_compile_error);
    modules = new SqModules(v, &files);
    addProbe();
  }
  void TearDown() override
  {
    destroyManager();
    ApiTest::TearDown();
  }
  void destroyManager()
  {
    delete modules;
    modules = nullptr;
  }

public:
  struct State
  {
    std::string log;        // note() arguments, one per line
    std::string errors;     // the VM's error print function
    std::string compileErrors;
    int adds = 0;
  };
  static State &state()
  {
    static State s;
    return s;
  }
  static void capture_error(SQVM *, const SQChar *fmt, ...)
  {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    state().errors += buf;
  }
  static void capture_compile_error(SQVM *, const SQChar *desc, const SQChar *source, SQInteger line, SQInteger column,
                                    const SQChar *)
  {
    state().compileErrors += std::string(source) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                             desc + "\n";
  }
  static SQInteger note(SQVM *vm)
  {
    const SQChar *s = "";
    if (SQ_SUCCEEDED(sq_tostring(vm, 2)))
      sq_getstring(vm, -1, &s);
    state().log += std::string(s) + "\n";
    return 0;
  }
  static SQInteger padd(SQVM *vm)
  {
    SQInteger a = 0, b = 0;
    sq_getinteger(vm, 2, &a);
    sq_getinteger(vm, 3, &b);
    state().adds++;
    sq_pushinteger(vm, a + b);
    return 1;
  }

  void addProbe()
  {
    sq_newtable(v);
    Sqglue::Object probe = Sqglue::Object::FromStack(v, -1);
    sq_pop(v, 1);
    bind_native_function(probe, "note", note, 2, nullptr, nullptr, 0, nullptr, true);
    bind_native_function(probe, "padd", padd, 3, ".ii", nullptr, 0, nullptr, false);
    ASSERT_TRUE(modules->addNativeModule("probe", probe));
  }

  // Requires a module through the manager; the stack must be as before.
  bool require(const char *name, Sqglue::Object &exports, std::string &err, bool must_exist = true,
               const char *module_name = nullptr)
  {
    SQInteger top = sq_gettop(v);
    bool ok = modules->requireModule(name, must_exist, module_name, exports, err);
    EXPECT_EQ(sq_gettop(v), top) << name;
    return ok;
  }
  // Runs a new main script with this text (main.nut, then main_2.nut, ...):
  // its exports as text, or "error: <text>".
  std::string runMain(const std::string &src)
  {
    std::string name = mains++ ? "main_" + std::to_string(mains) + ".nut" : "main.nut";
    files.files[name] = src;
    return requireText(name.c_str());
  }
  std::string requireText(const char *name)
  {
    Sqglue::Object exports;
    std::string err;
    if (!require(name, exports, err))
      return "error: " + err;
    return text(exports);
  }
  // The text of a value (arrays joined with ",").
  std::string text(const Sqglue::Object &o)
  {
    if (o.GetType() == OT_ARRAY)
    {
      std::string out;
      for (SQInteger i = 0; i < sq_obj_getsize(&o.GetObject()); i++)
      {
        o.Push();
        sq_pushinteger(v, i);
        sq_get(v, -2);
        out += (i ? "," : "") + text(Sqglue::Object::FromStack(v, -1));
        sq_pop(v, 2);
      }
      return out;
    }
    SQInteger top = sq_gettop(v);
    o.Push();
    const SQChar *s = "";
    if (SQ_SUCCEEDED(sq_tostring(v, -1)))
      sq_getstring(v, -1, &s);
    std::string out = s;
    sq_settop(v, top);
    return out;
  }
  static std::string stackOf(std::initializer_list<const char *> names)
  {
    std::string out = "require() stack:";
    for (const char *n : names)
      out += std::string("\n * ") + n;
    return out;
  }

  MemoryFileAccess files;
  SqModules *modules = nullptr;
  int mains = 0;
};
