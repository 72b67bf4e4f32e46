local b = null
bound()
let {q} = b
local b2 = null
local function g() {
  return 1
}
g()
let {q2} = b2
local b3 = null
local function h() {
  b3 = {}
}
h()
let {q3} = b3
local tt = null
if (cond()) {
  tt = {}
  return
} else {
  tt = {}
  throw "no"
}
let {u} = tt
print(q, q2, q3, u)
