function cases(use, arr, b, p = [], q = [], r = {}, nothing = null) {
  local a = arr?.first
  use(a + b)
  use(b < a)
  use(a == b)
  use("x" + a)
  arr?.y = 1
  a = 1
  use(arr[arr?.k])
  use(arr?[arr?.k])
  use(arr[b == 1])
  use(arr[true])
  use(nothing.x)
  use(nothing?.x)
  nothing()
  local g = arr?.fn
  g?()
  use((b ?? [])[0])
  use(p[0])
  for (local j = 0; j < 3; j++)
    use(q[j])
  local t = []
  use(t[0])
  use(r.size)
  r.extra <- 1
  use(r.x)
}
return cases
