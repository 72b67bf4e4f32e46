function cases(use, a, b, c, x, y, MASK) {
  use(a || b && c)
  use(a || (b && c))
  use(a && b | c)
  use(a && b ^ c)
  use(a ?? b + c)
  use(a ?? b - c)
  use(a ?? b in c)
  use(x << y + 1)
  use(x << (y + 1))
  use(x & y ? 1 : 2)
  use(x & MASK ? 1 : 2)
  use(x & 1 ? 1 : 2)
  use(x ^ y ? 1 : 2)
  use(a == b == c)
  use((a == b) == c)
}
return cases
