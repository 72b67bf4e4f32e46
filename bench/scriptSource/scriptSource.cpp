#include "scriptSource.h"

#include <string>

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

namespace
{
struct DialectLines
{
  const char *open;
  const char *helper; // a one-line local function of the main function, '@' its number
  const char *pad;    // '@' as in the shapes
  const char *close;
};

const DialectLines &dialect_lines(ScriptDialect dialect)
{
  static const DialectLines nuvel = {"local units = {}\n", "local function h@(a, b) { return a * b + @ }\n",
                                     "units.pad@ <- @\n", "return units\n"};
  static const DialectLines lua = {"local units = {}\n", "local function h@(a, b) return a * b + @ end\n",
                                   "units.pad@ = @\n", "return units\n"};
  static const DialectLines python = {"units = {}\n", "def h@(a, b): return a * b + @\n", "units[\"pad@\"] = @\n",
                                      "result = units\n"};
  switch (dialect)
  {
    case ScriptDialect::Lua: return lua;
    case ScriptDialect::Python: return python;
    case ScriptDialect::Nuvel: break;
  }
  return nuvel;
}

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

size_t count_lines(std::string_view text)
{
  size_t n = 0;
  for (char c : text)
    n += c == '\n';
  return n;
}

std::string generate_script(ScriptDialect dialect, std::span<const ScriptShape> shapes, size_t lines, size_t helpers)
{
  const DialectLines &frame = dialect_lines(dialect);
  std::string out = frame.open;
  size_t left = lines > 2 ? lines - 2 : 0;
  for (size_t h = 0; h < helpers && left > 0; h++, left--)
    append_numbered(out, frame.helper, h);
  size_t number = 0;
  for (size_t next = 0; !shapes.empty(); next = (next + 1) % shapes.size(), number++)
  {
    std::string_view text = shape_text(shapes[next], dialect);
    const size_t n = count_lines(text);
    if (n == 0 || n > left)
      break;
    append_numbered(out, text, number);
    left -= n;
  }
  for (; left > 0; left--, number++)
    append_numbered(out, frame.pad, number);
  out += frame.close;
  return out;
}
