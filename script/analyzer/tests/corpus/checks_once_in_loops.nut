function cases(use, list) {
  local x = 0
  while (use(list)) {
    x = 1
    x = 2
    if (x)
    use(x)
    x == 2
    use(x)
  }
  return x
}
return cases
