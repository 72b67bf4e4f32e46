function isDone() { return true }
function cases(use, a, b, c, d, x, s) {
  use("a" + x)
  use(x + loc("k"))
  s += "x"
  use(a + b)
  use((a > b) | c)
  use(a | b)
  use((a == b) in c)
  use(x instanceof (a == b))
  use(a in c)
  local cmp = a < b
  use(cmp == true)
  use(cmp == x)
  use(cmp == isDone())
  use((a < b) < c)
  use(a < b < c)
  use(a < b)
  use((a < b) < (c > d))
  use(x == [])
  use(x == {})
  use(x == c)
}
return cases
