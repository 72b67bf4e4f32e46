// Async functions compiled from source run on the runtime end to end.
#include "asyncTestSupport.h"

#include <nuvel/sqcompiler.h>

#include <cstring>

namespace
{
using CompiledTest = AsyncTest;

TEST_F(CompiledTest, AwaitInCompiledSource)
{
  const char *src = "let g = async function(y) { return await y }\n"
                    "return g\n";
  ASSERT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "c.nut", false, nullptr), 0) << lastError();
  SQObjectPtr main(v->Top());
  v->Pop();
  // The compiled buffer is a main function; running it returns g.
  SQObjectPtr g = result(main);
  ASSERT_EQ(g.tag, OT_CLOSURE);
  Handle y(this);
  SQObjectPtr task = result(g, {y.obj()});
  EXPECT_EQ(state(task), "pending");
  // Starts the task and leaves it suspended on y, so the resolve below finds it waiting.
  pump();
  resolve(y, str("done"));
  pump();
  EXPECT_EQ(state(task), "fulfilled");
  EXPECT_EQ(value(task), "done");
}

TEST_F(CompiledTest, CompiledFaultIsReportedWithItsSource)
{
  const char *src = "return async function(y) {\n"
                    "  return (await y) + 1\n"
                    "}\n";
  ASSERT_EQ(sq_compilebuffer(v, src, SQInteger(strlen(src)), "c.nut", false, nullptr), 0) << lastError();
  SQObjectPtr main(v->Top());
  v->Pop();
  SQObjectPtr g = result(main);
  SQObjectPtr task = result(g, {SQObjectPtr(SQTable::Create(ss(), 0))});
  pump();
  EXPECT_EQ(state(task), "faulted");
  // The first pump runs the task into its fault; this one reports it.
  pump();
  // The compiler names an anonymous function after its place.
  const std::string &text = captured_errors();
  EXPECT_EQ(text.rfind("[sqasync] unhandled error in async (c.nut:1) (c.nut:1); reason: string \"", 0), 0u) << text;
  EXPECT_NE(text.find("\nERROR TRACE\n    at (c.nut:1) (c.nut:2)\n      y = table(0 keys)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    task root: (c.nut:1) (c.nut:1)\n"), std::string::npos) << text;
}
} // namespace
