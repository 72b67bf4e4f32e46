// Adding and subtracting an integer literal on the right (`x + 1`,
// `x - 1`): what the operator means for every kind of left operand, the
// left operand's metamethod with the literal as its argument, the errors,
// integer wrap-round, the sign of a float zero, literals that need more
// than 32 bits, and the forms a skin writes them in (arguments of a
// recursive call, loop counters, captured variables, folded constants).

// Prints "<label>: <what make answers>", or the error it raised: every row
// stands alone.
let function row(label, make) {
  local text = null
  try
    text = make()
  catch (e)
    text = "error " + e
  println(label + ": " + text)
}

class Meter {
  v = 0
  constructor(x) { this.v = x }
  function _add(o) { return "add " + this.v + " " + typeof o + " " + o }
  function _sub(o) { return "sub " + this.v + " " + typeof o + " " + o }
}
let { withDelegate } = require("conformance")
let delegated = withDelegate({}, {
  _add = @(o) "table add " + o
  _sub = @(o) "table sub " + o
})

// The same rows at the top of the module and inside a function: the two
// are compiled as different function kinds.
let cases = [
  ["int + 1", @() 41 + 1],
  ["int - 1", @() (function(x) { return x - 1 })(43)],
  ["int + 0", @() (function(x) { return x + 0 })(7)],
  ["int - 0", @() (function(x) { return x - 0 })(7)],
  ["negative - 5", @() (function(x) { return x - 5 })(-3)],
  ["max + 1 wraps", @() (function(x) { return x + 1 })(9223372036854775807)],
  ["min - 1 wraps", @() (function(x) { return x - 1 })(-9223372036854775807 - 1)],
  ["min - 2147483647", @() (function(x) { return x - 2147483647 })(-9223372036854775807 - 1)],
  ["x - 3000000000", @() (function(x) { return x - 3000000000 })(1)],
  ["x + 3000000000", @() (function(x) { return x + 3000000000 })(1)],
  ["float - 1", @() (function(x) { return x - 1 })(2.5)],
  ["float + 1", @() (function(x) { return x + 1 })(2.5)],
  ["-0.0 - 0 keeps the sign", @() (function(x) { return x - 0 })(-0.0)],
  ["-0.0 + 0 loses it", @() (function(x) { return x + 0 })(-0.0)],
  ["0.0 - 0", @() (function(x) { return x - 0 })(0.0)],
  ["float - 16777217", @() (function(x) { return x - 16777217 })(0.0)],
  ["type of int - 1", @() typeof ((function(x) { return x - 1 })(1))],
  ["type of float - 1", @() typeof ((function(x) { return x - 1 })(1.0))],
  ["string + 1", @() (function(x) { return x + 1 })("a")],
  ["string - 1", @() (function(x) { return x - 1 })("a")],
  ["null - 1", @() (function(x) { return x - 1 })(null)],
  ["null + 1", @() (function(x) { return x + 1 })(null)],
  ["bool - 1", @() (function(x) { return x - 1 })(true)],
  ["array - 1", @() (function(x) { return x - 1 })([1])],
  ["instance - 1", @() (function(x) { return x - 1 })(Meter(5))],
  ["instance + 1", @() (function(x) { return x + 1 })(Meter(5))],
  ["instance - 0", @() (function(x) { return x - 0 })(Meter(5))],
  ["table with delegate - 2", @() (function(x) { return x - 2 })(delegated)],
  ["table with delegate + 2", @() (function(x) { return x + 2 })(delegated)],
  ["folded 5 - 3", @() 5 - 3],
  ["folded 1.5 - 1", @() 1.5 - 1],
  ["folded -0.0 - 0", @() -0.0 - 0],
  ["folded 2 - 3000000000", @() 2 - 3000000000],
  ["literal on the left 1 - x", @() (function(x) { return 1 - x })(10)],
  ["literal on the left 1 - string", @() (function(x) { return 1 - x })("a")],
]
foreach (c in cases)
  row(c[0], c[1])

let function inside() {
  local x = 10, s = "s", m = Meter(1)
  println("inside: " + (x - 1) + " " + (x + 1) + " " + (x - -1) + " " + (s + 1) + " " + (m - 1))
  try
    println(s - 1)
  catch (e)
    println("inside string - 1: error " + e)
}
inside()

// A recursive call with `n - 1` and `n - 2` as its arguments, at the top
// level and from a local function.
let function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }
row("fib(20)", @() fib(20))
let function fibf(n) { return n < 2.0 ? n : fibf(n - 1) + fibf(n - 2) }
row("float fib(10)", @() fibf(10.0))

// Loop counters and accumulators counting down by a literal.
row("countdown", function() {
  local n = 10, steps = 0
  while (n > 0) {
    n = n - 3
    steps = steps + 1
  }
  return n + " after " + steps
})
row("captured countdown", function() {
  local left = 5
  let take = function() {
    left = left - 2
    return left
  }
  take()
  take()
  return left + " " + take()
})
row("field - 1", function() {
  let t = { n = 7 }
  t.n = t.n - 1
  return t.n
})
row("element - 1 in map", @() [1, 2, 3].map(@(v) v - 1).reduce(@(a, b) a + "," + b))
