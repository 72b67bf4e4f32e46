local x = null
if (x != null) {
  let {a} = x
  print(a)
}
if (!x) {
  print(1)
} else {
  let {b} = x
  print(b)
}
if (type(x) == "table") {
  let {c} = x
  print(c)
}
if ((x?.y ?? 0) > 0) {
  let {d} = x
  print(d)
}
local ok = x != null
if (ok) {
  let {e} = x
  print(e)
}
let {f = 1} = x
print(f)
local y = null
if (y == null)
  return
let {g} = y
print(g)
