/*
 * Builds script values, calls functions on the fixture's virtual machine and turns results into
 * text, so a test can compare a whole container with one string. A call of run passes through
 * method, which finds the member and puts self in front, then through call, which pushes the
 * values and invokes the function, and ends in render. Whoever uses call directly must supply this
 * as the first value. Errors stay in the machine's lastError, so read them before the next call.
 */
#pragma once
// A script system opened with the base library, and helpers to call its
// globals and type methods the way scripts do.
#include "apiTestSupport.h"

#include <nuvel/array.h>
#include <nuvel/baseLib.h>
#include <nuvel/class.h>
#include <nuvel/table.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

class BaseLibTest : public ApiTest
{
public:
  using Args = std::vector<SQObjectPtr>;

  static SQObjectPtr I(SQInteger n) { return SQObjectPtr(n); }
  static SQObjectPtr F(SQFloat f) { return SQObjectPtr(f); }
  static SQObjectPtr B(bool b) { return SQObjectPtr(b); }

  // check goes to the closure's parameter check and counts this: 3 asks for exactly three values,
  // -2 for at least two, and 0 checks nothing.
  SQObjectPtr native(SQFUNCTION f, SQInteger check = 0)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(v->sharedState, f, 0);
    nc->nParamsCheck = check;
    return SQObjectPtr(nc);
  }
  SQObjectPtr array(const Args &items)
  {
    SQObjectPtr a(SQArray::Create(v->sharedState, 0));
    for (const SQObjectPtr &o : items)
      a.val.pArray->Append(o);
    return a;
  }
  SQObjectPtr table(const std::vector<std::pair<const char *, SQObjectPtr>> &slots)
  {
    SQObjectPtr t(SQTable::Create(v->sharedState, 0));
    for (const auto &s : slots)
      t.val.pTable->NewSlot(str(s.first), s.second);
    return t;
  }
  SQObjectPtr global(const char *name)
  {
    SQObjectPtr out;
    v->rootTable.val.pTable->Get(str(name), out);
    return out;
  }
  // Calls fn with the values (this first); true with the result.
  bool call(const SQObjectPtr &fn, const Args &args, SQObjectPtr &res)
  {
    SQObjectPtr f(fn);
    for (const SQObjectPtr &a : args)
      v->Push(a);
    SQInteger n = SQInteger(args.size());
    // The base v->top - n is the slot of the first pushed value, which becomes this.
    bool ok = v->Call(f, n, v->top - n, res, false);
    // The values are popped after a failure too, so the stack keeps its height from one call to
    // the next.
    v->Pop(n);
    return ok;
  }
  // A type method called on self with the arguments.
  bool method(const SQObjectPtr &self, const char *name, Args args, SQObjectPtr &res)
  {
    SQObjectPtr fn;
    if (v->Get(self, str(name), fn, SQ_GET_TYPE_METHODS_ONLY | SQ_GET_NO_RAISE) != SQ_GET_FOUND)
    {
      // The lookup is told not to raise, so a marker is stored here; otherwise run would show the
      // error left by an earlier call.
      v->lastError = str("<no method>");
      return false;
    }
    args.insert(args.begin(), self);
    return call(fn, args, res);
  }
  // The method's result rendered, or "error: <last error>".
  std::string run(const SQObjectPtr &self, const char *name, const Args &args = {})
  {
    SQObjectPtr res;
    if (!method(self, name, args, res))
      return "error: " + lastError();
    return render(res);
  }
  static std::string render(const SQObject &o)
  {
    switch (o.tag)
    {
    case OT_NULL: return "null";
    case OT_INTEGER: return std::to_string(o.val.nInteger);
    case OT_FLOAT:
    {
      char buf[32];
      // to_chars writes no terminating zero, so r.ptr marks the end. The added "f" keeps the float
      // 2 ("2f") apart from the integer 2 ("2").
      auto r = std::to_chars(buf, buf + sizeof buf, o.val.fFloat);
      return std::string(buf, r.ptr) + "f";
    }
    case OT_BOOL: return o.val.nInteger ? "true" : "false";
    case OT_STRING: return "\"" + std::string(o.val.pString->Chars(), size_t(o.val.pString->len)) + "\"";
    case OT_ARRAY:
    {
      // Nested containers are rendered by recursion without a check for cycles, so a container
      // that holds itself must not be passed.
      std::string s = "[";
      for (SQUnsignedInteger32 i = 0; i < o.val.pArray->values.size(); i++)
        s += (i ? ", " : "") + render(o.val.pArray->values[i]);
      return s + "]";
    }
    case OT_TABLE:
    {
      // Keys sorted by their rendering, so node order does not matter.
      std::vector<std::string> items;
      SQObjectPtr pos, k, val;
      for (SQInteger next; (next = o.val.pTable->Next(true, pos, k, val)) >= 0; pos = SQObjectPtr(next))
        items.push_back(render(k) + ": " + render(val));
      std::sort(items.begin(), items.end());
      std::string s = "{";
      for (size_t i = 0; i < items.size(); i++)
        s += (i ? ", " : "") + items[i];
      return s + "}";
    }
    // Other types give just their type name, so two classes look alike here; compare their
    // pointers instead.
    default: return IdType2Name(o.tag);
    }
  }
};
