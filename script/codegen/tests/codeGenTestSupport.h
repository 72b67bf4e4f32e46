#pragma once
// Code generator tests: a script system opened through the API (every block
// must come back when it closes), with a bindings table that holds the base
// library's globals, helpers that compile source text, run it and list the
// instructions of the prototypes it produced.
#include "../../vm/tests/apiTestSupport.h"
#include "paritySnippets.h"

#include <nuvel/baseLib.h>
#include <nuvel/compiler/opcodeNames.h>
#include <nuvel/sqcompiler.h>
#include <nuvel/table.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

// A program, what it is about and what running it gives (run's rendering).
struct SourceCase
{
  const char *what;
  const char *src;
  const char *result = nullptr;
};

class CodeGenTest : public ApiTest
{
protected:
  void SetUp() override
  {
    ApiTest::SetUp();
    bindings = SQObjectPtr(SQTable::Create(v->sharedState, 0));
    v->Push(bindings);
    sq_registerbaselib(v);
    v->Pop();
  }
  void TearDown() override
  {
    // A test that closed the system itself had the bindings freed by the
    // close (as still referenced): only the record is left to forget.
    if (v)
      bindings.Null();
    else
      static_cast<SQObject &>(bindings) = SQObject{};
    ApiTest::TearDown();
  }

public:
  // The closure of the compiled text; null after a compile error (then
  // lastError() tells it).
  SQObjectPtr compile(const std::string &src, const SQObjectPtr *with = nullptr, const char *name = "test.nut")
  {
    const SQObjectPtr &b = with ? *with : bindings;
    SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), SQInteger(src.size()), name, false, b.tag == OT_NULL ? nullptr : &b)))
      return SQObjectPtr();
    SQObjectPtr closure(v->Top());
    sq_settop(v, top);
    return closure;
  }
  // The message of a failed compile, "" when it compiled.
  std::string compileError(const std::string &src, const SQObjectPtr *with = nullptr)
  {
    SQObjectPtr c = compile(src, with);
    return c.tag == OT_NULL ? lastError() : std::string();
  }
  // The result of running the text as a main function, or "error: <message>".
  std::string run(const std::string &src, const std::vector<SQObjectPtr> &args = {})
  {
    SQObjectPtr c = compile(src);
    if (c.tag == OT_NULL)
      return "compile error: " + lastError();
    return call(c, args);
  }
  // Runs every case, each failure named by its description.
  void expectResults(std::span<const SourceCase> cases)
  {
    for (const SourceCase &c : cases)
      EXPECT_EQ(run(c.src), c.result) << c.what;
  }
  std::string call(SQObjectPtr c, const std::vector<SQObjectPtr> &args = {})
  {
    v->Push(v->rootTable);
    for (const SQObjectPtr &a : args)
      v->Push(a);
    SQInteger n = SQInteger(args.size()) + 1;
    SQObjectPtr res;
    bool ok = v->Call(c, n, v->top - n, res, false);
    v->Pop(n);
    return ok ? render(res) : "error: " + lastError();
  }
  std::string render(const SQObjectPtr &o)
  {
    switch (o.tag)
    {
      case OT_NULL: return "null";
      case OT_BOOL: return o.val.nInteger ? "true" : "false";
      case OT_STRING: return std::string(o.val.pString->Chars(), size_t(o.val.pString->len));
      case OT_INTEGER:
      case OT_FLOAT:
      {
        SQObjectPtr text;
        v->ToString(o, text);
        return std::string(text.val.pString->Chars());
      }
      default: return std::string("<") + GetTypeName(o) + ">";
    }
  }
  static SQFunctionProto *proto(const SQObjectPtr &closure) { return closure.val.pClosure->function; }
  // The nested prototype at a path of function indexes below the main one.
  static SQFunctionProto *nested(SQFunctionProto *f, std::initializer_list<int> path)
  {
    for (int i : path)
      f = f->functions[i].val.pFunctionProto;
    return f;
  }
  // One instruction per line: "LOADINT 2 5 0 0"; hint words show as "HINT".
  static std::string listing(SQFunctionProto *f)
  {
    std::string out;
    SQInstruction *code = f->Instructions();
    for (SQInt32 i = 0; i < f->nInstructions; i++)
    {
      const SQInstruction &ins = code[i];
      const char *name = sq_opcode_name(ins.op);
      out += name ? name + 4 : "?";
      out += " " + std::to_string(ins._arg0) + " " + std::to_string(ins._arg1) + " " + std::to_string(ins._arg2) +
             " " + std::to_string(ins._arg3) + "\n";
      if (sq_opcode_has_hint_word(ins.op))
      {
        out += "HINT\n";
        i++;
      }
    }
    return out;
  }
  std::string mainListing(const std::string &src)
  {
    SQObjectPtr c = compile(src);
    return c.tag == OT_NULL ? "compile error: " + lastError() : listing(proto(c));
  }
  std::string functionListing(const std::string &src, std::initializer_list<int> path = {0})
  {
    SQObjectPtr c = compile(src);
    return c.tag == OT_NULL ? "compile error: " + lastError() : listing(nested(proto(c), path));
  }
  // Whether the listing holds the opcode (name without _OP_).
  static bool has(const std::string &listing, const std::string &op)
  {
    std::string lines = "\n" + listing;
    return lines.find("\n" + op + " ") != std::string::npos || lines.find("\n" + op + "\n") != std::string::npos;
  }
  static std::string proto_text(const SQObjectPtr &s)
  {
    return s.tag == OT_STRING ? std::string(s.val.pString->Chars()) : "<none>";
  }

  SQObjectPtr bindings;
};

