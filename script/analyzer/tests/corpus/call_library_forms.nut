function cases(use, a, b, t) {
  a.extend([1, 2])
  a.extend(b)
  use(t.__merge({}))
  use(t.__merge({ x = 1 }))
  use([].resize(10))
  use([1].resize(10))
}
return cases
