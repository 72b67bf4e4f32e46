function cases(use, math, a, x, v, lo, hi) {
  use(math.min(a, a))
  use(min(x, (x)))
  use(clamp(v, lo, lo))
  use(clamp(v, v, hi))
  use(math.max(a, x))
}
return cases
