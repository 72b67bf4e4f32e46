// Every way of calling answers the callee's value: script to script,
// native to script (callbacks, pcall, call, acall), script to native,
// tail calls, generators resumed, and the values kept by whoever receives
// them.
let function square(x) { return x * x }
let function tailSquare(x) { return square(x) }
let function tailNative(s) { return s.len() }
let function countdown(n, acc) {
  if (n == 0)
    return acc
  return countdown(n - 1, acc + n)
}
let function varargs(...) { return vargv.len() + vargv.reduce(@(s, x) s + x, 0) }
let function withDefault(a, b = 10) { return a + b }
let closureMaker = @(k) @(x) x * k

println("script to script: " + square(7))
let kept = square(8)
println("kept in a local: " + kept)
println("tail call: " + tailSquare(9) + " " + countdown(100, 0))
println("tail call of a native: " + tailNative("abcd"))
println("varargs: " + varargs(1, 2, 3) + " default: " + withDefault(1) + " " + withDefault(1, 2))
println("closure: " + closureMaker(3)(4))
println("script to native: " + "text".len() + " " + [3, 1, 2].len() + " " + "a,b".split(",").len())
println("native to script (map): " + [1, 2, 3].map(square).reduce(@(s, x) s + x))
println("native to script (filter): " + [1, 2, 3, 4].filter(@(x) x % 2 == 0).len())
println("native to script (sort): " + [3, 1, 2].sort(@(p, q) q <=> p).reduce(@(s, x) s + x, ""))
println("native to script (call): " + square.call(null, 5) + " " + square.pcall(null, 6))
println("native to script (acall): " + square.acall([null, 11]))
local failed = null
try
  (function() { throw "bad" }).pcall(null)
catch (e)
  failed = e
println("native to script (pcall failing): " + failed)
println("each: " + [1, 2].map(@(x) [x].map(@(y) square(y))[0]).reduce(@(s, x) s + x))
println("findvalue: " + [4, 5, 6].findvalue(@(x) x > 4) + " findindex: " + [4, 5, 6].findindex(@(x) x > 4))
println("reduce: " + [1, 2, 3, 4].reduce(@(s, x) s * x))
println("apply: " + [1, 2, 3].apply(@(x) x * 10).reduce(@(s, x) s + x))

let function gen(n) {
  for (local i = 1; i <= n; i++)
    yield i * 10
  return -1
}
let g = gen(2)
let first = resume g
let second = resume g
let last = resume g
println("generator: " + first + " " + second + " " + last + " " + g.getstatus())
local total = 0
foreach (v in gen(3))
  total += v
println("generator in foreach: " + total)

let function thrower(x) {
  if (x > 2)
    throw "too big " + x
  return x
}
local caught = null
try
  thrower(5)
catch (e)
  caught = e
println("thrown through calls: " + caught + " " + thrower(2))
let function rethrow(x) {
  try
    return thrower(x)
  catch (e)
    return "caught " + e
}
println("caught inside: " + rethrow(9) + " " + rethrow(1))

class Counter {
  n = 0
  function bump(k) {
    this.n += k
    return this
  }
  function value() { return this.n }
}
let cnt = Counter()
println("method chain: " + cnt.bump(1).bump(2).bump(3).value())
let method = cnt.value
println("method from a local: " + method.call(cnt))
println("bound environment: " + square.bindenv({}).call(null, 3))

// The return of a frame that native code entered, in each of its forms:
// no value, a value made in the frame, a value kept elsewhere, a return
// from inside a try block, a tail call of a script function and of a
// native, `this`, and an error raised after a value was made.
let kept2 = { v = "kept" }
println("callback returning nothing: " + [1, 2].map(function(x) { x + 1 }).reduce(@(s, x) s + "" + x, ""))
println("callback returning null: " + [1, 2].map(@(x) null).reduce(@(s, x) s + "" + x, ""))
println("callback returning a new array: " + [1, 2].map(@(x) [x, x * 2]).map(@(p) p[1]).reduce(@(s, x) s + x))
println("callback returning a kept table: " + [1, 2].map(@(x) kept2).map(@(t) t.v).reduce(@(s, x) s + x, ""))
println("callback returning from a try: " + [1, 0, 2].map(function(x) {
  try {
    if (x == 0)
      throw "zero"
    return 10 / x
  } catch (e)
    return e
}).reduce(@(s, x) s + " " + x, ""))
println("comparator returning from a try: " + [3, 1, 2].sort(function(a, b) {
  try
    return a <=> b
  catch (e)
    return 0
}).reduce(@(s, x) s + "" + x, ""))
println("callback tail-calling a script function: " + [2, 3].map(@(x) square(x)).reduce(@(s, x) s + x))
println("callback tail-calling a native: " + ["ab", "cde"].map(@(s) s.len()).reduce(@(s, x) s + x))
println("callback returning this: " + [1].map(function(x) { return this }.bindenv(kept2))[0].v)
local mapFailure = null
try
  [1, 2].map(function(x) {
    local made = [x]
    if (x == 2)
      throw "failed at " + made[0]
    return made
  })
catch (e)
  mapFailure = e
println("error raised from a callback: " + mapFailure)
println("callback then another call: " + [5].map(@(x) x + 1)[0] + " " + square(4))
local sortFailure = null
try
  [2, 1].sort(function(a, b) { local made = [a]; throw "compare failed at " + made[0] })
catch (e)
  sortFailure = e
println("error raised from a comparator (not reported): " + sortFailure)
// A callback's result that a closure made in it also captured: both see it.
local keepLocal = null
let fromCallback = [1].map(function(v) { local x = 5; keepLocal = @() x; return x })
println("captured result of a callback: " + fromCallback[0] + " " + keepLocal())
let fromCallbackArray = [1].map(function(v) { local x = [7]; keepLocal = @() x; return x })
println("captured array result of a callback: " + fromCallbackArray[0][0] + " " + keepLocal()[0])
let fromCall = (function() { local y = 9; keepLocal = @() y; return y }).call(null)
println("captured result of call(): " + fromCall + " " + keepLocal())
let sortedCapturing = [2, 1].sort(function(a, b) { local d = a <=> b; keepLocal = @() d; return d })
println("captured result of a comparator: " + sortedCapturing[0] + " " + keepLocal())
// Comparators called while a local of the calling function is captured
// (its cell stays open below every comparator frame), one whose own local a
// closure captures, and the `this` a comparator sees; the number of calls
// is the sort's own.
let function sortUnderOpenCell() {
  local calls = 0
  let countCalls = @() calls
  let byLength = ["ccc", "a", "bb", "dddd", "eeeee"].sort(function(p, q) { calls++; return p.len() <=> q.len() })
  local lastPair = null
  let pairs = [[3, "c"], [1, "a"], [2, "b"]].sort(function(p, q) {
    local seen = [p[0], q[0]]
    lastPair = @() seen.len()
    return p[0] <=> q[0]
  })
  local seenThis = null
  let withThis = [2, 1].sort(function(p, q) { seenThis = typeof this; return p <=> q })
  return byLength.reduce(@(s, x) s + x + " ", "") + countCalls() + " " + pairs.map(@(x) x[1]).reduce(@(s, x) s + x, "") +
         " " + lastPair() + " " + seenThis + " " + withThis[0]
}
println("comparators under an open cell: " + sortUnderOpenCell())

// A tail call whose callee is a local that a closure captured: the closure
// keeps the callee after the frame is gone. Tail calls between closures
// held by a table, from a script frame and from callbacks, many in a row.
local keepCallee = null
let function tailOfCapturedLocal(n) {
  local f = @(x) x * 3
  keepCallee = @() f
  return f(n)
}
println("tail call of a captured local: " + tailOfCapturedLocal(4) + " " + keepCallee()(5))
let hops = {}
hops.even <- function(n, path) {
  if (n == 0)
    return "even " + path
  return hops.odd(n - 1, path + 1)
}
hops.odd <- function(n, path) {
  if (n == 0)
    return "odd " + path
  return hops.even(n - 1, path + 1)
}
println("tail calls between table fields: " + hops.even(1001, 0) + ", " +
        [10, 7].map(@(n) hops.odd(n, 0)).reduce(@(s, x) s + "; " + x))
let function tailWithObjects(list, acc) {
  if (list.len() == 0)
    return acc
  return tailWithObjects(list.slice(1), acc + list[0].k)
}
println("tail calls passing tables: " + tailWithObjects([{ k = "a" }, { k = "b" }, { k = "c" }], ""))
// Callbacks of walks over a table, which keep their own state on the stack
// above the caller's registers.
let function walkTables() {
  local seenEach = []
  let t = { a = 1, b = 2 }
  t.each(function(v, k) { seenEach.append(k + v + " " + typeof this) })
  seenEach.sort()
  return seenEach.reduce(@(s, x) s + ", " + x) + "; findindex " + { p = 3, q = [4] }.findindex(@(v, _k) typeof v == "array")
}
println("table walks: " + walkTables())
