local a = null
local function f() {
  foo.bar()
}
f()
let {qa} = a
local b = null
f()
let {qb} = b
local function h() {
  foo.bar()
}
h()
let {qb2} = b
local d = null
local e = null
let k = function() {
  foo.bar()
}
let g = function() {
  d = null
  k()
  let {qd} = d
  e = null
  foo.baz()
  let {qe} = e
  return qd + qe
}
let m = function() {
  e = null
  d = null
  g()
  let {qe2} = e
  let {qd2} = d
  return qe2 + qd2
}
local n = null
let p = function() {
  n = null
  g()
  let {qn} = n
  return qn
}
local r = null
let outer = function() {
  let inner = function() {
    let innermost = function() {
      foo.bar()
    }
    return innermost
  }
  r = null
  inner()
  let {qr} = r
  return qr
}
print(qa, qb, qb2, m, p, outer)
