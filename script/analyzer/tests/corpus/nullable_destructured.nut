local x = null
let {a} = x
print(a)
local p = null
local q = null
if (p || q) {
  let {b} = p
  print(b)
}
if (p && q) {
  let {c} = q
  let {d} = p
  print(c, d)
}
