function f(a) {
  local a = 1
  return a
}
