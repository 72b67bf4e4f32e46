function kinds(t, use) {
  local a = 0, b = 0, c = 0
  c = 1; (a) = 1
  b = 2
  t.x = 3
  b = 4
  c = 5; (a) = 2
  use(a, b, c)
  c = 6; (a) = 3
  b = 5
  t.y = (a)
  b = 6
  c = 7; (a) = 4
  use(a, b, c)
}
return kinds
