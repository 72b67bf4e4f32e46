#pragma once
// Object records in tests: values made by compiled script source, written
// and read through the native entries on blobs, bytes in hex ("ea 23 fa").
// Every entry's stack rule is checked on each call: the writer leaves the
// top where it was, the reader one above, whether they succeed or fail.
#include "streamTestSupport.h"

#include <nuvel/sqcompiler.h>
#include <nuvel/sqstdStream.h>

#include <cstring>
#include <string>
#include <vector>

// Globals every test script sees: the classes ::Point (two numbers), ::Box
// (takes the classes table on both sides, makes its items array in a
// constructor of variable arguments) and ::Tagged (a constructor with only
// defaults), ::classes naming them, ::show(x), which renders any value
// with table entries sorted so that two graphs compare as text, and
// ::rep(s, n), n copies of s.
inline const char *const SERIAL_PRELUDE = R"nut(
class Point {
  x = 0
  y = 0
  constructor(ax = 0, ay = 0) { this.x = ax; this.y = ay }
  function __getstate() { return [this.x, this.y] }
  function __setstate(s) { this.x = s[0]; this.y = s[1] }
}
class Box {
  items = null
  known = null
  constructor(...) { this.items = []; this.known = "made" }
  function __getstate(classes) { return {items = this.items, n = classes.len()} }
  function __setstate(s, classes) { this.items = s.items; this.known = classes.len() == s.n ? "made" : "wrong" }
}
class Tagged {
  tag = null
  constructor(t = "none") { this.tag = t }
  function __getstate() { return this.tag }
  function __setstate(s) { this.tag = s }
}
let classes = {Point = Point, Box = Box, Tagged = Tagged}
::show <- function(x) {
  let show = ::show
  let t = typeof x
  if (t == "array")
    return "[" + ",".join(x.map(show)) + "]"
  if (t == "table") {
    let parts = x.keys().map(@(k) show(k) + ":" + show(x[k]))
    parts.sort()
    return "{" + ",".join(parts) + "}"
  }
  if (t == "string")
    return "'" + x + "'"
  if (t == "instance") {
    if (x instanceof Point)
      return "Point(" + show(x.x) + "," + show(x.y) + ")"
    if (x instanceof Box)
      return "Box(" + show(x.items) + "," + show(x.known) + ")"
    if (x instanceof Tagged)
      return "Tagged(" + show(x.tag) + ")"
    return "instance"
  }
  return x == null ? "null" : x.tostring()
}
// n copies of s, doubling.
::rep <- function(s, n) {
  local out = ""
  local piece = s
  while (n > 0) {
    if (n % 2 == 1)
      out += piece
    piece += piece
    n = n / 2
  }
  return out
}
::Point <- Point
::Box <- Box
::Tagged <- Tagged
::classes <- classes
)nut";

class SerializeTest : public StreamTest
{
protected:
  void SetUp() override
  {
    StreamTest::SetUp();
    eval(SERIAL_PRELUDE);
  }

  // The value the source returns; null with a test failure when it does
  // not compile or run.
  SQObjectPtr eval(const std::string &src)
  {
    SQObjectPtr out;
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), SQInteger(src.size()), "serial.nut", false, nullptr)))
      ADD_FAILURE() << "compile: " << lastError() << "\n" << src;
    else
    {
      sq_pushroottable(v);
      if (SQ_FAILED(sq_call(v, 1, true, false)))
        ADD_FAILURE() << "run: " << lastError() << "\n" << src;
      else
        out = at(-1);
    }
    sq_settop(v, 0);
    return out;
  }
  // The classes table of the prelude.
  SQObjectPtr classes() { return eval("return ::classes"); }

  // The record of the value in hex, or "error: <message>".
  std::string write(const SQObjectPtr &value, const SQObjectPtr &classes = SQObjectPtr())
  {
    SQObjectPtr b = blob();
    std::string out = writeTo(b, value, classes);
    return out.empty() ? bytes(b) : out;
  }
  // Appends the record to the blob: "" or "error: <message>".
  std::string writeTo(const SQObjectPtr &b, const SQObjectPtr &value, const SQObjectPtr &classes = SQObjectPtr())
  {
    sq_pushinteger(v, 7);
    const SQInteger top = sq_gettop(v);
    std::string out;
    if (SQ_FAILED(sqstd_serialize_object(v, nativeBlob(b), value, classes)))
      out = "error: " + lastError();
    EXPECT_EQ(sq_gettop(v), top) << "the writer keeps the stack";
    sq_settop(v, 0);
    return out;
  }

  // Reads one record at the blob's position: the value (through `value`)
  // and "ok", or "error: <message>".
  std::string readFrom(const SQObjectPtr &b, SQObjectPtr *value, const SQObjectPtr &classes = SQObjectPtr())
  {
    return readStream(nativeBlob(b), value, classes);
  }
  std::string readStream(SQStream *s, SQObjectPtr *value, const SQObjectPtr &classes = SQObjectPtr())
  {
    sq_pushinteger(v, 7);
    const SQInteger top = sq_gettop(v);
    std::string out = "ok";
    if (SQ_FAILED(sqstd_deserialize_object(v, s, classes)))
      out = "error: " + lastError();
    EXPECT_EQ(sq_gettop(v), top + 1) << "the reader leaves exactly one value";
    EXPECT_EQ(sq_gettop(v) >= 2 ? at(-2).tag : OT_NULL, OT_INTEGER) << "the reader keeps what was below";
    if (value)
      *value = at(-1);
    sq_settop(v, 0);
    return out;
  }
  // The record given in hex read back: show() of the value, or "error: <message>".
  std::string read(const std::string &hex, const SQObjectPtr &classes = SQObjectPtr())
  {
    SQObjectPtr value;
    std::string out = readFrom(blobOf(hex), &value, classes);
    return out == "ok" ? show(value) : out;
  }

  // show() of the prelude applied to the value.
  std::string show(const SQObjectPtr &value)
  {
    SQObjectPtr fn = eval("return ::show");
    sq_pushobject(v, fn);
    sq_pushroottable(v);
    sq_pushobject(v, value);
    std::string out;
    if (SQ_FAILED(sq_call(v, 2, true, false)))
      out = "error in show: " + lastError();
    else
      out = std::string(at(-1).val.pString->Chars(), size_t(at(-1).val.pString->len));
    sq_settop(v, 0);
    return out;
  }

  static std::vector<unsigned char> parseHex(const std::string &hex)
  {
    std::vector<unsigned char> out;
    for (size_t i = 0; i < hex.size();)
    {
      if (hex[i] == ' ')
      {
        i++;
        continue;
      }
      out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      i += 2;
    }
    return out;
  }
  SQObjectPtr blobOf(const std::string &hex) { return blobOfBytes(parseHex(hex)); }
  SQObjectPtr blobOfBytes(const std::vector<unsigned char> &data)
  {
    SQObjectPtr b = blob();
    SQBlob *native = nativeBlob(b);
    if (!data.empty())
      native->Write(data.data(), SQInteger(data.size()));
    native->Seek(0, SQ_SEEK_SET);
    return b;
  }
};
