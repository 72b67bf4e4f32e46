function cases(use, a, b, x) {
  use("a" == "a")
  use(1 == 1)
  use(x - x)
  use(x * x)
  use(x + x)
  x = (x)
  x = a
  use(a || b || a)
  use(a || (b || a))
  use(a ? b : b)
  use(a ? b : x)
}
return cases
