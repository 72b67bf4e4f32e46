/*
 * Builds scripts of a chosen length in Nuvel, Lua and Python, so that compilers can be given
 * matching programs. The shapes are text templates in which '@' stands for a number, each written
 * once per dialect. generate_script puts numbered copies of them between a dialect's opening and
 * closing lines and fills the rest with one-line pads, while generate_long_function and
 * generate_data_rows write their text line by line from a counter. Nothing is random or kept
 * between calls, so equal arguments give equal text.
 */
#include "scriptSource.h"

#include <string>

// The three texts of a shape must have the same number of lines, 29 here with the leading comment,
// because generate_script decides by line count how many copies fit. That is why closing braces
// and `end` share a line with the last statement: Python has no closers to match them. Lua's loop
// bound is inclusive, so `i < b` becomes `0, b - 1`. In each dialect sum(2, 5) goes 7, 7, 6, 5,
// 11, 10 and gives 10.
const ScriptShape compile_mix_shape = {
  "compile mix",
  R"(// unit @: functions, loops, tables, classes, strings, calls
units.unit@ <- function() {
  local function sum(a, b) {
    local s = a + b
    for (local i = 0; i < b; i++) {
      if (i % 3 == 0) {
        s += i * 2 }
      else {
        s -= 1 } }
    while (s > 1000) {
      s = s / 2 }
    return s }
  local conf = {name = "unit@", count = @, ratio = 0.25, tags = ["a", "b", "c"]}
  class Point {
    x = 0
    y = 0
    constructor(px, py) {
      this.x = px
      this.y = py }
    function len2() {
      return this.x * this.x + this.y * this.y } }
  local function describe(p, label) {
    local text = label + ": " + p.x + ", " + p.y
    local parts = []
    foreach (tag in conf.tags) {
      parts.append(tag + "=" + text) }
    return parts.len() + text.len() }
  local p = Point(@, sum(2, 5))
  return describe(p, "point @") + p.len2() + conf.count }
)",
  R"(-- unit @: functions, loops, tables, classes, strings, calls
function units.unit@()
  local function sum(a, b)
    local s = a + b
    for i = 0, b - 1 do
      if i % 3 == 0 then
        s = s + i * 2
      else
        s = s - 1 end end
    while s > 1000 do
      s = s / 2 end
    return s end
  local conf = {name = "unit@", count = @, ratio = 0.25, tags = {"a", "b", "c"}}
  local Point = {}; Point.__index = Point
  function Point.new(px, py)
    local self = setmetatable({x = 0, y = 0}, Point)
    self.x = px
    self.y = py
    return self end
  function Point:len2()
    return self.x * self.x + self.y * self.y end
  local function describe(p, label)
    local text = label .. ": " .. p.x .. ", " .. p.y
    local parts = {}
    for _, tag in ipairs(conf.tags) do
      parts[#parts + 1] = tag .. "=" .. text end
    return #parts + #text end
  local p = Point.new(@, sum(2, 5))
  return describe(p, "point @") + p:len2() + conf.count end
)",
  R"(# unit @: functions, loops, tables, classes, strings, calls
def unit@():
  def sum_(a, b):
    s = a + b
    for i in range(0, b):
      if i % 3 == 0:
        s += i * 2
      else:
        s -= 1
    while s > 1000:
      s = s // 2
    return s
  conf = {"name": "unit@", "count": @, "ratio": 0.25, "tags": ["a", "b", "c"]}
  class Point:
    x = 0
    y = 0
    def __init__(self, px, py):
      self.x = px
      self.y = py
    def len2(self):
      return self.x * self.x + self.y * self.y
  def describe(p, label):
    text = label + ": " + str(p.x) + ", " + str(p.y)
    parts = []
    for tag in conf["tags"]:
      parts.append(tag + "=" + text)
    return len(parts) + len(text)
  p = Point(@, sum_(2, 5))
  return describe(p, "point @") + p.len2() + conf["count"]
)",
};

// 22 lines per dialect, mostly reassignments of a few locals. The last line calls h0, the first
// helper, which generate_script writes only when it is asked for at least one helper and has a
// line left for it. Where Nuvel adds a number to a string with `+`, Lua needs `..` and Python
// needs str().
const ScriptShape assignment_mix_shape = {
  "assignment mix",
  R"(units.unit@ <- function(a, b) {
  local x = a + @
  local y = b * @
  local s = "u@"
  x = x + y
  y = y - x
  s = s + x
  if (x > y) {
    x = y + 1
    y = x * 3
    s = s + "a" }
  else {
    x = x - 1
    y = y + 2
    s = s + "b" }
  for (local i = 0; i < 3; i++) {
    x += i
    y = y + i * 2 }
  local t = {k = x, v = s, w = [1, 2, 3]}
  t.k = t.k + y
  t.v = s + t.k
  return t.k + x + y + h0(1, @) }
)",
  R"(function units.unit@(a, b)
  local x = a + @
  local y = b * @
  local s = "u@"
  x = x + y
  y = y - x
  s = s .. x
  if x > y then
    x = y + 1
    y = x * 3
    s = s .. "a"
  else
    x = x - 1
    y = y + 2
    s = s .. "b" end
  for i = 0, 2 do
    x = x + i
    y = y + i * 2 end
  local t = {k = x, v = s, w = {1, 2, 3}}
  t.k = t.k + y
  t.v = s .. t.k
  return t.k + x + y + h0(1, @) end
)",
  R"(def unit@(a, b):
  x = a + @
  y = b * @
  s = "u@"
  x = x + y
  y = y - x
  s = s + str(x)
  if x > y:
    x = y + 1
    y = x * 3
    s = s + "a"
  else:
    x = x - 1
    y = y + 2
    s = s + "b"
  for i in range(0, 3):
    x += i
    y = y + i * 2
  t = {"k": x, "v": s, "w": [1, 2, 3]}
  t["k"] = t["k"] + y
  t["v"] = s + str(t["k"])
  return t["k"] + x + y + h0(1, @)
)",
};

// Three short units per copy, with the prefixes b, g and c keeping their names apart under one
// number: a function with local functions, one that returns a closure over k, and one that returns
// a class. Python puts two statements on one line in add to stay at 14 lines, since Lua and Nuvel
// need no more.
const ScriptShape small_functions_shape = {
  "small functions",
  R"(units.b@ <- function(a, b) {
  local function sq(v) { return v * v }
  local one = function(x) { return x + @ }
  return sq(a) - one(b) }
units.g@ <- function(n) {
  local k = n + @
  return function(m) { return m * k } }
units.c@ <- function() {
  return class {
    v = @
    function get() { return this.v }
    function add(d) {
      this.v += d
      return this.v } } }
)",
  R"(units.b@ = function(a, b)
  local function sq(v) return v * v end
  local one = function(x) return x + @ end
  return sq(a) - one(b) end
units.g@ = function(n)
  local k = n + @
  return function(m) return m * k end end
units.c@ = function()
  local C = {v = @}
  C.__index = C
  function C:get() return self.v end
  function C:add(d)
    self.v = self.v + d
    return self.v end return C end
)",
  R"(def b@(a, b):
  def sq(v): return v * v
  one = lambda x: x + @
  return sq(a) - one(b)
def g@(n):
  k = n + @
  return lambda m: m * k
def c@():
  class C:
    v = @
    def get(self): return self.v
    def add(self, d):
      self.v += d; return self.v
  return C
)",
};

// One class with ten one-line methods, so method headers make up most of the text. Python defines
// the class at the top level and then stores it in units; that extra line brings it to the 14
// lines of the other two.
const ScriptShape class_methods_shape = {
  "class methods",
  R"(units.k@ <- function() {
  return class {
    n = @
    constructor(v) { this.n = v }
    function m0(a) { return this.n + a }
    function m1(a, b) { return this.n * a - b }
    function m2() { return this.n > @ ? 1 : 0 }
    function m3(s) { return s + this.n }
    function m4(a) { return this.m0(a) + this.m1(a, 2) }
    function m5(t) { return t.len() + this.n }
    function m6() { this.n += 1; return this.n }
    function m7(x) { return [x, this.n, "k@"] }
    function m8(a, b) { return a < b ? this.m0(a) : this.m0(b) }
    function m9(x) { return {v = x, n = this.n} } } }
)",
  R"(units.k@ = function()
  local C = {n = @}
  C.__index = C
  function C.new(v) return setmetatable({n = v}, C) end
  function C:m0(a) return self.n + a end
  function C:m1(a, b) return self.n * a - b end
  function C:m2() if self.n > @ then return 1 else return 0 end end
  function C:m3(s) return s .. self.n end
  function C:m4(a) return self:m0(a) + self:m1(a, 2) end
  function C:m5(t) return #t + self.n end
  function C:m6() self.n = self.n + 1; return self.n end
  function C:m7(x) return {x, self.n, "k@"} end
  function C:m8(a, b) if a < b then return self:m0(a) else return self:m0(b) end end
  function C:m9(x) return {v = x, n = self.n} end return C end
)",
  R"(class k@:
  n = @
  def __init__(self, v): self.n = v
  def m0(self, a): return self.n + a
  def m1(self, a, b): return self.n * a - b
  def m2(self): return 1 if self.n > @ else 0
  def m3(self, s): return s + str(self.n)
  def m4(self, a): return self.m0(a) + self.m1(a, 2)
  def m5(self, t): return len(t) + self.n
  def m6(self): self.n += 1; return self.n
  def m7(self, x): return [x, self.n, "k@"]
  def m8(self, a, b): return self.m0(a) if a < b else self.m0(b)
  def m9(self, x): return {"v": x, "n": self.n}
units["k@"] = k@
)",
};

// Functions nested five deep, where the innermost reads a variable from each of the four around
// it. In copy 0, a = 1 gives x = 1, b = 2 gives y = 2 and c = 5 gives z = 3; with d = 1 and e = 1
// the result is 8.
const ScriptShape nested_closures_shape = {
  "nested closures",
  R"(units.n@ <- function(a) {
  local x = a + @
  local function f(b) {
    local y = b * x
    local function g(c) {
      local z = c - y
      return function(d) { return function(e) { return x + y + z + d + e + @ } } }
    return g }
  return f }
)",
  R"(units.n@ = function(a)
  local x = a + @
  local function f(b)
    local y = b * x
    local function g(c)
      local z = c - y
      return function(d) return function(e) return x + y + z + d + e + @ end end end
    return g end
  return f end
)",
  R"(def n@(a):
  x = a + @
  def f(b):
    y = b * x
    def g(c):
      z = c - y
      return lambda d: lambda e: x + y + z + d + e + @
    return g
  return f
)",
};

// Only literals, with no function around them. The six rows of a copy share the id and differ in
// n, and one row has an empty tags list so that this case is compiled too. Lua writes lists and
// tables alike with braces.
const ScriptShape data_table_shape = {
  "data table",
  R"(units.d@ <- [
  {id = @, n = 0, name = "item @ a", price = 1.5, tags = ["red", "big"], on = true},
  {id = @, n = 1, name = "item @ b", price = 2.25, tags = ["blue"], on = false},
  {id = @, n = 2, name = "item @ c", price = 0.75, tags = [], on = true},
  {id = @, n = 3, name = "item @ d", price = 10.0, tags = ["red", "small", "old"], on = false},
  {id = @, n = 4, name = "item @ e", price = 3.5, tags = ["green"], on = true},
  {id = @, n = 5, name = "item @ f", price = 7.0, tags = ["big", "new"], on = false}
]
)",
  R"(units.d@ = {
  {id = @, n = 0, name = "item @ a", price = 1.5, tags = {"red", "big"}, on = true},
  {id = @, n = 1, name = "item @ b", price = 2.25, tags = {"blue"}, on = false},
  {id = @, n = 2, name = "item @ c", price = 0.75, tags = {}, on = true},
  {id = @, n = 3, name = "item @ d", price = 10.0, tags = {"red", "small", "old"}, on = false},
  {id = @, n = 4, name = "item @ e", price = 3.5, tags = {"green"}, on = true},
  {id = @, n = 5, name = "item @ f", price = 7.0, tags = {"big", "new"}, on = false}
}
)",
  R"(d@ = [
  {"id": @, "n": 0, "name": "item @ a", "price": 1.5, "tags": ["red", "big"], "on": True},
  {"id": @, "n": 1, "name": "item @ b", "price": 2.25, "tags": ["blue"], "on": False},
  {"id": @, "n": 2, "name": "item @ c", "price": 0.75, "tags": [], "on": True},
  {"id": @, "n": 3, "name": "item @ d", "price": 10.0, "tags": ["red", "small", "old"], "on": False},
  {"id": @, "n": 4, "name": "item @ e", "price": 3.5, "tags": ["green"], "on": True},
  {"id": @, "n": 5, "name": "item @ f", "price": 7.0, "tags": ["big", "new"], "on": False}
]
)",
};

// All eleven string literals of a copy contain '@', so no two copies share a string: copy 0 has
// "alpha0", copy 1 has "alpha1". The number of distinct constants therefore grows with the length
// of the program.
const ScriptShape string_constants_shape = {
  "string constants",
  R"(units.s@ <- function(k) {
  if (k == "alpha@") return "first value of unit @"
  if (k == "beta@") return "second value of unit @"
  if (k == "gamma@") return "third value of unit @"
  if (k == "delta@") return "fourth value of unit @"
  if (k == "epsilon@") return "fifth value of unit @"
  return "no value @ for " + k }
)",
  R"(units.s@ = function(k)
  if k == "alpha@" then return "first value of unit @" end
  if k == "beta@" then return "second value of unit @" end
  if k == "gamma@" then return "third value of unit @" end
  if k == "delta@" then return "fourth value of unit @" end
  if k == "epsilon@" then return "fifth value of unit @" end
  return "no value @ for " .. k end
)",
  R"(def s@(k):
  if k == "alpha@": return "first value of unit @"
  if k == "beta@": return "second value of unit @"
  if k == "gamma@": return "third value of unit @"
  if k == "delta@": return "fourth value of unit @"
  if k == "epsilon@": return "fifth value of unit @"
  return "no value @ for " + k
)",
};

// 29 lines of straight code on five locals and four fields of t, with only two short branches. The
// fields are read back after being written, as in `t.second = y + t.first`.
const ScriptShape long_function_shape = {
  "long function",
  R"(units.l@ <- function(a, b, t) {
  local x = a + @
  local y = b - @
  local z = x * y
  x = x * 2 + y
  y = y * 3 - z
  z = z + x - y
  t.first = x
  t.second = y + t.first
  local w = t.first * t.second
  if (w > @) {
    x = x - w }
  else {
    y = y + w }
  z = x + y + z
  x = z % 7
  y = z % 11
  t.third = x + y
  local u = t.third - t.second
  w = w + u * 2
  z = z - u
  if (z < 0) {
    z = -z }
  x = x + z
  y = y + x
  t.fourth = w + x + y
  u = u + t.fourth
  w = w - u
  return x + y + z + w + u }
)",
  R"(units.l@ = function(a, b, t)
  local x = a + @
  local y = b - @
  local z = x * y
  x = x * 2 + y
  y = y * 3 - z
  z = z + x - y
  t.first = x
  t.second = y + t.first
  local w = t.first * t.second
  if w > @ then
    x = x - w
  else
    y = y + w end
  z = x + y + z
  x = z % 7
  y = z % 11
  t.third = x + y
  local u = t.third - t.second
  w = w + u * 2
  z = z - u
  if z < 0 then
    z = -z end
  x = x + z
  y = y + x
  t.fourth = w + x + y
  u = u + t.fourth
  w = w - u
  return x + y + z + w + u end
)",
  R"(def l@(a, b, t):
  x = a + @
  y = b - @
  z = x * y
  x = x * 2 + y
  y = y * 3 - z
  z = z + x - y
  t["first"] = x
  t["second"] = y + t["first"]
  w = t["first"] * t["second"]
  if w > @:
    x = x - w
  else:
    y = y + w
  z = x + y + z
  x = z % 7
  y = z % 11
  t["third"] = x + y
  u = t["third"] - t["second"]
  w = w + u * 2
  z = z - u
  if z < 0:
    z = -z
  x = x + z
  y = y + x
  t["fourth"] = w + x + y
  u = u + t["fourth"]
  w = w - u
  return x + y + z + w + u
)",
};

// Six control statements inside one another, which is why four closers meet on one line near the
// end. The number bounds the while loop: copy 0 never enters it, and copy 1 with a = 3 enters it
// once at i = 2, where r goes 1, 3, 2 and 2 is returned.
const ScriptShape deep_nesting_shape = {
  "deep nesting",
  R"(units.e@ <- function(a) {
  local r = 0
  for (local i = 0; i < a; i++) {
    if (i > 1) {
      while (r < @) {
        if (r % 2 == 0) {
          for (local j = 0; j < 3; j++) {
            if (j != i) {
              r += j + @ }
            else {
              r -= 1 } } }
        else {
          r += 2 } } } }
  return r }
)",
  R"(units.e@ = function(a)
  local r = 0
  for i = 0, a - 1 do
    if i > 1 then
      while r < @ do
        if r % 2 == 0 then
          for j = 0, 2 do
            if j ~= i then
              r = r + j + @
            else
              r = r - 1 end end
        else
          r = r + 2 end end end end
  return r end
)",
  R"(def e@(a):
  r = 0
  for i in range(0, a):
    if i > 1:
      while r < @:
        if r % 2 == 0:
          for j in range(0, 3):
            if j != i:
              r += j + @
            else:
              r -= 1
        else:
          r += 2
  return r
)",
};

// Not part of all_script_shapes, so a bench has to name it. In `2@` the number is pasted behind
// the digit, not multiplied: copy 5 gets 25 and copy 12 gets 212. Only one of t.z and t.w is
// written in a call, depending on the branch. Its units are called s@ like those of the string
// constants; in one program they stay apart because the number goes up with every copy, whatever
// its shape.
const ScriptShape slot_writes_shape = {
  "slot writes",
  R"(units.s@ <- function(a, b, t) {
  local x = a + @
  local y = b - 2@
  local z = x * y
  local w = z + 3@
  local s = t.len() + 4@
  x = x * 2 + y
  y = y * 3 - z
  z = z + x - y
  w = w + z
  s = s + w
  t.x <- x
  t.y <- y
  if (z > w)
    t.z <- z
  else
    t.w <- w
  t.s <- s
  return x + y + z + w }
)",
  R"(units.s@ = function(a, b, t)
  local x = a + @
  local y = b - 2@
  local z = x * y
  local w = z + 3@
  local s = #t + 4@
  x = x * 2 + y
  y = y * 3 - z
  z = z + x - y
  w = w + z
  s = s + w
  t.x = x
  t.y = y
  if z > w then
    t.z = z
  else
    t.w = w end
  t.s = s
  return x + y + z + w end
)",
  R"(def s@(a, b, t):
  x = a + @
  y = b - 2@
  z = x * y
  w = z + 3@
  s = len(t) + 4@
  x = x * 2 + y
  y = y * 3 - z
  z = z + x - y
  w = w + z
  s = s + w
  t["x"] = x
  t["y"] = y
  if z > w:
    t["z"] = z
  else:
    t["w"] = w
  t["s"] = s
  return x + y + z + w
)",
};

namespace
{
// Copies, so the program's shapes are one array; each shape keeps its own
// name above for the benches that take one.
const ScriptShape every_shape[] = {compile_mix_shape,      assignment_mix_shape,  small_functions_shape,
                                   class_methods_shape,    nested_closures_shape, data_table_shape,
                                   string_constants_shape, long_function_shape,   deep_nesting_shape};
} // namespace
// Refers to every_shape without copying it. One round through these nine shapes takes 146 lines in
// each dialect.
const std::span<const ScriptShape> all_script_shapes{every_shape};

namespace
{
// The lines around and between the shapes. Each string must be exactly one line ending in a
// newline, because generate_script takes two lines off for open and close and one for each helper
// or pad without counting them.
struct DialectLines
{
  // Written as it stands, without replacing '@'; the same holds for close.
  const char *open;
  const char *helper; // a one-line local function of the main function, '@' its number
  const char *pad;    // '@' as in the shapes
  const char *close;
};

// The tables are static, so the returned reference stays valid after the call.
const DialectLines &dialect_lines(ScriptDialect dialect)
{
  static const DialectLines nuvel = {"local units = {}\n", "local function h@(a, b) { return a * b + @ }\n",
                                     "units.pad@ <- @\n", "return units\n"};
  static const DialectLines lua = {"local units = {}\n", "local function h@(a, b) return a * b + @ end\n",
                                   "units.pad@ = @\n", "return units\n"};
  // Python allows no return at the top level, so its program ends by assigning to result.
  static const DialectLines python = {"units = {}\n", "def h@(a, b): return a * b + @\n", "units[\"pad@\"] = @\n",
                                      "result = units\n"};
  switch (dialect)
  {
    case ScriptDialect::Lua: return lua;
    case ScriptDialect::Python: return python;
    // Nuvel leaves the switch for the return below it, which also serves any value outside the
    // enum.
    case ScriptDialect::Nuvel: break;
  }
  return nuvel;
}

// Replaces every '@' with the decimal number; there is no escape, so a template cannot contain a
// literal '@'. With number 12, `h@(a, b)` becomes `h12(a, b)`. Digits add no newline, so a line
// count taken from the template also holds for the result.
void append_numbered(std::string &out, std::string_view text, size_t number)
{
  const std::string digits = std::to_string(number);
  for (char c : text)
    if (c == '@')
      out += digits;
    else
      out += c;
}
} // namespace

// The extension comes without its dot.
const char *script_dialect_extension(ScriptDialect dialect)
{
  switch (dialect)
  {
    case ScriptDialect::Lua: return "lua";
    case ScriptDialect::Python: return "py";
    case ScriptDialect::Nuvel: break;
  }
  return "nut";
}

std::string_view shape_text(const ScriptShape &shape, ScriptDialect dialect)
{
  switch (dialect)
  {
    case ScriptDialect::Lua: return shape.lua;
    case ScriptDialect::Python: return shape.python;
    case ScriptDialect::Nuvel: break;
  }
  return shape.nuvel;
}

// Counts newlines, so a last line without one is left out: "a\nb" counts as 1. Shape texts
// therefore have to end in a newline.
size_t count_lines(std::string_view text)
{
  size_t n = 0;
  for (char c : text)
    n += c == '\n';
  return n;
}

// Gives exactly `lines` lines once lines is 2 or more; below that the opening and closing lines
// still come out. For 40 lines, two helpers and the compile mix alone, 38 are left after the frame
// and 36 after the helpers; one copy of 29 leaves 7, a second does not fit, and seven pads fill
// up. In Lua the helpers are locals beside units, so more than 199 of them would pass its limit of
// 200.
std::string generate_script(ScriptDialect dialect, std::span<const ScriptShape> shapes, size_t lines, size_t helpers)
{
  const DialectLines &frame = dialect_lines(dialect);
  std::string out = frame.open;
  size_t left = lines > 2 ? lines - 2 : 0;
  // Helpers come first because shapes may call them. They have their own count from 0, apart from
  // that of the copies, and stop early when the lines run out.
  for (size_t h = 0; h < helpers && left > 0; h++, left--)
    append_numbered(out, frame.helper, h);
  size_t number = 0;
  // Takes the shapes in turn. The test for an empty span comes before the remainder is taken, so
  // there is no division by zero, and an empty span gives a program of pads.
  for (size_t next = 0; !shapes.empty(); next = (next + 1) % shapes.size(), number++)
  {
    std::string_view text = shape_text(shapes[next], dialect);
    const size_t n = count_lines(text);
    // A text without a newline would never lower left, and the loop would not end. The first shape
    // that is too long stops the copying, even if a later one would still fit.
    if (n == 0 || n > left)
      break;
    append_numbered(out, text, number);
    left -= n;
  }
  // The number runs on from the copies, so after a single copy the first pad is pad1.
  for (; left > 0; left--, number++)
    append_numbered(out, frame.pad, number);
  out += frame.close;
  return out;
}

// Writes one function with a body of any length over a fixed set of locals, so the body can grow
// without more variables. The result has `lines` lines, but never fewer than 4. For 1000 lines the
// body has 996: 150 declarations and 846 statements.
std::string generate_long_function(ScriptDialect dialect, size_t lines)
{
  // Lua allows 200 locals per function; our bytecode 255 slots.
  constexpr size_t kLocals = 150;
  const bool lua = dialect == ScriptDialect::Lua, python = dialect == ScriptDialect::Python;
  std::string out = python ? "def process(data, out):\n" : lua ? "local function process(data, out)\n"
                                                                : "local function process(data, out) {\n";
  // The function's own lines, less the opening, the return, the closing
  // and the program's last line.
  const size_t body = lines > 4 ? lines - 4 : 0;
  // Wraps the index, so any number names one of v0 to v149.
  auto v = [&](size_t n) { return "v" + std::to_string(n % kLocals); };
  for (size_t i = 0; i < body; i++)
  {
    const std::string n = std::to_string(i);
    // The first 150 lines declare every local, so later statements use only names that exist. The
    // data index wraps at 100, which makes v100 read data[0] again.
    if (i < kLocals)
    {
      out += (python ? "  " : "  local ") + v(i) + " = data[" + std::to_string(i % 100) + "]\n";
      continue;
    }
    // 7 and 13 share no factor with 150, so over successive lines b and c pass through all the
    // locals. At i = 150 they are v3 and v5 beside a = v0, and as 150 % 4 is 2, Nuvel gets `if (v3
    // > v5) v5 = v0 + 150`.
    const std::string a = v(i), b = v(i * 7 + 3), c = v(i * 13 + 5);
    switch (i % 4)
    {
      case 0: out += "  " + a + " = " + b + " + " + c + " * " + n + "\n"; break;
      case 1: out += "  out.append(" + a + " - " + n + ")\n"; break;
      case 2:
        out += python ? "  if " + b + " > " + c + ": " + c + " = " + a + " + " + n + "\n"
               : lua  ? "  if " + b + " > " + c + " then " + c + " = " + a + " + " + n + " end\n"
                      : "  if (" + b + " > " + c + ") " + c + " = " + a + " + " + n + "\n";
        break;
      // Lua has no `+=`, so the sum is written out there.
      default: out += "  " + c + (lua ? " = " + c + " + " : " += ") + a + "\n"; break;
    }
  }
  out += "  return out\n";
  // Python needs no closer; the blank line keeps its line count equal to the others.
  out += python ? "\n" : lua ? "end\n" : "}\n";
  out += python ? "result = process\n" : "return process\n";
  return out;
}

// Writes a single list literal at the top level. The opening, the closing and the last line
// account for the 3 lines taken off, so fewer than 3 cannot come out.
std::string generate_data_rows(ScriptDialect dialect, size_t lines)
{
  // A row per line, cycling through a few value kinds, as exported data
  // tables and settings files are written.
  static const char *const nuvel_rows[] = {
    "  {id = @, name = \"row @\", weight = @.5, on = true},\n",
    "  [@, \"@\", -@, null, false],\n",
    "  {key = \"k@\", values = [@, @, @], nested = {a = @}},\n",
  };
  static const char *const lua_rows[] = {
    "  {id = @, name = \"row @\", weight = @.5, on = true},\n",
    "  {@, \"@\", -@, nil, false},\n",
    "  {key = \"k@\", values = {@, @, @}, nested = {a = @}},\n",
  };
  static const char *const python_rows[] = {
    "  {\"id\": @, \"name\": \"row @\", \"weight\": @.5, \"on\": True},\n",
    "  [@, \"@\", -@, None, False],\n",
    "  {\"key\": \"k@\", \"values\": [@, @, @], \"nested\": {\"a\": @}},\n",
  };
  // Each table must hold exactly three rows, in the same order of kinds, since the loop below
  // picks them with i % 3.
  const char *const *rows = dialect == ScriptDialect::Lua      ? lua_rows
                            : dialect == ScriptDialect::Python ? python_rows
                                                               : nuvel_rows;
  std::string out = dialect == ScriptDialect::Python  ? "data = [\n"
                    : dialect == ScriptDialect::Lua ? "local data = {\n"
                                                    : "local data = [\n";
  const size_t body = lines > 3 ? lines - 3 : 0;
  // Row 5 is of the third kind and becomes `{key = "k5", values = [5, 5, 5], nested = {a = 5}}` in
  // Nuvel. The second kind gets 1, 4, 7 and so on, so its negative number is never -0. The last
  // row keeps its comma as well.
  for (size_t i = 0; i < body; i++)
    append_numbered(out, rows[i % 3], i);
  out += dialect == ScriptDialect::Lua ? "}\n" : "]\n";
  out += dialect == ScriptDialect::Python ? "result = data\n" : "return data\n";
  return out;
}
