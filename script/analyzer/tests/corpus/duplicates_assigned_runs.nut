function runs(use, g, t, u, a) {
  local x = 0
  x = 1
  x = g()
  use(x)
  x = 1
  use()
  x = 2
  t.a = [x]
  x = 3
  local fn = function() { return x }
  x = 4
  use(x, fn)
  t.a = 1
  t.b = 2
  t.a = 3
  u = t
  t.a = 4
  use(u)
  a.b.c.d.e.f = 1
  t.c = 5
  a.b.c.d.e.f = 2
  u = a.b.c.d.e.f
  a.b.c.d.e.f = 3
  use(u)
}
return runs
