#allow-switch-statement
local w = {}
while (cond()) {
  let {m} = w
  print(m)
  w = null
}
local d = null
do {
  d = {}
} while (cond())
let {n} = d
local s = {}
while (cond()) {
  switch (k()) {
    case 1:
      s = null
      break
  }
  s = {}
}
let {v} = s
local x = null
local ok = x != null
x = null
if (ok) {
  let {q} = x
  print(q)
}
local y = null
assert(y != null)
let {r} = y
print(n, v, r)
