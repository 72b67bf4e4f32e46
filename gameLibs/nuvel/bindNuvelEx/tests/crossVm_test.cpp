// Copies between two VMs of one process and calls into the other VM: what
// arrives, what fails with which text, and that both stacks end as they
// started.
#include "bindingTestSupport.h"

#include <bindNuvelEx/sqCrossVm.h>

#include <nuvel/sqstdBlob.h>
#include <util/tarsMemString.h>

#include <cstring>

namespace
{
void register_blob(SQVM *vm)
{
  sq_pushroottable(vm);
  sqstd_register_bloblib(vm);
  sq_poptop(vm);
}

class CrossVmTest : public BindingTest
{
protected:
  SQVM *other = nullptr;

  void SetUp() override
  {
    BindingTest::SetUp();
    other = sq_open(1024);
    register_blob(v);
    register_blob(other);
    // The test scripts of v make blobs by name.
    sq_pushroottable(v);
    expose("blob", Sqglue::Object::FromStack(v, -1).GetSlot("blob"));
    sq_poptop(v);
  }
  void TearDown() override
  {
    target.Release();
    sq_close(other);
    BindingTest::TearDown();
  }

  // The script's result in the other VM, held there.
  Sqglue::Object evalOther(const std::string &src)
  {
    SQInteger top = sq_gettop(other);
    Sqglue::Object result(other);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(other, src.c_str(), SQInteger(src.size()), "other.nut", SQBool(1), nullptr));
    if (ok)
      sq_pushroottable(other);
    if (ok && SQ_SUCCEEDED(sq_call(other, 1, SQBool(1), SQBool(0))))
      result = Sqglue::Object::FromStack(other, -1);
    else
    {
      sq_getlasterror(other);
      const SQChar *e = "?";
      sq_getstring(other, -1, &e);
      ADD_FAILURE() << src << ": " << e;
    }
    sq_settop(other, top);
    return result;
  }

  struct Copied
  {
    bool ok;
    std::string error;
    std::string json; // of the copy, as the other VM sees it
  };
  // Copies the value the script gives into the other VM and describes the
  // copy there by a script of the other VM.
  Copied copy(const std::string &src, const char *describe = "return describe(v)")
  {
    Sqglue::Object value = eval(src);
    SQInteger vTop = sq_gettop(v), oTop = sq_gettop(other);
    value.Push();
    MemString error;
    error = "stale";
    Copied out{copy_value_between_vms(v, -1, other, &error), error.str(), ""};
    EXPECT_EQ(sq_gettop(v), vTop + 1) << "source stack";
    EXPECT_EQ(sq_gettop(other), oTop + 1) << "one value on the destination";
    Sqglue::Object copied = Sqglue::Object::FromStack(other, -1);
    sq_settop(v, vTop);
    sq_settop(other, oTop);
    Sqglue::Object describer = evalOther(describeSource + "return function(v) { " + describe + " }");
    describer.Push();
    sq_pushroottable(other);
    copied.Push();
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(other, 2, SQBool(1), SQBool(0))));
    const SQChar *s = "";
    sq_getstring(other, -1, &s);
    out.json = s;
    sq_settop(other, oTop);
    return out;
  }

  // A compact text of any value; table keys sorted, integer keys as #n.
  const std::string describeSource = R"nut(
    let D = {}
    D.f <- function(x) {
      let t = typeof x
      if (t == "string") return $"'{x}'({x.len()})"
      if (t == "array") return "[" + ",".join(x.map(D.f)) + "]"
      if (t == "table") {
        let keys = x.keys().map(@(k) typeof k == "integer" ? $"#{k}" : k).sort()
        return "{" + ",".join(keys.map(function(k) {
          let key = k.slice(0, 1) == "#" ? k.slice(1).tointeger() : k
          return $"{k}={D.f(x[key])}"
        })) + "}"
      }
      if (t == "blob") {
        let bytes = []
        for (local i = 0; i < x.len(); i++) bytes.append(x[i].tostring())
        return "blob(" + ",".join(bytes) + ")"
      }
      return $"{t}:{x}"
    }
    let describe = D.f
  )nut";

  Sqglue::Object target;
  static inline CrossVmTest *current = nullptr;
  SQInteger otherTopAfterCall = -1;

  // A native of v that calls into the other VM from `target`.
  static SQInteger call_other(SQVM *vm)
  {
    SQInteger before = sq_gettop(current->other);
    SQInteger r = call_function_in_other_vm(vm, current->other, current->target.GetObject());
    current->otherTopAfterCall = sq_gettop(current->other) - before;
    return r;
  }
  void exposeCaller()
  {
    current = this;
    sq_newclosure(v, &call_other, 0);
    expose("callOther", Sqglue::Object::FromStack(v, -1));
    sq_poptop(v);
  }
};

std::string closure_error(int idx, int depth)
{
  char buf[80];
  snprintf(buf, sizeof buf, "Unexpected obj #%d type %X (depth: %d)", idx, unsigned(OT_CLOSURE), depth);
  return buf;
}

TEST_F(CrossVmTest, ValuesArriveRebuilt)
{
  struct Case
  {
    const char *src;
    const char *expect;
  };
  const Case cases[] = {
    {"return null", "null:null"},
    {"return true", "bool:true"},
    {"return -9223372036854775807 - 1", "integer:-9223372036854775808"},
    {"return 0.25", "float:0.25"},
    {"return \"ab\\x00cd\"", "'ab'(2)"},
    {"return [1, [2, {a = \"x\"}], []]", "[integer:1,[integer:2,{a='x'(1)}],[]]"},
    // Integer keys stay integers and nesting is kept.
    {"return {[1] = \"a\", [2] = {b = [true]}, c = 1}", "{#1='a'(1),#2={b=[bool:true]},c=integer:1}"},
    // A class and an instance (fields only) arrive as tables.
    {"class A { x = 1; y = \"s\" }; return A()", "{x=integer:1,y='s'(1)}"},
    {"class B { static z = 2 }; return B", "{z=integer:2}"},
    {"let b = blob(4); b[1] = 65; b[3] = 255; return b", "blob(0,65,0,255)"},
    {"return blob(0)", "blob()"},
  };
  for (const Case &c : cases)
  {
    Copied got = copy(c.src);
    EXPECT_TRUE(got.ok) << c.src << ": " << got.error;
    EXPECT_EQ(got.error, "") << c.src;
    EXPECT_EQ(got.json, c.expect) << c.src;
  }
}

TEST_F(CrossVmTest, CopiesThatFail)
{
  // The closure fails at depth 1; the other elements are still copied.
  Copied got = copy("return [1, function() {}, \"x\"]");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, closure_error(-1, 1));
  EXPECT_EQ(got.json, "[integer:1,null:null,'x'(1)]");

  got = copy("return function() {}");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, closure_error(-1, 0));
  EXPECT_EQ(got.json, "null:null");

  // A class with a method: methods are members, so the copy fails.
  got = copy("class C { x = 1; function f() {} }; return C()");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, closure_error(-1, 1));

  // A table that contains itself stops at the depth bound.
  got = copy("let t = {}; t.self <- t; return t");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "Value nested too deeply (depth: 200)");

  // A blob cannot arrive in a VM without the blob class.
  SQVM *bare = sq_open(64);
  Sqglue::Object b = eval("return blob(3)");
  b.Push();
  MemString error;
  EXPECT_FALSE(copy_value_between_vms(v, -1, bare, &error));
  EXPECT_EQ(std::string(error.str()), "Can't create a blob in the destination VM (depth: 0)");
  EXPECT_EQ(sq_gettop(bare), 1);
  EXPECT_EQ(sq_gettype(bare, -1), OT_NULL);
  sq_poptop(v);
  sq_close(bare);
}

TEST_F(CrossVmTest, DeepButBoundedValuesCopy)
{
  Copied got = copy("local t = 1; for (local i = 0; i < 199; i++) t = [t]; return t", "return typeof v");
  EXPECT_TRUE(got.ok) << got.error;
  got = copy("local t = 1; for (local i = 0; i < 201; i++) t = [t]; return t", "return typeof v");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "Value nested too deeply (depth: 200)");
}

TEST_F(CrossVmTest, DeepValuesIntoAVmWithASmallStack)
{
  // Such a VM starts with 528 slots; with 500 in use, 199 levels need more.
  SQVM *small = sq_open(16);
  for (int i = 0; i < 500; ++i)
    sq_pushnull(small);
  Sqglue::Object deep = eval("local t = {k = 1}; for (local i = 0; i < 99; i++) t = {k = [t]}; return t");
  deep.Push();
  MemString error;
  EXPECT_TRUE(copy_value_between_vms(v, -1, small, &error)) << error.str();
  sq_poptop(v);
  EXPECT_EQ(sq_gettop(small), 501);
  // Back again, and the same depth as the original.
  EXPECT_TRUE(copy_value_between_vms(small, -1, v, &error)) << error.str();
  sq_settop(small, 0);
  Sqglue::Object back = Sqglue::Object::FromStack(v, -1);
  sq_poptop(v);
  expose("back", back);
  EXPECT_EQ(run("local n = 0; local t = back; while (typeof t == \"table\") { n++; t = t.k; if (typeof t == \"array\") t = t[0] }; return n"),
            "100");
  back.Release();
  sq_close(small);
}

TEST_F(CrossVmTest, CallInOtherVm)
{
  exposeCaller();
  target = evalOther(R"nut(
    let calls = {n = 0}
    let root = {
      name = "root"
      a = {
        name = "A"
        f = function(x, y) { calls.n++; return {sum = x + y.v, me = this.name} }
        throws = function() { calls.n++; throw "boom" }
        gives = function() { calls.n++; return function() {} }
      }
      g = @() [this.name, calls.n]
      calls
    }
    return root
  )nut");
  sq_newclosure(other, [](SQVM *) -> SQInteger { return 0; }, 0);
  Sqglue::Object nativeFn = Sqglue::Object::FromStack(other, -1);
  sq_poptop(other);
  Sqglue::Object a = target.RawGetSlot("a");
  a.Push();
  sq_pushstring(other, "native", -1);
  nativeFn.Push();
  sq_newslot(other, -3, SQBool(0));
  sq_poptop(other);
  nativeFn.Release();
  a.Release();

  struct Case
  {
    const char *src;
    std::string expect;
  };
  const Case cases[] = {
    {"let r = callOther([\"a\", \"f\"], 2, {v = 3}); return $\"{r.sum} {r.me}\"", "5 A"},
    {"let r = callOther(\"g\"); return $\"{r[0]} {r[1]}\"", "root 1"},
    {"return callOther([\"a\", \"native\"]) == null", "true"},
    {"return callOther([\"a\", \"missing\", \"f\"]) == null", "true"},
    {"return callOther(\"missing\") == null", "true"},
    {"return callOther([\"a\"]) == null", "true"},
    {"return callOther([\"a\", 5]) == null", "true"},
    {"return callOther([\"a\", \"throws\"])", "error: Failed to call function in another VM"},
    {"return callOther([\"a\", \"f\"], 1, function() {})", "error: " + closure_error(4, 0)},
    {"return callOther([\"a\", \"gives\"])", "error: " + closure_error(-1, 0)},
    {"return callOther(\"g\")[1]", "3"},
  };
  for (const Case &c : cases)
  {
    otherTopAfterCall = -1;
    SQInteger top = sq_gettop(v);
    EXPECT_EQ(run(c.src), c.expect) << c.src;
    EXPECT_EQ(sq_gettop(v), top) << c.src;
    EXPECT_EQ(otherTopAfterCall, 0) << c.src << ": the other VM's stack";
  }
}

TEST_F(CrossVmTest, CallWithoutPathUsesTheValueBelowOrNull)
{
  exposeCaller();
  target = evalOther("return function(x) { return [this, x] }");
  // The other VM's frame is empty: `this` is null.
  EXPECT_EQ(run("let r = callOther(null, 7); return $\"{r[0]} {r[1]}\""), "null 7");
  // With a value on the other VM's stack, that value is `this`.
  sq_pushstring(other, "below", -1);
  EXPECT_EQ(run("let r = callOther(null, 8); return $\"{r[0]} {r[1]}\""), "below 8");
  EXPECT_EQ(sq_gettop(other), 1);
  sq_poptop(other);
}
} // namespace
