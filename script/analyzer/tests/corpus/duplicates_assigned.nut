function cases(use, a, k, x, y) {
  x = 1
  x = 2
  x = 3
  y += 1
  y = 5
  use(x, y)
  x = 1
  x += 2
  use(x)
  x = a
  x = x + 1
  use(x)
  a[k] = 1
  k++
  a[k] = 2
  a[k] = 1
  a[k] = 2
  use(a)
  local t = a
  a = t
  local s = y
  ;
  y = s
  local r = x
  use(r)
  x = r
  return [t, s]
}
return cases
