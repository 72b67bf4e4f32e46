// Every metamethod's result used where an expression needs it: on a class's
// instances and on a table through its delegate, in code at the top of the
// module and inside functions.
#allow-delete-operator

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

class Vec {
  x = 0
  log = null
  constructor(v) {
    this.x = v
    this.log = []
  }
  function _add(o) { return this.getclass()(this.x + o.x) }
  function _sub(o) { return this.getclass()(this.x - o.x) }
  function _mul(o) { return this.getclass()(this.x * o) }
  function _div(o) { return this.getclass()(this.x / o) }
  function _modulo(o) { return this.getclass()(this.x % o) }
  function _unm() { return this.getclass()(-this.x) }
  function _cmp(o) { return this.x <=> o.x }
  function _tostring() { return "Vec(" + this.x + ")" }
  function _typeof() { return "vector" }
  function _get(key) {
    if (key == "double")
      return this.x * 2
    throw null
  }
  function _set(key, value) {
    if (key != "stored")
      throw null
    this.log.append(key + "=" + value)
    return value
  }
  function _newslot(key, value) {
    this.log.append(key + "<-" + value)
    return value
  }
  function _delslot(key) {
    this.log.append("delete " + key)
    return key + " gone"
  }
  function _call(_env, a, b) { return this.x + a + b }
  function _cloned(source) {
    this.x = source.x + 100
    this.log = []
  }
}

let a = Vec(6), b = Vec(4)
row("add", @() (a + b).x)
row("sub", @() (a - b).x)
row("mul", @() (a * 3).x)
row("div", @() (a / 2).x)
row("modulo", @() (a % 4).x)
row("unary minus", @() (-a).x)
row("unary minus kept", function() {
  let n = -a
  return typeof n + " " + n.x
})
row("compare", @() (a < b) + " " + (a > b) + " " + (a <=> b) + " " + (b <= a))
row("tostring", @() a + " " + a.tostring())
row("typeof", @() typeof a)
row("get", @() a.double + " " + (a.double + 1))
row("get kept", function() {
  let d = a.double
  return d
})
row("get missing", @() ("nothing" in a))
row("set", function() {
  a.stored = 7
  return a.log.top()
})
row("newslot", function() {
  a.other <- 9
  return a.log.top()
})
row("delslot", @() (delete a.field))
row("call", @() a(1, 2) + " " + (a(10, 20) * 2))
row("cloned", function() {
  let c = clone a
  return c.x + " " + a.x
})

// The same inside functions, the results passed on and returned.
let function negate(v) { return -v }
let function readDouble(v) { return v.double }
let function store(v) { v.stored = 11; return v.log.top() }
let function insert(v) { v.late <- 12; return v.log.top() }
let function sum(p, q) { let r = p + q; return r.x }
row("function unary minus", @() negate(b).x)
row("function get", @() readDouble(b))
row("function set", @() store(b))
row("function newslot", @() insert(b))
row("function add", @() sum(a, b))
row("nested", @() (-(-b)).x + " " + (-(a + b)).x + " " + [a, b].map(@(v) (-v).x).reduce(@(s, x) s + x))
row("in a loop", @() [1, 2, 3].map(@(i) (Vec(i) * i).x + Vec(i).double).reduce(@(s, x) s + "," + x))

// A table through its delegate: the metamethods of the delegate table.
let meta = {
  function _add(o) { return { sum = this.v + o } }
  function _unm() { return { v = -this.v } }
  function _get(key) {
    if (key == "computed")
      return this.v * 10
    throw null
  }
  function _set(key, value) {
    if (key != "virtual")
      throw null
    this.writes.append(value)
    return value
  }
  function _newslot(key, value) {
    this.writes.append(key)
    return value
  }
  function _tostring() { return "T" + this.v }
  function _typeof() { return "record" }
  function _call(_env, k) { return this.v * k }
  function _cmp(o) { return this.v <=> o.v }
}
let { withDelegate } = require("conformance")
let t = withDelegate({ v = 3, writes = [] }, meta)
let u = withDelegate({ v = 5, writes = [] }, meta)
row("table add", @() (t + 4).sum)
row("table unary minus", @() (-t).v)
row("table get", @() t.computed + " " + (t.computed + 1))
row("table set", function() {
  t.virtual = 6
  return t.writes.top() + " " + ("virtual" in t)
})
row("table newslot", function() {
  t.extra <- 7
  return t.writes.top() + " " + ("extra" in t)
})
row("table tostring", @() t + " typeof: " + typeof t)
row("table call", @() t(7))
row("table compare", @() (t < u) + " " + (t <=> u))
